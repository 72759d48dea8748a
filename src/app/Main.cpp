// SPDX-License-Identifier: MIT
#include "app/ConfigProgram.h"
#include "display/ModeGuardian.h"

int main(int argc, char** argv) {
  // Before any thread and before Qt: the guardian is forked from this process as it is now.
  display::TModeGuardian::Start();
  return app::RunConfigProgram(argc, argv);
}
