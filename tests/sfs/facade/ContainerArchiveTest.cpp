// SPDX-License-Identifier: MIT
// The facade's archive side: containers registered for folders, path matching, whole-file reads
// of plain and compressed files, and corrupt files going through the retry loop with the lock
// released on every path, also while other threads read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "brindel/sfs/ContainerArchive.h"
#include "brindel/sfs/FileAccess.h"
#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "brindel/sfs/UserFileStream.h"
#include "support/Bytes.h"
#include "support/Files.h"
#include "support/StreamSupport.h"
#include "support/TempDir.h"

namespace brindel::sfs {
namespace {

using namespace bdtest;

// Builds an in-memory container and stores each named file in it at the given compression level;
// the caller takes ownership.
std::unique_ptr<TSingleFileSystem> ContainerWith(
    const std::vector<std::pair<std::string, TBytes>>& files, TSFSCompressionLevel level) {
  auto sfs = std::make_unique<TSingleFileSystem>();
  sfs->CreateInMemory();
  for (const auto& [name, data] : files) PutStream(*sfs, name, data, level);
  return sfs;
}

TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// Copies every byte of the stream whatever its position, so a test compares the whole read.
TBytes Contents(brindel::platform::TMemoryStream& m) {
  return TBytes(m.Memory(), m.Memory() + m.GetSize());
}

// Counts the reads that reach the container.
class TCountingArchive : public TSFSArchive {
 public:
  // The counter is held by reference, so the caller's counter must outlive the archive; it is
  // atomic because reader threads load at the same time.
  TCountingArchive(std::unique_ptr<TSingleFileSystem> sfs, std::atomic<int>& loads)
      : FInner(std::move(sfs)), FLoads(loads) {}
  bool FileExists(const std::string& path) override { return FInner.FileExists(path); }
  // Each call is counted before it is passed on, so loads that fail inside the container are
  // counted too, and retry rounds show up as extra loads.
  void LoadFile(const std::string& path, brindel::platform::TMemoryStream& out) override {
    ++FLoads;
    FInner.LoadFile(path, out);
  }

 private:
  TSFSContainerArchive FInner;
  std::atomic<int>& FLoads;
};

class ContainerArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    SFSCreate();
    // Records each question and answers Retry while FRetries is above zero; because of the
    // post-decrement, a value of 1 gives one Retry and then Cancel. The lock guards both because
    // failing reads may run on other threads.
    SFSSetRetryQuestion([this](const std::string& text) {
      std::lock_guard guard(FQuestionLock);
      FQuestions.push_back(text);
      return FRetries-- > 0;
    });
  }
  void TearDown() override {
    // The callback captures this, so it is cleared before the fixture goes away.
    SFSSetRetryQuestion({});
    SFSFree();
  }
  std::vector<std::string> Questions() {
    std::lock_guard guard(FQuestionLock);
    return FQuestions;
  }

  std::mutex FQuestionLock;
  std::vector<std::string> FQuestions;
  int FRetries = 0;  // how many questions are answered with Retry
};

TEST_F(ContainerArchive, AnEmptyRegistryReadsFromTheDisk) {
  const TTempDir dir;
  const std::string path = dir / "disk.txt";
  WriteFile(path, "on disk");
  EXPECT_TRUE(SFSFileExists(path));
  EXPECT_FALSE(SFSFileExists(path + ".missing"));
  brindel::platform::TMemoryStream m;
  ASSERT_TRUE(SFSGetStreamFromFile(m, path));
  EXPECT_EQ(Contents(m), Bytes("on disk"));
  // A whole-file read leaves the stream rewound to its start.
  EXPECT_EQ(m.Position(), 0);
}

TEST_F(ContainerArchive, ARegisteredContainerServesItsFolderPlainOrCompressed) {
  const TBytes wave = TextBytes(1300 * 1024, 21);  // more than one block
  auto packed = ContainerWith({{"data/sounds/a.wav", wave}}, zlibNormal);
  {
    packed->ForceDirectories("data");
    // sfsNone stores this file uncompressed beside the compressed one, so both read paths are
    // taken.
    TSFSFileStream s(packed.get(), "data/plain.txt", brindel::platform::fmCreate, "", "", "",
                     sfsNone);
    s.WriteBuffer("plain text", 10);
  }
  // The test expects /inst/data/sounds/a.wav to be served from the container's data/sounds/a.wav
  // entry.
  SFSRegisterContainer("/inst/data", std::move(packed));

  EXPECT_TRUE(SFSFileExists("/inst/data/sounds/a.wav"));
  // Lookup ignores case.
  EXPECT_TRUE(SFSFileExists("/INST/Data/Sounds/A.WAV"));
  EXPECT_FALSE(SFSFileExists("/inst/data/sounds/b.wav"));
  brindel::platform::TMemoryStream m;
  ASSERT_TRUE(SFSGetStreamFromFile(m, "/inst/data/sounds/a.wav"));
  EXPECT_EQ(m.Position(), 0);
  EXPECT_EQ(Contents(m), wave);
  ASSERT_TRUE(SFSGetStreamFromFile(m, "/inst/data/plain.txt"));
  EXPECT_EQ(Contents(m), Bytes("plain text"));
  EXPECT_TRUE(Questions().empty());

  // Unregistered, the same path is a (missing) disk file again.
  EXPECT_TRUE(SFSUnregisterArchive("/inst/data/"));
  EXPECT_FALSE(SFSFileExists("/inst/data/sounds/a.wav"));
}

TEST_F(ContainerArchive, MatchingIsBySubstringAndTheFirstEntryWins) {
  // Both containers hold "data/f.txt"; which one answers shows which entry matched.
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {{"/x/data/f.txt", "first"},  // both entries match: registry order decides
                        {"/mnt/X/Data/f.txt", "first"},  // in the middle of the path, any case
                        {"/y/data/f.txt", "second"}};    // only the second entry matches
  SFSRegisterContainer("/x/data/", ContainerWith({{"data/f.txt", Bytes("first")}}, zlibFastest));
  SFSRegisterContainer("/data/", ContainerWith({{"data/f.txt", Bytes("second")}}, sfsNone));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    brindel::platform::TMemoryStream m;
    ASSERT_TRUE(SFSGetStreamFromFile(m, c.path));
    EXPECT_EQ(Contents(m), Bytes(c.expected));
  }
  // GetSFSFile takes the path by reference and rewrites it: for /x/data/f.txt the test expects
  // /data/f.txt afterwards.
  std::string path = "/x/data/f.txt";
  ASSERT_NE(GetSFSFile(path), nullptr);
  EXPECT_EQ(path, "/data/f.txt");
}

// A container whose "data/bad.bin" has a block with a wrong CRC, beside a sound "data/good.bin".
std::unique_ptr<TSingleFileSystem> ContainerWithCorruptFile(const TBytes& good) {
  auto sfs =
      ContainerWith({{"data/good.bin", good}, {"data/bad.bin", TextBytes(200000, 23)}}, zlibNormal);
  TSFSUserFileStream raw(sfs.get(), "data/bad.bin", brindel::platform::fmOpenReadWrite, "", "", "");
  raw.Seek(128 + 8, brindel::platform::soBeginning);  // Crc32 of block 0
  uint32_t crc = 0;
  raw.ReadBuffer(&crc, 4);
  // XOR with 0x0101 flips one bit in each of the two low bytes, so the stored CRC no longer
  // matches the block.
  crc ^= 0x0101;
  raw.Seek(128 + 8, brindel::platform::soBeginning);
  raw.WriteBuffer(&crc, 4);
  return sfs;
}

TEST_F(ContainerArchive, ACorruptFileGoesThroughTheRetryLoop) {
  struct Case {
    int retries;  // questions answered with Retry before Cancel
    int loads;
  };
  // With no Retry, one question is asked and the container is loaded 6 times; each Retry repeats
  // that, so one Retry gives 12.
  const Case cases[] = {{0, 6}, {1, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retries);
    SFSCreate();
    FQuestions.clear();
    // Set before registering, so the callback answers with this case's count.
    FRetries = c.retries;
    std::atomic<int> loads = 0;
    SFSRegisterArchive("/inst/data/",
                       std::make_unique<TCountingArchive>(ContainerWithCorruptFile({}), loads));
    brindel::platform::TMemoryStream m;
    EXPECT_FALSE(SFSGetStreamFromFile(m, "/inst/data/bad.bin"));
    EXPECT_EQ(loads, c.loads);
    const std::vector<std::string> asked = Questions();
    // One question for each Retry, plus the final one answered with Cancel.
    ASSERT_EQ(asked.size(), static_cast<size_t>(c.retries + 1));
    // The message and the path are joined by a carriage return.
    EXPECT_EQ(
        asked[0],
        "Read operation failed! Please inform your system administrator!\r/inst/data/bad.bin");
    // The lock was given back: the container still answers.
    EXPECT_TRUE(SFSFileExists("/inst/data/bad.bin"));
  }
}

TEST_F(ContainerArchive, ReadsOnTwoThreadsGoOnWhileAThirdFails) {
  const TBytes good = TextBytes(300000, 24);
  std::atomic<int> loads = 0;
  // FRetries starts at 0 here, so the failing read asks once and gives up.
  SFSRegisterArchive("/inst/data/",
                     std::make_unique<TCountingArchive>(ContainerWithCorruptFile(good), loads));
  auto reader = [&good] {
    for (int i = 0; i < 4; ++i) {
      brindel::platform::TMemoryStream m;
      if (!SFSGetStreamFromFile(m, "/inst/data/good.bin") || Contents(m) != good) return false;
      if (!SFSFileExists("/inst/data/good.bin")) return false;
    }
    return true;
  };
  auto failing = [] {
    brindel::platform::TMemoryStream m;
    return SFSGetStreamFromFile(m, "/inst/data/bad.bin");
  };
  auto a = std::async(std::launch::async, reader);
  auto b = std::async(std::launch::async, reader);
  auto c = std::async(std::launch::async, failing);
  // A shared deadline turns a hang, such as a lock left held by the failing read, into a test
  // failure instead of a stuck run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (auto* f : {&a, &b})
    ASSERT_EQ(f->wait_until(deadline), std::future_status::ready) << "a reader hangs";
  ASSERT_EQ(c.wait_until(deadline), std::future_status::ready) << "the failing read hangs";
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_FALSE(c.get());
  // Two readers with four loads each make 8; the failing read without Retry adds the 6 seen in the
  // retry test.
  EXPECT_EQ(loads, 8 + 6);
  // Only the failing read asks; good reads never reach the question.
  EXPECT_EQ(Questions().size(), 1u);
}

}  // namespace
}  // namespace brindel::sfs
