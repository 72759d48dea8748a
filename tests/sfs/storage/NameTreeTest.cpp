// SPDX-License-Identifier: MIT
// The name tree: random changes against a reference map, its fill and page reads, how it shrinks,
// damaged nodes, and changes that fail half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "brindel/platform/Exception.h"
#include "sfs/storage/NameTree.h"
#include "sfs/storage/NameTreeFormat.h"
#include "support/Exceptions.h"
#include "support/TreePages.h"

using namespace brindel::sfs;
using namespace bdtest;

namespace {

using TModel = std::map<std::string, std::string>;

// How the keys and values of a run look.
enum class TKeys { Short, SharedPrefix, LastByte, Mixed };
// Empty gives zero-length values, Small gives 0 to 8 bytes, and UpToMax gives up to whatever room
// MaxEntrySize leaves beside the key.
enum class TValues { Empty, Small, UpToMax };

// One parameter set for the model test: the node size goes both to TMemoryTreePages and to
// TNameTree::MaxEntrySize, and the two kinds pick how Key and Value build their bytes.
struct TShape {
  int32_t NodeSize;
  TKeys Keys;
  TValues Values;
};

// Makes keys and values for one shape from a seeded mt19937, so a shape replays the same sequence
// on every run. FMaxEntry caps the key and value bytes of one entry.
class TEntries {
 public:
  TEntries(const TShape& Shape, uint32_t Seed)
      : FShape(Shape), FRandom(Seed), FMaxEntry(TNameTree::MaxEntrySize(Shape.NodeSize)) {}

  // Short keys are 1 to 4 bytes over 4 letters. SharedPrefix puts min(max/2, 300) bytes of 0xFF
  // before 1 to 3 bytes over 6 letters, so many keys share a long prefix. LastByte keys differ
  // only in their final byte after a run of 'k'.
  std::string Key() {
    switch (FShape.Keys) {
      case TKeys::Short:
        return Bytes(1 + Below(4), 4);
      case TKeys::SharedPrefix:
        return std::string(static_cast<size_t>(std::min(FMaxEntry / 2, 300)), '\xFF') +
               Bytes(1 + Below(3), 6);
      case TKeys::LastByte:
        return std::string(static_cast<size_t>(std::min(FMaxEntry / 3, 40)), 'k') + Bytes(1, 256);
      case TKeys::Mixed:
        break;
    }
    // Mixed keys: one in four is MaxEntry-1 bytes over two letters, which leaves one byte of room
    // for the value. The rest are 1 to 12 bytes.
    return Below(4) == 0 ? Bytes(static_cast<size_t>(FMaxEntry - 1), 2) : Bytes(1 + Below(12), 256);
  }
  // room is what the entry limit leaves for the value. For example, MaxEntry 80 and a 20-byte key
  // leave 60.
  std::string Value(const std::string& Key) {
    const int32_t room = FMaxEntry - static_cast<int32_t>(Key.size());
    switch (FShape.Values) {
      case TValues::Empty:
        return {};
      case TValues::Small:
        return Bytes(Below(9), 256);
      case TValues::UpToMax:
        break;
    }
    // A third of UpToMax values fill the room exactly, so entries of the largest allowed size
    // occur often. The rest are spread over 0..room.
    const int32_t length = Below(3) == 0 ? room : Below(room + 1);
    return Bytes(static_cast<size_t>(length), 256);
  }
  // Gives a number in [0, Bound) by modulo. A Bound of 0 or below is taken as 1, so Below(0)
  // returns 0 rather than dividing by zero; this matters when room is 0.
  int32_t Below(int32_t Bound) {
    return static_cast<int32_t>(FRandom() % static_cast<uint32_t>(std::max(Bound, 1)));
  }

 private:
  // Bytes from an alphabet of Letters values, 0x00 and 0xFF among them.
  std::string Bytes(size_t Length, int32_t Letters) {
    std::string bytes(Length, '\0');
    for (char& c : bytes) {
      const int32_t letter = Below(Letters);
      // The last letter is written as 0xFF. With 2 letters the bytes are only 0x00 and 0xFF; with
      // 4 they are 0, 1, 2 and 0xFF.
      c = static_cast<char>(letter == Letters - 1 ? 0xFF : letter);
    }
    return bytes;
  }

  TShape FShape;
  std::mt19937 FRandom;
  int32_t FMaxEntry;
};

// Collects every entry from From onward; the callback returns true so the scan never stops early.
TModel Content(const TNameTree& Tree, std::string_view From = {}) {
  TModel content;
  Tree.Scan(From, [&](std::string_view key, std::string_view value) {
    content.emplace(key, value);
    return true;
  });
  return content;
}

std::string Joined(const std::vector<std::string>& Lines) {
  // Each line ends in a newline, so no problems compare equal to "" and any problems show up in
  // the failure message.
  std::string text;
  for (const std::string& line : Lines) text += line + "\n";
  return text;
}

// The tree agrees with the model and the pages: its checks, its counts, the pages it lists, and
// its content as a tree made afresh from its root reads it.
void ExpectSound(TMemoryTreePages& Pages, const TNameTree& Tree, const TModel& Model) {
  EXPECT_EQ(Joined(Tree.Check()), "");
  EXPECT_EQ(Tree.Root().EntryCount, static_cast<int64_t>(Model.size()));
  std::vector<int32_t> visited;
  // The pages the tree reaches, sorted, must equal the pages the store holds as used, so a page
  // leaked or still referenced after being freed shows here.
  Tree.VisitPages([&](int32_t page) { visited.push_back(page); });
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, Pages.UsedPages());
  EXPECT_EQ(Tree.Root().NodeCount, static_cast<int64_t>(visited.size()));
  // A tree built from the root alone has none of Tree's cached nodes, so this checks what the
  // pages themselves hold.
  const TNameTree fresh(Pages, Tree.Root());
  EXPECT_TRUE(Content(fresh) == Model);
}

// Bytes of the entries themselves, what the nodes' bytes are measured against.
int64_t EntryBytes(const TModel& Model) {
  int64_t bytes = 0;
  for (const auto& [key, value] : Model) bytes += static_cast<int64_t>(key.size() + value.size());
  return bytes;
}

std::string Numbered(const char* Format, int64_t Number) {
  char text[64];
  // snprintf truncates anything past the 64-byte buffer.
  std::snprintf(text, sizeof text, Format, static_cast<long long>(Number));
  return text;
}

class NameTreeModel : public ::testing::TestWithParam<TShape> {};

// Random changes, finds and scans, checked against a map after every batch.
TEST_P(NameTreeModel, RandomOperationsMatchAMap) {
  const TShape shape = GetParam();
  // The seed depends only on the node size, so the two 256-byte shapes and the two 512-byte shapes
  // share their random sequences.
  TEntries entries(shape, 20261214u + static_cast<uint32_t>(shape.NodeSize));
  TMemoryTreePages pages(shape.NodeSize);
  TNameTree tree(pages, {});
  TModel model;
  std::vector<std::string> keys;  // keys once used, so that changes hit present keys too
  for (int batch = 0; batch < 12; ++batch) {
    // Growing in the first batches, shrinking in the last ones.
    const int32_t putShare = batch < 6 ? 7 : 3;
    for (int op = 0; op < 400; ++op) {
      // Half the time a once-used key is picked again; it may have been erased since, so erases
      // and finds also hit absent keys.
      const bool known = !keys.empty() && entries.Below(2) == 0;
      const std::string key =
          known ? keys[static_cast<size_t>(entries.Below(static_cast<int32_t>(keys.size())))]
                : entries.Key();
      // kind runs from 0 to 9. In growing batches 0-6 put, 7-8 erase and 9 finds; in shrinking
      // batches 0-2 put, 3-8 erase and 9 finds.
      const int32_t kind = entries.Below(10);
      if (kind < putShare) {
        const std::string value = entries.Value(key);
        tree.Put(key, value);
        model[key] = value;
        // Keys are appended on every put, so keys put often are more likely to be picked again.
        keys.push_back(key);
      } else if (kind < 9) {
        // Erase must report presence exactly as the map does: true only when the key was there.
        EXPECT_EQ(tree.Erase(key), model.erase(key) == 1);
      } else {
        std::string value;
        const auto at = model.find(key);
        ASSERT_EQ(tree.Find(key, value), at != model.end());
        if (at != model.end()) {
          EXPECT_EQ(value, at->second);
        }
        // Ten entries from the key on, as the map has them.
        std::vector<std::string> seen, expected;
        // Returning false once ten keys are seen stops the scan, so both lists hold at most ten
        // keys starting at the first key not below the probe.
        tree.Scan(key, [&](std::string_view k, std::string_view) {
          seen.emplace_back(k);
          return seen.size() < 10;
        });
        for (auto it = model.lower_bound(key); it != model.end() && expected.size() < 10; ++it)
          expected.push_back(it->first);
        EXPECT_EQ(seen, expected);
      }
    }
    ExpectSound(pages, tree, model);
    // Stops after the first unsound batch, since later batches would only repeat the failure.
    if (::testing::Test::HasFailure()) return;
  }
  // Iterates over a copy because the loop erases from model.
  for (const auto& [key, value] : TModel(model)) {
    ASSERT_TRUE(tree.Erase(key));
    model.erase(key);
  }
  // Once every entry is gone, the root returns to its default value and the store holds no page.
  EXPECT_EQ(tree.Root(), TTreeRoot{});
  EXPECT_TRUE(pages.UsedPages().empty());
}

std::string ShapeName(const ::testing::TestParamInfo<TShape>& Info) {
  // Both arrays are indexed by enum value, so their order must follow the enums' declarations.
  static const char* const cKeys[] = {"ShortKeys", "SharedPrefixes", "LastBytes", "MixedKeys"};
  static const char* const cValues[] = {"EmptyValues", "SmallValues", "ValuesUpToMax"};
  return "Nodes" + std::to_string(Info.param.NodeSize) + cKeys[static_cast<int>(Info.param.Keys)] +
         cValues[static_cast<int>(Info.param.Values)];
}

INSTANTIATE_TEST_SUITE_P(Shapes, NameTreeModel,
                         ::testing::Values(TShape{128, TKeys::Short, TValues::Small},
                                           TShape{256, TKeys::Mixed, TValues::UpToMax},
                                           TShape{256, TKeys::LastByte, TValues::Empty},
                                           TShape{512, TKeys::SharedPrefix, TValues::Small},
                                           TShape{512, TKeys::Short, TValues::UpToMax},
                                           TShape{4064, TKeys::Mixed, TValues::UpToMax},
                                           TShape{4064, TKeys::SharedPrefix, TValues::UpToMax},
                                           TShape{65504, TKeys::Mixed, TValues::UpToMax}),
                         ShapeName);

TEST(NameTree, EntrySizes) {
  // An entry may take at least a third of a node.
  EXPECT_GE(TNameTree::MaxEntrySize(4064), 4064 / 3);
  EXPECT_GE(TNameTree::MaxEntrySize(256), 256 / 3);
  TMemoryTreePages pages(256);
  TNameTree tree(pages, {});
  const int32_t max = TNameTree::MaxEntrySize(256);
  // An empty key is refused.
  EXPECT_THROW(tree.Put("", "value"), std::invalid_argument);
  // The key "k" plus max value bytes is one byte over the limit, so it is refused. The entries
  // below are exactly max bytes and are accepted.
  EXPECT_THROW(tree.Put("k", std::string(static_cast<size_t>(max), 'v')), std::invalid_argument);
  // Entries of the largest size, in an order that splits nodes at both ends and in the middle.
  TModel model;
  for (const int i : {5, 1, 9, 3, 7, 2, 8, 4, 6, 0}) {
    const std::string key = Numbered("%03lld", i);
    // The key and value together are exactly max bytes.
    model[key] = std::string(static_cast<size_t>(max) - key.size(), static_cast<char>(i));
    tree.Put(key, model[key]);
  }
  ExpectSound(pages, tree, model);
}

TEST(NameTree, MadeWithAnInconsistentRootThrows) {
  TMemoryTreePages pages(512);
  // Each root is refused as the tree is built, with a message naming a damaged name tree.
  for (const TTreeRoot& root :
       {TTreeRoot{-1, 1, 0, 0}, TTreeRoot{3, 0, 1, 1}, TTreeRoot{3, cNameTreeMaxHeight + 1, 100, 1},
        TTreeRoot{0, 1, 1, 1}})
    EXPECT_NE(MessageOf([&] { TNameTree tree(pages, root); }).find("damaged name tree"),
              std::string::npos);
}

// 1,000,000 entries of about 110 bytes added in order fill their nodes, and a find or a short
// scan reads a node per level.
TEST(NameTreeSize, AscendingLoadFillsNodesAndReadsALevelEach) {
  constexpr int64_t cEntries = 1000000;
  TMemoryTreePages pages(4064);
  TNameTree tree(pages, {});
  int64_t entryBytes = 0;
  for (int64_t i = 0; i < cEntries; ++i) {
    // Zero-padded numbers keep the keys ascending: 100 names per folder. For example, i = 1234567
    // gives folder 000000012345 and name 000067.dat.
    const std::string key =
        Numbered("%012lld/files of the folder/name-", i / 100) + Numbered("%06lld.dat", i % 100);
    const std::string value(70 + static_cast<size_t>(i % 13), static_cast<char>('a' + i % 26));
    tree.Put(key, value);
    entryBytes += static_cast<int64_t>(key.size() + value.size());
  }
  const TTreeRoot root = tree.Root();
  ASSERT_EQ(root.EntryCount, cEntries);
  // Node bytes over entry bytes. The limit of 1.25 allows at most a quarter more than the entries
  // themselves.
  const double ratio = static_cast<double>(root.NodeCount * 4064) / static_cast<double>(entryBytes);
  RecordProperty("NodeBytesPerEntryByte", std::to_string(ratio));
  std::printf("%lld entries, %lld entry bytes in %lld nodes of 4064 bytes: %.3f x, height %d\n",
              static_cast<long long>(cEntries), static_cast<long long>(entryBytes),
              static_cast<long long>(root.NodeCount), ratio, root.Height);
  EXPECT_LE(ratio, 1.25);

  std::mt19937 random(7);
  for (int probe = 0; probe < 20; ++probe) {
    const int64_t i = random() % cEntries;
    const std::string key =
        Numbered("%012lld/files of the folder/name-", i / 100) + Numbered("%06lld.dat", i % 100);
    const TNameTree fresh(pages, root);  // no node cached yet
    const int64_t before = pages.Reads;
    std::string value;
    ASSERT_TRUE(fresh.Find(key, value));
    // A find may read at most one node per level.
    EXPECT_LE(pages.Reads - before, root.Height);
    const TNameTree scanning(pages, root);
    const int64_t beforeScan = pages.Reads;
    int visited = 0;
    scanning.Scan(key, [&](std::string_view, std::string_view) { return ++visited < 10; });
    EXPECT_EQ(visited, 10);
    // Ten entries from the key on may run into at most two leaves beyond the path down.
    EXPECT_LE(pages.Reads - beforeScan, root.Height + 2);
  }
  EXPECT_EQ(Joined(tree.Check()), "");
}

// After most entries are erased at random the tree keeps about the nodes the rest need, and the
// last erase leaves no node.
TEST(NameTreeSize, ErasingFreesNodes) {
  constexpr int32_t cNodeSize = 512;
  TMemoryTreePages pages(cNodeSize);
  TNameTree tree(pages, {});
  TModel model;
  std::mt19937 random(99);
  std::vector<std::string> keys;
  for (int i = 0; i < 100000; ++i) {
    // Keys come from the whole mt19937 range, so repeats are rare. A repeat overwrites the tree's
    // value, but its key is recorded only once.
    const std::string key = Numbered("%010lld", random());
    const std::string value(random() % 40, 'v');
    if (model.emplace(key, value).second) keys.push_back(key);
    tree.Put(key, value);
  }
  const int32_t fullHeight = tree.Root().Height;
  std::shuffle(keys.begin(), keys.end(), random);
  // After the shuffle the first 1000 keys are kept and the rest are erased.
  for (size_t i = 1000; i < keys.size(); ++i) {
    ASSERT_TRUE(tree.Erase(keys[i]));
    model.erase(keys[i]);
  }
  ExpectSound(pages, tree, model);
  // The leaves 1,000 entries fill, each with its offset and lengths.
  const int64_t needed =
      (EntryBytes(model) + 4 * static_cast<int64_t>(model.size())) / (cNodeSize - 8) + 1;
  std::printf("%zu entries in %lld nodes, %lld full leaves hold them; height %d, was %d\n",
              model.size(), static_cast<long long>(tree.Root().NodeCount),
              static_cast<long long>(needed), tree.Root().Height, fullHeight);
  // A tree that keeps up to four times the packed minimum still passes.
  EXPECT_LE(tree.Root().NodeCount, 4 * needed);
  EXPECT_LT(tree.Root().Height, fullHeight);
  for (size_t i = 0; i < 1000; ++i) ASSERT_TRUE(tree.Erase(keys[i]));
  EXPECT_EQ(tree.Root(), TTreeRoot{});
  EXPECT_TRUE(pages.UsedPages().empty());
}

// A tree of a few levels over small nodes, and the map of what it holds.
struct TBuilt {
  // Nodes of 256 bytes keep a few thousand entries several levels deep.
  TMemoryTreePages Pages{256};
  TTreeRoot Root;
  TModel Model;

  explicit TBuilt(int Entries, uint32_t Seed = 5) {
    TNameTree tree(Pages, {});
    std::mt19937 random(Seed);
    for (int i = 0; i < Entries; ++i) {
      // Keys are drawn from 100000 numbers, so repeats occur; Model keeps the last value put for
      // each key.
      const std::string key = Numbered("key%06lld", random() % 100000);
      Model[key] = std::string(random() % 30, static_cast<char>(i));
      tree.Put(key, Model[key]);
    }
    Root = tree.Root();
  }
};

bool IsTreeDamage(const std::string& Message) {
  // Damage messages read "TNameTree.<method> - damaged name tree: ...".
  return Message.starts_with("TNameTree.") &&
         Message.find(" - damaged name tree: ") != std::string::npos;
}

// Every call on a tree over damaged nodes works or throws the damaged-tree exception; where a
// call finds the damage, Check finds it too.
TEST(NameTreeDamage, RandomDamageIsReported) {
  TBuilt built(1500);
  const TMemoryTreePages::TSnapshot sound = built.Pages.Snapshot();
  const std::vector<int32_t> used = built.Pages.UsedPages();
  std::mt19937 random(17);
  int reported = 0;
  for (int round = 0; round < 400; ++round) {
    // Each round starts from the sound snapshot, so damage never builds up across rounds.
    built.Pages.Restore(sound);
    for (int hits = 1 + static_cast<int>(random() % 3); hits > 0; --hits) {
      std::vector<uint8_t>& node = built.Pages.Bytes(used[random() % used.size()]);
      // Mostly the header and offsets, where a lie does the most harm.
      const size_t at = random() % 2 ? random() % 24 : random() % node.size();
      // A hit either flips one bit or writes a random byte.
      node[at] = random() % 2 ? static_cast<uint8_t>(node[at] ^ (1u << (random() % 8)))
                              : static_cast<uint8_t>(random());
    }
    TNameTree tree(built.Pages, built.Root);
    const std::vector<std::string> problems = tree.Check();
    bool threw = false;
    // Runs one call and accepts only a damage exception or one from the page store. The threw flag
    // records that a read found something.
    auto attempt = [&](auto&& call) {
      try {
        call();
      } catch (const brindel::platform::Exception& e) {
        threw = true;
        EXPECT_TRUE(IsTreeDamage(e.what()) || std::string(e.what()).starts_with("TMemoryTreePages"))
            << e.what();
      }
    };
    attempt([&] { Content(tree); });
    attempt([&] { tree.VisitPages([](int32_t) {}); });
    for (int probe = 0; probe < 5; ++probe) {
      std::string value;
      attempt([&] { tree.Find(Numbered("key%06lld", random() % 100000), value); });
    }
    // A read that threw must have been preceded by Check reporting a problem.
    if (threw) {
      EXPECT_NE(problems, std::vector<std::string>{}) << "round " << round;
    }
    if (!problems.empty()) ++reported;
    attempt([&] {
      for (int change = 0; change < 20; ++change) {
        tree.Put(Numbered("key%06lld", random() % 100000), std::string(random() % 60, 'p'));
        tree.Erase(Numbered("key%06lld", random() % 100000));
      }
    });
    // Check runs again over the changed tree; an exception from it fails the test.
    tree.Check();
    if (::testing::Test::HasFailure()) return;
  }
  RecordProperty("RoundsReported", reported);
  // At least 130 of the 400 rounds must do damage that Check reports.
  EXPECT_GT(reported, 130);
}

// The header of a node as a test reaches it.
uint8_t& Byte(TBuilt& Built, int32_t Page, size_t At) { return Built.Pages.Bytes(Page)[At]; }
// Reads the 4 bytes at offset 4 of a node, which these tests treat as its first child's page
// number. memcpy avoids an unaligned read.
int32_t FirstChild(TBuilt& Built, int32_t Page) {
  int32_t child;
  std::memcpy(&child, Built.Pages.Bytes(Page).data() + 4, 4);
  return child;
}
void SetFirstChild(TBuilt& Built, int32_t Page, int32_t Child) {
  std::memcpy(Built.Pages.Bytes(Page).data() + 4, &Child, 4);
}

// Nodes that lie, each found by what it breaks.
TEST(NameTreeDamage, LiesAreNamed) {
  // Damage changes a built tree's bytes. Reported must appear both in Check's lines and in the
  // exception a full read throws.
  struct TCase {
    const char* Name;
    void (*Damage)(TBuilt&);
    const char* Reported;
  };
  const TCase cases[] = {
      {"magic", [](TBuilt& b) { Byte(b, b.Root.RootPage, 0) = 0; }, "not a node"},
      {"count", [](TBuilt& b) { Byte(b, b.Root.RootPage, 3) = 0xFF; }, "entry count"},
      {"no entries",
       [](TBuilt& b) { Byte(b, b.Root.RootPage, 2) = Byte(b, b.Root.RootPage, 3) = 0; },
       "no entries"},
      {"level", [](TBuilt& b) { ++Byte(b, FirstChild(b, b.Root.RootPage), 1); }, "level"},
      {"child page 0", [](TBuilt& b) { SetFirstChild(b, b.Root.RootPage, 0); }, "child page 0"},
      {"cycle", [](TBuilt& b) { SetFirstChild(b, b.Root.RootPage, b.Root.RootPage); }, "level"},
      {"offset past the end",
       [](TBuilt& b) {
         // The first offset becomes 0x00FF, 255, one byte short of a 256-byte node's end, so no
         // entry placed there fits.
         Byte(b, b.Root.RootPage, 8) = 0xFF;
         Byte(b, b.Root.RootPage, 9) = 0x00;
       },
       "runs past the node's end"},
      {"offset into the header",
       [](TBuilt& b) { Byte(b, b.Root.RootPage, 8) = Byte(b, b.Root.RootPage, 9) = 0; },
       "outside the node"},
      {"order",
       [](TBuilt& b) {
         std::vector<uint8_t>& node = b.Pages.Bytes(b.Root.RootPage);
         // Swapping the first two 2-byte offsets swaps the order of the node's first two entries.
         std::swap(node[8], node[10]);
         std::swap(node[9], node[11]);
       },
       "out of order"},
      {"keys beyond the parent's range",
       [](TBuilt& b) {
         // The root's first child replaced by the one right of its first key.
         const std::vector<uint8_t>& root = b.Pages.Bytes(b.Root.RootPage);
         // The first entry is read as a length byte, the key, then a 4-byte child page. The child
         // after the first key holds keys above it, so it cannot stand first.
         const size_t entry = static_cast<size_t>(root[8] | root[9] << 8);
         int32_t second;
         std::memcpy(&second, root.data() + entry + 1 + root[entry], 4);
         SetFirstChild(b, b.Root.RootPage, second);
       },
       "outside the range"},
  };
  for (const TCase& c : cases) {
    TBuilt built(3000);
    // Height 3 or more makes the root's first child an inner node, which the level and cycle cases
    // rely on.
    ASSERT_GE(built.Root.Height, 3);
    c.Damage(built);
    TNameTree tree(built.Pages, built.Root);
    const std::string problems = Joined(tree.Check());
    EXPECT_NE(problems.find(c.Reported), std::string::npos) << c.Name << ": " << problems;
    // Reading the whole tree must throw a damage message naming the same fault.
    const std::string message = MessageOf([&] { Content(tree); });
    EXPECT_TRUE(IsTreeDamage(message)) << c.Name << ": " << message;
    EXPECT_NE(message.find(c.Reported), std::string::npos) << c.Name << ": " << message;
  }
}

TEST(NameTreeDamage, CountsDifferingFromTheRootAreReported) {
  TBuilt built(500);
  TTreeRoot root = built.Root;
  // With the root claiming one more entry than the nodes hold, Check must report the mismatch.
  ++root.EntryCount;
  TNameTree tree(built.Pages, root);
  EXPECT_NE(Joined(tree.Check()).find("entries"), std::string::npos);
}

// A change whose n-th allocation or write fails leaves a tree that, over the pages as they were
// and from the root as it was, reads what it read before; without a failure the change is whole.
TEST(NameTreeFailure, FailedChangesRollBack) {
  for (const bool growing : {true, false}) {
    TBuilt built(600);
    const TMemoryTreePages::TSnapshot before = built.Pages.Snapshot();
    TModel changed = built.Model;
    // The growing run puts 60 values of 40 to 79 bytes. The shrinking run erases the first key at
    // or after a random one, skipping probes past the last key.
    auto change = [&](TNameTree& tree, TModel& model) {
      std::mt19937 random(growing ? 31 : 32);
      for (int i = 0; i < 60; ++i) {
        const std::string key = Numbered("key%06lld", random() % 100000);
        if (growing) {
          model[key] = std::string(40 + random() % 40, 'g');
          tree.Put(key, model[key]);
        } else {
          auto erased = model.lower_bound(key);
          if (erased == model.end()) continue;
          tree.Erase(erased->first);
          model.erase(erased);
        }
      }
    };
    {
      TNameTree tree(built.Pages, built.Root);
      // A run without failures gives the expected content in changed; the pages are then restored
      // for the failing runs.
      change(tree, changed);
    }
    built.Pages.Restore(before);
    // failAt rises until a run completes. Every earlier run must fail with the injected exception.
    for (int64_t failAt = 1;; ++failAt) {
      bool failed = false;
      TTreeRoot after;
      {
        TNameTree tree(built.Pages, built.Root);
        built.Pages.FailAfter(failAt);
        TModel scratch = built.Model;
        try {
          change(tree, scratch);
          // The root is read only after the whole change succeeds.
          after = tree.Root();
        } catch (const brindel::platform::Exception& e) {
          ASSERT_NE(std::string(e.what()).find("injected failure"), std::string::npos) << e.what();
          failed = true;
        }
        // Disarmed before the tree is destroyed, so nothing done after the change fails.
        built.Pages.FailAfter(0);
      }
      if (!failed) {
        TNameTree done(built.Pages, after);
        // A run that completes must hold exactly what the first run produced.
        ExpectSound(built.Pages, done, changed);
        break;
      }
      built.Pages.Restore(before);
      TNameTree restored(built.Pages, built.Root);
      // After a failure the restored pages read from the old root must give the original content.
      ExpectSound(built.Pages, restored, built.Model);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
