// SPDX-License-Identifier: MIT
// Walking the records below a folder of a container in the order of their paths as users read
// them (a folder's path ending with '/'), each folder before what it holds. A record's path is
// built from its folder's, and the walk holds one folder's records per level: memory grows with
// the depth and the folders on the way, never with the paths of all records together, and each
// record costs its own name, not its whole path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brindel/sfs/SingleFileSystem.h"

namespace sfstool {

class TContainerWalk {
 public:
  // The records below the folder Folder (an item number; brindel::sfs::rootID for the whole
  // container), whose path from the root is FolderPath (stored spelling; empty for the root). Fs
  // must not change while the walk goes on.
  TContainerWalk(brindel::sfs::TSingleFileSystem& Fs, int32_t Folder, std::string FolderPath);

  // Moves to the next record, first into the current one when it is a folder not skipped; false
  // when there is none left.
  bool Next();
  // Leaves out what the current record holds.
  void SkipInside() { FSkip = true; }

  int32_t ItemNo() const { return FItem; }
  // The folder that holds it (brindel::sfs::rootID at the top).
  int32_t Folder() const { return FLevels.back().Folder; }
  const brindel::sfs::TDirectoryElement& Element() const { return FElement; }
  // The record as either format describes it: its kind, mode, owner, time in nanoseconds.
  const brindel::sfs::TSFSItem& Item() const { return FItemInfo; }
  bool IsFolder() const { return FElement.IsFolder != 0; }
  bool IsLink() const { return FItemInfo.Kind == brindel::sfs::TSFSItemKind::Link; }
  // Its own name and its path from the root, "/"-separated, as stored.
  std::string_view Name() const;
  const std::string& Path() const { return FPath; }
  // 1 for a record directly inside the walk's folder.
  size_t Depth() const { return FLevels.size(); }

 private:
  struct TLevel {
    int32_t Folder;
    std::vector<int32_t> Items;  // in the order of their paths
    size_t Next = 0;
    size_t PathLength = 0;  // of the folder's path with its separator
  };
  void Enter(int32_t Folder);

  brindel::sfs::TSingleFileSystem& FFs;
  std::vector<TLevel> FLevels;
  std::string FPath;
  int32_t FItem = -1;
  brindel::sfs::TDirectoryElement FElement{};
  brindel::sfs::TSFSItem FItemInfo;
  int32_t FFormat;
  bool FSkip = false;
};

}  // namespace sfstool
