// SPDX-License-Identifier: MIT
// The nodes by which the kernel knows a mount's files: one per stored name whatever its case,
// kept while the kernel holds lookups of them, never given twice.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "mount/MountErrors.h"
#include "mount/MountNodes.h"

namespace {

using sfstool::mount::TKernelName;
using sfstool::mount::TMountError;
using sfstool::mount::TMountNodes;
using sfstool::mount::TNode;

int ErrnoOfPath(const TMountNodes& Nodes, TNode Node) {
  try {
    Nodes.PathOf(Node);
    return 0;
  } catch (const TMountError& e) {
    return e.Errno();
  }
}

TEST(MountNodes, EverySpellingOfANameIsOneNode) {
  TMountNodes nodes;
  const TNode folder = nodes.Count(TMountNodes::Root, "Folder", "Folder");
  EXPECT_EQ(nodes.Count(TMountNodes::Root, "FOLDER", "FOLDER"), folder);
  const TNode file =
      nodes.Count(folder, "\xc9t\xe9.txt", "\xc9t\xe9.txt");  // Windows-1252, cases of accents too
  EXPECT_EQ(nodes.Count(folder, "\xe9T\xc9.TXT", "\xe9T\xc9.TXT"), file);
  EXPECT_NE(nodes.Count(TMountNodes::Root, "other", "other"), folder);
  EXPECT_EQ(nodes.PathOf(file), "/Folder/\xc9t\xe9.txt");
  EXPECT_EQ(nodes.PathOf(TMountNodes::Root), "/");
}

TEST(MountNodes, NodesLiveWhileTheKernelHoldsThemOrTheirChildren) {
  TMountNodes nodes;
  const TNode folder = nodes.Count(TMountNodes::Root, "a", "a");
  const TNode file = nodes.Count(folder, "f", "f");
  nodes.Count(folder, "F", "F");  // a second lookup of the same node
  nodes.Forget(folder, 1);
  EXPECT_EQ(nodes.PathOf(file), "/a/f") << "the folder goes with its last child only";
  nodes.Forget(file, 1);
  EXPECT_EQ(nodes.PathOf(file), "/a/f");
  nodes.Forget(file, 1);
  EXPECT_EQ(nodes.Count(), 1u) << "only the root is left";
  EXPECT_EQ(ErrnoOfPath(nodes, file), ESTALE);
  EXPECT_EQ(ErrnoOfPath(nodes, folder), ESTALE);
  // A number is never given again.
  const TNode again = nodes.Count(TMountNodes::Root, "a", "a");
  EXPECT_NE(again, folder);
  EXPECT_NE(again, file);
}

TEST(MountNodes, NamesFollowRenamesAndRemovals) {
  TMountNodes nodes;
  const TNode a = nodes.Count(TMountNodes::Root, "a", "a");
  const TNode b = nodes.Count(TMountNodes::Root, "b", "b");
  const TNode inA = nodes.Count(a, "x", "x");
  const TNode old = nodes.Count(b, "target", "target");
  // A folder moves with what is below it; a case of the same name is the same node.
  nodes.Moved(TMountNodes::Root, "A", b, "Moved");
  EXPECT_EQ(nodes.PathOf(inA), "/b/Moved/x");
  EXPECT_EQ(nodes.Count(b, "moved", "moved"), a);
  // A replaced name leaves its node without a name, still known by its number.
  nodes.Removed(b, "TARGET");
  nodes.Moved(a, "x", b, "target");
  EXPECT_EQ(nodes.PathOf(inA), "/b/target");
  EXPECT_EQ(ErrnoOfPath(nodes, old), ESTALE);
  EXPECT_NE(nodes.Count(b, "target", "target"), old);
  // Renames and removals of names no node has change nothing.
  nodes.Moved(b, "none", a, "x");
  nodes.Removed(a, "none");
  EXPECT_EQ(nodes.PathOf(inA), "/b/target");
}

TEST(MountNodes, AGoneNameHandsBackEverySpellingTheKernelWasTold) {
  TMountNodes nodes;
  const TNode a = nodes.Count(TMountNodes::Root, "a", "a");
  nodes.Count(a, "File", "file");
  nodes.Count(a, "File", "FILE");
  nodes.Count(a, "File", "file");  // told twice, one name
  const std::vector<TKernelName> moved = nodes.Moved(a, "FILE", TMountNodes::Root, "New");
  EXPECT_EQ(moved, (std::vector<TKernelName>{{a, "FILE"}, {a, "file"}}));
  // After the move the kernel keeps the name the rename gave, and what is told after it.
  nodes.Count(TMountNodes::Root, "New", "NEW");
  EXPECT_EQ(nodes.Removed(TMountNodes::Root, "new"),
            (std::vector<TKernelName>{{TMountNodes::Root, "NEW"}, {TMountNodes::Root, "New"}}));
  EXPECT_TRUE(nodes.Removed(TMountNodes::Root, "new").empty()) << "no name twice";
}

TEST(MountNodes, AMadeNameHandsBackTheOtherSpellingsKeptAsMissing) {
  TMountNodes nodes;
  const TNode a = nodes.Count(TMountNodes::Root, "a", "a");
  EXPECT_TRUE(nodes.Missing(a, "x.txt"));
  EXPECT_TRUE(nodes.Missing(a, "X.TXT"));
  EXPECT_TRUE(nodes.Missing(TMountNodes::Root, "x.txt"));
  EXPECT_EQ(nodes.Made(a, "x.txt"), (std::vector<TKernelName>{{a, "X.TXT"}}));
  EXPECT_TRUE(nodes.Made(a, "X.txt").empty()) << "told once";
  // The folder's missing names go with its node.
  nodes.Missing(a, "gone");
  nodes.Forget(a, 1);
  EXPECT_EQ(nodes.Count(), 1u);
  EXPECT_TRUE(nodes.Made(a, "GONE").empty());
  EXPECT_EQ(nodes.Made(TMountNodes::Root, "X.Txt"),
            (std::vector<TKernelName>{{TMountNodes::Root, "x.txt"}}));
  // Beyond the most kept, a missing name is not kept.
  for (size_t i = 0; i < TMountNodes::cMostMissing; ++i)
    nodes.Missing(TMountNodes::Root, std::to_string(i));
  EXPECT_FALSE(nodes.Missing(TMountNodes::Root, "one more"));
}

}  // namespace
