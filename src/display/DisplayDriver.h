// SPDX-License-Identifier: MIT
// The display driver seam: display modes, device capabilities and the visible top-level windows.
//
// Everything above this header (screen checker, screen switcher, the configuration window) talks
// to the screen only through TDisplayDriver, whose operations carry the names and the result
// conventions of the classic display-settings calls (EnumDisplaySettings, ChangeDisplaySettings,
// GetDeviceCaps, the top-level window walk). These back ends exist, each in its own file pair:
// TGnomeDisplayDriver (GnomeDisplayDriver.h, GNOME's display configuration service on the session
// bus), TKdeDisplayDriver (KdeDisplayDriver.h, KWin's output management on its Wayland socket),
// TWlrootsDisplayDriver (WlrootsDisplayDriver.h, the output-management protocol of sway and the
// other wlroots compositors), TX11DisplayDriver (X11DisplayDriver.h, a real X server),
// TSimulatedDisplayDriver (SimulatedDisplayDriver.h, a mode list in memory for tests and
// demonstrations) and TFixedDisplayDriver (FixedDisplayDriver.h, only the current screen). The
// three compositor drivers share their request checks, device capabilities, trial bookkeeping and
// the joined layout (CompositorConfiguration.h).
//
// Choosing a back end: CreateDisplayDriver() (and CurrentDisplayDriver() on first use) picks
//  1. BD_DISPLAY_MODES=<file>   a simulated driver read from <file> (format: see
//                               TSimulatedDisplayDriver::FromFile); an unreadable file throws;
//  2. the GNOME driver when the session bus offers GNOME's display configuration service (a GNOME
//     session, on Wayland or X11) and that compositor shows the tool's own display (see
//     DisplayServer.h: its Wayland socket, its XWayland, or the X server it manages), which the
//     caller names (its toolkit's platform) or else the environment does; then the KDE Plasma
//     driver when KWin offers its output management on the tool's Wayland socket (else on
//     WaylandSocketPath()) and that compositor shows the tool's display in the same sense; then
//     the wlroots driver when the compositor on that socket offers the wlroots output-management
//     protocol and shows the tool's display in the same sense;
//  3. the X11 driver when the tool's X display (else $DISPLAY) is an X server with RandR >= 1.2
//     that is not XWayland (a Wayland compositor's X server, which only pretends to switch modes);
//  4. the fixed driver otherwise: under XWayland it reports XWayland's current mode, on an X
//     server without RandR 1.2 the root window's size and depth, without any X server
//     `fallbackScreen` (all zero when none is given; the caller may pass the screen geometry its
//     toolkit knows).
// BD_DISPLAY_DRIVER (for tests and demonstrations) narrows the choice: "fixed" skips 2 and 3,
// "gnome", "kde" and "wlroots" take only that driver of 2 and skip 3, "x11" skips 2 and takes the
// X11 driver under XWayland too.
//
// Threads: every driver serialises its operations with its own mutex, so the mode-restoring
// path that runs when the process is ended by a signal (see ModeRestore.h) may use a driver that
// the user-interface thread uses as well. Apart from that, a driver is meant for one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace display {

struct TToolDisplay;

// dmFields bits.
inline constexpr uint32_t DM_DISPLAYORIENTATION = 0x00000080;
inline constexpr uint32_t DM_BITSPERPEL = 0x00040000;
inline constexpr uint32_t DM_PELSWIDTH = 0x00080000;
inline constexpr uint32_t DM_PELSHEIGHT = 0x00100000;
inline constexpr uint32_t DM_DISPLAYFLAGS = 0x00200000;
inline constexpr uint32_t DM_DISPLAYFREQUENCY = 0x00400000;

// dmDisplayOrientation values.
inline constexpr uint32_t DMDO_DEFAULT = 0;
inline constexpr uint32_t DMDO_90 = 1;
inline constexpr uint32_t DMDO_180 = 2;
inline constexpr uint32_t DMDO_270 = 3;

// Mode numbers of EnumDisplaySettings.
inline constexpr uint32_t ENUM_CURRENT_SETTINGS = 0xFFFFFFFFu;

// ChangeDisplaySettings flags (0 is a dynamic change that is not remembered anywhere).
inline constexpr uint32_t CDS_TEST = 0x00000002;

// ChangeDisplaySettings results.
inline constexpr int32_t DISP_CHANGE_SUCCESSFUL = 0;
inline constexpr int32_t DISP_CHANGE_RESTART = 1;
inline constexpr int32_t DISP_CHANGE_FAILED = -1;
inline constexpr int32_t DISP_CHANGE_BADMODE = -2;
inline constexpr int32_t DISP_CHANGE_BADPARAM = -5;

// GetDeviceCaps indices.
inline constexpr int32_t HORZRES = 8;
inline constexpr int32_t VERTRES = 10;
inline constexpr int32_t BITSPIXEL = 12;
inline constexpr int32_t PLANES = 14;
inline constexpr int32_t VREFRESH = 116;

// One display mode. Width and height are those seen on the screen (a mode rotated by 90 or 270
// degrees reports them swapped).
struct DEVMODE {
  uint16_t dmSize = sizeof(DEVMODE);
  uint32_t dmFields = 0;
  uint32_t dmDisplayOrientation = DMDO_DEFAULT;
  uint32_t dmBitsPerPel = 0;
  uint32_t dmPelsWidth = 0;
  uint32_t dmPelsHeight = 0;
  uint32_t dmDisplayFlags = 0;
  uint32_t dmDisplayFrequency = 0;
  // Identity of the mode inside the back end that enumerated it (the RandR mode id, the index + 1
  // of a simulated mode); 0 for a record built by hand, which the back ends match by its fields.
  uint64_t dmDriverMode = 0;
};

// A record with width, height, depth and refresh set and flagged in dmFields.
DEVMODE MakeDevMode(uint32_t width, uint32_t height, uint32_t bitsPerPel, uint32_t frequency);

// Window handles are 32 bits wide (X11 window ids fit).
using TWindowHandle = uint32_t;

// A rectangle in screen coordinates; Right and Bottom lie just outside.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

class TDisplayDriver {
 public:
  virtual ~TDisplayDriver() = default;
  TDisplayDriver() = default;
  TDisplayDriver(const TDisplayDriver&) = delete;
  TDisplayDriver& operator=(const TDisplayDriver&) = delete;

  // Short name of the back end ("x11", "simulated", "fixed").
  virtual std::string Name() const = 0;

  // Mode number iModeNum = 0, 1, 2, ... (false past the last one), or ENUM_CURRENT_SETTINGS for
  // the mode on the screen now. The record is only written on success.
  virtual bool EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) = 0;
  // dwFlags CDS_TEST only tests whether the mode could be set; 0 sets it. Returns one of the
  // DISP_CHANGE_ values.
  virtual int32_t ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) = 0;
  // HORZRES, VERTRES, BITSPIXEL, PLANES or VREFRESH of the screen as it is now; 0 for any other
  // index.
  virtual int32_t GetDeviceCaps(int32_t nIndex) = 0;

  // The top-level windows, topmost first.
  virtual std::vector<TWindowHandle> GetTopLevelWindows() = 0;
  virtual bool IsWindowVisible(TWindowHandle hWnd) = 0;
  virtual bool GetWindowRect(TWindowHandle hWnd, TRect& rect) = 0;
  // Whether the window still exists and answers within timeoutMs (the X11 back end can only tell
  // whether the window still exists).
  virtual bool IsWindowResponding(TWindowHandle hWnd, uint32_t timeoutMs) = 0;
  // Moves and sizes the window to `rect` without changing the stacking order.
  virtual bool SetWindowPos(TWindowHandle hWnd, const TRect& rect) = 0;

  // Whether another program changed the display configuration while this driver's last change
  // was on the screen. The driver notices it when it changes the mode again (that change then
  // leaves the other program's choice alone: see each back end) or here, by comparing the
  // configuration itself with what its own change left (never by a counter the desktop keeps).
  // Stays true until the driver's next change of its own. False where nothing else can change
  // the display.
  virtual bool ChangedByAnotherProgram() { return false; }

  // How another process reaches the same display with OpenDisplayDriver(): "gnome <bus
  // address>", "kde <Wayland socket>", "wlroots <Wayland socket>", "x11 <display>"; empty where
  // no other process can (the simulated and fixed drivers).
  virtual std::string Locator() const { return {}; }
  // Takes the configuration on the display now as this driver's own last change: the guardian
  // process (ModeGuardian.h), which watches a trial that another process made, then undoes it by
  // changing back to the mode it found at open, and leaves it alone as that process would once
  // another program changed it.
  virtual void AdoptCurrentConfiguration() {}
  // A size the program needs (the screen switcher's required resolution). A driver whose output
  // lists no modes but takes any size (a headless compositor's) lists it as a mode from then on;
  // the others list what the display offers and nothing more.
  virtual void AskForMode(uint32_t /*width*/, uint32_t /*height*/) {}
};

// A driver that cannot see other programs' windows (a Wayland client, a screen in memory): it lists
// none and so moves none.
class TWindowlessDisplayDriver : public TDisplayDriver {
 public:
  std::vector<TWindowHandle> GetTopLevelWindows() override { return {}; }
  bool IsWindowVisible(TWindowHandle) override { return false; }
  bool GetWindowRect(TWindowHandle, TRect&) override { return false; }
  bool IsWindowResponding(TWindowHandle, uint32_t) override { return false; }
  bool SetWindowPos(TWindowHandle, const TRect&) override { return false; }
};

// The back ends CreateDisplayDriver() tries, as BD_DISPLAY_MODES and BD_DISPLAY_DRIVER choose
// them (the fixed driver comes last whatever they say).
struct TBackEndChoice {
  std::string ModesFile;          // not empty: the simulated driver from this file, nothing else
  bool Gnome = false;             // the GNOME driver
  bool Kde = false;               // the KDE Plasma driver
  bool Wlroots = false;           // the wlroots driver
  bool X11 = false;               // the X11 driver
  bool X11UnderXWayland = false;  // the X11 driver under XWayland too
};
TBackEndChoice ChooseBackEnds();

// Picks a back end as described at the top of this header, for a tool whose window is on
// `toolDisplay` (nullptr: ToolDisplayFromEnvironment()).
std::shared_ptr<TDisplayDriver> CreateDisplayDriver(const DEVMODE* fallbackScreen = nullptr,
                                                    const TToolDisplay* toolDisplay = nullptr);

// A driver on the display that `locator` names (TDisplayDriver::Locator), or nullptr when that
// display cannot be reached.
std::shared_ptr<TDisplayDriver> OpenDisplayDriver(const std::string& locator);

// The process-wide driver that TScreenChecker and TScreenSwitcher use unless they are given one.
// Created with CreateDisplayDriver() on first use; SetCurrentDisplayDriver replaces it (tests
// inject a TSimulatedDisplayDriver; nullptr makes the next call create one afresh).
std::shared_ptr<TDisplayDriver> CurrentDisplayDriver();
void SetCurrentDisplayDriver(std::shared_ptr<TDisplayDriver> driver);

}  // namespace display
