// SPDX-License-Identifier: MIT
// The file access facade: disk fallback, archive lookup and path mapping, locking, retry loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "brindel/platform/Exception.h"
#include "brindel/sfs/FileAccess.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace brindel::sfs {
namespace {

// Copies the stream's whole buffer into a string, whatever its Position, so a test sees exactly
// the bytes a load left in it.
std::string Content(brindel::platform::TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

// An archive that serves fixed files and records what it was asked.
class TFakeArchive : public TSFSArchive {
 public:
  // `files` is keyed by the internal path the facade passes on, not the caller's path. `failures`
  // is the number of LoadFile calls that throw before loads succeed.
  explicit TFakeArchive(std::map<std::string, std::string> files, int failures = 0)
      : FFiles(std::move(files)), FFailures(failures) {}
  // Each query is recorded in Asked, in call order, so tests can check which internal path a
  // caller's path was mapped to.
  bool FileExists(const std::string& internalPath) override {
    Enter();
    Asked.push_back(internalPath);
    Leave();
    return FFiles.count(internalPath) != 0;
  }
  void LoadFile(const std::string& internalPath, brindel::platform::TMemoryStream& out) override {
    Enter();
    Asked.push_back(internalPath);
    // The pause keeps the call between Enter and Leave long enough that unserialised callers would
    // overlap and push MaxInside above 1.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    Leave();
    // The failure is thrown after Leave, so the inside count stays balanced. The countdown makes
    // the first `failures` loads throw; with 6, the seventh load succeeds.
    if (FFailures > 0) {
      --FFailures;
      throw brindel::platform::Exception("TFakeArchive.LoadFile - read error");
    }
    // std::map::at throws std::out_of_range for a path the archive does not hold.
    const std::string& data = FFiles.at(internalPath);
    // Clearing first leaves only this file's bytes in the stream.
    out.Clear();
    out.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  std::vector<std::string> Asked;
  // The highest number of archive calls seen in progress at once.
  std::atomic<int> MaxInside{0};

 private:
  // Raises MaxInside to the current inside count if that is higher. On failure,
  // compare_exchange_weak reloads `seen`, so the loop ends once this store succeeds or another
  // thread has stored a value at least as large.
  void Enter() {
    const int inside = ++FInside;
    int seen = MaxInside.load();
    while (inside > seen && !MaxInside.compare_exchange_weak(seen, inside)) {
    }
  }
  void Leave() { --FInside; }
  std::map<std::string, std::string> FFiles;
  int FFailures;
  std::atomic<int> FInside{0};
};

// Each test starts with a created manager and a disk file holding "disk data". TearDown resets
// both hooks before SFSFree because the tests' hooks capture their locals by reference.
class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    SFSCreate();
    bdtest::WriteFile(FDiskFile, "disk data");
  }
  void TearDown() override {
    SFSSetRetryQuestion({});
    SFSSetDiskLoader({});
    SFSFree();
  }
  bdtest::TTempDir FDir;
  // This member depends on FDir, which is declared above it and so initialised first.
  const std::string FDiskFile = FDir / "disk.txt";
};

// Every entry point is called after SFSFree and must throw the assertion with this exact text.
// ADD_FAILURE marks any call that returned normally.
TEST(FileAccessLifecycle, UseBeforeCreateIsAnAssertion) {
  SFSFree();
  brindel::platform::TMemoryStream out;
  const std::string text = "SFSMan ist nil -> SFSCreate und/oder SFSInitMan vergessen!";
  for (const auto& call : std::vector<std::function<void()>>{
           [] { SFSFileExists("/etc/hostname"); },
           [&] { SFSGetStreamFromFile(out, "/etc/hostname"); },
           [] {
             SFSRegisterArchive(
                 "/x/", std::make_unique<TFakeArchive>(std::map<std::string, std::string>{}));
           }}) {
    try {
      call();
      ADD_FAILURE() << "no assertion";
    } catch (const brindel::platform::EAssertionFailed& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
}

// With a file path, the root is the folder above the file's folder:
// "/opt/brindel/program/config/Config" gives "/opt/brindel/program/". Without one, the running
// program's path is used.
TEST(FileAccessLifecycle, RootPathIsTheFolderAboveTheProgramFolder) {
  SFSInitMan("/opt/brindel/program/config/Config");
  EXPECT_EQ(SFSRootPath(), "/opt/brindel/program/");
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string expected(exe);
  // These two cuts turn "/a/b/bin/test" into "/a/b/bin" and then into "/a/b/", keeping the
  // trailing slash.
  expected.erase(expected.rfind('/'));
  expected.erase(expected.rfind('/') + 1);
  SFSInitMan();
  EXPECT_EQ(SFSRootPath(), expected);
}

// With nothing registered, every query goes to the disk. A folder does not count as a file. The
// load replaces the stream's earlier "old" bytes and rewinds it to 0.
TEST_F(FileAccess, EmptyRegistryReadsTheDisk) {
  EXPECT_TRUE(SFSFileExists(FDiskFile));
  EXPECT_FALSE(SFSFileExists(FDiskFile + ".missing"));
  EXPECT_FALSE(SFSFileExists(FDir.Path().string()));  // a folder
  brindel::platform::TMemoryStream out;
  out.WriteBuffer("old", 3);
  ASSERT_TRUE(SFSGetStreamFromFile(out, FDiskFile));
  EXPECT_EQ(Content(out), "disk data");
  EXPECT_EQ(out.Position(), 0);
}

// Read failures: the disk read fails `failures` times; the question answers from `answers`
// (and Cancel when they run out).
struct TRetryCase {
  const char* Name;
  // When -1, every attempt fails.
  int Failures;  // -1: always
  bool HasQuestion;
  std::vector<bool> Answers;
  bool Result;
  // The number of calls the disk loader is expected to get.
  int Attempts;
  int Questions;
};

class FileAccessRetry : public FileAccess, public ::testing::WithParamInterface<TRetryCase> {};

// The cases show the loop's shape: six attempts, then the question. True grants six more attempts;
// false, or no question set, returns false. For example, RetryGivesSixMore fails 6 times, gets
// true, fails 6 more, gets false, and ends with 12 attempts and 2 questions.
TEST_P(FileAccessRetry, RepeatsThenAsks) {
  const TRetryCase& c = GetParam();
  int attempts = 0;
  SFSSetDiskLoader([&](const std::string& path, brindel::platform::TMemoryStream& out) {
    ++attempts;
    if (c.Failures < 0 || attempts <= c.Failures)
      throw brindel::platform::EReadError("Stream read error");
    out.LoadFromFile(path);
  });
  std::vector<std::string> texts;
  if (c.HasQuestion) {
    SFSSetRetryQuestion([&](const std::string& text) {
      texts.push_back(text);
      // Questions beyond the answer list get false. The size check keeps the index in range.
      return texts.size() <= c.Answers.size() && c.Answers[texts.size() - 1];
    });
  }
  brindel::platform::TMemoryStream out;
  EXPECT_EQ(SFSGetStreamFromFile(out, FDiskFile), c.Result);
  EXPECT_EQ(attempts, c.Attempts);
  ASSERT_EQ(static_cast<int>(texts.size()), c.Questions);
  for (const std::string& text : texts)
    EXPECT_EQ(text,
              "Read operation failed! Please inform your system administrator!\r" + FDiskFile);
  if (c.Result) {
    EXPECT_EQ(Content(out), "disk data");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileAccessRetry,
    ::testing::Values(TRetryCase{"FirstAttempt", 0, true, {}, true, 1, 0},
                      TRetryCase{"FiveFailuresNoQuestion", 5, true, {}, true, 6, 0},
                      TRetryCase{"SixFailuresRetry", 6, true, {true}, true, 7, 1},
                      TRetryCase{"Cancel", -1, true, {false}, false, 6, 1},
                      TRetryCase{"RetryGivesSixMore", -1, true, {true, false}, false, 12, 2},
                      TRetryCase{"RetryThenSuccess", 11, true, {true}, true, 12, 1},
                      TRetryCase{"NoQuestionCancels", -1, false, {}, false, 6, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The internal path starts at the registered folder's last component: "/inst/data/sounds/a.wav"
// reaches the archive as "/data/sounds/a.wav", as Asked shows.
TEST_F(FileAccess, ArchiveServesTheFolderItStandsFor) {
  auto archive = std::make_unique<TFakeArchive>(std::map<std::string, std::string>{
      {"/data/sounds/a.wav", "archived a"}, {"/data/b.wav", "archived b"}});
  TFakeArchive* raw = archive.get();
  SFSRegisterArchive("/inst/data", std::move(archive));

  brindel::platform::TMemoryStream out;
  ASSERT_TRUE(SFSGetStreamFromFile(out, "/inst/data/sounds/a.wav"));
  EXPECT_EQ(Content(out), "archived a");
  EXPECT_EQ(out.Position(), 0);
  // Case-insensitive, and found in the middle of a path too.
  EXPECT_TRUE(SFSFileExists("/INST/data/b.wav"));  // the internal path keeps the caller's text
  EXPECT_TRUE(SFSFileExists("/mnt/cd/inst/data/b.wav"));
  EXPECT_FALSE(SFSFileExists("/inst/data/c.wav"));
  EXPECT_EQ(raw->Asked, (std::vector<std::string>{"/data/sounds/a.wav", "/data/b.wav",
                                                  "/data/b.wav", "/data/c.wav"}));
  // Paths outside the folder go to the disk.
  EXPECT_TRUE(SFSFileExists(FDiskFile));
  // The disk path never reached the archive, so Asked still holds 4 entries.
  EXPECT_EQ(raw->Asked.size(), 4u);

  std::string path = "/elsewhere/x.wav";
  // With no matching entry, GetSFSFile returns null and leaves the path as it was. A match
  // rewrites the path to the internal one.
  EXPECT_EQ(GetSFSFile(path), nullptr);
  EXPECT_EQ(path, "/elsewhere/x.wav");
}

// Folder names compare without regard to case in Windows-1252, as names do in the containers:
// "Märchen" (E4) matches "MÄRCHEN" (C4) and "Ÿ" (9F) matches "ÿ" (FF); signs without a case
// partner match only themselves.
TEST_F(FileAccess, FoldersMatchWithoutRegardToCaseInWindows1252) {
  auto archive = std::make_unique<TFakeArchive>(
      std::map<std::string, std::string>{{"/M\xE4rchen\xFF/a.wav", "archived"}});
  SFSRegisterArchive("/inst/M\xE4rchen\xFF", std::move(archive));
  for (const char* path :
       {"/inst/M\xE4rchen\xFF/a.wav", "/INST/M\xC4RCHEN\x9F/a.wav", "/inst/m\xC4rchen\xFF/a.wav"}) {
    std::string mapped = path;
    EXPECT_NE(GetSFSFile(mapped), nullptr) << path;
    // Whatever the case of the caller's folder, the mapped path keeps the file's tail.
    EXPECT_EQ(mapped.substr(mapped.size() - 6), "/a.wav") << path;
  }
  for (const char* path : {"/inst/Marchen\xFF/a.wav", "/inst/M\xE4rchen\xDF/a.wav"}) {
    std::string mapped = path;
    EXPECT_EQ(GetSFSFile(mapped), nullptr) << path;
  }
}

// Entries are tried in registration order, so "/data/" matches inside "/inst/data/x" before the
// longer "/inst/data/" is tried.
TEST_F(FileAccess, FirstMatchingEntryWinsAndUnregisterFallsBackToDisk) {
  auto first = std::make_unique<TFakeArchive>(std::map<std::string, std::string>{{"/data/x", "1"}});
  auto second =
      std::make_unique<TFakeArchive>(std::map<std::string, std::string>{{"/data/x", "2"}});
  TFakeArchive* firstRaw = first.get();
  SFSRegisterArchive("/data/", std::move(first));
  SFSRegisterArchive("/inst/data/", std::move(second));
  std::string path = "/inst/data/x";
  EXPECT_EQ(GetSFSFile(path).get(), firstRaw);
  EXPECT_EQ(path, "/data/x");

  // A trailing slash is not needed to unregister. The second call returns false because the entry
  // is already gone.
  EXPECT_TRUE(SFSUnregisterArchive("/data"));
  EXPECT_FALSE(SFSUnregisterArchive("/data/"));
  brindel::platform::TMemoryStream out;
  ASSERT_TRUE(SFSGetStreamFromFile(out, "/inst/data/x"));
  EXPECT_EQ(Content(out), "2");
  EXPECT_TRUE(SFSUnregisterArchive("/inst/data/"));
  // With both entries gone, the path falls back to the disk, which has no such file.
  EXPECT_FALSE(SFSFileExists("/inst/data/x"));
}

// The archive's exceptions go through the same loop as disk failures: six failed loads, one
// question answered true, and the seventh load returns "A".
TEST_F(FileAccess, FailingArchiveGoesThroughTheRetryLoopAndReleasesTheLock) {
  SFSRegisterArchive("/inst/data/", std::make_unique<TFakeArchive>(
                                        std::map<std::string, std::string>{{"/data/a", "A"}}, 6));
  int questions = 0;
  SFSSetRetryQuestion([&](const std::string&) { return ++questions == 1; });
  brindel::platform::TMemoryStream out;
  EXPECT_TRUE(SFSGetStreamFromFile(out, "/inst/data/a"));
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(Content(out), "A");
}

// Four threads each do twenty load-and-exists pairs, which gives 80 when all succeed. A MaxInside
// of 1 shows no two archive calls ever overlapped.
TEST_F(FileAccess, ArchiveCallsAreSerialised) {
  auto archive =
      std::make_unique<TFakeArchive>(std::map<std::string, std::string>{{"/data/a", "A"}});
  TFakeArchive* raw = archive.get();
  SFSRegisterArchive("/inst/data/", std::move(archive));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        brindel::platform::TMemoryStream out;
        if (SFSGetStreamFromFile(out, "/inst/data/a") && SFSFileExists("/inst/data/a")) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 80);
  EXPECT_EQ(raw->MaxInside, 1);
}

}  // namespace
}  // namespace brindel::sfs
