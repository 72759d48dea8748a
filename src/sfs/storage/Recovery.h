// SPDX-License-Identifier: MIT
// What opening a container does about a hot journal beside it.
//
// A journal is rolled back only into the container it belongs to, and only when what it claims
// can be true (JournalImage.h) and the parts it restores form that container; any other journal
// is set aside under a name that says why ("<journal>.foreign", "<journal>.refused"), and the
// container is opened as it is. A journal belongs to the container whose identity it names
// (ContainerFormat.h). The journal of the update that gave a container its identity names none:
// it belongs where rolling it back would change nothing but the header's checksum and identity.
//
// An opener that may not write (read-only media, a container the user may only read) rolls back
// in memory: the parts are read with the journal's old bytes laid over them (JournalOverlay.h),
// and the files stay as they are for a writer to roll back.
#pragma once

#include <cstdint>
#include <string>

#include "brindel/sfs/Recovery.h"

namespace brindel::sfs {

class TSFSHugeFile;

struct TSFSRecoveryOptions {
  bool ReadOnly = false;  // a reader's open
  bool Exclusive = false;
  int32_t LockWaitMs = 0;
  bool Sync = true;
};

// Deals with the hot journal of the container ContainerName, if there is one. Container holds
// the container's lock (Lock) and has not opened its chain yet; with raInMemory it reads through
// the journal from then on (ReadThrough). A reader that changes files takes the container
// exclusively for that while. Throws ESFSLockTimeout when it could not in time, and
// platform::Exception when a journal that applies cannot be applied; a writer also fails when
// the files cannot be written or a journal cannot be set aside.
TSFSRecovery RecoverAtOpen(TSFSHugeFile& Container, const std::string& ContainerName,
                           const TSFSRecoveryOptions& Options);

}  // namespace brindel::sfs
