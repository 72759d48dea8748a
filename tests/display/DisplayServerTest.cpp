// SPDX-License-Identifier: MIT
// Where the tool's window is and which compositor shows it, without a compositor: the Wayland
// socket the environment names and whether anything answers there. Tests with a compositor are in
// MutterDisplayTest.cpp.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "display/DisplayServer.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace display {
namespace {

// The Wayland socket is the one WAYLAND_DISPLAY names: as given when that is a path from the root,
// else in the runtime folder, but never relative to the current folder (a runtime folder that is
// not set or not a path from the root counts as none).
TEST(DisplayServer, WaylandSocketIsLookedForOnlyFromTheRoot) {
  const struct {
    const char* display;
    const char* runtime;
    const char* socket;
  } cases[] = {
      {"wayland-0", "/run/user/1000", "/run/user/1000/wayland-0"},
      {"/tmp/wl/wayland-1", "/run/user/1000", "/tmp/wl/wayland-1"},
      {"/tmp/wl/wayland-1", nullptr, "/tmp/wl/wayland-1"},
      {"wayland-0", nullptr, ""},
      {"wayland-0", "", ""},
      {"wayland-0", "run/user/1000", ""},
      {"", "/run/user/1000", ""},
      {nullptr, "/run/user/1000", ""},
  };
  for (const auto& c : cases) {
    bdtest::TScopedEnv name("WAYLAND_DISPLAY", c.display);
    bdtest::TScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(WaylandSocketPath(), std::filesystem::path(c.socket))
        << (c.display ? c.display : "(unset)") << " in " << (c.runtime ? c.runtime : "(unset)");
  }
}

// Only a socket that a process listens on answers: a compositor that was killed leaves its socket
// file behind.
TEST(DisplayServer, OnlyAListeningWaylandSocketAnswers) {
  const bdtest::TTempDir dir;
  const std::filesystem::path socket = dir.Path() / "wayland-0";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(WaylandAnswers(socket));  // bound, not yet listening
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(WaylandAnswers(socket));
  ::close(fd);
  EXPECT_FALSE(WaylandAnswers(socket));
  EXPECT_FALSE(WaylandAnswers(dir.Path() / "none"));
}

}  // namespace
}  // namespace display
