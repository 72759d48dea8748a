// SPDX-License-Identifier: MIT
// mv and test of the sfs tool, run as a program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "brindel/sfs/SingleFileSystem.h"
#include "support/Bytes.h"
#include "support/Container.h"
#include "support/Files.h"
#include "support/SmallDisk.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using bdtest::RandomString;
using bdtest::ReadFile;
using bdtest::WriteFile;
using TRun = bdtest::TToolRun;

class ArchiveCommands : public bdtest::SfsToolTest {
 protected:
  void SetUp() override {
    SfsToolTest::SetUp();
    for (const char* name : {"a/one.txt", "a/two.txt", "a/sub/three.txt", "b/four.txt", "top.txt"})
      WriteFile(FDir.Path() / name, name);
    // Format 1: a rename may give a name a new spelling of its case.
    ASSERT_EQ(Sfs("add --format 1 " + Container() + " a b top.txt").Status, 0);
  }
  std::string Container() const { return (FDir.Path() / "c.sfs").string(); }
  std::string Listing() const { return Sfs("ls " + Container()).Out; }
};

TEST_F(ArchiveCommands, MvRenamesAndMovesLikeMv) {
  struct TCase {
    std::string Args;
    std::string Listing;  // after it
  } cases[] = {
      {"top.txt renamed.txt",  // a new name
       "a/\na/one.txt\na/sub/\na/sub/three.txt\na/two.txt\nb/\nb/four.txt\nrenamed.txt\n"},
      {"renamed.txt b",  // into an existing folder
       "a/\na/one.txt\na/sub/\na/sub/three.txt\na/two.txt\nb/\nb/four.txt\nb/renamed.txt\n"},
      {"a/one.txt a/sub b/renamed.txt /",  // several into a folder, the root here
       "a/\na/two.txt\nb/\nb/four.txt\none.txt\nrenamed.txt\nsub/\nsub/three.txt\n"},
      {"sub b/sub2",  // a folder with what it holds, to a new name in another folder
       "a/\na/two.txt\nb/\nb/four.txt\nb/sub2/\nb/sub2/three.txt\none.txt\nrenamed.txt\n"},
      {"ONE.TXT One.txt",  // a new spelling of the same name
       "One.txt\na/\na/two.txt\nb/\nb/four.txt\nb/sub2/\nb/sub2/three.txt\nrenamed.txt\n"},
  };
  for (const auto& c : cases) {
    const TRun mv = Sfs("mv " + Container() + " " + c.Args);
    ASSERT_EQ(mv.Status, 0) << c.Args << ": " << mv.Err;
    EXPECT_EQ(Listing(), c.Listing) << c.Args;
  }
  EXPECT_EQ(Sfs("get " + Container() + " b/sub2/three.txt").Out, "a/sub/three.txt");
  // Moved files and folders keep their times (stored in 100-ns units).
  ASSERT_EQ(Sfs("extract " + Container() + " b/sub2 -C out").Status, 0);
  const auto time = [](const fs::path& Path) {
    return std::chrono::floor<std::chrono::microseconds>(fs::last_write_time(Path));
  };
  EXPECT_EQ(time(FDir.Path() / "out" / "b" / "sub2" / "three.txt"),
            time(FDir.Path() / "a" / "sub" / "three.txt"));
  EXPECT_EQ(time(FDir.Path() / "out" / "b" / "sub2"), time(FDir.Path() / "a" / "sub"));

  // Refused moves change nothing.
  const std::string before = Sfs("ls -l " + Container()).Out;
  struct TRefusal {
    std::string Args, Message;
  } refusals[] = {
      {"b b/sub2", "cannot move b into itself"},
      {"b b", "cannot move b into itself"},
      {"One.txt renamed.txt", "cannot move One.txt to renamed.txt: that name exists"},
      {"b/four.txt b", "it is there already"},
      {"One.txt renamed.txt x", "x is no folder of the container"},
      {"One.txt missing/x", "no folder missing in the container"},
      {"nothing a", "no such file or folder in the container: nothing"},
      {"One.txt a/../x", "a path with a .. segment is refused"},
      {"a/two.txt One.txt renamed.txt a/two.txt b",  // the last fails after three moved
       "cannot move a/two.txt to b/two.txt: it is there already"},
  };
  for (const auto& r : refusals) {
    const TRun mv = Sfs("mv " + Container() + " " + r.Args);
    EXPECT_EQ(mv.Status, 1) << r.Args;
    EXPECT_NE(mv.Err.find(r.Message), std::string::npos) << r.Args << ": " << mv.Err;
    EXPECT_EQ(Sfs("ls -l " + Container()).Out, before) << r.Args;
  }
  EXPECT_EQ(Sfs("mv " + Container() + " One.txt").Status, 2) << "FROM and TO are needed";
  EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n");
}

// A move that fails on the way (a write or sync of the container refused) leaves every name
// where it was.
TEST_F(ArchiveCommands, MvThatFailsOnTheWayMovesNothing) {
  const std::string saved = (FDir.Path() / "saved.sfs").string();
  fs::copy_file(Container(), saved);
  const std::string before = Listing();
  const std::string log = (FDir.Path() / "failed-call").string();
  int failed = 0;
  for (int n = 1;; ++n) {
    fs::remove(Container());
    fs::copy_file(saved, Container());
    fs::remove(log);
    const TRun mv =
        bdtest::RunSfs("mv " + Container() + " a/one.txt a/sub top.txt b", FDir.Path(), "",
                       bdtest::FailingCallEnvironment(
                           BD_FAILING_CALLS, "pwrite,pwritev,fsync,fdatasync,ftruncate", n, log));
    if (!fs::exists(log)) {
      ASSERT_EQ(mv.Status, 0) << mv.Err;
      EXPECT_EQ(Listing(),
                "a/\na/two.txt\nb/\nb/four.txt\nb/one.txt\nb/sub/\nb/sub/three.txt\n"
                "b/top.txt\n");
      break;
    }
    const std::string where = "call " + std::to_string(n) + " failing: " + mv.Err;
    if (mv.Status != 0) {
      ++failed;
      EXPECT_EQ(Listing(), before) << where;
    }
    EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n") << where;
  }
  EXPECT_GT(failed, 0);
}

// test reads files back through page and block checksums: a damaged data page of a plain file and
// one of a compressed file are each one line; the container is not written.
TEST_F(ArchiveCommands, TestNamesDamagedFilesAndWritesNothing) {
  const std::string plain = RandomString(20000, 11);
  WriteFile(FDir.Path() / "plain.bin", plain);
  WriteFile(FDir.Path() / "packed.txt", std::string(200000, 'z') + RandomString(1000, 12));
  ASSERT_EQ(Sfs("put " + Container() + " d/plain.bin plain.bin").Status, 0);
  ASSERT_EQ(Sfs("put " + Container() + " d/packed.txt packed.txt --level zlibNormal").Status, 0);
  const TRun sound = Sfs("test " + Container());
  EXPECT_EQ(sound.Status, 0) << sound.Out;
  EXPECT_EQ(sound.Out, "7 files tested, all sound\n");
  EXPECT_EQ(Sfs("test " + Container() + " 'a/*.txt' b").Out, "3 files tested, all sound\n");

  // Damage a byte inside the plain file's content and inside the compressed file's first block.
  std::string bytes = ReadFile(Container());
  const size_t at = bytes.find(plain.substr(0, 64));
  ASSERT_NE(at, std::string::npos) << "plain content is stored as it is";
  bytes[at + 100] = static_cast<char>(bytes[at + 100] ^ 0x20);
  WriteFile(Container(), bytes);
  const TRun one = Sfs("test " + Container());
  EXPECT_EQ(one.Status, 1);
  EXPECT_EQ(one.Out,
            "cannot read d/plain.bin: damaged container: a page of the file does not read back\n"
            "7 files tested, 1 failed\n");
  EXPECT_EQ(ReadFile(Container()), bytes) << "test writes nothing";
  EXPECT_FALSE(fs::exists(Container() + "-journal"));
  EXPECT_EQ(Sfs("test " + Container() + " 'd/*.txt'").Status, 0) << "the others are sound";
  EXPECT_EQ(Sfs("test " + Container() + " 'x*'").Status, 1);
}

// test of a container that an update left interrupted, where it cannot be written, reads it as
// it was before, rolled back in memory: the container and its journal stay as they are. (Where the
// container can be written, opening it rolls the journal back on the disk first, as every reader
// that may write does.)
TEST_F(ArchiveCommands, TestOfAnInterruptedUpdateOnReadOnlyMediaWritesNothing) {
  const auto interrupted = bdtest::InterruptedUpdate(
      Container(), [](brindel::sfs::TSingleFileSystem& Fs) { return Fs.DeleteFile("top.txt"); });
  ASSERT_EQ(interrupted.count("c.sfs-journal"), 1u);
  const bdtest::TReadOnlyFolder place(FDir.Path() / "ro", interrupted);
  if (!place.Ready()) GTEST_SKIP() << "no read-only place can be made here";
  const std::string c = (FDir.Path() / "ro" / "c.sfs").string();
  const TRun test = Sfs("test " + c);
  EXPECT_EQ(test.Status, 0) << test.Err;
  EXPECT_EQ(test.Out, "5 files tested, all sound\n");
  EXPECT_EQ(bdtest::FolderFiles(FDir.Path() / "ro"), interrupted) << "nothing is written";
  EXPECT_EQ(Sfs("get " + c + " top.txt").Out, "top.txt");
}

// ls -l shows the packed size and its share of the size; ls --json prints one valid JSON object
// per line, whatever the names hold.
TEST_F(ArchiveCommands, ListingShowsPackedSizesAndJsonThatParses) {
  WriteFile(FDir.Path() / "packed.txt", std::string(100000, 'z'));
  ASSERT_EQ(Sfs("put " + Container() + " packed.txt packed.txt --level zlibMax").Status, 0);
  ASSERT_EQ(Sfs("put " + Container() + " \"$(printf 'odd \"\\t\\001')\" stdin", "x").Status, 0);
  const TRun listed = Sfs("ls -l " + Container() + " packed.txt");
  ASSERT_EQ(listed.Status, 0) << listed.Err;
  long long size = 0, packed = 0;
  char ratio[8] = {};
  ASSERT_EQ(std::sscanf(listed.Out.c_str(), "%lld %lld %7s", &size, &packed, ratio), 3)
      << listed.Out;
  EXPECT_EQ(size, 100000);
  EXPECT_LT(packed, 2000);
  EXPECT_EQ(std::string(ratio), std::to_string(packed * 100 / size) + "%");
  EXPECT_NE(Sfs("ls -l " + Container() + " top.txt").Out.find("           7             7   100%"),
            std::string::npos);

  const TRun json = Sfs("ls --json " + Container());
  ASSERT_EQ(json.Status, 0) << json.Err;
  // Python reads it back; the checks print what they found.
  const std::string script =
      "import json,sys\n"
      "d=[json.loads(l) for l in open(sys.argv[1]).read().split('\\n')[:-1]]\n"
      "e={x['path']:x for x in d}\n"
      "p=e['packed.txt']\n"
      "print(len(d), p['type'], p['size'], p['packed_size']<2000, p['compressed'], p['level'],"
      " p['password'], p['mtime'].endswith('Z'), type(p['mtime_seconds']).__name__)\n"
      "print(e['a']['type'], e['a/sub/three.txt']['compressed'], repr([k for k in e if"
      " k.startswith('odd')][0]))\n";
  WriteFile(FDir.Path() / "check.py", script);
  const std::string out = (FDir.Path() / "json.out").string();
  const std::string command = "python3 " + (FDir.Path() / "check.py").string() + " " +
                              (FDir.Path() / "stdout").string() + " > " + out;
  ASSERT_EQ(std::system(command.c_str()), 0) << json.Out;
  EXPECT_EQ(ReadFile(out),
            "10 file 100000 True True zlibMax False True int\n"
            "folder False 'odd \"\\t\\x01'\n");
  EXPECT_EQ(Sfs("ls --json " + Container() + " 'x*'").Status, 1);
  EXPECT_EQ(Sfs("ls -l --json " + Container()).Status, 2);
  ASSERT_EQ(Sfs("create " + (FDir.Path() / "empty.sfs").string()).Status, 0);
  const TRun empty = Sfs("ls --json " + (FDir.Path() / "empty.sfs").string());
  EXPECT_EQ(empty.Status, 0) << empty.Err;
  EXPECT_EQ(empty.Out, "");
}

}  // namespace
