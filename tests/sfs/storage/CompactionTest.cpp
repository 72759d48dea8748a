// SPDX-License-Identifier: MIT
// Compaction: the copy holds what the container held in fewer pages, a crash or a failure at any
// point leaves the old container or the new one under the name, and an opener that waited on the
// old container's lock ends up holding the new one's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "brindel/sfs/Compaction.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "support/Bytes.h"
#include "support/Container.h"
#include "support/FaultFile.h"
#include "support/TempDir.h"

using namespace brindel::sfs;
using namespace bdtest;

namespace {

const std::string cOwnPassword = "own";
const std::string cKeepWithPassword = "docs/keep";

// What a container holds, record by record: kind, size, times and content.
using TSnapshot = std::map<std::string, std::tuple<bool, int64_t, uint64_t, uint64_t, TBytes>>;

TSnapshot Snapshot(TSingleFileSystem& Fs) {
  TSnapshot out;
  for (const TSFSListEntry& entry : Fs.ListFiles()) {
    const TDirectoryElement& e = entry.Element;
    TBytes content;
    if (!e.IsFolder) {
      const auto bytes =
          GetFile(Fs, entry.Path, entry.Path == cKeepWithPassword ? cOwnPassword : "");
      EXPECT_TRUE(bytes.has_value()) << entry.Path;
      content = bytes.value_or(TBytes{});
    }
    const int64_t size = e.FileSize;
    const uint64_t created = e.CreationTime, modified = e.LastModifiedTime;
    out[entry.Path] = {e.IsFolder != 0, size, created, modified, content};
  }
  return out;
}

// Folders, an empty file, a file with its own password, files of one page and of many; then
// most of it deleted, leaving free pages between the ones in use.
void Fill(TSingleFileSystem& Fs, int32_t JunkFiles, size_t BigSize) {
  ASSERT_GE(Fs.ForceDirectories("docs/sub/deeper"), 0);
  ASSERT_GE(Fs.ForceDirectories("empty folder"), 0);
  ASSERT_GE(Fs.ForceDirectories("junk"), 0);
  for (int32_t i = 0; i < JunkFiles; ++i) {
    ASSERT_TRUE(PutFile(Fs, "junk/" + std::to_string(i), RandomBytes(9000, 10 + i)));
    if (i == JunkFiles / 2) {
      ASSERT_TRUE(PutFile(Fs, "docs/a", RandomBytes(5000, 1)));
      ASSERT_TRUE(PutFile(Fs, "docs/sub/empty", {}));
      ASSERT_TRUE(PutFile(Fs, cKeepWithPassword, RandomBytes(12000, 2), cOwnPassword));
      ASSERT_TRUE(PutFile(Fs, "docs/sub/deeper/big", RandomBytes(BigSize, 3)));
      ASSERT_TRUE(Fs.RenameFile("docs/sub/deeper", "moved"));  // a folder after its contents
    }
  }
  for (int32_t i = 0; i < JunkFiles; ++i) ASSERT_TRUE(Fs.DeleteFile("junk/" + std::to_string(i)));
  ASSERT_TRUE(Fs.DeleteFile("junk"));
}

struct TLayout {
  std::string Name;
  TSFSCreateOptions Options;
};

std::vector<TLayout> Layouts() {
  TSFSCreateOptions parts;
  parts.PageSize = 1024;
  parts.ExtentPageCount = 4;
  parts.PartSize = 100000;
  parts.Password = "secret";
  parts.CompressionLevel = TSFSCompressionLevel::bzipNormal;
  parts.Stub = RandomBytes(300, 9);
  return {{"one plain part", {}}, {"enciphered parts with a stub", parts}};
}

TSFSOpenOptions OpenWith(const TSFSCreateOptions& Create) {
  TSFSOpenOptions open;
  open.Password = Create.Password;
  open.Files = Create.Files;
  return open;
}

// The pages the files of Snapshot take when written afresh in the order a compaction copies them.
int32_t PagesWhenWrittenAfresh(TSFSCreateOptions Options, const TSnapshot& Files) {
  TTempDir dir;
  Options.Files = nullptr;
  TSingleFileSystem fs;
  fs.CreateContainer(dir / "fresh.sfs", Options);
  fs.BeginUpdate();
  for (const auto& [path, record] : Files) {
    if (std::get<0>(record)) {
      EXPECT_GE(fs.ForceDirectories(path), 0);
      continue;
    }
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) {
      EXPECT_GE(fs.ForceDirectories(path.substr(0, slash)), 0);
    }
    EXPECT_TRUE(
        PutFile(fs, path, std::get<4>(record), path == cKeepWithPassword ? cOwnPassword : ""));
  }
  EXPECT_TRUE(fs.CommitUpdate());
  return fs.Info().TotalPages;
}

}  // namespace

TEST(Compaction, KeepsEveryRecordInFewerPagesAndFewerBytes) {
  for (const TLayout& layout : Layouts()) {
    TTempDir dir;
    const std::string box = dir / "box.sfs";
    TSnapshot before;
    TSFSContainerInfo old;
    {
      TSingleFileSystem fs;
      fs.CreateContainer(box, layout.Options);
      fs.BeginUpdate();
      Fill(fs, 60, 70000);
      ASSERT_TRUE(fs.CommitUpdate());
      before = Snapshot(fs);
      old = fs.Info();
    }
    const std::vector<std::string> oldParts = old.Parts;
    const TSFSCompaction done = CompactContainer(box, OpenWith(layout.Options));
    EXPECT_TRUE(done.Warnings.empty()) << layout.Name;
    EXPECT_LT(done.BytesAfter, done.BytesBefore) << layout.Name;
    EXPECT_LT(done.PagesAfter, done.PagesBefore) << layout.Name;
    EXPECT_EQ(done.PagesBefore, old.TotalPages) << layout.Name;

    TSingleFileSystem fs;
    fs.OpenContainer(box, OpenWith(layout.Options));
    // No access times: a journal left open by their update would show in the folder below.
    fs.SetAccessTimes(false);
    EXPECT_TRUE(fs.CheckIntegrity().empty()) << layout.Name;
    EXPECT_EQ(Snapshot(fs), before) << layout.Name;
    EXPECT_EQ(fs.Info().TotalPages, done.PagesAfter) << layout.Name;
    EXPECT_EQ(done.PagesAfter, PagesWhenWrittenAfresh(layout.Options, before)) << layout.Name;
    EXPECT_TRUE(fs.IsFilePasswordValid(cKeepWithPassword, cOwnPassword));
    EXPECT_FALSE(fs.IsFilePasswordValid(cKeepWithPassword, "wrong"));
    const TSFSContainerInfo now = fs.Info();
    EXPECT_EQ(std::tie(now.PageSize, now.ExtentPageCount, now.PartSize, now.StubSize,
                       now.Enciphered, now.CompressionLevel),
              std::tie(old.PageSize, old.ExtentPageCount, old.PartSize, old.StubSize,
                       old.Enciphered, old.CompressionLevel))
        << layout.Name;
    int64_t bytes = 0;
    for (const std::string& part : now.Parts) bytes += std::filesystem::file_size(part);
    EXPECT_EQ(bytes, done.BytesAfter) << layout.Name;
    // The old parts that no chain names are gone; nothing else is left in the folder.
    for (const std::string& part : oldParts) {
      if (std::find(now.Parts.begin(), now.Parts.end(), part) == now.Parts.end()) {
        EXPECT_FALSE(std::filesystem::exists(part)) << layout.Name << ": " << part;
      }
    }
    std::vector<std::string> inFolder;
    for (const auto& file : std::filesystem::directory_iterator(dir.Path()))
      inFolder.push_back(file.path().string());
    std::sort(inFolder.begin(), inFolder.end());
    std::vector<std::string> parts = now.Parts;
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(inFolder, parts) << layout.Name;
    // The copy takes changes as any container does.
    EXPECT_TRUE(PutFile(fs, "after", RandomBytes(40000, 5)));
    EXPECT_TRUE(fs.CheckIntegrity().empty()) << layout.Name;
  }
}

TEST(Compaction, RefusesAWrongPasswordAndAContainerInUse) {
  TTempDir dir;
  const std::string box = dir / "box.sfs";
  TSFSCreateOptions create;
  create.Password = "secret";
  TSingleFileSystem fs;
  fs.CreateContainer(box, create);
  ASSERT_TRUE(PutFile(fs, "a", RandomBytes(3000, 1)));
  TSFSOpenOptions open;
  open.Password = "secret";
  EXPECT_THROW(CompactContainer(box, open), ESFSLockTimeout);
  fs.Close();
  open.Password = "wrong";
  EXPECT_THROW(CompactContainer(box, open), ESFSPasswordError);
  open.Password = "secret";
  {
    TSFSOpenOptions reader = open;
    reader.ReadOnly = true;
    fs.OpenContainer(box, reader);
    EXPECT_THROW(CompactContainer(box, open), ESFSLockTimeout);  // readers too
    fs.Close();
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);  // nothing made beside it
}

namespace {

const std::string cBox = "/disk/box.sfs";

// A container of Layout on Disk, filled and partly emptied; its snapshot.
TSnapshot MakeOnDisk(const std::shared_ptr<TSimulatedDisk>& Disk, TSFSCreateOptions Options) {
  Options.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), Disk);
  TSingleFileSystem fs;
  fs.CreateContainer(cBox, Options);
  Fill(fs, 6, 9000);
  return Snapshot(fs);
}

// Opens the container on Disk and checks that it holds Expected; its page count.
int32_t ExpectWhole(const std::shared_ptr<TSimulatedDisk>& Disk, TSFSCreateOptions Options,
                    const TSnapshot& Expected, const std::string& Where) {
  Options.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), Disk);
  TSingleFileSystem fs;
  try {
    fs.OpenContainer(cBox, OpenWith(Options));
  } catch (const brindel::platform::Exception& e) {
    ADD_FAILURE() << Where << ": " << e.what();
    return 0;
  }
  EXPECT_TRUE(fs.CheckIntegrity().empty()) << Where;
  EXPECT_EQ(Snapshot(fs), Expected) << Where;
  return fs.Info().TotalPages;
}

}  // namespace

// At every write, size change and sync the power may go: the name opens as the old container or
// as the new one, each with everything in it.
TEST(Compaction, EveryCrashPointLeavesTheOldContainerOrTheNew) {
  for (const TLayout& layout : Layouts()) {
    auto counting = std::make_shared<TSFSFaultPlan>();
    int32_t oldPages = 0, newPages = 0;
    {
      auto disk = std::make_shared<TSimulatedDisk>();
      const TSnapshot expected = MakeOnDisk(disk, layout.Options);
      oldPages = ExpectWhole(disk, layout.Options, expected, layout.Name);
      TSFSOpenOptions open = OpenWith(layout.Options);
      open.Files = FaultyFiles(counting, disk);
      newPages = CompactContainer(cBox, open).PagesAfter;
    }
    ASSERT_LT(newPages, oldPages) << layout.Name;
    int olds = 0, news = 0;
    // The last point is past the end: the power goes once the compaction is done.
    for (int64_t at = 1; at <= counting->Changes + 1; ++at) {
      auto disk = std::make_shared<TSimulatedDisk>();
      const TSnapshot expected = MakeOnDisk(disk, layout.Options);
      auto plan = std::make_shared<TSFSFaultPlan>();
      plan->CrashAt = at;
      TSFSOpenOptions open = OpenWith(layout.Options);
      open.Files = FaultyFiles(plan, disk);
      try {
        CompactContainer(cBox, open);
      } catch (const brindel::platform::Exception&) {
        // The power went.
      }
      disk->Restart(
          disk->AfterPowerLoss(static_cast<TPowerLoss>(at % 3), static_cast<uint32_t>(at)));
      const std::string where = layout.Name + ", crash at change " + std::to_string(at);
      const int32_t pages = ExpectWhole(disk, layout.Options, expected, where);
      EXPECT_TRUE(pages == oldPages || pages == newPages) << where;
      (pages == oldPages ? olds : news) += 1;
    }
    EXPECT_GT(olds, 0) << layout.Name;
    EXPECT_GT(news, 0) << layout.Name;
  }
}

// Every write, sync, size change, open and read that fails: the compaction reports it and the
// old container stands as it was with nothing beside it, or it comes after the rename, and the
// new container stands.
TEST(Compaction, EveryFailedCallLeavesTheOldContainerOrTheNew) {
  for (const TLayout& layout : Layouts()) {
    auto counting = std::make_shared<TSFSFaultPlan>();
    counting->FailAt = std::numeric_limits<int64_t>::max();
    {
      auto disk = std::make_shared<TSimulatedDisk>();
      MakeOnDisk(disk, layout.Options);
      TSFSOpenOptions open = OpenWith(layout.Options);
      open.Files = FaultyFiles(counting, disk);
      CompactContainer(cBox, open);
    }
    int failed = 0, warned = 0;
    for (int64_t at = 1; at <= counting->Count; ++at) {
      auto disk = std::make_shared<TSimulatedDisk>();
      const TSnapshot expected = MakeOnDisk(disk, layout.Options);
      std::vector<std::string> names;
      for (const auto& [name, file] : disk->Files)
        if (file.Exists) names.push_back(name);
      auto plan = std::make_shared<TSFSFaultPlan>();
      plan->FailAt = at;
      plan->Sticky = false;  // one call fails: the clean-up after it must work
      TSFSOpenOptions open = OpenWith(layout.Options);
      open.Files = FaultyFiles(plan, disk);
      const std::string where = layout.Name + ", failing call " + std::to_string(at);
      try {
        warned += CompactContainer(cBox, open).Warnings.empty() ? 0 : 1;
      } catch (const brindel::platform::Exception&) {
        ++failed;
        std::vector<std::string> now;
        for (const auto& [name, file] : disk->Files)
          if (file.Exists) now.push_back(name);
        EXPECT_EQ(now, names) << where;
      }
      ExpectWhole(disk, layout.Options, expected, where);
    }
    EXPECT_GT(failed, 0) << layout.Name;
    EXPECT_GT(warned, 0) << layout.Name;
  }
}

// An opener that waited for the lock of a container that was replaced meanwhile holds the lock
// of the container now under the name, not of the file that lost it.
TEST(Compaction, AnOpenerThatWaitedHoldsTheContainerNowUnderTheName) {
  TTempDir dir;
  const std::string box = dir / "box.sfs";
  const std::string other = dir / "other.sfs";
  for (const std::string& name : {box, other}) {
    TSingleFileSystem fs;
    fs.CreateContainer(name);
    ASSERT_TRUE(PutFile(fs, "which", TBytes(name.begin(), name.end())));
  }
  TSingleFileSystem holder;
  holder.OpenContainer(box);
  auto waiter = std::async(std::launch::async, [&] {
    auto fs = std::make_unique<TSingleFileSystem>();
    TSFSOpenOptions open;
    open.LockWaitMs = 20000;
    fs->OpenContainer(box, open);
    return fs;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the waiter polls the old lock
  std::filesystem::rename(other, box);
  holder.Close();
  const std::unique_ptr<TSingleFileSystem> waited = waiter.get();
  EXPECT_EQ(GetFile(*waited, "which"), TBytes(other.begin(), other.end()));
  TSingleFileSystem third;
  EXPECT_THROW(third.OpenContainer(box), ESFSLockTimeout);
  waited->Close();
  EXPECT_NO_THROW(third.OpenContainer(box));
}
