// SPDX-License-Identifier: MIT
// Failures inside the mounted file system and the errno values programs expect for them.
//
// The operations throw TMountError for a failure they understand (a missing name, a folder that
// is not empty); anything the container library throws is a damaged or unreadable container and
// becomes EIO, written as one line on standard error, since the program that sees EIO learns
// nothing more. An EIO whose reason was written already comes without a message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "brindel/sfs/SingleFileSystem.h"

namespace sfstool::mount {

class TMountError : public std::runtime_error {
 public:
  // Message: why, for the line on standard error (only EIO failures with a message are written).
  explicit TMountError(int Errno, const std::string& Message = {})
      : std::runtime_error(Message), FErrno(Errno) {}
  int Errno() const { return FErrno; }

 private:
  int FErrno;
};

// The errno of one of the container's er... codes (0 for erOk).
int ErrnoOf(int32_t ContainerError);

// The bytes the disk under the container has free for it (0 when that cannot be told).
int64_t HostRoom(const brindel::sfs::TSingleFileSystem& Fs);

// The errno of a failed change that needed Bytes more: ENOSPC when the container or the disk
// under it is full (the journal needs room too, so a full disk may show as a failed page write),
// else EIO.
int WriteFailure(brindel::sfs::TSingleFileSystem& Fs, int64_t Bytes);

// The negative errno for the exception being handled, when the call Call on Path failed; EIO
// failures are written to standard error. Call only from inside a catch block.
int FailureResult(const char* Call, const std::string& Path);

}  // namespace sfstool::mount
