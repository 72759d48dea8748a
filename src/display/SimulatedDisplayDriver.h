// SPDX-License-Identifier: MIT
// The simulated display driver: a mode list held in memory (from code or a small text file), for
// tests and demonstrations. Changes only alter its state.
//
// Mode numbers are positions in the list; dmDriverMode of an enumerated record is its position
// + 1. A change to a record with dmDriverMode 0 picks the first mode with the same width, height,
// depth, refresh rate (and orientation when DM_DISPLAYORIENTATION is set).
//
// Simulated windows: a change of mode moves every window whose top-left corner would lie outside
// the new screen to (0, 0), as a desktop does to keep windows reachable, so that a test can see
// whether the switcher puts them back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/DisplayDriver.h"

namespace display {

class TSimulatedDisplayDriver : public TDisplayDriver {
 public:
  // `currentIndex` names the mode on the screen at start; it must be a position in `modes`.
  TSimulatedDisplayDriver(std::vector<DEVMODE> modes, int32_t currentIndex);

  // Reads a mode file: one mode a line as "width height bits hz [orientation]", the current mode
  // marked by a leading "*" (else the first one is current); blank lines and lines starting with
  // "#" are ignored. Throws brindel::platform::Exception for an unreadable or malformed file.
  static std::shared_ptr<TSimulatedDisplayDriver> FromFile(const std::string& path);
  // The same for the text of a mode file; `path` names it in the messages.
  static std::shared_ptr<TSimulatedDisplayDriver> FromText(const std::string& text,
                                                           const std::string& path);

  std::string Name() const override { return "simulated"; }
  bool EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) override;
  int32_t ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) override;
  int32_t GetDeviceCaps(int32_t nIndex) override;
  std::vector<TWindowHandle> GetTopLevelWindows() override;
  bool IsWindowVisible(TWindowHandle hWnd) override;
  bool GetWindowRect(TWindowHandle hWnd, TRect& rect) override;
  bool IsWindowResponding(TWindowHandle hWnd, uint32_t timeoutMs) override;
  bool SetWindowPos(TWindowHandle hWnd, const TRect& rect) override;

  // --- controls and observations for tests ---
  // The mode on the screen (position in the list).
  int32_t CurrentIndex() const;
  DEVMODE Current() const;
  // ENUM_CURRENT_SETTINGS fails while set; the device caps still report the current mode.
  void SetCurrentUnreadable(bool unreadable);
  // CDS_TEST (or the real change, 0) of the mode at `modeNum` fails with DISP_CHANGE_BADMODE /
  // DISP_CHANGE_FAILED.
  void RejectTest(uint32_t modeNum);
  void RejectChange(uint32_t modeNum);
  // Mode numbers of the successful real changes, in order.
  std::vector<int32_t> ChangeHistory() const;
  int32_t TestCount() const;
  // Appends "<width>x<height>\n" to `path` with a plain write() after every successful change,
  // so that another process can see the changes made by one that was killed.
  void SetChangeLog(const std::string& path);

  // Adds a simulated top-level window on top of the others and returns its handle.
  TWindowHandle AddWindow(const TRect& rect, bool visible = true);
  // A window that does not respond (hung or gone) is listed but fails IsWindowResponding.
  void SetWindowResponding(TWindowHandle hWnd, bool responding);
  void RemoveWindow(TWindowHandle hWnd);
  // Number of SetWindowPos calls that moved a window.
  int32_t MoveCount() const;

 private:
  struct Window {
    TWindowHandle handle;
    TRect rect;
    bool visible;
    bool responding;
  };
  int32_t FindModeLocked(const DEVMODE& devMode) const;
  Window* FindWindowLocked(TWindowHandle hWnd);

  mutable std::mutex FLock;
  std::vector<DEVMODE> FModes;
  int32_t FCurrent;
  bool FCurrentUnreadable = false;
  std::vector<uint32_t> FRejectTest;
  std::vector<uint32_t> FRejectChange;
  std::vector<int32_t> FHistory;
  int32_t FTestCount = 0;
  std::string FChangeLog;
  std::vector<Window> FWindows;  // topmost first
  TWindowHandle FNextHandle = 0x100;
  int32_t FMoveCount = 0;
};

}  // namespace display
