// SPDX-License-Identifier: MIT
// TUpdateGroup: the changes a mount makes between two commit points, as one update of the
// container, and the rules that keep what the calls of the kernel were told.
//
// The commit points are the ones programs rely on: every write call, fsync, close (flush and
// release) and the unmount; besides, a group is committed at the latest MaxAge after it opened,
// so that changes without a write behind them (mkdir, rename, utimens) do not wait for the next
// close. Creating a file, making a folder or renaming one therefore costs no sync of its own: it
// reaches the disk with the next point. A crash of the mount or of the machine loses at most the
// changes since the last point and leaves the container whole, as the update's journal takes the
// container back to that point.
//
// Two rules hold whatever groups the changes (keep them in any other grouping):
// 1. A call that fails undoes only itself. The container library undoes a failed update as a
//    whole, so each call joins the group with the most content it may store (Join): when the
//    group holds changes of earlier calls and the disk under the container may not have room for
//    the call, those are committed first, so that a call which does not fit fails with ENOSPC in
//    an update of its own. A failed call's changes are undone (EndCall), and only they.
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
  static constexpr TClock::duration MaxAge = std::chrono::seconds(1);

  // OnUndone: after a failed call's changes were undone, the mount reads its open files again.
  TUpdateGroup(brindel::sfs::TSingleFileSystem& Fs, std::function<void()> OnUndone)
      : FFs(Fs), FOnUndone(std::move(OnUndone)) {}

  // Before the running call's first change. Bytes: the most content the call may store, from
  // above (0 for a change of names or times). TMountError EIO when the commit of earlier changes
  // it needed failed (the group has stopped then).
  void Join(int64_t Bytes);
  // A commit point: commits the open group (nothing when none is open). False when the commit
  // failed: the group has stopped.
  bool Commit();
  // Commits the group when it has been open for MaxAge.
  bool CommitWhenDue();
  // After every call: the changes of one that succeeded stay in the group; those of one that
  // failed are undone, or, where that cannot be done alone, the group stops.
  void EndCall(bool Succeeded);
  // True once the group has stopped (rule 2): the mount writes nothing any more.
  bool Stopped() const { return FStopped || !FFs.IsOpen(); }

 private:
  // The container's count of changes to its pages (it only grows).
  uint64_t Changes() const;
  // True when the disk has room for what a call storing Bytes of content may add: its new
  // pages, and the journal's copies of the pages it overwrites, estimated from above.
  bool HasRoomFor(int64_t Bytes) const;
  void Stop(const std::string& Why);

  brindel::sfs::TSingleFileSystem& FFs;
  std::function<void()> FOnUndone;
  TClock::time_point FOpened{};
  uint64_t FChangesAtOpen = 0;  // when the group opened
  uint64_t FChangesAtJoin = 0;  // when the running call joined
  bool FJoined = false;         // the running call has joined
  bool FStopped = false;
};

}  // namespace sfstool::mount
