// SPDX-License-Identifier: MIT
// The lines of the system's mount table that `sfs unmount` reads, and the names a mount hands to
// the container.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "mount/MountNames.h"
#include "mount/MountTable.h"

namespace {

using sfstool::mount::CompareNames;
using sfstool::mount::ParseMountLine;
using sfstool::mount::StoredName;

TEST(MountTable, LinesGiveMountPointTypeAndSource) {
  const struct {
    const char* line;
    const char* mountPoint;
    const char* type;
    const char* source;
  } cases[] = {
      {"46 28 0:41 / /tmp/mt/m rw,nosuid,nodev,relatime - fuse.sfs /tmp/c.sfs rw,user_id=0",
       "/tmp/mt/m", "fuse.sfs", "/tmp/c.sfs"},
      // Optional fields before the separator, and the escapes of space, tab and backslash.
      {"47 28 0:42 / /mnt/a\\040b rw shared:1 master:2 - fuse.sfs /data/my\\011c\\134.sfs rw",
       "/mnt/a b", "fuse.sfs", "/data/my\tc\\.sfs"},
      {"22 1 8:1 / / rw,relatime - ext4 /dev/vda rw", "/", "ext4", "/dev/vda"},
  };
  for (const auto& c : cases) {
    const auto entry = ParseMountLine(c.line);
    ASSERT_TRUE(entry) << c.line;
    EXPECT_EQ(entry->MountPoint, c.mountPoint);
    EXPECT_EQ(entry->Type, c.type);
    EXPECT_EQ(entry->Source, c.source);
  }
  for (const char* broken : {"", "46 28 0:41 / /m rw", "46 28 0:41 / /m rw - fuse.sfs"})
    EXPECT_FALSE(ParseMountLine(broken)) << broken;
}

TEST(MountTableNames, NamesTheContainerCannotHoldAreRefused) {
  EXPECT_EQ(StoredName("b.txt", 1).Name, "b.txt");
  EXPECT_EQ(StoredName("\xc3\xa9t\xc3\xa9", 1).Name, "\xe9t\xe9");  // UTF-8 to Windows-1252
  for (const char* refused : {"a\\b", "a/b", "", ".", ".."})
    EXPECT_EQ(StoredName(refused, 1).Error, EINVAL) << refused;
  EXPECT_EQ(StoredName("\xe2\x82\xac\xe2\x86\x92", 1).Error,
            EINVAL);  // an arrow has no place there
  // At most 255 bytes as the kernel spells it, whatever the container could keep.
  EXPECT_EQ(StoredName(std::string(255, 'x'), 1).Error, 0);
  EXPECT_EQ(StoredName(std::string(256, 'x'), 1).Error, ENAMETOOLONG);
  std::string accents;
  for (int i = 0; i < 128; ++i) accents += "\xc3\xa9";  // 256 bytes, 128 in the container
  EXPECT_EQ(StoredName(accents, 1).Error, ENAMETOOLONG);
  EXPECT_EQ(StoredName(accents.substr(2), 1).Error, 0);
  // Format 2 keeps the bytes: a backslash and what format 1 cannot spell are names of their own.
  for (const char* kept : {"a\\b", "\xe2\x82\xac\xe2\x86\x92", "A.h", "bad\xff"})
    EXPECT_EQ(StoredName(kept, 2).Name, kept) << kept;
  for (const char* refused : {"a/b", "", ".", ".."})
    EXPECT_EQ(StoredName(refused, 2).Error, EINVAL) << refused;
  EXPECT_EQ(StoredName(std::string(256, 'x'), 2).Error, ENAMETOOLONG);
  EXPECT_NE(CompareNames("a.h", "A.h", 2), 0);
  EXPECT_EQ(CompareNames("a.h", "A.h", 1), 0);
}

}  // namespace
