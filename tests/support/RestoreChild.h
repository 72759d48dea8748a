// SPDX-License-Identifier: MIT
// Running the display tests' restore child (tests/display/RestoreChild.cpp, whose path the test
// target gives as BD_RESTORE_CHILD): it switches a mode and ends in the way its arguments name.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bdtest {

// Runs the child with `Args` and waits for it, and for the guardian process it may have started
// (which keeps the child's standard output open until it is done); the child's wait status, or
// -1 when it could not be run.
inline int RunRestoreChild(std::vector<std::string> Args) {
  std::string program = BD_RESTORE_CHILD;
  std::vector<char*> argv{program.data()};
  for (std::string& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return -1;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(output[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(output[1]);
  int status = -1;
  const bool ended = child > 0 && ::waitpid(child, &status, 0) == child;
  for (char buffer[256];;) {
    pollfd pfd{output[0], POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0 || ::read(output[0], buffer, sizeof buffer) <= 0) break;
  }
  ::close(output[0]);
  return ended ? status : -1;
}

}  // namespace bdtest
