// SPDX-License-Identifier: MIT
// The nodes by which the kernel knows a mount's files: one per stored name whatever its case,
// kept while the kernel holds lookups of them, never given twice.
#include <gtest/gtest.h>

#include <cerrno>

#include "mount/MountErrors.h"
#include "mount/MountNodes.h"

namespace {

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
  const TNode folder = nodes.Count(TMountNodes::Root, "Folder");
  EXPECT_EQ(nodes.Count(TMountNodes::Root, "FOLDER"), folder);
  const TNode file = nodes.Count(folder, "\xc9t\xe9.txt");  // Windows-1252, cases of accents too
  EXPECT_EQ(nodes.Count(folder, "\xe9T\xc9.TXT"), file);
  EXPECT_NE(nodes.Count(TMountNodes::Root, "other"), folder);
  EXPECT_EQ(nodes.PathOf(file), "/Folder/\xc9t\xe9.txt");
  EXPECT_EQ(nodes.PathOf(TMountNodes::Root), "/");
}

TEST(MountNodes, NodesLiveWhileTheKernelHoldsThemOrTheirChildren) {
  TMountNodes nodes;
  const TNode folder = nodes.Count(TMountNodes::Root, "a");
  const TNode file = nodes.Count(folder, "f");
  nodes.Count(folder, "F");  // a second lookup of the same node
  nodes.Forget(folder, 1);
  EXPECT_EQ(nodes.PathOf(file), "/a/f") << "the folder goes with its last child only";
  nodes.Forget(file, 1);
  EXPECT_EQ(nodes.PathOf(file), "/a/f");
  nodes.Forget(file, 1);
  EXPECT_EQ(nodes.Count(), 1u) << "only the root is left";
  EXPECT_EQ(ErrnoOfPath(nodes, file), ESTALE);
  EXPECT_EQ(ErrnoOfPath(nodes, folder), ESTALE);
  // A number is never given again.
  const TNode again = nodes.Count(TMountNodes::Root, "a");
  EXPECT_NE(again, folder);
  EXPECT_NE(again, file);
}

TEST(MountNodes, NamesFollowRenamesAndRemovals) {
  TMountNodes nodes;
  const TNode a = nodes.Count(TMountNodes::Root, "a");
  const TNode b = nodes.Count(TMountNodes::Root, "b");
  const TNode inA = nodes.Count(a, "x");
  const TNode old = nodes.Count(b, "target");
  // A folder moves with what is below it; a case of the same name is the same node.
  nodes.Moved(TMountNodes::Root, "A", b, "Moved");
  EXPECT_EQ(nodes.PathOf(inA), "/b/Moved/x");
  EXPECT_EQ(nodes.Count(b, "moved"), a);
  // A replaced name leaves its node without a name, still known by its number.
  nodes.Removed(b, "TARGET");
  nodes.Moved(a, "x", b, "target");
  EXPECT_EQ(nodes.PathOf(inA), "/b/target");
  EXPECT_EQ(ErrnoOfPath(nodes, old), ESTALE);
  EXPECT_NE(nodes.Count(b, "target"), old);
  // Renames and removals of names no node has change nothing.
  nodes.Moved(b, "none", a, "x");
  nodes.Removed(a, "none");
  EXPECT_EQ(nodes.PathOf(inA), "/b/target");
}

}  // namespace
