// SPDX-License-Identifier: MIT
#include "Command.h"

// The exit status is whatever RunTool returns for the command line.
int main(int argc, char** argv) { return sfstool::RunTool(argc, argv); }
