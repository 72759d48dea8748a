// SPDX-License-Identifier: MIT
// The toolkit platform the program runs on, chosen before the application object exists: the
// platform plugin aborts the program when the window system it needs does not answer, and a
// Wayland client cannot place its own windows, which the window and its dialogs rely on.
#pragma once

#include <string>

namespace app {

// The platform to run on without a display: every message goes to standard error.
inline constexpr const char* cNoDisplayPlatform = "offscreen";

// The value QT_QPA_PLATFORM is to get, or empty to keep the user's own choice:
//  - empty when QT_QPA_PLATFORM is set and the window system it names answers (a platform that
//    needs none, such as offscreen or a frame buffer, always answers);
//  - otherwise "xcb" when an X server answers on $DISPLAY, a Wayland compositor's XWayland
//    included: there the positions the program gives its windows hold;
//  - otherwise "wayland" when a compositor answers on the Wayland socket (a socket file alone is
//    no compositor: a killed one leaves it behind);
//  - otherwise cNoDisplayPlatform.
std::string ChooseWindowPlatform();

}  // namespace app
