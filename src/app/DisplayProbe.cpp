// SPDX-License-Identifier: MIT
#include "app/DisplayProbe.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string_view>

#include "display/DisplayServer.h"

namespace app {

namespace {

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

}  // namespace

bool DisplayReachable() {
  const std::string_view platform = Env("QT_QPA_PLATFORM");
  const bool wayland = platform.empty() || platform.find("wayland") != std::string_view::npos;
  const bool x11 = platform.empty() || platform.find("xcb") != std::string_view::npos;
  if (!wayland && !x11) return true;
  // A socket file alone is no compositor: one that was killed leaves it behind.
  return (wayland && display::WaylandAnswers(display::WaylandSocketPath())) ||
         (x11 && XServerAnswers());
}

}  // namespace app
