// SPDX-License-Identifier: MIT
// Reliability: every I/O error path (a physical file that fails its n-th operation), a flipped
// byte in every page, and a real full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "brindel/platform/Stream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/ContainerInternals.h"
#include "sfs/storage/DIRManager.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/PageFileManager.h"
#include "sfs/storage/UserFilePageMapManager.h"
#include "support/Bytes.h"
#include "support/Container.h"
#include "support/ContainerHeader.h"
#include "support/FaultFile.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using namespace brindel::sfs;
using namespace bdtest;

namespace {

// Files go in writes of 16 KiB, so that a file takes several and each is a path to fail on.
constexpr size_t cPiece = 16384;

// The put of the tool: the new content under a temporary name, then put in place.
bool Replace(TSingleFileSystem& fs, const std::string& name, const std::vector<uint8_t>& data) {
  const std::string temp = name + ".~new";
  if (!PutFile(fs, temp, data, {}, cPiece)) {
    fs.DeleteFile(temp);
    return false;
  }
  return fs.ReplaceFile(temp, name);
}

}  // namespace

// A container changed by a series of operations, the n-th physical operation failing and every
// later one too (as if the machine stopped there). Whatever n is: nothing crashes, the container
// opens again, every file that was complete before and not touched reads back, the file being
// replaced reads back in its old or its new form, and the check reports nothing but lost pages
// or records of the files being changed.
TEST(Fault, EveryIOErrorPathLeavesCompleteFilesIntact) {
  TSingleFileSystem base;
  base.CreateInMemory();
  const auto keep = RandomBytes(30000, 1), oldA = RandomBytes(9000, 2),
             newA = RandomBytes(40000, 3);
  ASSERT_TRUE(PutFile(base, "keep", keep, {}, cPiece));
  ASSERT_TRUE(PutFile(base, "a", oldA, {}, cPiece));
  ASSERT_TRUE(PutFile(base, "gone", RandomBytes(5000, 4), {}, cPiece));
  const auto image = base.SaveToImage();

  int failuresSeen = 0;
  for (int64_t n = 1;; ++n) {
    auto plan = std::make_shared<TSFSFaultPlan>();
    TSingleFileSystem fs;
    fs.OpenFromImage(image, {}, false, FaultyMemory(plan));
    plan->Count = 0;
    plan->FailAt = n;
    try {
      Replace(fs, "a", newA);
      fs.DeleteFile("gone");
      ASSERT_GE(fs.ForceDirectories("x/y"), -1);
      const int32_t h = fs.FileOpen("keep", brindel::platform::fmOpenRead);
      fs.FileClose(h);
    } catch (const brindel::platform::Exception&) {
      // A failing page write inside the managers throws; the state on "disk" is what counts.
    }
    if (plan->Failures == 0) break;  // the whole series ran without reaching the n-th operation
    ++failuresSeen;
    const auto after = fs.SaveToImage();
    fs.Close();
    TSingleFileSystem check;
    ASSERT_NO_THROW(check.OpenFromImage(after)) << "n = " << n;
    EXPECT_EQ(GetFile(check, "keep"), keep) << "n = " << n;
    bool found = false;
    for (const char* name : {"a", "a.~old", "a.~new"}) {
      if (!check.FileExists(name)) continue;
      const auto got = GetFile(check, name);
      if (got == oldA || got == newA) found = true;
    }
    EXPECT_TRUE(found) << "neither the old nor the new content of a survived, n = " << n;
    for (const auto& problem : check.CheckIntegrity()) {
      const bool allowed = problem.find("belongs to nothing") != std::string::npos ||
                           problem.find("\"a.~") != std::string::npos ||
                           problem.find("\"gone\"") != std::string::npos ||
                           problem.find("\"a\"") != std::string::npos;
      EXPECT_TRUE(allowed) << "n = " << n << ": " << problem;
    }
  }
  EXPECT_GT(failuresSeen, 20);
}

// A transient failure (only the n-th operation fails) is reported to the caller and the same
// object keeps working.
TEST(Fault, TransientErrorsAreReported) {
  for (uint32_t kind : {TSFSFaultPlan::fkRead, TSFSFaultPlan::fkWrite, TSFSFaultPlan::fkSize}) {
    auto plan = std::make_shared<TSFSFaultPlan>();
    plan->Kinds = kind;
    plan->Sticky = false;
    TSingleFileSystem fs;
    fs.CreateInMemory(InMemoryWith(plan));
    ASSERT_TRUE(PutFile(fs, "f", RandomBytes(50000, 1), {}, cPiece));
    int reported = 0;
    for (int64_t n = 1; n < 60; ++n) {
      plan->Count = 0;
      plan->FailAt = n;
      bool ok = false;
      try {
        ok = kind == TSFSFaultPlan::fkRead
                 ? GetFile(fs, "f").has_value()
                 : PutFile(fs, "g" + std::to_string(n), RandomBytes(9000, 2), {}, cPiece);
      } catch (const brindel::platform::Exception&) {
      }
      if (plan->Failures > 0 && !ok) ++reported;
      plan->Failures = 0;
    }
    EXPECT_GT(reported, 0) << "kind " << kind;
    plan->FailAt = -1;
    EXPECT_EQ(GetFile(fs, "f"), RandomBytes(50000, 1));
  }
}

// One flipped byte anywhere in a used page is found: opening fails or the check names it.
TEST(Fault, AFlippedByteInEveryPageIsFound) {
  for (bool enciphered : {false, true}) {
    TSFSCreateOptions o;
    o.PageSize = 1024;
    if (enciphered) o.Password = "pw";
    TSingleFileSystem fs;
    fs.CreateInMemory(o);
    ASSERT_TRUE(PutFile(fs, "big", RandomBytes(300 * 992 + 17, 1), {}, cPiece));  // two map pages
    ASSERT_TRUE(PutFile(fs, "small", RandomBytes(10, 2), {}, cPiece));
    ASSERT_GE(fs.ForceDirectories("d/e"), 0);
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(PutFile(fs, "d/e/f" + std::to_string(i), RandomBytes(100, 3), {}, cPiece));
    ASSERT_TRUE(fs.CheckIntegrity().empty());
    const auto image = fs.SaveToImage();
    const int32_t total = TContainerInternals(fs).Header().TOTALPageCount;
    const size_t base = 280;  // the part header precedes page 0
    std::set<int> typesSeen;
    int dataPagesSeen = 0;
    for (int32_t p = 0; p < total; ++p) {
      if (p > 0 && TContainerInternals(fs).FSM().IsPageFree(p)) continue;
      const size_t start = base + static_cast<size_t>(p) * 1024;
      if (start + 1024 > image.size()) continue;
      if (p > 0) typesSeen.insert(image[start + 8]);
      // Data pages all look alike: a sample of them is enough.
      if (p > 0 && image[start + 8] == UFPage && ++dataPagesSeen > 4 && p % 64 != 0) continue;
      for (size_t off : {size_t{0}, size_t{4}, size_t{8}, size_t{9}, size_t{11}, size_t{20},
                         size_t{32}, size_t{100}, size_t{600}, size_t{1023}}) {
        auto bad = image;
        bad[start + off] ^= 0x01;
        bool found = false;
        try {
          TSingleFileSystem other;
          other.OpenFromImage(bad, o.Password);
          found = !other.CheckIntegrity().empty();
        } catch (const brindel::platform::Exception&) {
          found = true;
        }
        EXPECT_TRUE(found) << "page " << p << " offset " << off
                           << (enciphered ? " enciphered" : "");
      }
    }
    EXPECT_EQ(typesSeen, std::set<int>({DIRPage, GAMPage, SGAMPage, PFSPage, UFPMPage, UFPage}));
  }
}

TEST(Fault, CheckFindsInconsistentMapsAndRecords) {
  TSingleFileSystem fs;
  fs.CreateInMemory();
  ASSERT_TRUE(PutFile(fs, "f", RandomBytes(10000, 1), {}, cPiece));
  ASSERT_TRUE(PutFile(fs, "g", RandomBytes(10000, 2), {}, cPiece));
  TDirectoryElement f, g;
  ASSERT_TRUE(fs.GetFileInfo("f", f));
  ASSERT_TRUE(fs.GetFileInfo("g", g));
  const int32_t fi = fs.FindByName("f"), gi = fs.FindByName("g");
  auto expectProblem = [&](const char* what, const std::string& needle) {
    const auto problems = fs.CheckIntegrity();
    const bool hit = std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
      return p.find(needle) != std::string::npos;
    });
    EXPECT_TRUE(hit) << what << ": no line with \"" << needle << "\"";
  };
  // A page marked free while a file uses it.
  TIntegerArray one;
  one.Append(g.FirstMapPageNo);
  TContainerInternals(fs).FSM().FreePages(one);
  expectProblem("free but used", "but marked free");
  TIntegerArray again;
  ASSERT_TRUE(TContainerInternals(fs).FSM().GetPages(1, g.FirstMapPageNo, again, false));
  ASSERT_EQ(again[0], +g.FirstMapPageNo);
  // A wrong size.
  TDirectoryElement wrong = f;
  wrong.FileSize = 4064;
  TContainerInternals(fs).DM().WriteItem(fi, wrong);
  TContainerInternals(fs).UFM().ClearCaches();
  expectProblem("wrong size", "does not match its page map");
  TContainerInternals(fs).DM().WriteItem(fi, f);
  // Two files sharing pages.
  TDirectoryElement shared = g;
  shared.FirstMapPageNo = f.FirstMapPageNo;
  TContainerInternals(fs).DM().WriteItem(gi, shared);
  expectProblem("shared pages", "is used twice");
  TContainerInternals(fs).DM().WriteItem(gi, g);
  // A broken chain: the map page names a next page.
  TPageBuffer page(fs.PageDataSize());
  ASSERT_TRUE(TContainerInternals(fs).PFM().ReadPage(page, f.FirstMapPageNo, false));
  page.PageHeader.NextPageNo = g.FirstMapPageNo;
  ASSERT_TRUE(TContainerInternals(fs).PFM().WritePage(page, f.FirstMapPageNo));
  expectProblem("broken chain", "is used twice");
  page.PageHeader.NextPageNo = -1;
  ASSERT_TRUE(TContainerInternals(fs).PFM().ReadPage(page, f.FirstMapPageNo, false));
  page.PageHeader.NextPageNo = -1;
  ASSERT_TRUE(TContainerInternals(fs).PFM().WritePage(page, f.FirstMapPageNo));
  EXPECT_TRUE(fs.CheckIntegrity().empty());
}

// A creation that stopped after the record's page was written and before the header counted it:
// the check names the record it finds past the last one.
TEST(Fault, CheckNamesARecordPastTheCount) {
  TSingleFileSystem fs;
  fs.CreateInMemory();
  for (const char* name : {"f0", "f1", "f2"}) ASSERT_GE(fs.FileCreate(name), 0);
  RewriteHeader(fs, [](TSingleFileHeader& h) { h.DIRElementsCount = 2; });
  TSingleFileSystem check;
  check.OpenFromImage(fs.SaveToImage());
  const auto problems = check.CheckIntegrity();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "directory page 0: slots past the last record are not empty (\"f2\")");
}

// The disk really fills up: the file-size limit of a child process stands for a full disk.
TEST(Fault, DiskFullIsReportedAndCompleteFilesSurvive) {
  TTempDir dir;
  const std::string name = dir / "full.sfs";
  const auto keep = RandomBytes(200000, 1);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int code = 0;
    try {
      TSingleFileSystem fs;
      fs.CreateContainer(name);
      int fullCalls = 0;
      fs.FOnDiskFull = [&](TSingleFileSystem&) { ++fullCalls; };
      if (!PutFile(fs, "keep", keep, {}, cPiece)) code = 10;
      const int32_t h = fs.FileOpen("big", brindel::platform::fmCreate);
      const auto chunk = RandomBytes(65536, 2);
      int32_t last = 0;
      for (int i = 0; i < 40; ++i) {
        last = fs.FileWrite(h, chunk.data(), 65536);
        if (last != 65536) break;
      }
      if (last == 65536)
        code = 11;  // never filled up
      else if (fs.LastError() != erDiskFull)
        code = 12;
      else if (fullCalls == 0)
        code = 13;
      fs.FileClose(h);
      if (!fs.DeleteFile("big")) code = code ? code : 14;
      // The container is usable again once space is back.
      if (GetFile(fs, "keep") != keep) code = code ? code : 15;
    } catch (const std::exception&) {
      code = 20;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  TSingleFileSystem fs;
  fs.OpenContainer(name);
  EXPECT_EQ(GetFile(fs, "keep"), keep);
  EXPECT_FALSE(fs.FileExists("big"));
  EXPECT_EQ(fs.CheckIntegrity(), std::vector<std::string>());
}

// A format 2 directory that cannot grow any more: creating a name fails as a full disk, and what
// was stored stays, the container sound.
TEST(Fault, AFullFormat2DirectoryIsReportedAsDiskFull) {
  TTempDir dir;
  const std::string name = dir / "names.sfs";
  const auto keep = RandomBytes(2000, 1);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int code = 11;  // never filled up
    try {
      TSingleFileSystem fs;
      fs.CreateContainer(name, {}, 2);
      if (!PutFile(fs, "keep", keep)) ::_exit(10);
      const std::string padding(200, 'n');
      for (int i = 0; i < 100000; ++i) {
        if (fs.FileCreate(padding + std::to_string(i)) >= 0) continue;
        code = fs.LastError() == erDiskFull ? 0 : 12;
        break;
      }
      if (GetFile(fs, "keep") != keep) code = code ? code : 13;
      if (!fs.CheckIntegrity().empty()) code = code ? code : 14;
    } catch (const std::exception&) {
      code = 20;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  TSingleFileSystem fs;
  fs.OpenContainer(name);
  EXPECT_EQ(GetFile(fs, "keep"), keep);
  EXPECT_EQ(fs.CheckIntegrity(), std::vector<std::string>());
}

// A small file system that fills up for real (needs the right to mount; skipped without it).
TEST(Fault, FullFileSystemIsReportedAsDiskFull) {
  TTempDir dir;
  const bdtest::TSmallDisk disk(dir / "small", 2 << 20);
  if (!disk.Ready()) GTEST_SKIP() << "no right to mount a small file system";
  const std::string mnt = disk.Path().string();
  const auto keep = RandomBytes(300000, 1);
  {
    TSingleFileSystem fs;
    fs.CreateContainer(mnt + "/c.sfs");
    int fullCalls = 0;
    fs.FOnDiskFull = [&](TSingleFileSystem&) { ++fullCalls; };
    ASSERT_TRUE(PutFile(fs, "keep", keep, {}, cPiece));
    const int32_t h = fs.FileOpen("big", brindel::platform::fmCreate);
    const auto chunk = RandomBytes(65536, 2);
    int32_t last = 65536;
    for (int i = 0; i < 64 && last == 65536; ++i) last = fs.FileWrite(h, chunk.data(), 65536);
    EXPECT_LT(last, 65536);
    EXPECT_EQ(fs.LastError(), erDiskFull);
    EXPECT_GT(fullCalls, 0);
    fs.FileClose(h);
    // A new record may not fit either; whatever fails, it fails cleanly.
    EXPECT_TRUE(fs.DeleteFile("big"));
  }
  TSingleFileSystem fs;
  fs.OpenContainer(mnt + "/c.sfs");
  EXPECT_EQ(GetFile(fs, "keep"), keep);
  EXPECT_EQ(fs.CheckIntegrity(), std::vector<std::string>());
  fs.Close();
}

// Containers without a journal (in memory) keep what a failed write left; whatever that is, the
// container reopens, keeps every file it held before, and still takes new files that need new
// extents (map pages written before a header that never followed must not block growth).
TEST(Fault, AfterAnyFailedWriteTheReopenedContainerStillGrows) {
  TSingleFileSystem base;
  base.CreateInMemory();
  const auto keep = RandomBytes(30000, 1);
  ASSERT_TRUE(PutFile(base, "keep", keep, {}, cPiece));
  const auto image = base.SaveToImage();
  int walked = 0;
  for (int64_t n = 1;; ++n) {
    auto plan = std::make_shared<TSFSFaultPlan>();
    plan->Kinds = TSFSFaultPlan::fkWrite;
    TSingleFileSystem fs;
    fs.OpenFromImage(image, {}, false, FaultyMemory(plan));
    plan->FailAt = n;
    try {
      PutFile(fs, "grow", RandomBytes(600000, 2), {}, cPiece);
      fs.DeleteFile("keep");
    } catch (const brindel::platform::Exception&) {
    }
    if (plan->Failures == 0) break;
    ++walked;
    TSingleFileSystem again;
    ASSERT_NO_THROW(again.OpenFromImage(fs.SaveToImage())) << "n = " << n;
    if (again.FileExists("keep")) {
      EXPECT_EQ(GetFile(again, "keep"), keep) << "n = " << n;
    }
    try {
      EXPECT_TRUE(PutFile(again, "more", RandomBytes(900000, 3), {}, cPiece)) << "n = " << n;
    } catch (const brindel::platform::Exception& e) {
      ADD_FAILURE() << "n = " << n << ": " << e.what();
    }
  }
  EXPECT_GT(walked, 10);
}
