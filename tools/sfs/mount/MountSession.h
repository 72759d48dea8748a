// SPDX-License-Identifier: MIT
// Serving a mount: the FUSE session from mounting the folder to its unmount, and the process that
// stays behind to serve it.
#pragma once

#include <string>

namespace sfstool::mount {

class TMountedFileSystem;

struct TMountPlace {
  std::string MountPoint;
  std::string Source;  // the container's absolute path: the mount's source in the mount table
  bool ReadOnly = false;
  bool Foreground = false;
};

// The type of an sfs mount in the mount table.
inline constexpr const char* cMountType = "fuse.sfs";

// Mounts FileSystem on Place.MountPoint and serves the kernel's requests until the folder is
// unmounted or the process is asked to stop (SIGINT, SIGTERM, SIGHUP); then the last changes are
// committed and the container closed, before the exit status 0 is returned. Without Foreground,
// the calling process exits with 0 as soon as the mount is ready, and a process of its own,
// detached from the terminal, serves it (its standard error stays where it was when that is a
// terminal or a file, so that the lines of a damaged container reach it).
// TToolError when the folder cannot be mounted.
int ServeMount(TMountedFileSystem& FileSystem, const TMountPlace& Place);

}  // namespace sfstool::mount
