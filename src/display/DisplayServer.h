// SPDX-License-Identifier: MIT
// The display server the tool's own window is on, and whether a given compositor is the one that
// shows it. The session bus alone does not tell: a tool on a VNC or xrdp server, or one shown over
// ssh -X, shares the user's session bus, and so GNOME's display configuration service, with the
// session on the console; that service changes the console's monitors, not the tool's screen.
//
// The answers come from the operating system, not from names: the process that accepts a
// connection on a local socket (SO_PEERCRED) and a process's environment in /proc.
// A display on another machine (a host name before the colon) is shown by no local compositor.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace display {

// Where the tool's window is: on a Wayland compositor's socket or on an X display (at most one
// of them is set; neither for a window on no display, as on the offscreen platform).
struct TToolDisplay {
  std::filesystem::path Wayland;
  std::string X11;
};

// The display of the toolkit's platform `platformName` ("wayland": WaylandSocketPath(), "xcb":
// $DISPLAY, anything else: none).
TToolDisplay ToolDisplayOf(std::string_view platformName);
// Without a toolkit: the Wayland socket when WAYLAND_DISPLAY names one and either
// XDG_SESSION_TYPE is "wayland" or DISPLAY names no X display; else $DISPLAY.
TToolDisplay ToolDisplayFromEnvironment();

// The Wayland socket that WAYLAND_DISPLAY names: the path from the root it gives, or that name in
// $XDG_RUNTIME_DIR (a path from the root); empty when there is none.
std::filesystem::path WaylandSocketPath();
// Whether a compositor takes a connection on the Wayland socket `socket` (a socket file is left
// behind by a compositor that was killed).
bool WaylandAnswers(const std::filesystem::path& socket);

// Whether the compositor that runs as process `compositor` shows `display`: it serves that
// Wayland socket, or that X display is its own X server (XWayland, whose sockets it makes), or it
// is the window manager of that X server (GNOME on X11, started on that display).
bool ShownBy(const TToolDisplay& display, pid_t compositor);

}  // namespace display
