// SPDX-License-Identifier: MIT
// Compaction: a container rewritten into a fresh one that holds no free pages in its middle.
//
// CompactContainer opens the container exclusively (a hot journal beside it is rolled back
// first, as any open does) and holds it so until the end, so that nothing changes under the
// copy. The copy is built beside it as CreateContainer builds a new container: its first part
// under a temporary name, its other parts under fresh names that no part of the old chain uses,
// everything synced. It holds the same files and folders under the same names and times, the
// same page size, extent size, part size, stub, default level, container password and
// encryption. File pages are copied as they are stored, enciphered and checksummed: compressed
// files keep their blocks, and a file with a password of its own keeps its password header, key
// check and pages without the password being needed (pages are enciphered each on its own,
// whatever their number). Then the new first part takes the name of the old one by one rename:
// before it the old container is whole under its name, after it the new one. The old parts that
// no chain names any more are removed last.
//
// A failure or a kill before the rename leaves the old container as it was; what the copy made
// carries names the container and its journal never use (a kill leaves them behind, named by
// no chain). A waiting opener of the old container opens the new one once it gets the lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brindel/Export.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace brindel::sfs {

// The copy could not be made or put in place (the container is unchanged). The text says why,
// as the layer that failed said it.
class BRINDEL_EXPORT ESFSCompactionFailed : public platform::Exception {
 public:
  using Exception::Exception;
  ~ESFSCompactionFailed() override;
};

// What a compaction gave back.
struct TSFSCompaction {
  int64_t BytesBefore = 0;  // of all part files, the stub included
  int64_t BytesAfter = 0;
  int32_t PagesBefore = 0;  // TOTALPageCount of the header
  int32_t PagesAfter = 0;
  // Failures after the rename, which leave the new container whole under its name (its folder
  // not synced, an old part not removed), in words for a user.
  std::vector<std::string> Warnings;
};

// Compacts the container FileName on disk. Options: the container password, LockWaitMs, Sync
// and Files as for OpenContainer (ReadOnly and Exclusive are not used: the container is held
// exclusively). Throws as OpenContainer does (ESFSLockTimeout, ESFSPasswordError, and
// platform::Exception for what does not open as a container), and ESFSCompactionFailed when the
// copy cannot be made or put in place; the container is then unchanged.
BRINDEL_EXPORT TSFSCompaction CompactContainer(const std::string& FileName,
                                               const TSFSOpenOptions& Options);

}  // namespace brindel::sfs
