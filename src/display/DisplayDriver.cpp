// SPDX-License-Identifier: MIT
#include "display/DisplayDriver.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "display/DisplayServer.h"
#include "display/FixedDisplayDriver.h"
#include "display/GnomeDisplayDriver.h"
#include "display/KdeDisplayDriver.h"
#include "display/SimulatedDisplayDriver.h"
#include "display/WlrootsDisplayDriver.h"
#include "display/X11DisplayDriver.h"

namespace display {

// Fills only the four fields flagged in dmFields. Orientation, display flags and dmDriverMode keep
// their defaults (DMDO_DEFAULT and 0), so back ends match such a record by its fields rather than
// by a mode id.
DEVMODE MakeDevMode(uint32_t width, uint32_t height, uint32_t bitsPerPel, uint32_t frequency) {
  DEVMODE m;
  m.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
  m.dmPelsWidth = width;
  m.dmPelsHeight = height;
  m.dmBitsPerPel = bitsPerPel;
  m.dmDisplayFrequency = frequency;
  return m;
}

TBackEndChoice ChooseBackEnds() {
  TBackEndChoice choice;
  // A non-empty BD_DISPLAY_MODES wins outright: every other flag stays false and BD_DISPLAY_DRIVER
  // is never read. An empty value counts as unset.
  if (const char* file = std::getenv("BD_DISPLAY_MODES"); file && *file) {
    choice.ModesFile = file;
    return choice;
  }
  const char* forcedText = std::getenv("BD_DISPLAY_DRIVER");
  // Unset and empty both mean no narrowing, so all four driver flags come out true. Any other
  // value, such as "fixed", matches none of the names and leaves every flag false, so only the
  // fixed driver remains.
  const std::string forced = forcedText ? forcedText : "";
  choice.Gnome = forced.empty() || forced == "gnome";
  choice.Kde = forced.empty() || forced == "kde";
  choice.Wlroots = forced.empty() || forced == "wlroots";
  choice.X11 = forced.empty() || forced == "x11";
  // Only an explicit "x11" accepts an X server that is XWayland; without it, XWayland falls
  // through to the fixed driver.
  choice.X11UnderXWayland = forced == "x11";
  return choice;
}

std::shared_ptr<TDisplayDriver> CreateDisplayDriver(const DEVMODE* fallbackScreen,
                                                    const TToolDisplay* toolDisplay) {
  const TBackEndChoice choice = ChooseBackEnds();
  // The simulated driver is returned before the tool's display is worked out, so no compositor or
  // X server is contacted.
  if (!choice.ModesFile.empty()) return TSimulatedDisplayDriver::FromFile(choice.ModesFile);
  // A display the caller names takes precedence over one derived from the environment.
  const TToolDisplay shown = toolDisplay ? *toolDisplay : ToolDisplayFromEnvironment();
  if (choice.Gnome) {
    if (auto gnome = TGnomeDisplayDriver::Open()) {
      // A GNOME service that answers on the bus but shows another display is reported and dropped,
      // so the KDE, wlroots and X11 checks still run.
      if (ShownBy(shown, gnome->ServiceProcess())) return gnome;
      std::fprintf(stderr,
                   "display: GNOME's display configuration service on the session bus belongs to "
                   "another display than this program's; it is not used\n");
    }
  }
  // KWin's and the wlroots compositors' output management on the tool's Wayland socket, or on the
  // session's one when the tool is on an X server (that compositor's XWayland, ShownBy tells).
  const std::filesystem::path socket = shown.Wayland.empty() ? WaylandSocketPath() : shown.Wayland;
  // An empty socket (no WAYLAND_DISPLAY, or no runtime folder for a relative name) skips both
  // Wayland compositor drivers.
  if (choice.Kde && !socket.empty()) {
    if (auto kde = TKdeDisplayDriver::Open(socket); kde && ShownBy(shown, kde->CompositorProcess()))
      return kde;
  }
  if (choice.Wlroots && !socket.empty()) {
    if (auto wlroots = TWlrootsDisplayDriver::Open(socket);
        wlroots && ShownBy(shown, wlroots->CompositorProcess()))
      return wlroots;
  }
  DEVMODE screen;
  bool known = false;
  // nullptr lets the X11 calls fall back to their default display rather than an empty name.
  const char* x11Display = shown.X11.empty() ? nullptr : shown.X11.c_str();
  if (choice.X11) {
    if (auto x11 = TX11DisplayDriver::Open(x11Display)) {
      // A real X server, or XWayland when forced, gets the X11 driver; otherwise only XWayland's
      // current mode is kept for the fixed driver.
      if (!x11->IsXWayland() || choice.X11UnderXWayland) return x11;
      // XWayland only pretends to switch: its current mode is all there is.
      known = x11->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, screen);
    }
  }
  // If no mode was read above, the root window's mode is tried, then fallbackScreen, then an
  // all-zero record.
  if (!known && !TX11DisplayDriver::RootScreenMode(x11Display, screen)) {
    screen = fallbackScreen ? *fallbackScreen : MakeDevMode(0, 0, 0, 0);
  }
  return std::make_shared<TFixedDisplayDriver>(screen);
}

std::shared_ptr<TDisplayDriver> OpenDisplayDriver(const std::string& locator) {
  const size_t space = locator.find(' ');
  // No space, or nothing after it (for example "gnome "), gives nullptr. The address is everything
  // after the first space and may itself contain spaces.
  if (space == std::string::npos || space + 1 == locator.size()) return nullptr;
  const std::string kind = locator.substr(0, space);
  const std::string address = locator.substr(space + 1);
  if (kind == "gnome") return TGnomeDisplayDriver::Open(address);
  if (kind == "kde") return TKdeDisplayDriver::Open(address);
  if (kind == "wlroots") return TWlrootsDisplayDriver::Open(address);
  if (kind == "x11") return TX11DisplayDriver::Open(address.c_str());
  return nullptr;
}

namespace {
// Serialises every access to the slot below, including lazy creation.
std::mutex gCurrentLock;
std::shared_ptr<TDisplayDriver>& CurrentSlot() {
  static std::shared_ptr<TDisplayDriver> slot;
  return slot;
}
}  // namespace

std::shared_ptr<TDisplayDriver> CurrentDisplayDriver() {
  std::lock_guard guard(gCurrentLock);
  auto& slot = CurrentSlot();
  // Creating under the lock means concurrent first callers share one driver. A slot emptied by
  // SetCurrentDisplayDriver(nullptr) is filled afresh here.
  if (!slot) slot = CreateDisplayDriver();
  return slot;
}

void SetCurrentDisplayDriver(std::shared_ptr<TDisplayDriver> driver) {
  std::lock_guard guard(gCurrentLock);
  // Callers that already hold the previous driver keep it alive through their shared_ptr.
  CurrentSlot() = std::move(driver);
}

}  // namespace display
