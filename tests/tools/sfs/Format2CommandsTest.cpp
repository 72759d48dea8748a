// SPDX-License-Identifier: MIT
// The sfs tool on format 2 containers, run as a program: names as the disk's bytes, modes, owners,
// nanosecond times and symbolic links through add and extract, extraction that never writes
// through a link, and the format choice of create, info and compact; the messages of format 1
// that name --format 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/ContainerInternals.h"
#include "sfs/storage/Directory.h"
#include "support/Bytes.h"
#include "support/Files.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using bdtest::RandomString;
using bdtest::ReadFile;
using bdtest::WriteFile;
using TRun = bdtest::TToolRun;

// The standard output of the shell command Command.
std::string ShellOutput(const std::string& Command) {
  std::FILE* pipe = ::popen(Command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string Quoted(const fs::path& Path) { return "'" + Path.string() + "'"; }

// Every entry below Root with its mode, size, time to the nanosecond, link target, owner and
// group, sorted: what a round trip must keep.
std::string Described(const fs::path& Root) {
  return ShellOutput("cd " + Quoted(Root) +
                     " && find . -mindepth 1 -printf '%P %m %s %T@ %l %U %G\\n' | LC_ALL=C sort");
}

void SetTimeNs(const fs::path& Path, int64_t Seconds, long Ns) {
  const timespec times[2] = {{Seconds, Ns}, {Seconds, Ns}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

class Format2Commands : public bdtest::SfsToolTest {
 protected:
  void SetUp() override {
    SfsToolTest::SetUp();
    ASSERT_EQ(Sfs("create " + Container()).Status, 0);
  }
  std::string Container() const { return (FDir.Path() / "c.sfs").string(); }

  // A tree of what ordinary Linux data holds: names that differ in case only, names of several
  // scripts, a backslash and bytes that are no UTF-8 in names, the longest name, links of every
  // kind, modes with setgid and execute bits, empty files and folders, and sizes around a page,
  // each entry with a time of its own to the nanosecond.
  fs::path MakeTree(int32_t PageData) {
    const fs::path root = FDir.Path() / "tree";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "shared");
    fs::create_directories(root / "locked");
    WriteFile(root / "a.h", "lower");
    WriteFile(root / "A.h", "upper");
    WriteFile(root / "\xCE\xB1\xCE\xB2\xCE\xB3.txt", "greek");
    WriteFile(root / "sub" / "\xE4\xB8\xAD\xE6\x96\x87.txt", "chinese");
    WriteFile(root / "sub" / "\xF0\x9F\x98\x80", "emoji");
    WriteFile(root / "back\\slash", "backslash");
    WriteFile(root / "bad\xFF\xFE", "no utf-8");
    WriteFile(root / "sub" / std::string(255, 'n'), "long");
    WriteFile(root / "empty.txt", "");
    WriteFile(root / "run.sh", "#!/bin/sh\n");
    fs::permissions(root / "run.sh", fs::perms(0755));
    WriteFile(root / "locked" / "inside", "a read-only folder must not stop its extraction");
    for (const int size : {1, PageData - 1, PageData, PageData + 1, 4096, 3 * PageData + 7})
      WriteFile(root / "sub" / "deeper" / ("size" + std::to_string(size)),
                RandomString(static_cast<size_t>(size), static_cast<uint32_t>(size)));
    fs::create_symlink("a.h", root / "relative");
    fs::create_symlink("/etc/passwd", root / "absolute");
    fs::create_symlink("../../nowhere/x", root / "sub" / "dangling");
    fs::create_symlink("sub", root / "to-folder");
    ::chmod((root / "shared").c_str(), 02775);
    ::chmod((root / "sub" / "deeper" / "size1").c_str(), 0600);
    if (::geteuid() == 0) {
      EXPECT_EQ(::lchown((root / "a.h").c_str(), 1234, 5678), 0);
      EXPECT_EQ(::lchown((root / "relative").c_str(), 4321, 8765), 0);
      EXPECT_EQ(::lchown((root / "shared").c_str(), 99, 98), 0);
    }
    int64_t seconds = 1500000000;
    long ns = 1;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      SetTimeNs(entry.path(), seconds += 61, ns = ns * 7 % 999999937);
    for (const auto& folder : {root / "sub" / "deeper", root / "sub", root / "empty",
                               root / "shared", root / "locked", root})
      SetTimeNs(folder, seconds += 13, ns = ns * 7 % 999999937);
    ::chmod((root / "locked").c_str(), 0555);
    return root;
  }

  int32_t PageDataSize() const {
    brindel::sfs::TSingleFileSystem fs;
    fs.OpenContainer(Container(), {}, true);
    return fs.PageDataSize();
  }
};

TEST_F(Format2Commands, TreeRoundTripsExactly) {
  const fs::path tree = MakeTree(PageDataSize());
  const TRun add = Sfs("add " + Container() + " tree");
  ASSERT_EQ(add.Status, 0) << add.Err;
  EXPECT_EQ(add.Err, "");
  const fs::path out = FDir.Path() / "out";
  const TRun extract = Sfs("extract " + Container() + " -C " + out.string());
  ASSERT_EQ(extract.Status, 0) << extract.Err;
  EXPECT_EQ(std::system(
                ("diff -r --no-dereference " + Quoted(tree) + " " + Quoted(out / "tree")).c_str()),
            0);
  std::string expected = Described(tree);
  ASSERT_NE(expected.find("shared 2775"), std::string::npos) << expected;
  if (::geteuid() != 0) {
    // Without the owner restored, setgid is dropped.
    expected.replace(expected.find("shared 2775"), 11, "shared 775");
  }
  EXPECT_EQ(Described(out / "tree"), expected);
  EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n");
  for (const fs::path& locked : {tree / "locked", out / "tree" / "locked"})
    fs::permissions(locked, fs::perms::owner_all);  // for the folder's removal
  // The content of a link is its target: get says so instead of following it.
  const TRun get = Sfs("get " + Container() + " tree/absolute");
  EXPECT_EQ(get.Status, 1);
  EXPECT_NE(get.Err.find("tree/absolute is a symbolic link to /etc/passwd"), std::string::npos)
      << get.Err;
}

TEST_F(Format2Commands, LsShowsModesOwnersTimesAndTargets) {
  fs::create_directories(FDir.Path() / "t" / "d");
  WriteFile(FDir.Path() / "t" / "x.sh", "x");
  WriteFile(FDir.Path() / "t" / "bad\xFF", "y");
  fs::create_symlink("d/../x.sh", FDir.Path() / "t" / "l");
  ::chmod((FDir.Path() / "t" / "x.sh").c_str(), 04751);
  ::chmod((FDir.Path() / "t" / "d").c_str(), 01777);
  SetTimeNs(FDir.Path() / "t" / "x.sh", 1700000000, 123456700);
  SetTimeNs(FDir.Path() / "t" / "d", 1700000000, 0);
  ASSERT_EQ(Sfs("add " + Container() + " t").Status, 0);
  const std::string ids = std::to_string(::geteuid()) + "/" + std::to_string(::getegid());
  const TRun ls = Sfs("ls -l " + Container() + " t");
  ASSERT_EQ(ls.Status, 0) << ls.Err;
  EXPECT_NE(ls.Out.find("2023-11-14T22:13:20Z  drwxrwxrwt  " + ids + "  d--  t/d/\n"),
            std::string::npos)
      << ls.Out;
  EXPECT_NE(
      ls.Out.find("1   100%  2023-11-14T22:13:20.1234567Z  -rwsr-x--x  " + ids + "  ---  t/x.sh\n"),
      std::string::npos)
      << ls.Out;
  EXPECT_NE(ls.Out.find("lrwxrwxrwx  " + ids + "  ---  t/l -> d/../x.sh\n"), std::string::npos)
      << ls.Out;
  EXPECT_NE(ls.Out.find("  't/bad'$'\\377'\n"), std::string::npos) << ls.Out;
}

// A link on the disk where a stored folder or file goes is never followed, whatever it points at;
// and a container crafted to hold a link and a folder of the same name writes nothing through the
// link it made.
// Format 2 stores links as links, a path given that is one too; --dereference stores what they
// point to instead and passes over a link back to a folder it lies in.
TEST_F(Format2Commands, AddStoresLinksUnlessDereferenced) {
  WriteFile(FDir.Path() / "real" / "data.txt", "data");
  fs::create_directories(FDir.Path() / "tree");
  fs::create_directory_symlink("../real", FDir.Path() / "tree" / "to-real");
  fs::create_directory_symlink(".", FDir.Path() / "tree" / "up");
  fs::create_directory_symlink("real", FDir.Path() / "given");
  const TRun links = Sfs("add " + Container() + " given tree");
  ASSERT_EQ(links.Status, 0) << links.Err;
  EXPECT_EQ(links.Err, "");
  EXPECT_EQ(Sfs("ls -l " + Container() + " given").Out.ends_with("given -> real\n"), true);
  EXPECT_EQ(Sfs("ls " + Container() + " tree").Out, "tree/to-real\ntree/up\n");

  const std::string other = (FDir.Path() / "d.sfs").string();
  const TRun followed = Sfs("add " + other + " given tree --dereference");
  ASSERT_EQ(followed.Status, 0) << followed.Err;
  EXPECT_EQ(followed.Err,
            "sfs: warning: skipped symbolic link tree/up: it leads back to a folder it is in\n");
  EXPECT_EQ(Sfs("get " + other + " given/data.txt").Out, "data");
  EXPECT_EQ(Sfs("get " + other + " tree/to-real/data.txt").Out, "data");
}

TEST_F(Format2Commands, ExtractNeverWritesThroughALink) {
  const fs::path victim = FDir.Path() / "victim";
  fs::create_directories(victim);
  WriteFile(victim / "x", "the victim's");
  WriteFile(FDir.Path() / "t" / "a" / "x", "stored");
  ASSERT_EQ(Sfs("add " + Container() + " t").Status, 0);

  const fs::path out = FDir.Path() / "out";
  fs::create_directories(out / "t");
  fs::create_symlink(victim, out / "t" / "a");
  for (const char* force : {"", " --force"}) {
    const TRun run = Sfs("extract " + Container() + " -C " + out.string() + force);
    EXPECT_EQ(run.Status, 1) << force;
    EXPECT_NE(run.Err.find("is a symbolic link"), std::string::npos) << run.Err;
  }
  fs::remove(out / "t" / "a");
  fs::create_directories(out / "t" / "a");
  fs::create_symlink(victim / "x", out / "t" / "a" / "x");
  EXPECT_EQ(Sfs("extract " + Container() + " -C " + out.string() + " --force").Status, 1);
  EXPECT_EQ(ReadFile(victim / "x"), "the victim's");

  // The crafted container: a link "t/l" to the victim, and the file "t/a/x" moved into it as
  // if the link were its folder.
  {
    brindel::sfs::TSingleFileSystem fs;
    fs.OpenContainer(Container());
    fs.BeginUpdate();
    const int32_t link = fs.CreateLink("t/l", victim.string());
    ASSERT_GE(link, 0);
    brindel::sfs::TDirectoryElement e;
    const int32_t file = fs.FindByName("t/a/x");
    auto& directory = brindel::sfs::TContainerInternals(fs).Directory();
    directory.ReadItem(file, e);
    e.ParentID = link;
    directory.WriteItem(file, e);
    ASSERT_TRUE(fs.CommitUpdate());
  }
  const fs::path clean = FDir.Path() / "clean";
  const TRun crafted = Sfs("extract " + Container() + " -C " + clean.string());
  EXPECT_EQ(crafted.Status, 0) << crafted.Err;
  EXPECT_EQ(fs::read_symlink(clean / "t" / "l"), victim);
  EXPECT_TRUE(fs::is_empty(clean / "t" / "a"));
  EXPECT_EQ(ReadFile(victim / "x"), "the victim's");
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
}

// An add that meets what it cannot store after it stored other files (a link whose target is
// longer than a container keeps) leaves the container as it was.
TEST_F(Format2Commands, AddThatFailsHalfWayChangesNothing) {
  ASSERT_EQ(Sfs("put " + Container() + " kept", "kept").Status, 0);
  WriteFile(FDir.Path() / "t" / "a-file", RandomString(100000, 1));
  fs::create_directories(FDir.Path() / "t" / "b-folder");
  fs::create_symlink(std::string(2000, 'x'), FDir.Path() / "t" / "z-link");
  const std::string before = Sfs("ls -l " + Container()).Out;
  const TRun add = Sfs("add " + Container() + " t");
  EXPECT_EQ(add.Status, 1);
  EXPECT_EQ(add.Err, "sfs: cannot store the link t/z-link: its target is longer than 1024 bytes\n");
  EXPECT_EQ(Sfs("ls -l " + Container()).Out, before);
  EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n");
}

TEST_F(Format2Commands, CreateInfoAndCompactKeepTheFormat) {
  struct TCase {
    std::string Options;
    int Status;
    std::string Format;
  } cases[] = {
      {"", 0, "format: 2\nformat version: 2.0\n"},
      {"--format 2 --page-size 8192", 0, "format: 2\nformat version: 2.0\n"},
      {"--format 1", 0, "format: 1\nformat version: 1.0\n"},
      {"--format 1 --page-size 1024", 0, "format: 1\nformat version: 1.0\n"},
      {"--format 2 --page-size 1024", 2, ""},
      {"--format 3", 2, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string box = (FDir.Path() / ("box" + std::to_string(n++) + ".sfs")).string();
    const TRun create = Sfs("create " + box + " " + c.Options);
    ASSERT_EQ(create.Status, c.Status) << c.Options << ": " << create.Err;
    if (c.Status != 0) {
      EXPECT_FALSE(fs::exists(box));
      continue;
    }
    EXPECT_EQ(Sfs("info " + box).Out.rfind(c.Format, 0), 0u) << c.Options;
    ASSERT_EQ(Sfs("put " + box + " f", "content").Status, 0);
    ASSERT_EQ(Sfs("compact " + box).Status, 0);
    EXPECT_EQ(Sfs("info " + box).Out.rfind(c.Format, 0), 0u) << c.Options;
    EXPECT_EQ(Sfs("get " + box + " f").Out, "content");
  }
}

// What format 1 cannot hold is refused, or a link passed over, with a message that names
// --format 2; the container is unchanged.
TEST_F(Format2Commands, Format1NamesTheFormatThatCanHoldIt) {
  const std::string box = (FDir.Path() / "one.sfs").string();
  ASSERT_EQ(Sfs("create --format 1 " + box).Status, 0);
  WriteFile(FDir.Path() / "case" / "a.h", "a");
  WriteFile(FDir.Path() / "case" / "A.h", "b");
  WriteFile(FDir.Path() / "\xE4\xB8\xAD.txt", "no Windows-1252 spelling");
  WriteFile(FDir.Path() / "back" / "a\\b", "backslash");
  for (const std::string paths : {"case", "\xE4\xB8\xAD.txt", "back"}) {
    const TRun run = Sfs("add " + box + " " + paths);
    EXPECT_EQ(run.Status, 1) << paths;
    EXPECT_NE(run.Err.find("--format 2"), std::string::npos) << run.Err;
    EXPECT_EQ(Sfs("ls " + box).Out, "") << paths;
  }
  const TRun put = Sfs("put " + box + " \xE4\xB8\xAD.txt", "x");
  EXPECT_EQ(put.Status, 1);
  EXPECT_NE(put.Err.find("--format 2"), std::string::npos) << put.Err;
  WriteFile(FDir.Path() / "links" / "f", "f");
  fs::create_symlink("f", FDir.Path() / "links" / "l");
  const TRun link = Sfs("add " + box + " links");
  EXPECT_EQ(link.Status, 0) << link.Err;
  EXPECT_NE(link.Err.find("links/l"), std::string::npos) << link.Err;
  EXPECT_NE(link.Err.find("--format 2"), std::string::npos) << link.Err;
  EXPECT_EQ(Sfs("ls " + box).Out, "links/\nlinks/f\n");
}

}  // namespace
