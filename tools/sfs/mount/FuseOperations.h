// The FUSE 3 operations table: each request of the kernel handed to the TMountedFileSystem that
// fuse_new was given as its private data.
#pragma once

struct fuse_operations;

namespace sfstool::mount {

const fuse_operations& MountOperations();

}  // namespace sfstool::mount
