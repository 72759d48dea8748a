// SPDX-License-Identifier: MIT
#include "app/DisplayProbe.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/Environment.h"

namespace app {

namespace {

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool WaylandSocketExists() {
  const std::filesystem::path socket = WaylandSocketPath();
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

std::filesystem::path WaylandSocketPath() {
  const std::string_view name = Env("WAYLAND_DISPLAY");
  if (name.empty()) return {};
  const std::filesystem::path socket(name);
  if (socket.is_absolute()) return socket;
  const std::filesystem::path runtime = brindel::platform::FolderFromEnvironment("XDG_RUNTIME_DIR");
  return runtime.empty() ? std::filesystem::path() : runtime / socket;
}

bool DisplayReachable() {
  const std::string_view platform = Env("QT_QPA_PLATFORM");
  const bool wayland = platform.empty() || platform.find("wayland") != std::string_view::npos;
  const bool x11 = platform.empty() || platform.find("xcb") != std::string_view::npos;
  if (!wayland && !x11) return true;
  return (wayland && WaylandSocketExists()) || (x11 && XServerAnswers());
}

}  // namespace app
