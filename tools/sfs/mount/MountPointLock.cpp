// SPDX-License-Identifier: MIT
#include "MountPointLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "Tool.h"

namespace sfstool::mount {

namespace {

int OpenFolder(const std::string& Folder) {
  return ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

TMountPointHold::TMountPointHold(const std::string& Folder) : FFd(OpenFolder(Folder)) {
  // Shared: only the waiting of `sfs unmount` is kept out, never another mount.
  if (FFd < 0 || ::flock(FFd, LOCK_SH) != 0) {
    if (FFd >= 0) ::close(FFd);
    throw TToolError("cannot open the folder " + Folder);
  }
}

TMountPointHold::~TMountPointHold() { ::close(FFd); }

bool WaitForMountEnd(const std::string& Folder, int32_t WaitMs) {
  const int fd = OpenFolder(Folder);
  if (fd < 0) return true;  // the folder is gone: no mount can hold it
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  bool free = false;
  while (!(free = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && errno == EWOULDBLOCK &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(fd);
  return free;
}

}  // namespace sfstool::mount
