// SPDX-License-Identifier: MIT
// What opening a container did about a hot journal beside it (TSingleFileSystem::Recovery).
//
// A journal is rolled back only into the container it belongs to, and only when what it claims
// can be true; any other journal is set aside under a name that says why ("<journal>.foreign",
// "<journal>.refused"), and the container is opened as it is. An opener that may not write
// (read-only media, a container the user may only read) rolls back in memory and leaves the
// files as they are for a writer to roll back.
#pragma once

#include <cstdint>
#include <string>

namespace brindel::sfs {

struct TSFSRecovery {
  enum TAction : uint8_t {
    raNone,        // no hot journal
    raRolledBack,  // an interrupted update was rolled back on disk
    raInMemory,    // rolled back for this open only: the files cannot be written
    raSetAside,    // the journal was not applied; it now lies under SetAsideAs
    raLeft,        // the journal was not applied, and could not be moved
  };
  TAction Action = raNone;
  std::string Journal;     // the journal's file name
  std::string SetAsideAs;  // raSetAside: its name now
  std::string Reason;      // raSetAside, raLeft: why it was not applied ("it belongs to ...")
};

}  // namespace brindel::sfs
