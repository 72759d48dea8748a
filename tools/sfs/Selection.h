// SPDX-License-Identifier: MIT
// Which records of a container the NAME arguments of a command choose (extract, ls, rm, test):
// a name as it stands, or, when it holds a wildcard, every record whose path the pattern matches
// (Patterns.h); with the records inside the folders chosen, the folders on the way to them, and
// without what --exclude leaves out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "ContainerWalk.h"
#include "Patterns.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace sfstool {

// The name rules of the open container's format.
TNameRules NameRulesOf(const brindel::sfs::TSingleFileSystem& Fs);

class TRecordChoice {
 public:
  // A record a name chose itself (not for lying inside a chosen folder): its item and the index
  // of the name.
  struct TMatch {
    int32_t Item;
    size_t Name;
  };

  // Names as the user gave them (empty: every record); Literal takes each as it stands, wildcards
  // or not. TToolError for a name that is missing or a pattern that matches nothing, before
  // anything is done. Excludes is matched against the stored paths.
  TRecordChoice(brindel::sfs::TSingleFileSystem& Fs, const std::vector<std::string>& Names,
                bool Literal, TExcludeList Excludes = {});

  // Moves Walk (over the whole container) to the next record chosen or on the way to one; false
  // when none is left.
  bool Next(TContainerWalk& Walk) const;
  // Whether the record Item is chosen (not only a folder on the way to one).
  bool Chosen(int32_t Item) const { return FAll || FChosen.contains(Item); }
  // The records the names chose, in the order of the names (the records of one pattern in the
  // order of their paths).
  const std::vector<TMatch>& Matches() const { return FMatches; }

 private:
  void AddMatches(brindel::sfs::TSingleFileSystem& Fs, const std::string& Given, size_t Index,
                  bool Literal);
  void Choose(brindel::sfs::TSingleFileSystem& Fs, int32_t Item, size_t Index);

  bool FAll;
  TExcludeList FExcludes;
  std::vector<TMatch> FMatches;
  std::unordered_set<int32_t> FChosen;
  std::unordered_set<int32_t> FOnTheWay;
};

}  // namespace sfstool
