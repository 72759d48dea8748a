// TUpdateGroup: the changes a mount makes between two commit points, as one update of the
// container.
//
// The commit points are the ones programs rely on: every write call, fsync,
// close (flush and release) and the unmount; besides, a group is committed at the latest MaxAge
// after it opened, so that changes without a write behind them (mkdir, rename, utimens) do not wait
// for the next close. Creating a file, making a folder or renaming one therefore costs no sync of
// its own: it reaches the disk with the next point. A crash of the mount or of the machine loses
// at most the changes since the last point and leaves the container whole, as the update's
// journal takes the container back to that point.
//
// A failed operation inside the group rolls the whole group back (the container library undoes
// an update as a whole): the changes since the last point are gone, as after a crash, and
// OnRolledBack tells the mount to read its open files again. Used under the gate only.
#pragma once

#include <chrono>
#include <functional>

#include "sfs/storage/SingleFileSystem.h"

namespace sfstool::mount {

class TUpdateGroup {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr TClock::duration MaxAge = std::chrono::seconds(1);

  TUpdateGroup(sfs::TSingleFileSystem& Fs, std::function<void()> OnRolledBack)
      : FFs(Fs), FOnRolledBack(std::move(OnRolledBack)) {}

  // Before a change: opens the group when none is open.
  void Join();
  // A commit point: commits the open group (nothing when none is open). False when the group
  // was rolled back instead (OnRolledBack has run then).
  bool Commit();
  // Commits the group when it has been open for MaxAge.
  bool CommitWhenDue();
  // After a failed operation: ends a group the failure rolled back.
  void EndIfRolledBack();

 private:
  void RolledBack();

  sfs::TSingleFileSystem& FFs;
  std::function<void()> FOnRolledBack;
  TClock::time_point FOpened{};
};

}  // namespace sfstool::mount
