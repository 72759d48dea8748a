// SPDX-License-Identifier: MIT
#include "Selection.h"

#include <utility>

#include "Names.h"
#include "Tool.h"

namespace sfstool {

TNameRules NameRulesOf(const brindel::sfs::TSingleFileSystem& Fs) {
  // Any format other than 1 gets the format 2 rules.
  return Fs.Format() == 1 ? cFormat1Names : cFormat2Names;
}

TRecordChoice::TRecordChoice(brindel::sfs::TSingleFileSystem& Fs,
                             const std::vector<std::string>& Names, bool Literal,
                             TExcludeList Excludes)
    : FAll(Names.empty()), FExcludes(std::move(Excludes)) {
  for (size_t i = 0; i < Names.size(); ++i) AddMatches(Fs, Names[i], i, Literal);
}

void TRecordChoice::AddMatches(brindel::sfs::TSingleFileSystem& Fs, const std::string& Given,
                               size_t Index, bool Literal) {
  // The name is converted first, so a format 1 name with no Windows-1252 spelling throws here.
  const std::string stored = ContainerName(Given, Fs.Format());
  // A name without wildcards is looked up as a whole path, even without Literal.
  if (Literal || !HasWildcards(Given)) {
    brindel::sfs::TDirectoryElement e;
    const int32_t item = Fs.FindByName(stored);
    if (item < 0 || !Fs.GetItemInfo(item, e))
      throw TToolError("no such file or folder in the container: " + Given);
    Choose(Fs, item, Index);
    return;
  }
  const TNamePattern pattern(stored, NameRulesOf(Fs));
  std::vector<int32_t> found;
  // Only the folders whose paths begin as the pattern does are entered.
  for (TContainerWalk walk(Fs, brindel::sfs::rootID, {}); walk.Next();) {
    const std::vector<std::string_view> segments = SplitStoredPath(walk.Path());
    if (pattern.Matches(segments)) found.push_back(walk.ItemNo());
    // A folder below which no match can lie is skipped with all it holds.
    if (walk.IsFolder() && !pattern.MayMatchBelow(segments)) walk.SkipInside();
  }
  if (found.empty()) throw TToolError("nothing in the container matches " + Given);
  // Matches are chosen after the walk, in the order the walk met them.
  for (const int32_t item : found) Choose(Fs, item, Index);
}

void TRecordChoice::Choose(brindel::sfs::TSingleFileSystem& Fs, int32_t Item, size_t Index) {
  // A record named twice appears twice here but only once in FChosen.
  FMatches.push_back({Item, Index});
  FChosen.insert(Item);
  brindel::sfs::TDirectoryElement e;
  if (!Fs.GetItemInfo(Item, e)) return;
  if (e.IsFolder)
    for (TContainerWalk walk(Fs, Item, {}); walk.Next();) FChosen.insert(walk.ItemNo());
  // A record found by its name lies below the root: its folders lead there.
  for (int32_t folder = e.ParentID; folder >= 0 && Fs.GetItemInfo(folder, e); folder = e.ParentID)
    FOnTheWay.insert(folder);
}

bool TRecordChoice::Next(TContainerWalk& Walk) const {
  while (Walk.Next()) {
    // An excluded record is left out with everything below it, even when a name chose it.
    if (!FExcludes.Empty() && FExcludes.Excludes(SplitStoredPath(Walk.Path()))) {
      Walk.SkipInside();
      continue;
    }
    if (Chosen(Walk.ItemNo()) || FOnTheWay.contains(Walk.ItemNo())) return true;
    // A record that is neither chosen nor on the way to one is skipped with its contents.
    Walk.SkipInside();
  }
  return false;
}

}  // namespace sfstool
