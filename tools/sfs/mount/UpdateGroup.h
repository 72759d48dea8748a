// SPDX-License-Identifier: MIT
// TUpdateGroup: the changes a mount makes between two commits, as one update of the container,
// and the rules that keep what the calls of the kernel were told.
//
// Commits come as a file system with a journal makes them: at the latest Interval after the
// group's first change, at every fsync (which returns once the commit is on the disk) and at the
// unmount. Between two commits the container on disk stays whole, as the update's journal takes
// it back to the last commit: a crash of the mount or of the machine loses at most the changes of
// the last Interval that nobody synced, and never leaves a change half done.
//
// Two rules hold whatever groups the changes (keep them in any other grouping):
// 1. A call that fails undoes only itself. The container library undoes a failed update as a
//    whole, so each call joins the group with the most content it may store (Join): when the
//    group holds changes of earlier calls and the disk under the container may not have room for
//    the call and for the group's commit, those are committed first, so that a call which does
//    not fit fails with ENOSPC in an update of its own, and no commit fails for room. A failed
//    call's changes are undone (EndCall), and only they.
// 2. A failure that cannot be undone alone (an I/O error or a damaged page met half-way through a
//    call, after earlier calls' changes) and a commit that fails are a crash of the mount: the
//    group stops, one line on standard error says so, every later call fails with EIO, and the
//    container holds what the last commit stored (its journal brings it back there at the next
//    open when this process could not).
// Used under the gate only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "brindel/sfs/SingleFileSystem.h"

namespace sfstool::mount {

class TUpdateGroup {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr TClock::duration DefaultInterval = std::chrono::seconds(1);

  // OnUndone: after a failed call's changes were undone, the mount reads its open files again.
  TUpdateGroup(brindel::sfs::TSingleFileSystem& Fs, TClock::duration Interval,
               std::function<void()> OnUndone)
      : FFs(Fs), FInterval(Interval), FOnUndone(std::move(OnUndone)) {}

  TClock::duration Interval() const { return FInterval; }

  // Before the running call's first change. Bytes: the most content the call may store, from
  // above (0 for a change of names or times). TMountError EIO when the commit of earlier changes
  // it needed failed (the group has stopped then).
  void Join(int64_t Bytes);
  // A commit point: commits the open group (nothing when none is open). False when the commit
  // failed: the group has stopped.
  bool Commit();
  // True when the group has been open for Interval.
  bool Due() const { return FFs.InUpdate() && TClock::now() - FOpened >= FInterval; }
  // Commits the group when it is due.
  bool CommitWhenDue();
  // After every call: the changes of one that succeeded stay in the group; those of one that
  // failed are undone, or, where that cannot be done alone, the group stops.
  void EndCall(bool Succeeded);
  // True once the group has stopped (rule 2): the mount writes nothing any more.
  bool Stopped() const { return FStopped || !FFs.IsOpen(); }

 private:
  // The container's count of changes to its pages (it only grows).
  uint64_t Changes() const;
  // The most the disk under the container may have to take for a call storing Bytes of content:
  // its new pages, and the journal's copies of the pages it overwrites, estimated from above.
  int64_t MostTaken(int64_t Bytes) const;
  // True when the disk has room for the call's MostTaken and for what the commit of the group
  // may still write: the journal copies of overwritten pages the library holds until then.
  bool HasRoomFor(int64_t Taken) const;
  void Stop(const std::string& Why);

  brindel::sfs::TSingleFileSystem& FFs;
  TClock::duration FInterval;
  std::function<void()> FOnUndone;
  TClock::time_point FOpened{};
  int64_t FMostTaken = 0;       // the sum of the MostTaken of the group's calls
  uint64_t FChangesAtOpen = 0;  // when the group opened
  uint64_t FChangesAtJoin = 0;  // when the running call joined
  bool FJoined = false;         // the running call has joined
  bool FStopped = false;
};

}  // namespace sfstool::mount
