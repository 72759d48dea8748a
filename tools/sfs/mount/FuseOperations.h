// SPDX-License-Identifier: MIT
// The FUSE 3 low-level operations table: each request of the kernel handed to the
// TMountedFileSystem that the session was given as its user data, and its answer sent back.
#pragma once

struct fuse_lowlevel_ops;

namespace sfstool::mount {

const fuse_lowlevel_ops& MountOperations();

}  // namespace sfstool::mount
