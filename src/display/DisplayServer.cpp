// SPDX-License-Identifier: MIT
#include "display/DisplayServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "display/X11DisplayDriver.h"
#include "platform/Environment.h"

namespace display {

namespace {

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The process that accepts a connection at `address` (`length` bytes of it), 0 when none does.
pid_t PeerProcess(const sockaddr_un& address, socklen_t length) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  pid_t peer = 0;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
    peer = credentials.pid;
  close(fd);
  return peer;
}

// The same for the socket file `path`, or (`abstract`) the abstract socket of that name.
pid_t PeerProcess(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // A path counts with its ending zero, an abstract name with the zero before it.
  return PeerProcess(address,
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1));
}

// The process of the local X server that `name` (":0", "unix:0.1") names; 0 for a display on
// another machine or one that nothing serves.
pid_t XServerProcess(std::string_view name) {
  const size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return 0;
  const std::string_view host = name.substr(0, colon);
  if (!host.empty() && host != "unix") return 0;
  std::string number;
  for (const char c : name.substr(colon + 1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    number += c;
  }
  if (number.empty()) return 0;
  const std::string socket = "/tmp/.X11-unix/X" + number;
  const pid_t server = PeerProcess(socket, false);
  return server > 0 ? server : PeerProcess(socket, true);
}

// The value of `name` in the environment that `process` started with; empty when it has none or
// it cannot be read.
std::string EnvironmentOf(pid_t process, const std::string& name) {
  std::ifstream environ("/proc/" + std::to_string(process) + "/environ", std::ios::binary);
  const std::string prefix = name + "=";
  for (std::string entry; std::getline(environ, entry, '\0');) {
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
  }
  return {};
}

bool ShowsX11(const std::string& name, pid_t compositor) {
  const pid_t server = XServerProcess(name);
  if (server <= 0) return false;
  // Its XWayland: the compositor makes the X server's sockets itself and hands them on.
  if (server == compositor) return true;
  // GNOME on X11: the compositor was started on this X server and manages it.
  const std::string own = EnvironmentOf(compositor, "DISPLAY");
  return !own.empty() && XServerProcess(own) == server &&
         TX11DisplayDriver::ManagedByMutter(name.c_str());
}

}  // namespace

TToolDisplay ToolDisplayOf(std::string_view platformName) {
  TToolDisplay display;
  if (platformName == "wayland") display.Wayland = WaylandSocketPath();
  if (platformName == "xcb") display.X11 = Env("DISPLAY");
  return display;
}

TToolDisplay ToolDisplayFromEnvironment() {
  TToolDisplay display;
  const std::filesystem::path wayland = WaylandSocketPath();
  if (!wayland.empty() && (Env("XDG_SESSION_TYPE") == "wayland" || Env("DISPLAY").empty()))
    display.Wayland = wayland;
  else
    display.X11 = Env("DISPLAY");
  return display;
}

std::filesystem::path WaylandSocketPath() {
  const std::string_view name = Env("WAYLAND_DISPLAY");
  if (name.empty()) return {};
  const std::filesystem::path socket(name);
  if (socket.is_absolute()) return socket;
  const std::filesystem::path runtime = brindel::platform::FolderFromEnvironment("XDG_RUNTIME_DIR");
  return runtime.empty() ? std::filesystem::path() : runtime / socket;
}

bool WaylandAnswers(const std::filesystem::path& socket) {
  return PeerProcess(socket.string(), false) > 0;
}

bool ShownBy(const TToolDisplay& display, pid_t compositor) {
  if (compositor <= 0) return false;
  if (!display.Wayland.empty()) return PeerProcess(display.Wayland.string(), false) == compositor;
  return !display.X11.empty() && ShowsX11(display.X11, compositor);
}

}  // namespace display
