// SPDX-License-Identifier: MIT
// How `sfs unmount` learns that a mount has let go of its container. The serving process holds a
// shared lock on the mount point's own folder (the one under the mount) from before it mounts
// until its container is stored and closed; `sfs unmount` takes that lock exclusively once the
// kernel has unmounted the folder. It so waits for this mount alone, whoever else holds the
// container (another read-only mount, a command reading it). The system drops the lock of a
// process that dies.
#pragma once

#include <cstdint>
#include <string>

namespace sfstool::mount {

class TMountPointHold {
 public:
  // Folder: the mount point, before anything is mounted on it. TToolError when it cannot be
  // opened.
  explicit TMountPointHold(const std::string& Folder);
  ~TMountPointHold();
  TMountPointHold(const TMountPointHold&) = delete;
  TMountPointHold& operator=(const TMountPointHold&) = delete;

 private:
  int FFd;
};

// After the kernel has unmounted Folder: waits up to WaitMs milliseconds until no process serving
// a mount on it holds it. False when one still does.
bool WaitForMountEnd(const std::string& Folder, int32_t WaitMs);

}  // namespace sfstool::mount
