// SPDX-License-Identifier: MIT
// Where the tool's window is and which compositor shows it, without a compositor: the Wayland
// socket the environment names. Tests with a compositor are in MutterDisplayTest.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "display/DisplayServer.h"
#include "support/Environment.h"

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

}  // namespace
}  // namespace display
