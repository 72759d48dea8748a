// SPDX-License-Identifier: MIT
// The tests' display: the simulated driver (a mode list in memory) with the controls and
// observations the tests need. Changes it refuses on request, the changes it made, simulated
// top-level windows that a change of mode strands as a desktop would, and a change log that
// another process can read after this one was killed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "display/SimulatedDisplayDriver.h"

namespace bdtest {

class TTestDisplayDriver : public display::TSimulatedDisplayDriver {
 public:
  using TSimulatedDisplayDriver::TSimulatedDisplayDriver;

  bool EnumDisplaySettings(uint32_t iModeNum, display::DEVMODE& devMode) override {
    {
      std::lock_guard guard(FLock);
      if (iModeNum == display::ENUM_CURRENT_SETTINGS && FCurrentUnreadable) return false;
    }
    return TSimulatedDisplayDriver::EnumDisplaySettings(iModeNum, devMode);
  }

  int32_t ChangeDisplaySettings(const display::DEVMODE& devMode, uint32_t dwFlags) override {
    const int32_t index = ModeIndexOf(devMode);
    std::lock_guard guard(FLock);
    if (dwFlags == display::CDS_TEST && index >= 0) {
      ++FTestCount;
      if (Contains(FRejectTest, index)) return display::DISP_CHANGE_BADMODE;
    }
    if (dwFlags == 0 && index >= 0 && Contains(FRejectChange, index))
      return display::DISP_CHANGE_FAILED;
    if (dwFlags == 0 && FLeaveOthersChoice) {
      FLeaveOthersChoice = false;  // as the real drivers do after another program's change
      return display::DISP_CHANGE_FAILED;
    }
    const int32_t result = TSimulatedDisplayDriver::ChangeDisplaySettings(devMode, dwFlags);
    if (result == display::DISP_CHANGE_SUCCESSFUL && dwFlags == 0) {
      FChangedElsewhere = false;
      Changed(index);
    }
    return result;
  }

  bool ChangedByAnotherProgram() override {
    std::lock_guard guard(FLock);
    return FChangedElsewhere;
  }

  std::vector<display::TWindowHandle> GetTopLevelWindows() override {
    std::lock_guard guard(FLock);
    std::vector<display::TWindowHandle> result;
    for (const Window& w : FWindows) result.push_back(w.handle);
    return result;
  }
  bool IsWindowVisible(display::TWindowHandle hWnd) override {
    std::lock_guard guard(FLock);
    const Window* w = FindWindow(hWnd);
    return w && w->visible;
  }
  bool GetWindowRect(display::TWindowHandle hWnd, display::TRect& rect) override {
    std::lock_guard guard(FLock);
    const Window* w = FindWindow(hWnd);
    if (w) rect = w->rect;
    return w != nullptr;
  }
  bool IsWindowResponding(display::TWindowHandle hWnd, uint32_t) override {
    std::lock_guard guard(FLock);
    const Window* w = FindWindow(hWnd);
    return w && w->responding;
  }
  bool SetWindowPos(display::TWindowHandle hWnd, const display::TRect& rect) override {
    std::lock_guard guard(FLock);
    Window* w = FindWindow(hWnd);
    if (!w) return false;
    w->rect = rect;
    ++FMoveCount;
    return true;
  }

  // The mode on the screen (position in the list).
  int32_t CurrentIndex() {
    display::DEVMODE m;
    TSimulatedDisplayDriver::EnumDisplaySettings(display::ENUM_CURRENT_SETTINGS, m);
    return static_cast<int32_t>(m.dmDriverMode) - 1;
  }
  // ENUM_CURRENT_SETTINGS fails while set; the device caps still report the current mode.
  void SetCurrentUnreadable(bool unreadable) {
    std::lock_guard guard(FLock);
    FCurrentUnreadable = unreadable;
  }
  // CDS_TEST (or the real change, 0) of the mode at `modeNum` fails with DISP_CHANGE_BADMODE /
  // DISP_CHANGE_FAILED.
  void RejectTest(int32_t modeNum) {
    std::lock_guard guard(FLock);
    FRejectTest.push_back(modeNum);
  }
  void RejectChange(int32_t modeNum) {
    std::lock_guard guard(FLock);
    FRejectChange.push_back(modeNum);
  }
  // Mode numbers of the successful real changes, in order.
  std::vector<int32_t> ChangeHistory() {
    std::lock_guard guard(FLock);
    return FHistory;
  }
  int32_t TestCount() {
    std::lock_guard guard(FLock);
    return FTestCount;
  }
  // Appends "<width>x<height>\n" to `path` with a plain write() after every successful change,
  // so that another process can see the changes made by one that was killed.
  void SetChangeLog(const std::string& path) {
    std::lock_guard guard(FLock);
    FChangeLog = path;
  }

  // Another program puts the mode at `modeNum` on the screen: the driver reports it and leaves
  // it alone at its next change.
  void ChangeByAnotherProgram(int32_t modeNum) {
    display::DEVMODE m;
    TSimulatedDisplayDriver::EnumDisplaySettings(static_cast<uint32_t>(modeNum), m);
    TSimulatedDisplayDriver::ChangeDisplaySettings(m, 0);
    std::lock_guard guard(FLock);
    FChangedElsewhere = true;
    FLeaveOthersChoice = true;
  }

  // Adds a simulated top-level window on top of the others and returns its handle.
  display::TWindowHandle AddWindow(const display::TRect& rect, bool visible = true) {
    std::lock_guard guard(FLock);
    const display::TWindowHandle h = FNextHandle++;
    FWindows.insert(FWindows.begin(), Window{h, rect, visible, true});
    return h;
  }
  // A window that does not respond (hung or gone) is listed but fails IsWindowResponding.
  void SetWindowResponding(display::TWindowHandle hWnd, bool responding) {
    std::lock_guard guard(FLock);
    if (Window* w = FindWindow(hWnd)) w->responding = responding;
  }
  // Number of SetWindowPos calls that moved a window.
  int32_t MoveCount() {
    std::lock_guard guard(FLock);
    return FMoveCount;
  }

 private:
  struct Window {
    display::TWindowHandle handle;
    display::TRect rect;
    bool visible;
    bool responding;
  };

  static bool Contains(const std::vector<int32_t>& list, int32_t modeNum) {
    return std::find(list.begin(), list.end(), modeNum) != list.end();
  }

  Window* FindWindow(display::TWindowHandle hWnd) {
    for (Window& w : FWindows) {
      if (w.handle == hWnd) return &w;
    }
    return nullptr;
  }

  // After a change to the mode at `index` (lock held): windows whose top-left corner lies outside
  // the new screen go to (0, 0), as a desktop keeps them reachable; the change is recorded.
  void Changed(int32_t index) {
    display::DEVMODE now;
    TSimulatedDisplayDriver::EnumDisplaySettings(static_cast<uint32_t>(index), now);
    FHistory.push_back(index);
    for (Window& w : FWindows) {
      if (w.rect.Left >= static_cast<int64_t>(now.dmPelsWidth) ||
          w.rect.Top >= static_cast<int64_t>(now.dmPelsHeight))
        w.rect = display::TRect{0, 0, w.rect.Right - w.rect.Left, w.rect.Bottom - w.rect.Top};
    }
    if (FChangeLog.empty()) return;
    const int fd = ::open(FChangeLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text =
        std::to_string(now.dmPelsWidth) + "x" + std::to_string(now.dmPelsHeight) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
  }

  std::mutex FLock;
  bool FCurrentUnreadable = false;
  bool FChangedElsewhere = false;
  bool FLeaveOthersChoice = false;
  std::vector<int32_t> FRejectTest;
  std::vector<int32_t> FRejectChange;
  std::vector<int32_t> FHistory;
  int32_t FTestCount = 0;
  std::string FChangeLog;
  std::vector<Window> FWindows;  // topmost first
  display::TWindowHandle FNextHandle = 0x100;
  int32_t FMoveCount = 0;
};

}  // namespace bdtest
