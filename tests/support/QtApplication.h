// SPDX-License-Identifier: MIT
// The one application object of a test program whose tests make widgets.
#pragma once

#include <QApplication>

namespace bdtest {

// Makes the application object at the first call, set up as the program sets up its own; it
// lives until the test program ends. Offscreen unless the environment names a platform (ctest
// names offscreen).
inline void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  static int argc = 1;
  static char name[] = "bdtest";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // Qt keeps it as the instance until the end
  QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace bdtest
