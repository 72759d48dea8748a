// SPDX-License-Identifier: MIT
// sfs compact, run as a program: what stays (names, content, blocks, times, passwords) and what
// goes (the free pages), and its messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/Files.h"
#include "support/ToolRun.h"

namespace {

using bdtest::ReadFile;
using bdtest::WriteFile;
using TRun = bdtest::TToolRun;

// Helpers for measuring a container from outside the tool, before and after compaction.
class CompactCommand : public bdtest::SfsToolTest {
 protected:
  // The bytes of the container's part files: the first part and every file named after it.
  int64_t ContainerBytes(const std::string& Container) {
    // Counts every file in FDir whose name starts with the container's name, so c.sfs together
    // with c.sfs1, c.sfs2 and so on is summed for a container in parts.
    int64_t bytes = 0;
    const std::string name = std::filesystem::path(Container).filename().string();
    for (const auto& file : std::filesystem::directory_iterator(FDir.Path()))
      if (file.path().filename().string().starts_with(name)) bytes += file.file_size();
    return bytes;
  }

  // "free pages: N" of sfs info.
  long FreePages(const std::string& Container) {
    const std::string out = Sfs("info " + Container).Out;
    const auto at = out.find("free pages: ");
    // 12 is the length of "free pages: "; stol reads the digits up to the line's end, and -1 means
    // info printed no such line.
    return at == std::string::npos ? -1 : std::stol(out.substr(at + 12));
  }
};

}  // namespace

TEST_F(CompactCommand, KeepsEveryFileAsStoredAndGivesBackTheFreePages) {
  struct TStored {
    std::string Name, Options;
    std::vector<uint8_t> Content;
  };
  // The files cover each compression family, a file with its own password, both with and without
  // compression, an empty file in nested folders and an uncompressed random file.
  const std::vector<TStored> files = {
      {"docs/zlib", "--level zlibFastest", bdtest::TextBytes(300000, 1)},
      {"docs/bzip", "--level bzipNormal", bdtest::TextBytes(200000, 2)},
      {"docs/ppm", "--level ppmMax", bdtest::TextBytes(100000, 3)},
      {"docs/own", "--file-pass pass:mine", bdtest::RandomBytes(50000, 4)},
      {"docs/own packed", "--file-pass pass:mine --level zlibNormal", bdtest::TextBytes(90000, 5)},
      {"deep/er/empty", "", {}},
      {"plain", "", bdtest::RandomBytes(7000, 6)},
  };
  struct TKind {
    std::string Name, Create, Open;
  };
  // Each pass runs on a plain container and on an enciphered one in parts of 150000 bytes with
  // 1024-byte pages; Open carries the container password to every later command.
  for (const TKind& kind :
       {TKind{"plain", "", ""},
        TKind{"parts", "--format 1 --pass pass:secret --part-size 150000 --page-size 1024",
              "--pass pass:secret"}}) {
    const std::string c = FDir / (kind.Name + ".sfs");
    ASSERT_EQ(Sfs("create " + c + " " + kind.Create).Status, 0) << kind.Name;
    // Twelve junk files of 40000 bytes each are put, and the real files are stored just after the
    // seventh, so that removing junk later leaves freed pages both before and after them.
    for (int i = 0; i < 12; ++i) {
      WriteFile(FDir / "in", bdtest::RandomBytes(40000, 100 + i));
      ASSERT_EQ(
          Sfs("put " + c + " junk/" + std::to_string(i) + " " + (FDir / "in") + " " + kind.Open)
              .Status,
          0);
      if (i != 6) continue;
      for (const TStored& f : files) {
        WriteFile(FDir / "in", f.Content);
        // The name is quoted in single quotes because "docs/own packed" holds a space.
        const TRun put = Sfs("put " + c + " '" + f.Name + "' " + (FDir / "in") + " " + f.Options +
                             " " + kind.Open);
        ASSERT_EQ(put.Status, 0) << kind.Name << ": " << put.Err;
      }
    }
    ASSERT_EQ(Sfs("rm -r " + c + " junk " + kind.Open).Status, 0);
    const std::string listing = Sfs("ls -l " + c + " " + kind.Open).Out;
    const long freeBefore = FreePages(c);
    const int64_t bytesBefore = ContainerBytes(c);

    const TRun compact = Sfs("compact " + c + " " + kind.Open);
    ASSERT_EQ(compact.Status, 0) << kind.Name << ": " << compact.Err;
    EXPECT_EQ(compact.Err, "");
    const int64_t bytesAfter = ContainerBytes(c);
    EXPECT_LT(bytesAfter, bytesBefore) << kind.Name;
    // The message is exact; for example, 500000 bytes before and 300000 after must read "500000
    // bytes before, 300000 after, 200000 given back".
    EXPECT_EQ(compact.Out, c + ": " + std::to_string(bytesBefore) + " bytes before, " +
                               std::to_string(bytesAfter) + " after, " +
                               std::to_string(bytesBefore - bytesAfter) + " given back\n");
    // Fewer than a tenth of the earlier free pages may remain; from 400, that means at most 39.
    EXPECT_LT(FreePages(c), freeBefore / 10) << kind.Name;
    // Sizes, packed sizes, times and flags: compressed files keep their blocks.
    EXPECT_EQ(Sfs("ls -l " + c + " " + kind.Open).Out, listing) << kind.Name;
    for (const TStored& f : files) {
      const TRun get =
          Sfs("get " + c + " '" + f.Name + "' " + (FDir / "out") + " " + kind.Open +
              (f.Options.find("file-pass") != std::string::npos ? " --file-pass pass:mine" : ""));
      ASSERT_EQ(get.Status, 0) << kind.Name << " " << f.Name << ": " << get.Err;
      EXPECT_EQ(ReadFile(FDir / "out"), std::string(f.Content.begin(), f.Content.end()))
          << kind.Name << " " << f.Name;
    }
    // A wrong file password is still refused after compaction, so the file kept its own password
    // and not just its content.
    EXPECT_EQ(
        Sfs("get " + c + " docs/own " + (FDir / "out") + " --file-pass pass:other " + kind.Open)
            .Status,
        1);
    EXPECT_EQ(Sfs("check " + c + " " + kind.Open).Out, "ok\n") << kind.Name;
  }
}

TEST_F(CompactCommand, MessagesForAMissingContainerAWrongPasswordAndOneInUse) {
  const std::string c = FDir / "c.sfs";
  const TRun missing = Sfs("compact " + c);
  EXPECT_EQ(missing.Status, 1);
  EXPECT_EQ(missing.Err, "sfs: no such container: " + c + "\n");

  ASSERT_EQ(Sfs("create " + c + " --pass pass:secret").Status, 0);
  const TRun wrong = Sfs("compact " + c + " --pass pass:other");
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_EQ(wrong.Err, "sfs: wrong container password\n");
  const TRun none = Sfs("compact " + c);  // no terminal to ask on
  EXPECT_EQ(none.Status, 1);
  EXPECT_NE(none.Err.find("--pass"), std::string::npos) << none.Err;

  // Sorted names of everything in FDir, so that the two snapshots compare equal whatever order the
  // directory lists them in.
  const auto folder = [&] {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(FDir.Path()))
      names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = folder();
  const int reader = ::open(c.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // A shared flock is the lock a reader holds; compact needs the container to itself, and with
  // --wait 0 it must fail at once instead of waiting.
  const bool held = ::flock(reader, LOCK_SH) == 0;
  // The tool runs only if the lock was taken, and the descriptor is closed before ASSERT_TRUE so
  // that a failed assertion cannot leave it open or locked.
  const TRun busy = held ? Sfs("compact " + c + " --pass pass:secret --wait 0") : TRun{};
  ::close(reader);
  ASSERT_TRUE(held);
  EXPECT_EQ(busy.Status, 1);
  EXPECT_EQ(busy.Err, "sfs: container is in use: " + c + "\n");
  EXPECT_EQ(folder(), before);  // nothing was made beside it
}
