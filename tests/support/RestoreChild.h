// SPDX-License-Identifier: MIT
// Running the display tests' restore child (tests/display/RestoreChild.cpp, whose path the test
// target gives as BD_RESTORE_CHILD): it switches a mode and ends in the way its arguments name.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bdtest {

// Runs the child with `Args` and waits for it; its wait status, or -1 when it could not be run.
inline int RunRestoreChild(std::vector<std::string> Args) {
  std::string program = BD_RESTORE_CHILD;
  std::vector<char*> argv{program.data()};
  for (std::string& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = -1;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return status;
}

}  // namespace bdtest
