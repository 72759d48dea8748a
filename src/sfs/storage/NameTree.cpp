// SPDX-License-Identifier: MIT
#include "sfs/storage/NameTree.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "brindel/platform/Exception.h"
#include "sfs/storage/NameTreeFormat.h"

namespace brindel::sfs {

namespace {

// Decoded nodes kept between calls (a few megabytes of 4 KiB nodes); the cache is emptied whole
// when full.
constexpr size_t cCachedNodes = 512;

// A node as the tree works on it.
struct TNode {
  int32_t Level = 0;
  std::vector<std::string> Keys;
  std::vector<std::string> Values;  // leaves: one per key
  std::vector<int32_t> Children;    // branches: one more than keys

  bool IsLeaf() const { return Level == 0; }
  size_t Count() const { return Keys.size(); }
};

// Nodes are made mutable and shared as const: a change takes a node that only it holds (TakeNode).
using TNodePtr = std::shared_ptr<const TNode>;

// The keys a node may hold, from its parents' separators: Low <= key < High (null: unbounded).
struct TBounds {
  const std::string* Low = nullptr;
  const std::string* High = nullptr;
};

TBounds ChildBounds(const TNode& Branch, size_t Child, const TBounds& Bounds) {
  return {Child > 0 ? &Branch.Keys[Child - 1] : Bounds.Low,
          Child < Branch.Count() ? &Branch.Keys[Child] : Bounds.High};
}

// The child of a branch whose keys Key falls among.
size_t ChildFor(const TNode& Branch, std::string_view Key) {
  return static_cast<size_t>(std::upper_bound(Branch.Keys.begin(), Branch.Keys.end(), Key) -
                             Branch.Keys.begin());
}

// The first entry of a leaf whose key is at least Key.
size_t EntryFor(const TNode& Leaf, std::string_view Key) {
  return static_cast<size_t>(std::lower_bound(Leaf.Keys.begin(), Leaf.Keys.end(), Key) -
                             Leaf.Keys.begin());
}

int32_t LengthSize(size_t Length) { return Length < cNameNodeShortLength ? 1 : 2; }

// Bytes an entry takes in its node, its offset included.
int32_t EntryBytes(const TNode& Node, size_t Entry) {
  const size_t key = Node.Keys[Entry].size();
  const size_t tail = Node.IsLeaf()
                          ? LengthSize(Node.Values[Entry].size()) + Node.Values[Entry].size()
                          : cNameNodeChildSize;
  return static_cast<int32_t>(cNameNodeOffsetSize + LengthSize(key) + key + tail);
}

int32_t BranchEntryBytes(const std::string& Key) {
  return static_cast<int32_t>(cNameNodeOffsetSize + LengthSize(Key.size()) + Key.size() +
                              cNameNodeChildSize);
}

// Bytes the entries of a node take (the header not counted).
int32_t EntriesBytes(const TNode& Node) {
  int32_t total = 0;
  for (size_t i = 0; i < Node.Count(); ++i) total += EntryBytes(Node, i);
  return total;
}

uint16_t Get16(const uint8_t* At) { return static_cast<uint16_t>(At[0] | At[1] << 8); }
void Put16(uint8_t* At, uint32_t Value) {
  At[0] = static_cast<uint8_t>(Value);
  At[1] = static_cast<uint8_t>(Value >> 8);
}
int32_t Get32(const uint8_t* At) {
  int32_t value;
  std::memcpy(&value, At, 4);
  return value;
}
void Put32(uint8_t* At, int32_t Value) { std::memcpy(At, &Value, 4); }

uint8_t* PutLength(uint8_t* At, size_t Length) {
  if (Length < cNameNodeShortLength) {
    *At = static_cast<uint8_t>(Length);
    return At + 1;
  }
  At[0] = static_cast<uint8_t>(0x80 | (Length & 0x7F));
  At[1] = static_cast<uint8_t>(Length >> 7);
  return At + 2;
}

// A length at Pos, which moves past it; -1 when it does not lie inside the node.
int32_t TakeLength(const uint8_t* Node, int32_t NodeSize, int32_t& Pos) {
  if (Pos >= NodeSize) return -1;
  const uint8_t first = Node[Pos++];
  if (first < cNameNodeShortLength) return first;
  if (Pos >= NodeSize) return -1;
  return (first & 0x7F) | Node[Pos++] << 7;
}

void EncodeNode(const TNode& Node, int32_t NodeSize, std::vector<uint8_t>& Out) {
  Out.assign(static_cast<size_t>(NodeSize), 0);
  uint8_t* node = Out.data();
  node[0] = cNameNodeMagic;
  node[1] = static_cast<uint8_t>(Node.Level);
  Put16(node + 2, static_cast<uint32_t>(Node.Count()));
  if (!Node.IsLeaf()) Put32(node + 4, Node.Children[0]);
  int32_t end = NodeSize;
  for (size_t i = 0; i < Node.Count(); ++i) {
    end -= EntryBytes(Node, i) - cNameNodeOffsetSize;
    Put16(node + cNameNodeHeaderSize + cNameNodeOffsetSize * i, static_cast<uint32_t>(end));
    const std::string& key = Node.Keys[i];
    uint8_t* at = PutLength(node + end, key.size());
    if (Node.IsLeaf()) at = PutLength(at, Node.Values[i].size());
    std::memcpy(at, key.data(), key.size());
    at += key.size();
    if (Node.IsLeaf())
      std::memcpy(at, Node.Values[i].data(), Node.Values[i].size());
    else
      Put32(at, Node.Children[i + 1]);
  }
}

// Decodes entry Entry of a node whose header DecodeNode has checked; a problem or empty.
std::string DecodeEntry(const uint8_t* Bytes, int32_t NodeSize, int32_t Count, size_t Entry,
                        TNode& Node) {
  const int32_t maxEntry = TNameTree::MaxEntrySize(NodeSize);
  int32_t pos = Get16(Bytes + cNameNodeHeaderSize + cNameNodeOffsetSize * Entry);
  if (pos < cNameNodeHeaderSize + cNameNodeOffsetSize * Count || pos >= NodeSize)
    return "entry " + std::to_string(Entry) + " lies outside the node";
  const int32_t key = TakeLength(Bytes, NodeSize, pos);
  const int32_t value = Node.IsLeaf() ? TakeLength(Bytes, NodeSize, pos) : cNameNodeChildSize;
  if (key < 0 || value < 0 || key + value > NodeSize - pos)
    return "entry " + std::to_string(Entry) + " runs past the node's end";
  if (key == 0) return "entry " + std::to_string(Entry) + " has an empty key";
  if (key + (Node.IsLeaf() ? value : 0) > maxEntry)
    return "entry " + std::to_string(Entry) + " is longer than an entry can be";
  const char* at = reinterpret_cast<const char*>(Bytes + pos);
  Node.Keys.emplace_back(at, static_cast<size_t>(key));
  if (Node.IsLeaf()) {
    Node.Values.emplace_back(at + key, static_cast<size_t>(value));
  } else {
    Node.Children.push_back(Get32(Bytes + pos + key));
    if (Node.Children.back() <= 0) return "child page " + std::to_string(Node.Children.back());
  }
  if (Entry > 0 && Node.Keys[Entry - 1] >= Node.Keys[Entry])
    return "keys out of order at entry " + std::to_string(Entry);
  return {};
}

// Decodes and checks a node's bytes; a problem, or empty when Node holds the node.
std::string DecodeNode(const uint8_t* Bytes, int32_t NodeSize, TNode& Node) {
  if (Bytes[0] != cNameNodeMagic) return "not a node";
  Node = TNode{};
  Node.Level = Bytes[1];
  if (Node.Level >= cNameTreeMaxHeight) return "level " + std::to_string(Node.Level);
  const int32_t count = Get16(Bytes + 2);
  if (count == 0) return "no entries";
  if (cNameNodeHeaderSize + cNameNodeOffsetSize * count > NodeSize)
    return "entry count " + std::to_string(count);
  const int32_t first = Get32(Bytes + 4);
  if (Node.IsLeaf() ? first != 0 : first <= 0) return "first child page " + std::to_string(first);
  // The count fits the node, so what it reserves stays a small multiple of the node's size.
  Node.Keys.reserve(static_cast<size_t>(count));
  if (Node.IsLeaf()) {
    Node.Values.reserve(static_cast<size_t>(count));
  } else {
    Node.Children.reserve(static_cast<size_t>(count) + 1);
    Node.Children.push_back(first);
  }
  for (int32_t i = 0; i < count; ++i) {
    std::string problem = DecodeEntry(Bytes, NodeSize, count, static_cast<size_t>(i), Node);
    if (!problem.empty()) return problem;
  }
  if (cNameNodeHeaderSize + EntriesBytes(Node) > NodeSize) return "entries overlap";
  return {};
}

// The shortest key above Left and at most Right (Left < Right): a separator between two nodes.
std::string Separator(const std::string& Left, const std::string& Right) {
  const auto differ = std::mismatch(Left.begin(), Left.end(), Right.begin(), Right.end());
  return Right.substr(0, static_cast<size_t>(differ.second - Right.begin()) + 1);
}

// Moves the entries from Entry on (branches: the children after it) to the end of To.
void MoveTail(TNode& From, size_t Entry, TNode& To) {
  auto move = [](auto& from, size_t at, auto& to) {
    to.insert(to.end(), std::make_move_iterator(from.begin() + static_cast<ptrdiff_t>(at)),
              std::make_move_iterator(from.end()));
    from.erase(from.begin() + static_cast<ptrdiff_t>(at), from.end());
  };
  move(From.Keys, Entry, To.Keys);
  if (From.IsLeaf())
    move(From.Values, Entry, To.Values);
  else
    move(From.Children, Entry + 1, To.Children);
}

// Appends the entries of Right to Left, its neighbour, with Between (their separator in the
// parent) coming down between two branches.
void Merge(TNode& Left, const std::string& Between, TNode Right) {
  if (!Left.IsLeaf()) {
    Left.Keys.push_back(Between);
    Left.Children.push_back(Right.Children.front());
  }
  MoveTail(Right, 0, Left);
}

void RemoveEntry(TNode& Node, size_t Entry) {
  Node.Keys.erase(Node.Keys.begin() + static_cast<ptrdiff_t>(Entry));
  if (Node.IsLeaf()) Node.Values.erase(Node.Values.begin() + static_cast<ptrdiff_t>(Entry));
}

}  // namespace

class TNameTree::TImpl {
 public:
  TImpl(TTreePages& Pages, const TTreeRoot& Root);

  // What a change did to a node: nothing, changed nodes below it only, or the node itself (whose
  // new content the caller stores or settles).
  enum class TChange { None, Below, Node };

  TTreePages& FPages;
  TTreeRoot FRoot;
  int32_t FNodeSize;
  int32_t FCapacity;  // bytes for entries in a node
  // The public call running, for the messages of damaged nodes.
  mutable const char* FCall = "";
  // Put: the entry is new.
  bool FAdded = false;
  // The node a change just produced was changed at its end: an entry added or grown after all
  // others, or a separator added after all others of a branch. Loads in ascending key order (of
  // names, or of records that grow once they are written) change nodes there; such a node splits
  // with its left half as full as it goes.
  bool FAtEnd = false;
  mutable std::unordered_map<int32_t, TNodePtr> FCache;
  std::vector<uint8_t> FBuffer;

  [[noreturn]] void Damaged(const std::string& What) const;
  std::string ReadNode(int32_t Page, int32_t Level, const TBounds& Bounds, TNodePtr& Node) const;
  TNodePtr Load(int32_t Page, int32_t Level, const TBounds& Bounds) const;
  TNodePtr LoadRoot() const { return Load(FRoot.RootPage, FRoot.Height - 1, {}); }
  void Store(int32_t Page, TNode Node);
  int32_t AllocateNode();
  void FreeNode(int32_t Page);

  bool Oversize(const TNode& Node) const { return EntriesBytes(Node) > FCapacity; }
  bool Underfull(const TNode& Node) const {
    return Node.Count() == 0 || EntriesBytes(Node) < FCapacity / 3;
  }
  bool FitsMerged(const TNode& Left, const TNode& Right, const std::string& Between) const;
  size_t SplitPoint(const TNode& Node, bool Append) const;
  std::string Split(TNode& Node, TNode& Right, bool Append) const;

  template <typename TAtLeaf>
  TChange ChangeAt(const TNodePtr& Node, int32_t Page, const TBounds& Bounds, std::string_view Key,
                   TNode& Changed, const TAtLeaf& AtLeaf);
  TChange PutIn(std::string_view Key, std::string_view Value, TNode& Changed);
  TChange EraseIn(std::string_view Key, TNode& Changed);
  TNode TakeNode(const TNodePtr& Node, int32_t Page);
  bool Settle(const TNode& Node, const TBounds& Bounds, size_t Child, TNode&& Changed,
              TNode& NewNode);
  bool Rebalance(const TNode& Node, const TBounds& Bounds, size_t Child, TNode&& Changed,
                 TNode& NewNode);
  void Rotate(TNode& Parent, size_t Child, TNode& Node, TNode& Sibling, size_t SiblingChild);
  void SettleRoot(TNode&& Root);

  void ScanFrom(std::string_view From,
                const std::function<bool(std::string_view, std::string_view)>& Visit) const;
  void CheckNode(int32_t Page, int32_t Level, const TBounds& Bounds,
                 std::vector<std::string>& Problems, std::unordered_set<int32_t>& Seen,
                 TTreeRoot& Found) const;
  void VisitNode(int32_t Page, int32_t Level, const TBounds& Bounds,
                 std::unordered_set<int32_t>& Seen,
                 const std::function<void(int32_t)>& Visit) const;
};

TNameTree::TImpl::TImpl(TTreePages& Pages, const TTreeRoot& Root)
    : FPages(Pages),
      FRoot(Root),
      FNodeSize(Pages.NodeSize()),
      FCapacity(FNodeSize - cNameNodeHeaderSize) {
  if (FNodeSize < cNameNodeMinSize || FNodeSize > cNameNodeMaxSize)
    throw std::invalid_argument("TNameTree: node size " + std::to_string(FNodeSize));
  FCall = "TNameTree";
  const bool empty =
      Root.RootPage == -1 && Root.Height == 0 && Root.NodeCount == 0 && Root.EntryCount == 0;
  const bool rooted = Root.RootPage > 0 && Root.Height > 0 && Root.Height <= cNameTreeMaxHeight &&
                      Root.NodeCount >= Root.Height && Root.EntryCount > 0;
  if (!empty && !rooted)
    Damaged("root page " + std::to_string(Root.RootPage) + ", height " +
            std::to_string(Root.Height) + ", " + std::to_string(Root.NodeCount) + " nodes, " +
            std::to_string(Root.EntryCount) + " entries");
}

void TNameTree::TImpl::Damaged(const std::string& What) const {
  throw platform::Exception(std::string("TNameTree.") + FCall + " - damaged name tree: " + What);
}

// Reads (or finds in the cache) the node on Page, which must be at Level and within Bounds.
std::string TNameTree::TImpl::ReadNode(int32_t Page, int32_t Level, const TBounds& Bounds,
                                       TNodePtr& Node) const {
  auto where = [Page] { return "node on page " + std::to_string(Page) + ": "; };
  if (Page <= 0) return "child page " + std::to_string(Page);
  if (auto cached = FCache.find(Page); cached != FCache.end()) {
    Node = cached->second;
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(FNodeSize));
    FPages.Read(Page, bytes.data());
    auto decoded = std::make_shared<TNode>();
    std::string problem = DecodeNode(bytes.data(), FNodeSize, *decoded);
    if (!problem.empty()) return where() + problem;
    if (FCache.size() >= cCachedNodes) FCache.clear();
    FCache[Page] = decoded;
    Node = std::move(decoded);
  }
  if (Node->Level != Level)
    return where() + "level " + std::to_string(Node->Level) + " where " + std::to_string(Level) +
           " belongs";
  if ((Bounds.Low && Node->Keys.front() < *Bounds.Low) ||
      (Bounds.High && Node->Keys.back() >= *Bounds.High))
    return where() + "keys outside the range of its parent";
  return {};
}

TNodePtr TNameTree::TImpl::Load(int32_t Page, int32_t Level, const TBounds& Bounds) const {
  TNodePtr node;
  const std::string problem = ReadNode(Page, Level, Bounds, node);
  if (!problem.empty()) Damaged(problem);
  return node;
}

void TNameTree::TImpl::Store(int32_t Page, TNode Node) {
  EncodeNode(Node, FNodeSize, FBuffer);
  FCache.erase(Page);
  FPages.Write(Page, FBuffer.data());
  if (FCache.size() >= cCachedNodes) FCache.clear();
  FCache[Page] = std::make_shared<TNode>(std::move(Node));
}

int32_t TNameTree::TImpl::AllocateNode() {
  const int32_t page = FPages.Allocate();
  ++FRoot.NodeCount;
  return page;
}

void TNameTree::TImpl::FreeNode(int32_t Page) {
  FCache.erase(Page);
  FPages.Free(Page);
  --FRoot.NodeCount;
}

bool TNameTree::TImpl::FitsMerged(const TNode& Left, const TNode& Right,
                                  const std::string& Between) const {
  const int32_t between = Left.IsLeaf() ? 0 : BranchEntryBytes(Between);
  return EntriesBytes(Left) + between + EntriesBytes(Right) <= FCapacity;
}

// Where an oversize node splits: a leaf into entries [0, point) and [point, n); a branch keeps
// [0, point), moves entry point up and [point + 1, n) right. Both halves fit and hold an entry.
// Append fills the left half as far as it goes (an ascending load leaves full nodes behind);
// otherwise the halves are as even as they can be.
size_t TNameTree::TImpl::SplitPoint(const TNode& Node, bool Append) const {
  const size_t n = Node.Count();
  std::vector<int32_t> before(n + 1, 0);
  for (size_t i = 0; i < n; ++i) before[i + 1] = before[i] + EntryBytes(Node, i);
  const size_t skip = Node.IsLeaf() ? 0 : 1;
  size_t best = 0;
  int32_t bestLarger = 0;
  for (size_t point = 1; point + skip < n; ++point) {
    const int32_t left = before[point];
    const int32_t right = before[n] - before[point + skip];
    if (left > FCapacity || right > FCapacity) continue;
    const int32_t larger = std::max(left, right);
    if (best == 0 || Append || larger < bestLarger) {
      best = point;
      bestLarger = larger;
    }
  }
  if (best == 0) Damaged("a node of " + std::to_string(n) + " entries cannot split");
  return best;
}

// Splits an oversize Node, moving its upper half to Right; the separator of the two halves.
std::string TNameTree::TImpl::Split(TNode& Node, TNode& Right, bool Append) const {
  const size_t point = SplitPoint(Node, Append);
  Right = TNode{Node.Level, {}, {}, {}};
  if (Node.IsLeaf()) {
    MoveTail(Node, point, Right);
    return Separator(Node.Keys.back(), Right.Keys.front());
  }
  std::string up = std::move(Node.Keys[point]);
  Right.Children.push_back(Node.Children[point + 1]);
  MoveTail(Node, point + 1, Right);
  Node.Keys.pop_back();
  Node.Children.pop_back();
  return up;
}

// The content of the node on Page (held by Node) to change: moved out of the node when the cache
// was its only other holder, which is the common case, copied otherwise.
TNode TNameTree::TImpl::TakeNode(const TNodePtr& Node, int32_t Page) {
  FCache.erase(Page);
  if (Node.use_count() == 1) return std::move(*std::const_pointer_cast<TNode>(Node));
  return *Node;
}

// Changes the leaf where Key belongs with AtLeaf(leaf, its page, changed leaf), then settles the
// changed nodes on the way back up.
template <typename TAtLeaf>
TNameTree::TImpl::TChange TNameTree::TImpl::ChangeAt(const TNodePtr& Node, int32_t Page,
                                                     const TBounds& Bounds, std::string_view Key,
                                                     TNode& Changed, const TAtLeaf& AtLeaf) {
  if (Node->IsLeaf()) return AtLeaf(Node, Page, Changed);
  const size_t child = ChildFor(*Node, Key);
  const TBounds bounds = ChildBounds(*Node, child, Bounds);
  const int32_t childPage = Node->Children[child];
  const TNodePtr below = Load(childPage, Node->Level - 1, bounds);
  TNode changedBelow;
  const TChange change = ChangeAt(below, childPage, bounds, Key, changedBelow, AtLeaf);
  if (change != TChange::Node) return change;
  if (!Settle(*Node, Bounds, child, std::move(changedBelow), Changed)) return TChange::Below;
  FAtEnd = child == Node->Count();
  return TChange::Node;
}

TNameTree::TImpl::TChange TNameTree::TImpl::PutIn(std::string_view Key, std::string_view Value,
                                                  TNode& Changed) {
  auto atLeaf = [&](const TNodePtr& leaf, int32_t page, TNode& changed) {
    const size_t entry = EntryFor(*leaf, Key);
    if (entry < leaf->Count() && leaf->Keys[entry] == Key) {
      if (leaf->Values[entry] == Value) return TChange::None;
      changed = TakeNode(leaf, page);
      changed.Values[entry] = Value;
      FAtEnd = entry + 1 == changed.Count();
      return TChange::Node;
    }
    FAtEnd = entry == leaf->Count();
    changed = TakeNode(leaf, page);
    changed.Keys.emplace(changed.Keys.begin() + static_cast<ptrdiff_t>(entry), Key);
    changed.Values.emplace(changed.Values.begin() + static_cast<ptrdiff_t>(entry), Value);
    FAdded = true;
    return TChange::Node;
  };
  return ChangeAt(LoadRoot(), FRoot.RootPage, {}, Key, Changed, atLeaf);
}

TNameTree::TImpl::TChange TNameTree::TImpl::EraseIn(std::string_view Key, TNode& Changed) {
  auto atLeaf = [&](const TNodePtr& leaf, int32_t page, TNode& changed) {
    const size_t entry = EntryFor(*leaf, Key);
    if (entry == leaf->Count() || leaf->Keys[entry] != Key) return TChange::None;
    changed = TakeNode(leaf, page);
    RemoveEntry(changed, entry);
    return TChange::Node;
  };
  return ChangeAt(LoadRoot(), FRoot.RootPage, {}, Key, Changed, atLeaf);
}

// Stores the changed child Child of the branch Node: an empty leaf is freed, an oversize node
// split, an underfull one merged with or refilled from a neighbour. True when that changed the
// branch itself, whose new content is then in NewNode.
bool TNameTree::TImpl::Settle(const TNode& Node, const TBounds& Bounds, size_t Child,
                              TNode&& Changed, TNode& NewNode) {
  const int32_t page = Node.Children[Child];
  if (Changed.IsLeaf() && Changed.Count() == 0) {
    FreeNode(page);
    NewNode = Node;
    NewNode.Children.erase(NewNode.Children.begin() + static_cast<ptrdiff_t>(Child));
    NewNode.Keys.erase(NewNode.Keys.begin() + static_cast<ptrdiff_t>(Child > 0 ? Child - 1 : 0));
    return true;
  }
  if (Oversize(Changed)) {
    TNode right;
    std::string up = Split(Changed, right, FAtEnd);
    const int32_t rightPage = AllocateNode();
    Store(page, std::move(Changed));
    Store(rightPage, std::move(right));
    NewNode = Node;
    NewNode.Keys.insert(NewNode.Keys.begin() + static_cast<ptrdiff_t>(Child), std::move(up));
    NewNode.Children.insert(NewNode.Children.begin() + static_cast<ptrdiff_t>(Child) + 1,
                            rightPage);
    return true;
  }
  if (Underfull(Changed)) return Rebalance(Node, Bounds, Child, std::move(Changed), NewNode);
  Store(page, std::move(Changed));
  return false;
}

// An underfull child merges into a neighbour where the two fit in one node. A branch left with
// one child and no entry, which must not stay so, otherwise takes an entry from a neighbour.
bool TNameTree::TImpl::Rebalance(const TNode& Node, const TBounds& Bounds, size_t Child,
                                 TNode&& Changed, TNode& NewNode) {
  size_t neighbour = Node.Children.size();
  TNodePtr sibling;
  for (const size_t candidate : {Child + 1, Child - 1}) {
    if (candidate >= Node.Children.size()) continue;  // Child - 1 wraps when Child is 0
    sibling = Load(Node.Children[candidate], Node.Level - 1, ChildBounds(Node, candidate, Bounds));
    neighbour = candidate;
    const size_t left = std::min(Child, candidate);
    const TNode& leftNode = left == Child ? Changed : *sibling;
    const TNode& rightNode = left == Child ? *sibling : Changed;
    if (!FitsMerged(leftNode, rightNode, Node.Keys[left])) continue;
    TNode merged = leftNode;
    Merge(merged, Node.Keys[left], rightNode);
    FreeNode(Node.Children[left + 1]);
    Store(Node.Children[left], std::move(merged));
    NewNode = Node;
    NewNode.Keys.erase(NewNode.Keys.begin() + static_cast<ptrdiff_t>(left));
    NewNode.Children.erase(NewNode.Children.begin() + static_cast<ptrdiff_t>(left) + 1);
    return true;
  }
  if (Changed.Count() > 0 || !sibling) {
    Store(Node.Children[Child], std::move(Changed));
    return false;
  }
  NewNode = Node;
  TNode other = *sibling;
  Rotate(NewNode, Child, Changed, other, neighbour);
  Store(Node.Children[Child], std::move(Changed));
  Store(Node.Children[neighbour], std::move(other));
  return true;
}

// Moves the entry of Sibling nearest to Node (a branch without entries) through the parent.
void TNameTree::TImpl::Rotate(TNode& Parent, size_t Child, TNode& Node, TNode& Sibling,
                              size_t SiblingChild) {
  if (Sibling.Count() < 2) Damaged("a branch too small to share its entries");
  if (SiblingChild > Child) {
    Node.Keys.push_back(std::move(Parent.Keys[Child]));
    Node.Children.push_back(Sibling.Children.front());
    Parent.Keys[Child] = std::move(Sibling.Keys.front());
    Sibling.Keys.erase(Sibling.Keys.begin());
    Sibling.Children.erase(Sibling.Children.begin());
    return;
  }
  Node.Keys.insert(Node.Keys.begin(), std::move(Parent.Keys[SiblingChild]));
  Node.Children.insert(Node.Children.begin(), Sibling.Children.back());
  Parent.Keys[SiblingChild] = std::move(Sibling.Keys.back());
  Sibling.Keys.pop_back();
  Sibling.Children.pop_back();
}

// Stores a changed root: an empty one ends the tree, a branch with one child gives way to it,
// an oversize one splits under a new root.
void TNameTree::TImpl::SettleRoot(TNode&& Root) {
  if (Root.IsLeaf() && Root.Count() == 0) {
    FreeNode(FRoot.RootPage);
    FRoot = TTreeRoot{};
    return;
  }
  if (!Root.IsLeaf() && Root.Count() == 0) {
    FreeNode(FRoot.RootPage);
    FRoot.RootPage = Root.Children[0];
    --FRoot.Height;
    return;
  }
  if (!Oversize(Root)) {
    Store(FRoot.RootPage, std::move(Root));
    return;
  }
  if (FRoot.Height >= cNameTreeMaxHeight) Damaged("the tree cannot grow higher");
  TNode right;
  std::string up = Split(Root, right, FAtEnd);
  const int32_t rightPage = AllocateNode();
  const int32_t rootPage = AllocateNode();
  TNode top{Root.Level + 1, {std::move(up)}, {}, {FRoot.RootPage, rightPage}};
  Store(FRoot.RootPage, std::move(Root));
  Store(rightPage, std::move(right));
  Store(rootPage, std::move(top));
  FRoot.RootPage = rootPage;
  ++FRoot.Height;
}

// Visits the entries from From on: down to its leaf, then leaf after leaf through the path.
void TNameTree::TImpl::ScanFrom(
    std::string_view From,
    const std::function<bool(std::string_view, std::string_view)>& Visit) const {
  struct TStep {
    TNodePtr Node;
    TBounds Bounds;
    size_t Child;
  };
  std::vector<TStep> path;
  TNodePtr node = LoadRoot();
  TBounds bounds;
  bool descending = true;  // the first leaf starts at From, every later one at its start
  for (;;) {
    while (!node->IsLeaf()) {
      const size_t child = descending ? ChildFor(*node, From) : 0;
      const TBounds below = ChildBounds(*node, child, bounds);
      path.push_back({node, bounds, child});
      node = Load(node->Children[child], node->Level - 1, below);
      bounds = below;
    }
    size_t entry = descending ? EntryFor(*node, From) : 0;
    descending = false;
    for (; entry < node->Count(); ++entry)
      if (!Visit(node->Keys[entry], node->Values[entry])) return;
    while (!path.empty() && path.back().Child + 1 >= path.back().Node->Children.size())
      path.pop_back();
    if (path.empty()) return;
    TStep& step = path.back();
    ++step.Child;
    bounds = ChildBounds(*step.Node, step.Child, step.Bounds);
    node = Load(step.Node->Children[step.Child], step.Node->Level - 1, bounds);
  }
}

void TNameTree::TImpl::CheckNode(int32_t Page, int32_t Level, const TBounds& Bounds,
                                 std::vector<std::string>& Problems,
                                 std::unordered_set<int32_t>& Seen, TTreeRoot& Found) const {
  TNodePtr node;
  std::string problem;
  try {
    problem = ReadNode(Page, Level, Bounds, node);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (problem.empty() && !Seen.insert(Page).second)
    problem = "node on page " + std::to_string(Page) + " reached twice";
  if (!problem.empty()) {
    Problems.push_back(problem);
    return;
  }
  ++Found.NodeCount;
  if (node->IsLeaf()) {
    Found.EntryCount += static_cast<int64_t>(node->Count());
    return;
  }
  for (size_t child = 0; child < node->Children.size(); ++child)
    CheckNode(node->Children[child], Level - 1, ChildBounds(*node, child, Bounds), Problems, Seen,
              Found);
}

void TNameTree::TImpl::VisitNode(int32_t Page, int32_t Level, const TBounds& Bounds,
                                 std::unordered_set<int32_t>& Seen,
                                 const std::function<void(int32_t)>& Visit) const {
  if (!Seen.insert(Page).second) Damaged("node on page " + std::to_string(Page) + " reached twice");
  const TNodePtr node = Load(Page, Level, Bounds);
  Visit(Page);
  if (node->IsLeaf()) return;
  for (size_t child = 0; child < node->Children.size(); ++child)
    VisitNode(node->Children[child], Level - 1, ChildBounds(*node, child, Bounds), Seen, Visit);
}

TNameTree::TNameTree(TTreePages& Pages, const TTreeRoot& Root)
    : FImpl(std::make_unique<TImpl>(Pages, Root)) {}

TNameTree::~TNameTree() = default;

int32_t TNameTree::MaxEntrySize(int32_t NodeSize) {
  // Every entry up to half a node (its offset, lengths and a branch's child page included) lets
  // any oversize node split in two halves that fit.
  return (NodeSize - cNameNodeHeaderSize) / 2 - cNameNodeOffsetSize - 2 - cNameNodeChildSize;
}

const TTreeRoot& TNameTree::Root() const { return FImpl->FRoot; }

bool TNameTree::Find(std::string_view Key, std::string& Value) const {
  FImpl->FCall = "Find";
  if (FImpl->FRoot.Height == 0) return false;
  std::vector<TNodePtr> path{FImpl->LoadRoot()};  // holds the keys the bounds point to
  TBounds bounds;
  while (!path.back()->IsLeaf()) {
    const TNode& branch = *path.back();
    const size_t child = ChildFor(branch, Key);
    bounds = ChildBounds(branch, child, bounds);
    path.push_back(FImpl->Load(branch.Children[child], branch.Level - 1, bounds));
  }
  const TNode* node = path.back().get();
  const size_t entry = EntryFor(*node, Key);
  if (entry == node->Count() || node->Keys[entry] != Key) return false;
  Value = node->Values[entry];
  return true;
}

void TNameTree::Put(std::string_view Key, std::string_view Value) {
  FImpl->FCall = "Put";
  const int32_t maxEntry = MaxEntrySize(FImpl->FNodeSize);
  if (Key.empty()) throw std::invalid_argument("TNameTree.Put - empty key");
  if (Key.size() + Value.size() > static_cast<size_t>(maxEntry))
    throw std::invalid_argument("TNameTree.Put - entry of " +
                                std::to_string(Key.size() + Value.size()) + " bytes, longer than " +
                                std::to_string(maxEntry));
  TTreeRoot& root = FImpl->FRoot;
  if (root.Height == 0) {
    const int32_t page = FImpl->AllocateNode();
    FImpl->Store(page, TNode{0, {std::string(Key)}, {std::string(Value)}, {}});
    root = TTreeRoot{page, 1, 1, 1};
    return;
  }
  FImpl->FAdded = false;
  FImpl->FAtEnd = false;
  TNode changed;
  const TImpl::TChange change = FImpl->PutIn(Key, Value, changed);
  if (change == TImpl::TChange::Node) FImpl->SettleRoot(std::move(changed));
  if (FImpl->FAdded) ++root.EntryCount;
}

bool TNameTree::Erase(std::string_view Key) {
  FImpl->FCall = "Erase";
  if (FImpl->FRoot.Height == 0) return false;
  FImpl->FAtEnd = false;
  TNode changed;
  const TImpl::TChange change = FImpl->EraseIn(Key, changed);
  if (change == TImpl::TChange::None) return false;
  --FImpl->FRoot.EntryCount;
  if (change == TImpl::TChange::Node) FImpl->SettleRoot(std::move(changed));
  return true;
}

void TNameTree::Scan(
    std::string_view From,
    const std::function<bool(std::string_view Key, std::string_view Value)>& Visit) const {
  FImpl->FCall = "Scan";
  if (FImpl->FRoot.Height > 0) FImpl->ScanFrom(From, Visit);
}

std::vector<std::string> TNameTree::Check() const {
  FImpl->FCall = "Check";
  std::vector<std::string> problems;
  const TTreeRoot& root = FImpl->FRoot;
  TTreeRoot found{root.RootPage, root.Height, 0, 0};
  if (root.Height > 0) {
    std::unordered_set<int32_t> seen;
    FImpl->CheckNode(root.RootPage, root.Height - 1, {}, problems, seen, found);
  }
  if (problems.empty() && found != root)
    problems.push_back("the root counts " + std::to_string(root.NodeCount) + " nodes and " +
                       std::to_string(root.EntryCount) + " entries, the tree holds " +
                       std::to_string(found.NodeCount) + " and " +
                       std::to_string(found.EntryCount));
  return problems;
}

void TNameTree::VisitPages(const std::function<void(int32_t PageNo)>& Visit) const {
  FImpl->FCall = "VisitPages";
  if (FImpl->FRoot.Height == 0) return;
  std::unordered_set<int32_t> seen;
  FImpl->VisitNode(FImpl->FRoot.RootPage, FImpl->FRoot.Height - 1, {}, seen, Visit);
}

}  // namespace brindel::sfs
