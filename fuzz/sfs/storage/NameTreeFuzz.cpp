// SPDX-License-Identifier: MIT
// A name tree over nodes from outside: its checks, finds, scans and page walk, then a few changes.
// Calls may throw brindel::platform::Exception (a damaged node, a page that is not there); once a
// change threw, the tree is left alone, as its owner would. Where the tree passed its check and
// every change worked, it must still pass its check and hold what a map holds after the same
// changes: anything else is a finding, as is a crash.
//
// The input (sfs_fuzz_seeds writes seeds in it, see MakeSeeds.cpp): a byte choosing the node size
// (128 << (byte % 3)); the root: page (32 bits), height (8), node count (32), entry count (32); a
// count of changes (8, at most cMaxChanges used), each a byte (even: put, odd: erase), a key and
// for a put a value (a length byte, then the bytes); then the nodes of pages 1, 2, ..., each
// node-size bytes, the last one filled up with zeros.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brindel/platform/Exception.h"
#include "sfs/storage/NameTree.h"
#include "support/FuzzBytes.h"
#include "support/TreePages.h"

namespace {

using brindel::sfs::TNameTree;
using TModel = std::map<std::string, std::string>;

constexpr size_t cMaxChanges = 32;

struct TChange {
  bool Put;
  std::string Key, Value;
};

void Require(bool Condition) {
  if (!Condition) std::abort();
}

TModel Content(const TNameTree& Tree) {
  TModel content;
  Tree.Scan({}, [&](std::string_view key, std::string_view value) {
    content.emplace(key, value);
    return true;
  });
  return content;
}

// Applies the changes to a tree that passed its check and to its content; false when one threw.
// Entries a tree refuses (an empty key, too long) are left out.
bool Change(TNameTree& Tree, int32_t NodeSize, TModel& Model, const std::vector<TChange>& Changes) {
  const auto maxEntry = static_cast<size_t>(TNameTree::MaxEntrySize(NodeSize));
  for (const TChange& change : Changes) {
    if (change.Key.empty() || change.Key.size() + change.Value.size() > maxEntry) continue;
    try {
      if (change.Put) {
        Tree.Put(change.Key, change.Value);
        Model[change.Key] = change.Value;
      } else {
        Require(Tree.Erase(change.Key) == (Model.erase(change.Key) == 1));
      }
    } catch (const brindel::platform::Exception&) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  bdtest::TFuzzBytes in(Data, Size);
  const int32_t nodeSize = 128 << in.Pick(3);
  brindel::sfs::TTreeRoot root;
  root.RootPage = in.I32();
  root.Height = in.U8();
  root.NodeCount = in.U32();
  root.EntryCount = in.U32();
  std::vector<TChange> changes(std::min<size_t>(in.U8(), cMaxChanges));
  for (TChange& change : changes) {
    change.Put = in.U8() % 2 == 0;
    change.Key = in.Text();
    if (change.Put) change.Value = in.Text();
  }
  std::string nodes = in.Rest();
  nodes.resize((nodes.size() + static_cast<size_t>(nodeSize) - 1) / nodeSize * nodeSize, '\0');
  bdtest::TMemoryTreePages pages(nodeSize);
  for (size_t at = 0; at < nodes.size(); at += static_cast<size_t>(nodeSize))
    pages.Add(reinterpret_cast<const uint8_t*>(nodes.data() + at));

  std::unique_ptr<TNameTree> tree;
  try {
    tree = std::make_unique<TNameTree>(pages, root);
  } catch (const brindel::platform::Exception&) {
    return 0;
  }
  const bool sound = tree->Check().empty();
  TModel model;
  try {
    model = Content(*tree);
    tree->VisitPages([](int32_t) {});
    std::string value;
    for (const TChange& change : changes) tree->Find(change.Key, value);
  } catch (const brindel::platform::Exception&) {
    Require(!sound);
    return 0;
  }
  if (Change(*tree, nodeSize, model, changes) && sound) {
    Require(tree->Check().empty());
    Require(Content(*tree) == model);
  }
  return 0;
}
