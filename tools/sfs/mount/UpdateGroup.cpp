// SPDX-License-Identifier: MIT
#include "UpdateGroup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "MountErrors.h"

namespace sfstool::mount {

namespace {

// Pages a call may take or overwrite besides its content's: directory, page-map and free-space
// map pages and the header.
constexpr int64_t cBookkeepingPages = 16;
// The most a commit may still write to the journal: the library holds the overwritten pages of an
// update in memory up to 16 MiB before it journals them; and the journal's record headers.
constexpr int64_t cMostHeldAtCommit = int64_t{17} << 20;

}  // namespace

uint64_t TUpdateGroup::Changes() const { return FFs.ChangeCount(); }

int64_t TUpdateGroup::MostTaken(int64_t Bytes) const {
  const int64_t pageSize = FFs.Info().PageSize;
  const int64_t dataPages = Bytes / FFs.PageDataSize() + 2;  // two more where it starts and ends
  // A page map maps a quarter of its bytes' worth of pages.
  const int64_t pages = dataPages + dataPages * 4 / pageSize + cBookkeepingPages;
  // Each page may be new, or overwritten and copied into the journal first.
  return 2 * pages * pageSize;
}

bool TUpdateGroup::HasRoomFor(int64_t Taken) const {
  // What the commit writes last is held back from what the group's calls took so far.
  const int64_t atCommit = std::min(FMostTaken + Taken, cMostHeldAtCommit);
  return FFs.InMemory() || HostRoom(FFs) > Taken + atCommit;
}

void TUpdateGroup::Join(int64_t Bytes) {
  if (FStopped) throw TMountError(EIO);
  if (FJoined) return;
  const int64_t taken = MostTaken(Bytes);
  if (FFs.InUpdate() && Changes() != FChangesAtOpen && !HasRoomFor(taken) && !Commit())
    throw TMountError(EIO);  // Commit has said why
  if (!FFs.InUpdate()) {
    FFs.BeginUpdate();
    FOpened = TClock::now();
    FChangesAtOpen = Changes();
    FMostTaken = 0;
  }
  FMostTaken += taken;
  FJoined = true;
  FChangesAtJoin = Changes();
}

bool TUpdateGroup::Commit() {
  if (FStopped) return false;
  if (!FFs.InUpdate()) return true;
  try {
    if (FFs.CommitUpdate()) return true;
  } catch (const std::exception&) {
    // Not even rolled back here: the container is closed, its journal left for the next open.
  }
  Stop("the changes could not be stored");
  return false;
}

bool TUpdateGroup::CommitWhenDue() { return !Due() || Commit(); }

void TUpdateGroup::EndCall(bool Succeeded) {
  const bool joined = FJoined;
  FJoined = false;
  if (Succeeded || FStopped) return;
  if (!FFs.IsOpen()) {
    Stop("a failed change could not be undone");  // the library gave the container up
    return;
  }
  if (!joined || !FFs.InUpdate()) return;
  // The library undid the whole group when the call's operation failed after it had changed
  // something; a call whose operations did not fail that way may have left changes of its own.
  const bool undone = FFs.UpdateRolledBack();
  if (!undone && Changes() == FChangesAtJoin) return;  // nothing of this call to undo
  const bool earlier = FChangesAtJoin != FChangesAtOpen;
  try {
    FFs.RollbackUpdate();
  } catch (const std::exception&) {
    Stop("a failed change could not be undone");
    return;
  }
  if (earlier)
    Stop("a failed change took back changes that had succeeded before it");
  else if (FOnUndone)
    FOnUndone();
}

void TUpdateGroup::Stop(const std::string& Why) {
  if (FStopped) return;
  FStopped = true;
  std::fprintf(stderr,
               "sfs mount: %s; the mount stops here: every call fails with EIO from now on, and "
               "the container keeps what its last commit stored\n",
               Why.c_str());
}

}  // namespace sfstool::mount
