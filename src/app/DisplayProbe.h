// SPDX-License-Identifier: MIT
// Whether the program can open a window at all: the platform plugin aborts the program when the
// window system it needs does not answer, so the entry asks first.
#pragma once

namespace app {

// True when the window system named by QT_QPA_PLATFORM (or, when it is not set, either one the
// toolkit may choose) answers: a Wayland compositor or an X server that takes a connection. A
// platform that needs no window system (offscreen, a frame buffer) counts as one that answers.
bool DisplayReachable();

}  // namespace app
