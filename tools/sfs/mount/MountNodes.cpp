// SPDX-License-Identifier: MIT
#include "MountNodes.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "MountErrors.h"
#include "MountNames.h"

namespace sfstool::mount {

bool TMountNodes::TKeyLess::operator()(const std::pair<TNode, std::string>& A,
                                       const std::pair<TNode, std::string>& B) const {
  if (A.first != B.first) return A.first < B.first;
  return CompareNames(A.second, B.second, Format) < 0;
}

TMountNodes::TMountNodes(int32_t Format)
    : FFormat(Format), FByName(TKeyLess{Format}), FMissing(TKeyLess{Format}) {
  FNodes[Root] = TNodeInfo{};
}

std::string TMountNodes::PathOf(TNode Node) const {
  std::vector<const std::string*> names;
  for (TNode at = Node; at != Root;) {
    const auto found = FNodes.find(at);
    if (found == FNodes.end() || found->second.Parent == 0) throw TMountError(ESTALE);
    names.push_back(&found->second.Name);
    at = found->second.Parent;
  }
  if (names.empty()) return "/";
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) path += "/" + **name;
  return path;
}

TNode TMountNodes::Count(TNode Parent, const std::string& Name, const std::string& Spelling) {
  const auto parent = FNodes.find(Parent);
  if (parent == FNodes.end() || (Parent != Root && parent->second.Parent == 0))
    throw TMountError(ESTALE);
  TNodeInfo& folder = parent->second;  // a reference stays valid as the table grows
  auto [at, made] = FByName.try_emplace({Parent, Name}, FNext);
  if (made) {
    FNodes[FNext] = TNodeInfo{Parent, Name, 0, 0, {}};
    ++folder.Children;
    ++FNext;
  }
  TNodeInfo& node = FNodes[at->second];
  ++node.Lookups;
  node.Spellings.insert(Spelling);
  return at->second;
}

void TMountNodes::Forget(TNode Node, uint64_t Lookups) {
  const auto found = FNodes.find(Node);
  if (found == FNodes.end() || Node == Root) return;
  found->second.Lookups -= std::min(Lookups, found->second.Lookups);
  DropUnused(Node);
}

std::vector<TKernelName> TMountNodes::Moved(TNode Parent, const std::string& Name, TNode NewParent,
                                            const std::string& NewName) {
  const auto found = FByName.find({Parent, Name});
  if (found == FByName.end()) return {};
  const TNode node = found->second;
  TNodeInfo& info = FNodes[node];
  // The new folder first gains the node, so that the old one dropping it cannot take the new one
  // along when they are one.
  ++FNodes[NewParent].Children;
  std::vector<TKernelName> gone = Detach(info);
  info.Parent = NewParent;
  info.Name = NewName;
  info.Spellings = {NewName};  // the kernel moved its entry there
  FByName[{NewParent, NewName}] = node;
  return gone;
}

std::vector<TKernelName> TMountNodes::Removed(TNode Parent, const std::string& Name) {
  const auto found = FByName.find({Parent, Name});
  if (found == FByName.end()) return {};
  const TNode node = found->second;
  std::vector<TKernelName> gone = Detach(FNodes[node]);
  DropUnused(node);
  return gone;
}

bool TMountNodes::Missing(TNode Parent, const std::string& Spelling) {
  if (FMissingCount >= cMostMissing) return false;
  if (FMissing[{Parent, Spelling}].insert(Spelling).second) ++FMissingCount;
  return true;
}

std::vector<TKernelName> TMountNodes::Made(TNode Parent, const std::string& Name) {
  const auto found = FMissing.find({Parent, Name});
  if (found == FMissing.end()) return {};
  std::vector<TKernelName> told;
  for (const std::string& spelling : found->second)
    if (spelling != Name) told.push_back({Parent, spelling});  // that one the kernel made itself
  FMissingCount -= found->second.size();
  FMissing.erase(found);
  return told;
}

std::vector<TKernelName> TMountNodes::Detach(TNodeInfo& Info) {
  std::vector<TKernelName> gone;
  for (const std::string& spelling : Info.Spellings) gone.push_back({Info.Parent, spelling});
  Info.Spellings.clear();
  FByName.erase({Info.Parent, Info.Name});
  const TNode parent = Info.Parent;
  Info.Parent = 0;
  --FNodes[parent].Children;
  DropUnused(parent);
  return gone;
}

void TMountNodes::DropUnused(TNode Node) {
  while (Node != Root) {
    const auto found = FNodes.find(Node);
    if (found == FNodes.end() || found->second.Lookups > 0 || found->second.Children > 0) return;
    const TNode parent = found->second.Parent;
    if (parent != 0) {
      FByName.erase({parent, found->second.Name});
      --FNodes[parent].Children;
    }
    FNodes.erase(found);
    // The kernel dropped what it kept below the folder before it let go of the folder.
    for (auto missing = FMissing.lower_bound({Node, std::string()});
         missing != FMissing.end() && missing->first.first == Node;) {
      FMissingCount -= missing->second.size();
      missing = FMissing.erase(missing);
    }
    if (parent == 0) return;
    Node = parent;
  }
}

}  // namespace sfstool::mount
