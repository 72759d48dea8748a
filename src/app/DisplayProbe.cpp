// SPDX-License-Identifier: MIT
#include "app/DisplayProbe.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "display/DisplayServer.h"

namespace app {

namespace {

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool WaylandSocketExists() {
  const std::filesystem::path socket = display::WaylandSocketPath();
  std::error_code ec;
  return !socket.empty() && std::filesystem::exists(socket, ec);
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
  return (wayland && WaylandSocketExists()) || (x11 && XServerAnswers());
}

}  // namespace app
