// SPDX-License-Identifier: MIT
// The system's table of mounts, as /proc/self/mountinfo lists them.
#pragma once

#include <optional>
#include <string>

namespace sfstool::mount {

struct TMountEntry {
  std::string MountPoint;
  std::string Type;    // "fuse.sfs" for a mounted container
  std::string Source;  // a mounted container's absolute path
};

// The mount whose mount point is MountPoint (an absolute path without symbolic links); the last
// one when several are stacked there.
std::optional<TMountEntry> FindMount(const std::string& MountPoint);

// Parses one line of the table; nothing for a line it cannot read.
std::optional<TMountEntry> ParseMountLine(const std::string& Line);

}  // namespace sfstool::mount
