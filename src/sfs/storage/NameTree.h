// SPDX-License-Identifier: MIT
// TNameTree: an ordered map from byte-string keys to byte-string values, kept as a B+ tree whose
// nodes are pages. The directory of a format 2 container lives in one.
//
// The tree knows nothing of page headers, enciphering or the journal: it reads and writes whole
// nodes through TTreePages, which the container backs with its page file and free-space maps (and
// tests with memory). What describes a tree (its root page, height and counts) is a TTreeRoot that
// the owner keeps in the container header; after a change the owner stores Root() again.
//
// Failures: a node that cannot be read, or that breaks the rules of a node (damaged input), throws
// platform::Exception ("TNameTree.<Method> - damaged name tree: <what>"); a failed allocation or
// write throws what TTreePages threw. After a throw from a change the tree on the pages may be
// half changed: the owner rolls the update back and makes a new TNameTree from the root it had.
//
// The tree keeps a bounded cache of decoded nodes: while it lives it must be the only writer of
// its nodes, and it serves one thread at a time (the const calls fill the cache too). Finding a
// key, or the first entry of a scan, reads one node per level. The nodes' bytes are described in
// NameTreeFormat.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindel::sfs {

// Where the nodes of a tree live.
class TTreePages {
 public:
  virtual ~TTreePages() = default;
  // Bytes of every node (the data area of a page).
  virtual int32_t NodeSize() const = 0;
  // A page for a new node; throws when there is no space.
  virtual int32_t Allocate() = 0;
  // The node on PageNo is no longer part of the tree.
  virtual void Free(int32_t PageNo) = 0;
  // NodeSize() bytes of the node on PageNo; throws when the page cannot be read.
  virtual void Read(int32_t PageNo, uint8_t* Node) = 0;
  virtual void Write(int32_t PageNo, const uint8_t* Node) = 0;
};

// What a tree is, as its owner stores it.
struct TTreeRoot {
  int32_t RootPage = -1;  // -1: the empty tree, which has no pages
  int32_t Height = 0;     // levels of nodes: 0 for the empty tree, 1 when the root is a leaf
  int64_t NodeCount = 0;
  int64_t EntryCount = 0;

  bool operator==(const TTreeRoot&) const = default;
};

class TNameTree {
 public:
  TNameTree(TTreePages& Pages, const TTreeRoot& Root);
  ~TNameTree();
  TNameTree(const TNameTree&) = delete;
  TNameTree& operator=(const TNameTree&) = delete;

  // The longest entry (key bytes plus value bytes) a tree of nodes of NodeSize bytes takes.
  static int32_t MaxEntrySize(int32_t NodeSize);

  const TTreeRoot& Root() const;

  // The value of Key; false when the tree holds no such key.
  bool Find(std::string_view Key, std::string& Value) const;
  // Stores Value under Key, in place of a value that was there. Throws std::invalid_argument
  // when the entry is longer than MaxEntrySize or the key is empty.
  void Put(std::string_view Key, std::string_view Value);
  // Removes Key; false when the tree held no such key.
  bool Erase(std::string_view Key);
  // Calls Visit for the entries whose keys are at least From, in key order, until it returns
  // false or the entries end. The views live for the call; Visit must not change the tree.
  void Scan(std::string_view From,
            const std::function<bool(std::string_view Key, std::string_view Value)>& Visit) const;
  // Reads every node and checks the tree's rules (key order inside and across nodes, sizes,
  // levels, counts against the root, no node reached twice). One line per problem; empty when
  // the tree is sound. Never throws for a damaged node.
  std::vector<std::string> Check() const;
  // Calls Visit for every page the tree's nodes are on (for the container's integrity check and
  // for compaction); throws on a damaged node as the other calls do.
  void VisitPages(const std::function<void(int32_t PageNo)>& Visit) const;

 private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace brindel::sfs
