// SPDX-License-Identifier: MIT
// Enciphered containers and files with passwords of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "brindel/platform/Stream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/codecs/PasswordHeader.h"
#include "sfs/storage/ContainerInternals.h"
#include "sfs/storage/DIRManager.h"
#include "sfs/storage/PageFileManager.h"
#include "sfs/storage/PasswordLink.h"
#include "support/Bytes.h"
#include "support/Container.h"
#include "support/ContainerHeader.h"
#include "support/TempDir.h"

using namespace brindel::sfs;
using bdtest::GetFile;
using bdtest::PutFile;
using bdtest::RandomBytes;
using bdtest::RewriteHeader;
using bdtest::TTempDir;

namespace {

bool Contains(const std::vector<uint8_t>& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

TEST(ContainerPassword, EncipheredContainerRoundTrip) {
  TSFSCreateOptions o;
  o.Password = "secret";
  TSingleFileSystem fs;
  fs.CreateInMemory(o);
  const auto data = RandomBytes(20000, 4);
  std::vector<uint8_t> text(9000, 'q');
  ASSERT_TRUE(PutFile(fs, "folder-name-visible?", data));
  ASSERT_TRUE(PutFile(fs, "plain", text));
  const auto image = fs.SaveToImage();
  // Neither names nor contents are readable in the image.
  EXPECT_FALSE(Contains(image, "folder-name-visible?"));
  EXPECT_FALSE(Contains(image, std::string(64, 'q')));
  TSingleFileSystem again;
  again.OpenFromImage(image, "secret");
  EXPECT_EQ(GetFile(again, "folder-name-visible?"), data);
  EXPECT_EQ(GetFile(again, "plain"), text);
  EXPECT_TRUE(again.CheckIntegrity().empty());
  EXPECT_THROW(again.OpenFromImage(image, "Secret"), ESFSPasswordError);
  EXPECT_THROW(again.OpenFromImage(image, ""), ESFSPasswordError);
}

TEST(ContainerPassword, AKeyThatPassesTheShortCheckIsStillRefused) {
  TSFSCreateOptions o;
  o.Password = "right";
  TSingleFileSystem fs;
  fs.CreateInMemory(o);
  TPasswordHeader h;
  std::memcpy(&h, TContainerInternals(fs).Header().PasswordHeader, sizeof(h));
  // About one password in 65,536 passes the header's 16-bit check; find one.
  std::string wrong;
  brindel::crypto::TKeyString key;
  for (int i = 0; i < 2000000 && wrong.empty(); ++i) {
    const std::string p = "w" + std::to_string(i);
    if (CheckPassword(h, p, key)) wrong = p;
  }
  ASSERT_FALSE(wrong.empty());
  TSingleFileSystem again;
  EXPECT_THROW(again.OpenFromImage(fs.SaveToImage(), wrong), ESFSPasswordError);
}

TEST(ContainerPassword, FilePasswordsAskAndGiveUp) {
  TSingleFileSystem fs;
  fs.CreateInMemory();
  const auto data = RandomBytes(5000, 8);
  ASSERT_TRUE(PutFile(fs, "own", data, "filepw"));
  TDirectoryElement e;
  ASSERT_TRUE(fs.GetFileInfo("own", e));
  EXPECT_EQ(+e.EncMethod, encRijndael);
  // No callback: a wrong password gives up at once.
  EXPECT_EQ(fs.FileOpen("own", brindel::platform::fmOpenRead, "bad"), -1);
  EXPECT_EQ(fs.OpenHandleCount(), 0);
  // The callback is asked until it gives the right password or cancels.
  int asked = 0;
  fs.FOnPassword = [&](TSingleFileSystem&, const std::string& name, brindel::crypto::TKeyString& pw,
                       bool& skip) {
    EXPECT_EQ(name, "own");
    ++asked;
    if (asked < 3)
      pw = "still bad";
    else
      pw = "filepw";
    skip = false;
  };
  EXPECT_EQ(GetFile(fs, "own", "bad"), data);
  EXPECT_EQ(asked, 3);
  fs.FOnPassword = [&](TSingleFileSystem&, const std::string&, brindel::crypto::TKeyString&,
                       bool& skip) { skip = true; };
  EXPECT_EQ(fs.FileOpen("own", brindel::platform::fmOpenRead, "bad"), -1);
  EXPECT_EQ(fs.OpenHandleCount(), 0);
  // The file's pages are enciphered with its own key: the container key does not read them.
  const auto image = fs.SaveToImage();
  EXPECT_FALSE(Contains(image, std::string(reinterpret_cast<const char*>(data.data()), 64)));
  TSingleFileSystem again;
  again.OpenFromImage(image);
  EXPECT_EQ(GetFile(again, "own", "filepw"), data);
  EXPECT_TRUE(again.CheckIntegrity().empty());
}

TEST(ContainerPassword, FilePasswordsCheckedWithoutOpening) {
  TSingleFileSystem fs;
  fs.CreateInMemory();
  ASSERT_TRUE(PutFile(fs, "own", RandomBytes(100, 9), "filepw"));
  ASSERT_TRUE(PutFile(fs, "plain", RandomBytes(100, 10)));
  EXPECT_TRUE(fs.IsFilePasswordValid("own", "filepw"));
  EXPECT_FALSE(fs.IsFilePasswordValid("own", "bad"));
  EXPECT_FALSE(fs.IsFilePasswordValid("own", ""));
  EXPECT_TRUE(fs.IsFilePasswordValid("plain", "anything"));  // no password of its own
  EXPECT_FALSE(fs.IsFilePasswordValid("missing", "filepw"));
  EXPECT_EQ(fs.OpenHandleCount(), 0);
}

TEST(ContainerPassword, ReadOnlyOpenLeavesTheAccessTime) {
  TTempDir dir;
  {
    TSFSCreateOptions o;
    o.Password = "c";
    TSingleFileSystem fs;
    fs.CreateContainer(dir / "p.sfs", o);
    ASSERT_TRUE(PutFile(fs, "f", {1, 2, 3}, "f"));
  }
  TSingleFileSystem fs;
  fs.OpenContainer(dir / "p.sfs", "c", true);
  TDirectoryElement before, after;
  ASSERT_TRUE(fs.GetFileInfo("f", before));
  EXPECT_EQ(GetFile(fs, "f", "f"), std::vector<uint8_t>({1, 2, 3}));
  ASSERT_TRUE(fs.GetFileInfo("f", after));
  EXPECT_EQ(+after.LastAccessTime, +before.LastAccessTime);
}

// Another writer of the format may leave the reserved bytes that hold the key check zero: then
// the password header alone decides, for the container and for a file of its own password (and,
// as its check is 16 bits wide, lets one wrong password in 65,536 pass).
TEST(ContainerPassword, AnAllZeroKeyCheckIsNoCheck) {
  TSFSCreateOptions o;
  o.Password = "right";
  TSingleFileSystem fs;
  fs.CreateInMemory(o);
  const auto data = RandomBytes(3000, 9);
  ASSERT_TRUE(PutFile(fs, "own", data, "filepw"));
  fs.BeginUpdate();
  RewriteHeader(fs, [](TSingleFileHeader& h) { std::memset(h.Reserved, 0, cKeyCheckSize); });
  for (const TSFSListEntry& entry : fs.ListFiles()) {
    TDirectoryElement e;
    TContainerInternals(fs).DM().ReadItem(entry.ItemNo, e);
    std::memset(e.Reserved2, 0, cKeyCheckSize);
    TContainerInternals(fs).DM().WriteItem(entry.ItemNo, e);
  }
  ASSERT_TRUE(fs.CommitUpdate());
  const auto image = fs.SaveToImage();

  TSingleFileSystem again;
  again.OpenFromImage(image, "right");
  EXPECT_EQ(GetFile(again, "own", "filepw"), data);
  EXPECT_TRUE(again.CheckIntegrity().empty());
}
