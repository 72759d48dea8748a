// SPDX-License-Identifier: MIT
#include "app/Config.h"
#include "display/ModeGuardian.h"

int main(int argc, char** argv) {
  // Before any thread and before Qt: the guardian is forked from this process as it is now.
  display::TModeGuardian::Start();
  return app::ConfigMain(argc, argv);
}
