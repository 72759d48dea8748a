// SPDX-License-Identifier: MIT
// The configuration program as a process: the application object, the display back end of the
// display its window is on, the start-up and the window's message loop. Main.cpp only calls
// RunConfigProgram; tests use the pieces.
#pragma once

#include "app/StartUp.h"

namespace app {

// The services of the real program: the screen and the verdict from the display driver in use,
// the Qt dialogs.
TStartupServices DefaultStartupServices();

struct TFormServices;
// Sets the application title, creates the configuration window and the question dialog, runs
// the message loop until the window closes and destroys both. Needs a QApplication.
int RunConfigWindow(TConfigState& state, TFormServices services);

// Registers the fonts the window asks for ("Tahoma", "MS Sans Serif") when the system lacks them.
void InstallProjectFonts();

// The program: creates the application object, runs StartUp and, if asked for, the window and
// its message loop. Returns the process exit code.
int RunConfigProgram(int argc, char** argv);

}  // namespace app
