// SPDX-License-Identifier: MIT
// TMountNodes: the numbers by which the kernel knows the files and folders of a mount.
//
// The kernel caches a file's content and attributes per node, so one stored file must be one node
// whatever spelling of its name looked it up: a format 1 container compares names without regard
// to case, and two nodes for CASE1.TXT and case1.txt would each keep their own copy of its bytes.
// A node is therefore kept under its folder's node and its name as the container compares names
// (format 2: byte for byte, so that each name has one spelling and the bookkeeping of the others
// below has nothing to do).
// A number is never given twice while the mount lives, so a node the kernel still holds cannot
// come to mean another file.
//
// A node lives while the kernel holds lookups of it (each entry the mount replies with is one;
// Forget gives them back) or while a node below it lives. Its name follows the changes the mount
// makes (Moved, Removed); a node whose name was removed serves no path any more and answers
// ESTALE. That matters beyond a kernel that asks late: it may still cache another spelling of the
// name for the removed node, and ESTALE makes it look that name up again.
//
// The kernel keeps each name it was told for a while (the entry timeout); a name that spells
// another case of a stored name is a name of the same node. When a node's name goes (Moved,
// Removed), every spelling the kernel was told of it is handed back, for the kernel to drop:
// it drops only the one the call named itself. Likewise the kernel keeps names that a lookup did
// not find (Missing); when a name is made that another case of such a name spells (Made), those
// are handed back.
// Used under the container gate only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sfstool::mount {

using TNode = uint64_t;

// A name the kernel may keep: its folder's node and the name as the kernel spelled it (in the
// container's characters).
struct TKernelName {
  TNode Parent = 0;
  std::string Name;
  bool operator==(const TKernelName&) const = default;
};

class TMountNodes {
 public:
  static constexpr TNode Root = 1;  // the kernel's number of a mount's root

  // Names compare as a container of format Format compares them.
  explicit TMountNodes(int32_t Format = 1);
  int32_t Format() const { return FFormat; }

  // The container path of Node ("/" for the root, else "/a/b"); ESTALE (TMountError) when Node
  // has no name any more or is unknown.
  std::string PathOf(TNode Node) const;
  // The node of the name Name inside the folder Parent, made when there is none, with one more
  // lookup the kernel holds, which it knows by Spelling (another case of Name, or Name itself).
  // Parent must be a node with a name (TMountError ESTALE otherwise).
  TNode Count(TNode Parent, const std::string& Name, const std::string& Spelling);
  // The kernel gives back Lookups lookups of Node.
  void Forget(TNode Node, uint64_t Lookups);
  // After the container renamed Parent/Name to NewParent/NewName (as the kernel spelled it): its
  // node, when there is one, goes along (the nodes below it with it). Returns the names the
  // kernel was told for it before.
  std::vector<TKernelName> Moved(TNode Parent, const std::string& Name, TNode NewParent,
                                 const std::string& NewName);
  // After the container deleted Parent/Name: its node, when there is one, keeps its number for
  // what the kernel still asks of it, but no name. Returns the names the kernel was told for it.
  std::vector<TKernelName> Removed(TNode Parent, const std::string& Name);

  // A lookup of Spelling in the folder Parent found nothing. True when the kernel may keep that:
  // Made hands the spelling back once a name of it is made. False when too many are kept
  // already (the kernel must then ask again).
  bool Missing(TNode Parent, const std::string& Spelling);
  // After the container made the name Name (as the kernel spelled it) in the folder Parent: the
  // other spellings of it that the kernel keeps as missing.
  std::vector<TKernelName> Made(TNode Parent, const std::string& Name);

  // The most names kept as missing at once; each takes a few dozen bytes.
  static constexpr size_t cMostMissing = 20000;

  // Nodes alive, the root included (for tests).
  size_t Count() const { return FNodes.size(); }

 private:
  struct TNodeInfo {
    TNode Parent = 0;  // 0: no name (the root, or removed)
    std::string Name;
    uint64_t Lookups = 0;
    uint64_t Children = 0;            // named nodes below it
    std::set<std::string> Spellings;  // the names the kernel was told for it in Parent
  };
  // Names compare as the container compares them.
  struct TKeyLess {
    int32_t Format;
    bool operator()(const std::pair<TNode, std::string>& A,
                    const std::pair<TNode, std::string>& B) const;
  };

  // Takes the node's name away (the entry of its folder goes); returns its spellings.
  std::vector<TKernelName> Detach(TNodeInfo& Info);
  // Drops Node when nothing holds it any more, and then its folder's node likewise.
  void DropUnused(TNode Node);

  const int32_t FFormat;
  std::unordered_map<TNode, TNodeInfo> FNodes;
  std::map<std::pair<TNode, std::string>, TNode, TKeyLess> FByName;
  // By folder and name as the container compares names: the spellings told missing.
  std::map<std::pair<TNode, std::string>, std::set<std::string>, TKeyLess> FMissing;
  size_t FMissingCount = 0;
  TNode FNext = Root + 1;
};

}  // namespace sfstool::mount
