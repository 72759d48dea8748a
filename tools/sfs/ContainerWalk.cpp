// SPDX-License-Identifier: MIT
#include "ContainerWalk.h"

#include <algorithm>
#include <utility>

#include "Names.h"
#include "brindel/sfs/ContainerNames.h"

namespace sfstool {

TContainerWalk::TContainerWalk(brindel::sfs::TSingleFileSystem& Fs, int32_t Folder,
                               std::string FolderPath)
    : FFs(Fs), FPath(std::move(FolderPath)), FFormat(Fs.Format()) {
  Enter(Folder);
}

std::string_view TContainerWalk::Name() const {
  return std::string_view(FPath).substr(FLevels.back().PathLength);
}

void TContainerWalk::Enter(int32_t Folder) {
  // A folder's records in the order of the paths they begin: a folder's path goes on with '/',
  // so "a-b" comes before the folder "a/", as it does among whole paths.
  std::vector<std::pair<std::string, int32_t>> keyed;
  brindel::sfs::TDirectoryElement e;
  for (const int32_t item : FFs.FolderItems(Folder)) {
    if (!FFs.GetItemInfo(item, e)) continue;
    keyed.emplace_back(UserName(brindel::sfs::ElementName(e), FFormat) + (e.IsFolder ? "/" : ""),
                       item);
  }
  std::sort(keyed.begin(), keyed.end());
  TLevel level{Folder, {}, 0, FPath.size() + (FPath.empty() ? 0 : 1)};
  level.Items.reserve(keyed.size());
  for (const auto& [key, item] : keyed) level.Items.push_back(item);
  FLevels.push_back(std::move(level));
}

bool TContainerWalk::Next() {
  if (FItem >= 0 && IsFolder() && !FSkip) Enter(FItem);
  FSkip = false;
  while (!FLevels.empty()) {
    TLevel& level = FLevels.back();
    if (level.Next < level.Items.size()) {
      FItem = level.Items[level.Next++];
      if (!FFs.GetItemInfo(FItem, FElement) || !FFs.GetItem(FItem, FItemInfo)) continue;
      FPath.resize(level.PathLength);
      if (level.PathLength > 0) FPath.back() = '/';
      FPath += brindel::sfs::ElementName(FElement);
      return true;
    }
    FLevels.pop_back();
  }
  FItem = -1;
  return false;
}

}  // namespace sfstool
