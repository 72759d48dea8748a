#include "UpdateGroup.h"

#include <cstdio>

namespace sfstool::mount {

void TUpdateGroup::Join() {
  if (FFs.InUpdate()) return;
  FFs.BeginUpdate();
  FOpened = TClock::now();
}

bool TUpdateGroup::Commit() {
  if (!FFs.InUpdate()) return true;
  if (FFs.CommitUpdate()) return true;
  RolledBack();
  return false;
}

bool TUpdateGroup::CommitWhenDue() {
  return !FFs.InUpdate() || TClock::now() - FOpened < MaxAge || Commit();
}

void TUpdateGroup::EndIfRolledBack() {
  if (!FFs.InUpdate() || !FFs.UpdateRolledBack()) return;
  FFs.RollbackUpdate();
  RolledBack();
}

void TUpdateGroup::RolledBack() {
  std::fprintf(stderr,
               "sfs mount: an update failed; the changes since the last commit point "
               "were undone\n");
  if (FOnRolledBack) FOnRolledBack();
}

}  // namespace sfstool::mount
