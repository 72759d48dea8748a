// SPDX-License-Identifier: MIT
#include "app/DisplayProbe.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string_view>

#include "display/DisplayServer.h"

namespace app {

namespace {

// Chooses QT_QPA_PLATFORM by really connecting: to an X server through XOpenDisplay, and to a
// Wayland compositor through WaylandAnswers on the socket path. If the user already set a value
// that names wayland or xcb, it is kept when any system it names answers and replaced by offscreen
// otherwise. Without a user choice, X is tried before Wayland.
std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool XServerAnswers() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

bool WaylandCompositorAnswers() { return display::WaylandAnswers(display::WaylandSocketPath()); }

}  // namespace

std::string ChooseWindowPlatform() {
  if (const std::string_view chosen = Env("QT_QPA_PLATFORM"); !chosen.empty()) {
    const bool wayland = chosen.find("wayland") != std::string_view::npos;
    const bool x11 = chosen.find("xcb") != std::string_view::npos;
    // A value naming neither system, such as "offscreen", gives empty, so the user's setting stays
    // unchecked.
    if (!wayland && !x11) return {};
    return (wayland && WaylandCompositorAnswers()) || (x11 && XServerAnswers())
               ? std::string()
               : cNoDisplayPlatform;
  }
  if (XServerAnswers()) return "xcb";
  if (WaylandCompositorAnswers()) return "wayland";
  return cNoDisplayPlatform;
}

}  // namespace app
