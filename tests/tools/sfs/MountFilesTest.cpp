// SPDX-License-Identifier: MIT
// A mounted container as programs use it: trees copied in and out, rsync, renames and deletes,
// large folders, edits inside compressed files, many threads at once, passwords and read-only
// mounts.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/Bytes.h"
#include "support/Files.h"
#include "support/Mount.h"

namespace {

namespace fs = std::filesystem;
using bdtest::RandomString;
using bdtest::ReadFile;
using bdtest::TBytes;
using bdtest::TextBytes;
using bdtest::WriteFile;

std::string Q(const fs::path& Path) { return "'" + Path.string() + "'"; }

// A shell command's exit status; its output goes to Log when given, else nowhere.
int Shell(const std::string& Command, const fs::path& Log = "/dev/null") {
  const int raw = std::system((Command + " >" + Q(Log) + " 2>&1").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string AsString(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// The sizes that matter around pages (4096 bytes) and blocks (512 KiB, 1 MiB), text that
// compresses, nested and empty folders.
void MakeTree(const fs::path& Root) {
  const size_t sizes[] = {0, 1, 4095, 4096, 4097, (512 << 10) + 1, (1 << 20) + 3, 3 << 20};
  for (size_t i = 0; i < std::size(sizes); ++i)
    WriteFile(Root / ("d" + std::to_string(i % 3)) / ("r" + std::to_string(i)),
              RandomString(sizes[i], static_cast<uint32_t>(i)));
  WriteFile(Root / "d1" / "deeper" / "text.txt", AsString(TextBytes(700000)));
  fs::create_directories(Root / "empty");
}

// Every path below Root, relative, folders with a trailing slash.
std::set<std::string> Listing(const fs::path& Root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(Root))
    out.insert(fs::relative(e.path(), Root).string() + (e.is_directory() ? "/" : ""));
  return out;
}

// errno of a call that should fail (0 when it succeeded).
template <class TCall>
int ErrnoOf(TCall&& Call) {
  errno = 0;
  return Call() == 0 ? 0 : errno;
}

class MountFiles : public bdtest::SfsMountTest {};

TEST_F(MountFiles, TreesCopyInAndOutUnchangedInPlainAndCompressedContainers) {
  MakeTree(FDir.Path() / "src");
  const fs::path real = "/usr/include/X11/extensions";  // a real tree of headers
  ASSERT_TRUE(fs::is_directory(real));
  for (const std::string level : {"sfsNone", "zlibFastest"}) {
    SCOPED_TRACE(level);
    const std::string c = level + ".sfs";
    ASSERT_EQ(Sfs("create " + Q(FDir / c) + " --level " + level).Status, 0);
    Mount(c);
    ASSERT_EQ(Shell("cp -r " + Q(FDir / "src") + " " + Q(Mnt())), 0);
    ASSERT_EQ(Shell("cp -r " + Q(real) + " " + Q(Mnt() / "real")), 0);
    EXPECT_EQ(Shell("diff -r " + Q(FDir / "src") + " " + Q(Mnt() / "src")), 0);
    EXPECT_EQ(Shell("diff -r " + Q(real) + " " + Q(Mnt() / "real")), 0);
    const fs::path out = FDir.Path() / ("out-" + level);
    ASSERT_EQ(Shell("cp -r " + Q(Mnt()) + " " + Q(out)), 0);
    EXPECT_EQ(Shell("diff -r " + Q(FDir / "src") + " " + Q(out / "src")), 0);
    EXPECT_EQ(Listing(out), Listing(Mnt()));
    EXPECT_EQ(FMount.Unmount(), 0) << FMount.Err();
    // What the mount showed is what the container holds.
    const auto check = Sfs("check " + Q(FDir / c));
    EXPECT_EQ(check.Out, "ok\n") << check.Err;
    const auto get = Sfs("get " + Q(FDir / c) + " src/d1/deeper/text.txt");
    EXPECT_EQ(get.Out, AsString(TextBytes(700000)));
    const auto ls = Sfs("ls -l " + Q(FDir / c));
    const bool packed = ls.Out.find("--c  src/d1/deeper/text.txt") != std::string::npos;
    EXPECT_EQ(packed, level != "sfsNone") << ls.Out;
  }
}

TEST_F(MountFiles, RsyncOntoTheMountKeepsContentAndTimes) {
  MakeTree(FDir.Path() / "src");
  ASSERT_EQ(Shell("find " + Q(FDir / "src") + " -type f -exec touch -d @1234567890 {} +"), 0);
  ASSERT_EQ(Sfs("create " + Q(FDir / "c.sfs") + " --level zlibFastest").Status, 0);
  Mount("c.sfs");
  ASSERT_EQ(Shell("rsync -a " + Q(FDir / "src") + "/ " + Q(Mnt()), FDir.Path() / "rsync.log"), 0)
      << ReadFile(FDir.Path() / "rsync.log");
  EXPECT_EQ(Shell("diff -r " + Q(FDir / "src") + " " + Q(Mnt())), 0);
  for (const auto& e : fs::recursive_directory_iterator(FDir.Path() / "src")) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ASSERT_EQ(stat((Mnt() / fs::relative(e.path(), FDir.Path() / "src")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890) << e.path();
  }
  // A second run finds every file up to date.
  ASSERT_EQ(Shell("rsync -a -i " + Q(FDir / "src") + "/ " + Q(Mnt()), FDir.Path() / "again.log"),
            0);
  EXPECT_EQ(ReadFile(FDir.Path() / "again.log").find(">f"), std::string::npos)
      << ReadFile(FDir.Path() / "again.log");
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(Sfs("check " + Q(FDir / "c.sfs")).Out, "ok\n");
}

// A format 2 container's names are its bytes: names that differ in case only are two files, and
// names format 1 cannot spell are kept, whether stored before or made through the mount.
TEST_F(MountFiles, Format2NamesAreTheirBytesComparedByteForByte) {
  const std::string c = Q(FDir / "c.sfs");
  ASSERT_EQ(Sfs("create --format 2 " + c).Status, 0);
  ASSERT_EQ(Sfs("put " + c + " a.h", "lower").Status, 0);
  ASSERT_EQ(Sfs("put " + c + " A.h", "upper").Status, 0);
  ASSERT_EQ(Sfs("put " + c + " \xCE\xB1\xCE\xB2.txt", "greek").Status, 0);
  Mount("c.sfs");
  const fs::path m = Mnt();
  EXPECT_EQ(ReadFile(m / "a.h"), "lower");
  EXPECT_EQ(ReadFile(m / "A.h"), "upper");
  EXPECT_EQ(ReadFile(m / "\xCE\xB1\xCE\xB2.txt"), "greek");
  EXPECT_FALSE(fs::exists(m / "A.H"));
  WriteFile(m / "b.txt", "b");
  WriteFile(m / "B.txt", "B");
  WriteFile(m / "\xE4\xB8\xAD\xE2\x86\x92", "arrow");
  WriteFile(m / "back\\slash", "backslash");
  EXPECT_EQ(ReadFile(m / "b.txt"), "b");
  EXPECT_EQ(ReadFile(m / "B.txt"), "B");
  fs::remove(m / "a.h");
  EXPECT_EQ(ReadFile(m / "A.h"), "upper");
  EXPECT_FALSE(fs::exists(m / "a.h"));
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(Sfs("ls " + c).Out,
            "A.h\nB.txt\nb.txt\nback\\slash\n\xCE\xB1\xCE\xB2.txt\n\xE4\xB8\xAD\xE2\x86\x92\n");
  EXPECT_EQ(Sfs("get " + c + " \xE4\xB8\xAD\xE2\x86\x92").Out, "arrow");
  EXPECT_EQ(Sfs("check " + c).Out, "ok\n");
}

TEST_F(MountFiles, RenamesAndDeletesAsProgramsExpect) {
  // Format 1: names compared without regard to case.
  ASSERT_EQ(Sfs("create --format 1 " + Q(FDir / "c.sfs")).Status, 0);
  Mount("c.sfs");
  const fs::path m = Mnt();
  fs::create_directories(m / "a" / "sub");
  fs::create_directories(m / "b");
  WriteFile(m / "a" / "f1", "one");
  WriteFile(m / "a" / "f2", "two");
  WriteFile(m / "a" / "sub" / "s", "sub");
  WriteFile(m / "b" / "keep", "keep");
  auto path = [&](const std::string& p) { return (m / p).string(); };
  const struct {
    const char* what;
    std::function<int()> call;
    int expected;
  } steps[] = {
      {"rename in a folder", [&] { return rename(path("a/f1").c_str(), path("a/g1").c_str()); }, 0},
      {"rename across folders", [&] { return rename(path("a/g1").c_str(), path("b/g1").c_str()); },
       0},
      {"rename over a file", [&] { return rename(path("b/g1").c_str(), path("a/f2").c_str()); }, 0},
      // Both spellings are one file to the kernel, whose rename between them changes nothing, as
      // on other file systems that ignore case: the case changes through another name.
      {"rename to another case",
       [&] {
         return rename(path("a/f2").c_str(), path("a/other").c_str()) ||
                rename(path("a/other").c_str(), path("a/F2").c_str());
       },
       0},
      {"folder below itself", [&] { return rename(path("a").c_str(), path("a/sub/x").c_str()); },
       EINVAL},
      {"folder over a full folder", [&] { return rename(path("b").c_str(), path("a").c_str()); },
       ENOTEMPTY},
      {"file over a folder", [&] { return rename(path("a/F2").c_str(), path("b").c_str()); },
       EISDIR},
      {"folder over a file", [&] { return rename(path("b").c_str(), path("a/F2").c_str()); },
       ENOTDIR},
      {"no replace",
       [&] {
         return renameat2(AT_FDCWD, path("a/F2").c_str(), AT_FDCWD, path("b/keep").c_str(),
                          RENAME_NOREPLACE);
       },
       EEXIST},
      {"missing source", [&] { return rename(path("a/none").c_str(), path("a/x").c_str()); },
       ENOENT},
      {"unlink a missing file", [&] { return unlink(path("a/none").c_str()); }, ENOENT},
      {"unlink a folder", [&] { return unlink(path("a").c_str()); }, EISDIR},
      {"rmdir a full folder", [&] { return rmdir(path("a").c_str()); }, ENOTEMPTY},
      {"rmdir a file", [&] { return rmdir(path("a/F2").c_str()); }, ENOTDIR},
      {"mkdir an existing name", [&] { return mkdir(path("B").c_str(), 0755); }, EEXIST},
      {"file in a missing folder",
       [&] { return open(path("none/f").c_str(), O_CREAT | O_WRONLY, 0644) >= 0 ? 0 : -1; },
       ENOENT},
      {"folder with its files", [&] { return rename(path("a/sub").c_str(), path("c").c_str()); },
       0},
      {"unlink", [&] { return unlink(path("b/keep").c_str()); }, 0},
      {"rmdir", [&] { return rmdir(path("b").c_str()); }, 0},
  };
  for (const auto& step : steps) EXPECT_EQ(ErrnoOf(step.call), step.expected) << step.what;
  const std::set<std::string> expected = {"a/", "a/F2", "c/", "c/s"};
  EXPECT_EQ(Listing(m), expected);
  EXPECT_EQ(ReadFile(m / "a" / "F2"), "one");
  EXPECT_EQ(ReadFile(m / "c" / "s"), "sub");

  // Open files move and go as on other file systems: a file renamed while open takes further
  // writes under its new name; one deleted while open still reads until it is closed.
  const int w = open(path("a/F2").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(w, 0);
  ASSERT_EQ(rename(path("a/F2").c_str(), path("c/moved").c_str()), 0);
  ASSERT_EQ(write(w, "+more", 5), 5);
  ASSERT_EQ(close(w), 0);
  EXPECT_EQ(ReadFile(m / "c" / "moved"), "one+more");
  const int r = open(path("c/s").c_str(), O_RDONLY);
  ASSERT_GE(r, 0);
  ASSERT_EQ(unlink(path("c/s").c_str()), 0);
  EXPECT_FALSE(fs::exists(m / "c" / "s"));
  char buffer[8] = {};
  EXPECT_EQ(pread(r, buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(std::string(buffer), "sub");
  ASSERT_EQ(close(r), 0);
  // A file replaced while a program reads it (an editor saving over it) reads as it was until
  // closed; the name has the new content at once.
  WriteFile(m / "c" / "doc", "first");
  const int reader = open(path("c/doc").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  WriteFile(m / "c" / "doc.new", "second");
  ASSERT_EQ(rename(path("c/doc.new").c_str(), path("C/DOC").c_str()), 0);
  EXPECT_EQ(ReadFile(m / "c" / "doc"), "second");
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(pread(reader, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(std::string(buffer), "first");
  EXPECT_EQ(Listing(m / "c"), (std::set<std::string>{"DOC", "moved"}));
  ASSERT_EQ(close(reader), 0);
  EXPECT_EQ(FMount.Unmount(), 0);
  const auto ls = Sfs("ls " + Q(FDir / "c.sfs"));
  EXPECT_EQ(ls.Out, "a/\nc/\nc/DOC\nc/moved\n");
  EXPECT_EQ(Sfs("check " + Q(FDir / "c.sfs")).Out, "ok\n");
}

// The container keeps one file whatever the case of its name, and so does the kernel: what is
// written through one spelling is read through every other, also while it holds the file's bytes
// in its cache.
TEST_F(MountFiles, EverySpellingOfANameIsOneFile) {
  // Format 1: names compared without regard to case.
  ASSERT_EQ(Sfs("create --format 1 " + Q(FDir / "c.sfs")).Status, 0);
  Mount("c.sfs");
  const fs::path m = Mnt();
  fs::create_directory(m / "Folder");
  WriteFile(m / "Folder" / "CASE1.TXT", "old contents");
  EXPECT_EQ(ReadFile(m / "folder" / "case1.txt"), "old contents");
  WriteFile(m / "FOLDER" / "Case1.txt", "new contents");
  EXPECT_EQ(ReadFile(m / "folder" / "case1.txt"), "new contents");
  EXPECT_EQ(ReadFile(m / "Folder" / "CASE1.TXT"), "new contents");
  const int reader = open((m / "folder" / "case1.txt").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  char bytes[12] = {};
  ASSERT_EQ(pread(reader, bytes, sizeof bytes, 0), 12);
  const int writer = open((m / "FOLDER" / "CASE1.TXT").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(pwrite(writer, "NEW", 3, 0), 3);
  ASSERT_EQ(close(writer), 0);
  ASSERT_EQ(pread(reader, bytes, sizeof bytes, 0), 12);
  EXPECT_EQ(std::string(bytes, sizeof bytes), "NEW contents");
  ASSERT_EQ(close(reader), 0);
  // One inode for each file and folder, by whichever spelling.
  for (const auto& [one, other] :
       {std::pair{"Folder/CASE1.TXT", "fOLDER/case1.TXT"}, std::pair{"Folder", "FOLDER"}}) {
    struct stat a {
    }, b{};
    ASSERT_EQ(stat((m / one).c_str(), &a), 0);
    ASSERT_EQ(stat((m / other).c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << one << " and " << other;
  }
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(Sfs("ls " + Q(FDir / "c.sfs")).Out, "Folder/\nFolder/CASE1.TXT\n");
  EXPECT_EQ(Sfs("get " + Q(FDir / "c.sfs") + " folder/case1.txt").Out, "NEW contents");
}

// The kernel keeps names, and names it did not find, for a while; when a name goes or comes
// through one spelling, what it keeps of the others goes with it, at once.
TEST_F(MountFiles, ANameGoneOrMadeThroughOneSpellingIsSoInEvery) {
  // Format 1: names compared without regard to case.
  ASSERT_EQ(Sfs("create --format 1 " + Q(FDir / "c.sfs")).Status, 0);
  Mount("c.sfs");
  const fs::path m = Mnt();
  auto seen = [&](const char* Name) {
    struct stat st {};
    return stat((m / Name).c_str(), &st) == 0;
  };
  WriteFile(m / "Note.txt", "text");
  fs::create_directory(m / "Dir");
  WriteFile(m / "Dir" / "in", "inside");
  for (const char* name : {"NOTE.TXT", "note.txt", "DIR", "dir", "dir/IN"}) ASSERT_TRUE(seen(name));
  ASSERT_EQ(rename((m / "note.txt").c_str(), (m / "moved.txt").c_str()), 0);
  ASSERT_EQ(rename((m / "dir").c_str(), (m / "Other").c_str()), 0);
  // The notice reaches the kernel from a thread of the mount, just after the reply.
  for (int i = 0; i < 100 && (seen("NOTE.TXT") || seen("DIR")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const char* name : {"NOTE.TXT", "Note.txt", "DIR", "Dir", "DIR/in"})
    EXPECT_FALSE(seen(name)) << name;
  EXPECT_EQ(ReadFile(m / "MOVED.TXT"), "text");
  EXPECT_EQ(ReadFile(m / "other" / "IN"), "inside");
  ASSERT_EQ(unlink((m / "Moved.txt").c_str()), 0);
  for (int i = 0; i < 100 && seen("MOVED.TXT"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(seen("MOVED.TXT"));
  EXPECT_FALSE(seen("moved.txt"));
  // Names looked up and missing are kept too, until a name of theirs is made in any case.
  EXPECT_FALSE(seen("NEW.TXT"));
  EXPECT_FALSE(seen("new.txt"));
  EXPECT_FALSE(seen("NEWDIR"));
  EXPECT_FALSE(seen("Renamed"));
  WriteFile(m / "New.txt", "made");
  ASSERT_EQ(mkdir((m / "NewDir").c_str(), 0755), 0);
  ASSERT_EQ(rename((m / "other").c_str(), (m / "RENAMED").c_str()), 0);
  for (int i = 0;
       i < 100 && !(seen("NEW.TXT") && seen("new.txt") && seen("NEWDIR") && seen("Renamed")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(m / "NEW.TXT"), "made");
  EXPECT_EQ(ReadFile(m / "new.txt"), "made");
  EXPECT_TRUE(fs::is_directory(m / "NEWDIR"));
  EXPECT_EQ(ReadFile(m / "Renamed" / "in"), "inside");
  EXPECT_EQ(FMount.Unmount(), 0);
}

// A folder whose names take many replies of the kernel: every name comes once with its size, and
// a program that removes each name as it reads it (as find -delete does) meets every name.
TEST_F(MountFiles, AFolderOfThousandsOfNamesListsWholeAndEmptiesWhileRead) {
  constexpr int cFiles = 3000;
  std::map<std::string, uintmax_t> expected;
  for (int i = 0; i < cFiles; ++i) {
    const std::string name =
        "file-" + std::string(static_cast<size_t>(i % 40), 'x') + "-" + std::to_string(i);
    const size_t size = static_cast<size_t>(i) * 7 % 9000;
    WriteFile(FDir.Path() / "many" / name, RandomString(size, static_cast<uint32_t>(i)));
    expected[name] = size;
  }
  ASSERT_EQ(Sfs("create " + Q(FDir / "c.sfs")).Status, 0);
  ASSERT_EQ(Sfs("add " + Q(FDir / "c.sfs") + " many").Status, 0);
  Mount("c.sfs");
  std::map<std::string, uintmax_t> listed;
  for (const auto& e : fs::directory_iterator(Mnt() / "many"))
    EXPECT_TRUE(listed.emplace(e.path().filename().string(), e.file_size()).second)
        << e.path() << " came twice";
  EXPECT_EQ(listed, expected);
  DIR* folder = opendir((Mnt() / "many").c_str());
  ASSERT_NE(folder, nullptr);
  int removed = 0;
  while (const dirent* e = readdir(folder)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    EXPECT_EQ(unlinkat(dirfd(folder), e->d_name, 0), 0) << e->d_name;
    ++removed;
  }
  closedir(folder);
  EXPECT_EQ(removed, cFiles);
  EXPECT_EQ(rmdir((Mnt() / "many").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(Sfs("ls " + Q(FDir / "c.sfs")).Out, "");
}

TEST_F(MountFiles, CompressedFilesAreEditedInPlace) {
  // A container whose default compresses, and a plain one whose mount compresses new files.
  const struct {
    const char* createLevel;
    std::vector<std::string> mountArgs;
  } kinds[] = {{"zlibFastest", {}}, {"sfsNone", {"--level", "bzipFastest"}}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.createLevel);
    const fs::path c = FDir.Path() / (std::string(kind.createLevel) + ".sfs");
    ASSERT_EQ(Sfs("create " + Q(c) + " --level " + kind.createLevel).Status, 0);
    Mount(c.filename(), kind.mountArgs);
    std::string model = AsString(TextBytes((5 << 18) + 77));
    WriteFile(FDir.Path() / "text", model);
    ASSERT_EQ(Shell("cp " + Q(FDir / "text") + " " + Q(Mnt() / "text")), 0);
    const int fd = open((Mnt() / "text").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    auto edit = [&](size_t at, const std::string& bytes) {
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(bytes.size()));
      if (model.size() < at) model.resize(at, '\0');
      model.replace(at, std::min(bytes.size(), model.size() - at), bytes);
    };
    edit((512 << 10) - 1000, RandomString(100000, 3));  // across a block boundary
    edit(7, "edited");
    edit(model.size() + (1 << 20), "after a gap of zeros");
    // Shorter again, cut inside a block of the zeros.
    ASSERT_EQ(ftruncate(fd, (2 << 20) - 1000), 0) << strerror(errno) << FMount.Err();
    model.resize((2 << 20) - 1000);
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(ReadFile(Mnt() / "text"), model);
    EXPECT_EQ(fs::file_size(Mnt() / "text"), model.size());
    EXPECT_EQ(FMount.Unmount(), 0);
    EXPECT_EQ(Sfs("get " + Q(c) + " text").Out, model);
    EXPECT_NE(Sfs("ls -l " + Q(c)).Out.find("--c  text"), std::string::npos);
    EXPECT_EQ(Sfs("check " + Q(c)).Out, "ok\n");
  }
}

// Plain bytes that begin like a compressed stream cannot stay plain bytes in the container;
// they go into compressed blocks and read back unchanged.
TEST_F(MountFiles, PlainContentThatLooksLikeAStreamReadsBackUnchanged) {
  ASSERT_EQ(Sfs("create " + Q(FDir / "c.sfs")).Status, 0);
  Mount("c.sfs");
  const std::string content = "AACS" + RandomString(5000, 9);
  WriteFile(FDir.Path() / "looks", content);
  ASSERT_EQ(Shell("cp " + Q(FDir / "looks") + " " + Q(Mnt() / "looks")), 0);
  WriteFile(Mnt() / "later", RandomString(300, 4));
  {
    const int fd = open((Mnt() / "later").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "AACS", 4, 0), 4);
    ASSERT_EQ(close(fd), 0);
  }
  const std::string later = "AACS" + RandomString(300, 4).substr(4);
  EXPECT_EQ(ReadFile(Mnt() / "looks"), content);
  EXPECT_EQ(ReadFile(Mnt() / "later"), later);
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(Sfs("get " + Q(FDir / "c.sfs") + " looks").Out, content);
  EXPECT_EQ(Sfs("get " + Q(FDir / "c.sfs") + " later").Out, later);
  EXPECT_EQ(Sfs("check " + Q(FDir / "c.sfs")).Out, "ok\n");
}

TEST_F(MountFiles, ManyThreadsReadAndWriteDifferentFiles) {
  ASSERT_EQ(Sfs("create " + Q(FDir / "c.sfs") + " --level zlibFastest").Status, 0);
  constexpr int cThreads = 8;
  for (int i = 0; i < cThreads; ++i)
    ASSERT_EQ(Sfs("put " + Q(FDir / "c.sfs") + " given" + std::to_string(i),
                  RandomString(400000 + i, 100 + i))
                  .Status,
              0);
  Mount("c.sfs");
  std::vector<std::string> failures(cThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < cThreads; ++i)
    threads.emplace_back([&, i] {
      const std::string mine = RandomString(300000 + 1000 * i, 200 + i);
      const int fd = open((Mnt() / ("made" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
      const std::string given = RandomString(400000 + i, 100 + i);
      const int in =
          open((Mnt() / ("given" + std::to_string((i + 1) % cThreads))).c_str(), O_RDONLY);
      const std::string other = RandomString(400000 + (i + 1) % cThreads, 100 + (i + 1) % cThreads);
      if (fd < 0 || in < 0) {
        failures[i] = "open failed";
        return;
      }
      // Writes of odd sizes, each followed by a read of another file.
      for (size_t done = 0, step = 3000 + 17 * i; done < mine.size(); done += step) {
        const size_t n = std::min(step, mine.size() - done);
        char back[4096];
        const size_t at = (done * 7) % (other.size() - sizeof back);
        if (write(fd, mine.data() + done, n) != static_cast<ssize_t>(n) ||
            pread(in, back, sizeof back, static_cast<off_t>(at)) != sizeof back ||
            std::string(back, sizeof back) != other.substr(at, sizeof back)) {
          failures[i] = "transfer failed at " + std::to_string(done);
          break;
        }
      }
      close(in);
      if (close(fd) != 0) failures[i] = "close failed";
      if (ReadFile(Mnt() / ("made" + std::to_string(i))) != mine) failures[i] += " content differs";
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < cThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(Sfs("check " + Q(FDir / "c.sfs")).Out, "ok\n");
  EXPECT_EQ(Sfs("get " + Q(FDir / "c.sfs") + " made5").Out, RandomString(305000, 205));
}

TEST_F(MountFiles, PasswordsAndReadOnlyMounts) {
  const std::string c = Q(FDir / "c.sfs");
  ASSERT_EQ(Sfs("create " + c + " --pass pass:outer").Status, 0);
  ASSERT_EQ(Sfs("put " + c + " secret --pass pass:outer --file-pass pass:inner", "hidden").Status,
            0);
  ASSERT_EQ(Sfs("put " + c + " open --pass pass:outer", "visible").Status, 0);

  // A file with a password of its own is listed; it opens only with --file-pass.
  Mount("c.sfs", {"--pass", "pass:outer"});
  EXPECT_EQ(Listing(Mnt()), (std::set<std::string>{"open", "secret"}));
  EXPECT_EQ(ReadFile(Mnt() / "open"), "visible");
  EXPECT_EQ(ErrnoOf([&] { return open((Mnt() / "secret").c_str(), O_RDONLY) >= 0 ? 0 : -1; }),
            EACCES);
  // The mount holds the container: other commands find it in use.
  const auto busy = Sfs("ls " + c + " --pass pass:outer --wait 0");
  EXPECT_EQ(busy.Status, 1);
  EXPECT_NE(busy.Err.find("in use"), std::string::npos) << busy.Err;
  EXPECT_EQ(FMount.Unmount(), 0);

  Mount("c.sfs", {"--pass", "pass:outer", "--file-pass", "pass:inner", "--read-only"});
  EXPECT_EQ(ReadFile(Mnt() / "secret"), "hidden");
  EXPECT_EQ(ErrnoOf([&] { return open((Mnt() / "open").c_str(), O_WRONLY) >= 0 ? 0 : -1; }), EROFS);
  EXPECT_EQ(ErrnoOf([&] { return mkdir((Mnt() / "new").c_str(), 0755); }), EROFS);
  // A read-only mount is one more reader.
  EXPECT_EQ(Sfs("get " + c + " open --pass pass:outer --wait 0").Out, "visible");
  EXPECT_EQ(FMount.Unmount(), 0);

  bdtest::TMountProcess wrong;
  EXPECT_FALSE(
      wrong.Start(FDir / "c.sfs", Mnt(), {"--pass", "pass:nope"}, FDir.Path() / "wrong.err"));
  EXPECT_NE(wrong.Err().find("sfs: wrong container password"), std::string::npos) << wrong.Err();
}

TEST_F(MountFiles, RefusedNamesFolderFactsAndUsage) {
  // Format 1: a backslash separates folders.
  ASSERT_EQ(Sfs("create --format 1 " + Q(FDir / "c.sfs")).Status, 0);
  Mount("c.sfs");
  EXPECT_EQ(ErrnoOf([&] { return symlink("x", (Mnt() / "link").c_str()); }), EPERM);
  EXPECT_EQ(ErrnoOf([&] { return mkdir((Mnt() / "back\\slash").c_str(), 0755); }), EINVAL);
  struct statvfs st {};
  ASSERT_EQ(statvfs(Mnt().c_str(), &st), 0);
  EXPECT_EQ(st.f_bsize, 4096u);
  EXPECT_EQ(st.f_namemax, 255u);
  EXPECT_GT(st.f_bavail, 0u);
  // A second mount of the same container finds it in use.
  bdtest::TMountProcess second;
  fs::create_directory(FDir.Path() / "mnt2");
  EXPECT_FALSE(second.Start(FDir / "c.sfs", FDir.Path() / "mnt2", {"--wait", "0"},
                            FDir.Path() / "second.err"));
  EXPECT_NE(second.Err().find("container is in use"), std::string::npos) << second.Err();
  EXPECT_EQ(FMount.Unmount(), 0);

  const auto missing = Sfs("mount " + Q(FDir / "c.sfs") + " " + Q(FDir / "nowhere"));
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("no such folder"), std::string::npos) << missing.Err;
  const auto notMounted = Sfs("unmount " + Q(Mnt()));
  EXPECT_EQ(notMounted.Status, 1);
  EXPECT_NE(notMounted.Err.find("no mounted container"), std::string::npos) << notMounted.Err;

  // In the background: the command returns once mounted, and `sfs unmount` once the container
  // is stored and free again.
  ASSERT_EQ(Sfs("mount " + Q(FDir / "c.sfs") + " " + Q(Mnt())).Status, 0);
  struct TDetach {
    fs::path Folder;
    ~TDetach() { Shell("fusermount3 -u -z " + Q(Folder)); }
  } detach{Mnt()};
  WriteFile(Mnt() / "f", "written");
  const auto unmount = Sfs("unmount " + Q(Mnt()));
  EXPECT_EQ(unmount.Status, 0) << unmount.Err;
  EXPECT_EQ(Sfs("get " + Q(FDir / "c.sfs") + " f --wait 0").Out, "written");
}

// Programs take names of at most 255 bytes. The mount takes no longer ones, and leaves out of its
// listings the stored names that are longer as it spells them (the container keeps up to 259 of
// its own bytes, which may take twice as many in UTF-8), with one line each in its log; they stay
// reachable through the sfs commands.
TEST_F(MountFiles, NamesLongerThanProgramsTakeAreRefusedAndLeftOut) {
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";  // 400 bytes here, 200 in the container
  const std::string c = Q(FDir / "c.sfs");
  ASSERT_EQ(Sfs("create --format 1 " + c).Status, 0);  // names of format 1
  ASSERT_EQ(Sfs("put " + c + " dir/" + accents, "long").Status, 0);
  ASSERT_EQ(Sfs("put " + c + " dir/" + std::string(259, 'x'), "longest").Status, 0);
  ASSERT_EQ(Sfs("put " + c + " dir/short", "short").Status, 0);
  Mount("c.sfs");
  EXPECT_EQ(Listing(Mnt()), (std::set<std::string>{"dir/", "dir/short"}));
  EXPECT_EQ(Listing(Mnt()), (std::set<std::string>{"dir/", "dir/short"}));
  const std::string err = FMount.Err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("longer than 255 bytes"), std::string::npos) << err;
  EXPECT_EQ(Shell("cp -r " + Q(Mnt() / "dir") + " " + Q(FDir / "out")), 0);
  EXPECT_EQ(ReadFile(FDir.Path() / "out" / "short"), "short");
  const std::string longest(255, 'y');
  WriteFile(Mnt() / longest, "fits");
  EXPECT_EQ(ReadFile(Mnt() / longest), "fits");
  for (const std::string& name : {longest + "y", accents.substr(0, 256)}) {
    EXPECT_EQ(ErrnoOf([&] {
                return open((Mnt() / name).c_str(), O_CREAT | O_WRONLY, 0644) >= 0 ? 0 : -1;
              }),
              ENAMETOOLONG);
    EXPECT_EQ(ErrnoOf([&] { return mkdir((Mnt() / name).c_str(), 0755); }), ENAMETOOLONG);
  }
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(Sfs("get " + c + " dir/" + accents).Out, "long");
  EXPECT_EQ(Sfs("get " + c + " dir/" + std::string(259, 'x')).Out, "longest");
}

// Two read-only mounts of one container hold it together; unmounting one waits for that mount
// alone, and the other serves on.
TEST_F(MountFiles, UnmountWaitsForItsOwnMountOnly) {
  ASSERT_EQ(Sfs("create " + Q(FDir / "c.sfs")).Status, 0);
  ASSERT_EQ(Sfs("put " + Q(FDir / "c.sfs") + " f", "shared").Status, 0);
  Mount("c.sfs", {"--read-only"});
  const fs::path other = FDir.Path() / "mnt2";
  fs::create_directory(other);
  bdtest::TMountProcess second;
  ASSERT_TRUE(second.Start(FDir / "c.sfs", other, {"--read-only"}, FDir.Path() / "second.err"))
      << second.Err();
  const auto unmount = Sfs("unmount " + Q(Mnt()) + " --wait 5");
  EXPECT_EQ(unmount.Status, 0) << unmount.Err;
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(ReadFile(other / "f"), "shared");
  EXPECT_EQ(Sfs("unmount " + Q(other) + " --wait 5").Status, 0);
  EXPECT_EQ(second.Unmount(), 0);
}

}  // namespace
