// SPDX-License-Identifier: MIT
// The X11 display driver: a real X server with RandR 1.2 or later. The modes are those of the
// primary output (or of the first connected output with a CRTC), one entry per mode for the
// pixel depth of the root window, each as the user sees it: turned as the output is now (so that
// a change to it keeps the turn); X cannot change the depth at run time, so only that depth is
// offered and a change to another depth fails. The current mode comes from the output's CRTC,
// the refresh rate from the mode timings rounded to whole Hz (0 when the timings are missing).
// A change grows the screen before the CRTC change and shrinks it after, waits for the
// server's change notification, reads the result back (a change the server does not show is
// undone and reported as failed) and gives the screen back its physical size when it returns to
// the size it had when the driver was opened. Once another program changed the CRTC that the
// driver's last change set (its mode, rotation or place), the driver's next change leaves it as
// it is (DISP_CHANGE_FAILED, see ChangedByAnotherProgram) and says so on stderr.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "display/DisplayDriver.h"

namespace display {

// The X11 RandR back end over its own connection to the server.
class TX11DisplayDriver : public TDisplayDriver {
 public:
  // Connects to `displayName` (nullptr: $DISPLAY). Returns nullptr when there is no server or it
  // lacks RandR 1.2 or an output with a CRTC.
  static std::unique_ptr<TX11DisplayDriver> Open(const char* displayName = nullptr);
  // Size, bits per pixel and refresh rate (0) of the root window of any X server, for the fixed
  // driver where RandR 1.2 is missing; false when there is no server.
  static bool RootScreenMode(const char* displayName, DEVMODE& mode);
  // Whether GNOME's compositor is the window manager of that X server (it marks the window
  // manager's check window with _MUTTER_VERSION); false when there is no server.
  static bool ManagedByMutter(const char* displayName);
  ~TX11DisplayDriver() override;

  // Whether the server is XWayland, a Wayland compositor's X server. Its RandR lists modes that it
  // only pretends to set, so the driver lists only the current mode there; a change to any other
  // mode (a record built by hand) is refused by the read-back that follows every change.
  bool IsXWayland() const;

  std::string Name() const override { return "x11"; }
  bool EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) override;
  int32_t ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) override;
  int32_t GetDeviceCaps(int32_t nIndex) override;
  std::vector<TWindowHandle> GetTopLevelWindows() override;
  bool IsWindowVisible(TWindowHandle hWnd) override;
  bool GetWindowRect(TWindowHandle hWnd, TRect& rect) override;
  bool IsWindowResponding(TWindowHandle hWnd, uint32_t timeoutMs) override;
  bool SetWindowPos(TWindowHandle hWnd, const TRect& rect) override;
  bool ChangedByAnotherProgram() override;
  std::string Locator() const override;
  void AdoptCurrentConfiguration() override;

  struct Impl;

 private:
  explicit TX11DisplayDriver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> FImpl;
};

}  // namespace display
