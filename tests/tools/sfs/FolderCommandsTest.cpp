// SPDX-License-Identifier: MIT
// The folder commands of the sfs tool (add, extract, ls FOLDER, rm -r), run as a program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/ContainerInternals.h"
#include "sfs/storage/DIRManager.h"
#include "support/Bytes.h"
#include "support/Files.h"
#include "support/SmallDisk.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using bdtest::RandomString;
using bdtest::ReadFile;
using bdtest::WriteFile;
using TRun = bdtest::TToolRun;

const std::string cLongName = std::string(251, 'n') + ".txt";  // the longest name a disk takes
const std::string cUmlauts =
    "\xC3\x9C"
    "ber \xC3\xA4rger.txt";  // "Über ärger.txt"

// What a tree holds, as a test compares it: each path below the root with its content ("/" for a
// folder) and its modification time in seconds.
std::map<std::string, std::pair<std::string, int64_t>> Snapshot(const fs::path& Root) {
  std::map<std::string, std::pair<std::string, int64_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(Root)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    const std::string content = entry.is_directory() ? "/" : std::string(ReadFile(entry.path()));
    files[fs::relative(entry.path(), Root).string()] = {content, st.st_mtim.tv_sec};
  }
  return files;
}

void SetTime(const fs::path& Path, int64_t Seconds) {
  const timespec times[2] = {{Seconds, 0}, {Seconds, 0}};
  ::utimensat(AT_FDCWD, Path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

constexpr int cFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Starts the tool with Args and its standard streams on /dev/null, with the signals a shell
// would give it whatever the test runner ignores or blocks; returns its process id.
pid_t StartSfs(const std::vector<std::string>& Args) {
  std::vector<std::string> words = {bdtest::SfsToolPath().string()};
  words.insert(words.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t streams;
  ::posix_spawn_file_actions_init(&streams);
  for (const int fd : {0, 1, 2})
    ::posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none, fatal;
  ::sigemptyset(&none);
  ::sigemptyset(&fatal);
  for (const int signal : cFatalSignals) ::sigaddset(&fatal, signal);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &fatal);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &streams, &attributes, argv.data(), environ) != 0) pid = -1;
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&streams);
  return pid;
}

// The hidden temporary files of outputs in Folder.
std::vector<std::string> TemporaryFiles(const fs::path& Folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.') && name.find(".sfs-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Waits until a temporary file appears in Folder; false when the process Pid ends first (it is
// left to be reaped).
bool WaitForTemporaryFile(const fs::path& Folder, pid_t Pid) {
  const auto start = std::chrono::steady_clock::now();
  while (TemporaryFiles(Folder).empty()) {
    siginfo_t ended{};
    ::waitid(P_PID, static_cast<id_t>(Pid), &ended, WEXITED | WNOHANG | WNOWAIT);
    if (ended.si_pid == Pid || std::chrono::steady_clock::now() - start > std::chrono::minutes(2))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class FolderCommands : public bdtest::SfsToolTest {
 protected:
  void SetUp() override {
    SfsToolTest::SetUp();
    ASSERT_EQ(Sfs("create --format 1 " + Container()).Status, 0);
  }
  std::string Container() const { return (FDir.Path() / "c.sfs").string(); }

  // Gives the record that was first named Original the name Name, as no tool would.
  void NameRecord(const std::string& Original, const std::string& Name) {
    brindel::sfs::TSingleFileSystem fs;
    fs.OpenContainer(Container());
    if (FCrafted < 0) FCrafted = fs.FindByName(Original);
    ASSERT_GE(FCrafted, 0);
    fs.BeginUpdate();
    brindel::sfs::TDirectoryElement e;
    brindel::sfs::TContainerInternals(fs).DM().ReadItem(FCrafted, e);
    brindel::sfs::SetFileName(Name, e);
    brindel::sfs::TContainerInternals(fs).DM().WriteItem(FCrafted, e);
    ASSERT_TRUE(fs.CommitUpdate());
  }
  int32_t FCrafted = -1;

  // A tree with nested, empty and spaced folders, empty and larger files, umlauts and the
  // longest name a record holds, each with its own time.
  fs::path MakeTree() {
    const fs::path root = FDir.Path() / "tree";
    fs::create_directories(root / "docs" / "deep" / "er");
    fs::create_directories(root / "empty folder");
    WriteFile(root / "docs" / "readme.txt", "read me\n");
    WriteFile(root / "docs" / "deep" / "er" / "noise.bin", RandomString(3 << 20, 7));
    WriteFile(root / "docs" / cUmlauts, "umlauts");
    WriteFile(root / cLongName, "long");
    WriteFile(root / "empty.txt", "");
    int64_t t = 1000000000;
    for (const auto& entry : fs::recursive_directory_iterator(root)) SetTime(entry.path(), t += 97);
    for (const auto& folder : {root / "docs" / "deep" / "er", root / "docs" / "deep", root / "docs",
                               root / "empty folder", root})
      SetTime(folder, t += 13);
    return root;
  }
};

TEST_F(FolderCommands, TreeRoundTripsWithTimesEmptyFoldersAndNames) {
  const fs::path tree = MakeTree();
  fs::create_symlink("docs", tree / "link");
  for (const std::string level : {"sfsNone", "zlibNormal"}) {
    const std::string c = (FDir.Path() / (level + ".sfs")).string();
    ASSERT_EQ(Sfs("create --format 1 " + c + " --level " + level).Status, 0);
    // The tool runs in FDir: the stored names are "tree/...".
    const TRun add = Sfs("add " + c + " ./tree");
    ASSERT_EQ(add.Status, 0) << add.Err;
    EXPECT_EQ(add.Err,
              "sfs: warning: skipped symbolic link ./tree/link (a format 1 container cannot hold "
              "links; one made with --format 2 can)\n");
    const TRun ls = Sfs("ls " + c + " tree/docs");
    // Sorted by the bytes of the UTF-8 paths.
    EXPECT_EQ(ls.Out,
              "tree/docs/deep/\ntree/docs/deep/er/\ntree/docs/deep/er/noise.bin\n"
              "tree/docs/readme.txt\ntree/docs/" +
                  cUmlauts + "\n")
        << level;
    const fs::path out = FDir.Path() / ("out-" + level);
    // Synced or not, the files are whole and have their times.
    const std::string sync = level == "sfsNone" ? "" : " --sync";
    const TRun extract = Sfs("extract " + c + " -C " + out.string() + sync);
    ASSERT_EQ(extract.Status, 0) << extract.Err;
    fs::remove(tree / "link");
    EXPECT_EQ(Snapshot(out / "tree"), Snapshot(tree)) << level;
    fs::create_symlink("docs", tree / "link");
    EXPECT_EQ(Sfs("check " + c).Out, "ok\n");
  }
}

TEST_F(FolderCommands, AddStoresBelowAFolderAndExtractWritesWhatIsNamed) {
  const fs::path tree = MakeTree();
  const TRun add = Sfs("add " + Container() + " " + (tree / "docs").string() + " " +
                       (tree / "empty.txt").string() + " --to /a/./b");
  ASSERT_EQ(add.Status, 0) << add.Err;
  EXPECT_EQ(add.Err, "sfs: warning: removing leading '/' from stored names\n");
  const std::string stored = "a/b/" + fs::relative(tree / "docs", "/").string();
  EXPECT_EQ(Sfs("ls " + Container() + " " + stored + "/readme.txt").Out, stored + "/readme.txt\n");
  const fs::path out = FDir.Path() / "out";
  ASSERT_EQ(Sfs("extract " + Container() + " " + stored + "/deep -C " + out.string()).Status, 0);
  EXPECT_EQ(Snapshot(out / stored / "deep"), Snapshot(tree / "docs" / "deep"));
  EXPECT_FALSE(fs::exists(out / stored / "readme.txt"));
}

TEST_F(FolderCommands, RefusedAddsChangeNothing) {
  const fs::path tree = MakeTree();
  WriteFile(FDir.Path() / "first.txt", "first");
  fs::create_directories(FDir.Path() / "case");
  WriteFile(FDir.Path() / "case" / "index.html", "a");
  WriteFile(FDir.Path() / "case" / "Index.html", "b");
  WriteFile(FDir.Path() / ("\xE4\xB8\xAD.txt"), "no Windows-1252 spelling");
  // The container would read both as back/a/b, and both as folders/D.
  WriteFile(FDir.Path() / "back" / "a" / "b", "a folder and a file");
  WriteFile(FDir.Path() / "back" / "a\\b", "one file");
  WriteFile(FDir.Path() / "folders" / "D" / "x", "x");
  WriteFile(FDir.Path() / "folders" / "d" / "y", "y");
  // A file of the container where the tree needs a folder: found only while storing.
  ASSERT_EQ(Sfs("put " + Container() + " in/tree first.txt").Status, 0);
  const std::string before = Sfs("ls -l " + Container()).Out;
  struct TCase {
    std::string Paths, Message;
  } cases[] = {
      {"../x", "a path with a .. segment is refused"},
      {"case", "would have the same name in the container"},
      {"\xE4\xB8\xAD.txt", "the name has a character that format 1 container names cannot hold"},
      {"first.txt --to " + std::string(260, 'x'), "a name in a container has at most 259 bytes"},
      {"missing", "cannot read missing: no such file or directory"},
      {"first.txt tree/docs --to in", "cannot make the folder in/tree/docs: a file is in the way"},
      {"back", "back/a\\b: a name in a format 1 container cannot hold \"\\\""},
      {"'back/a\\b'", "back/a\\b: a name in a format 1 container cannot hold \"\\\""},
      {"folders", "folders/D and folders/d would have the same name in the container"},
  };
  for (const auto& c : cases) {
    const TRun run = Sfs("add " + Container() + " " + c.Paths);
    EXPECT_EQ(run.Status, 1) << c.Paths;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << c.Paths << ": " << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    EXPECT_EQ(Sfs("ls -l " + Container()).Out, before) << c.Paths;
  }
  EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n");
}

// The container inside the tree it stores is known by its device and inode, under any name: its
// first file, its parts and a hard link to it are passed over with a warning, the rest is stored.
// So are the part and the journal that the add itself makes while the tree is walked: the file
// stored first ("a-noise") grows the container into a third part, noted in its journal, before
// the folder of the container is read.
TEST_F(FolderCommands, AddPassesOverTheContainerItself) {
  const fs::path tree = FDir.Path() / "tree";
  WriteFile(tree / "kept.txt", "kept");
  WriteFile(tree / "a-noise", RandomString(400000, 4));
  const std::string box = (tree / "box" / "box.sfs").string();
  fs::create_directories(tree / "box");
  ASSERT_EQ(Sfs("create --format 1 " + box + " --part-size 300000 --page-size 1024").Status, 0);
  WriteFile(FDir.Path() / "noise", RandomString(400000, 3));
  ASSERT_EQ(Sfs("put " + box + " noise noise").Status, 0);
  ASSERT_TRUE(fs::exists(box + "1")) << "the container has a second part";
  ASSERT_FALSE(fs::exists(box + "2")) << "and no third";
  fs::create_directories(tree / "inner");
  fs::create_hard_link(box, tree / "inner" / "alias");
  const TRun add = Sfs("add " + box + " tree");
  ASSERT_EQ(add.Status, 0) << add.Err;
  EXPECT_EQ(add.Err,
            "sfs: warning: tree/box/box.sfs is the container; not stored\n"
            "sfs: warning: tree/box/box.sfs-journal is the container's journal; not stored\n"
            "sfs: warning: tree/box/box.sfs1 is a part of the container; not stored\n"
            "sfs: warning: tree/box/box.sfs2 is a part of the container; not stored\n"
            "sfs: warning: tree/inner/alias is the container; not stored\n");
  EXPECT_EQ(Sfs("ls " + box).Out,
            "noise\ntree/\ntree/a-noise\ntree/box/\ntree/inner/\ntree/kept.txt\n");
  EXPECT_EQ(Sfs("check " + box).Out, "ok\n");
}

TEST_F(FolderCommands, ExtractNeverOverwritesWithoutForceNorWritesOutside) {
  const fs::path tree = MakeTree();
  ASSERT_EQ(Sfs("add " + Container() + " " + tree.string()).Status, 0);
  const fs::path out = FDir.Path() / "out";
  const std::string stored = fs::relative(tree, "/").string();
  fs::create_directories(out / stored);
  WriteFile(out / stored / "empty.txt", "mine");
  const TRun refused = Sfs("extract " + Container() + " -C " + out.string());
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("empty.txt exists (use --force to overwrite it)"), std::string::npos)
      << refused.Err;
  EXPECT_FALSE(fs::exists(out / stored / "docs")) << "nothing is written before the refusal";
  EXPECT_EQ(ReadFile(out / stored / "empty.txt"), "mine");
  ASSERT_EQ(Sfs("extract " + Container() + " -C " + out.string() + " --force").Status, 0);
  EXPECT_EQ(ReadFile(out / stored / "empty.txt"), "");

  // Records that spell names the tool never stores: refused, nothing written anywhere.
  ASSERT_EQ(Sfs("put " + Container() + " evil " + (tree / "empty.txt").string()).Status, 0);
  for (const char* name : {"..", "a\\b", ".", "evil"}) {
    NameRecord("evil", name);
    const fs::path elsewhere = FDir.Path() / "elsewhere";
    const TRun run = Sfs("extract " + Container() + " -C " + elsewhere.string());
    if (std::string(name) == "evil") {
      EXPECT_EQ(run.Status, 0) << "the same record under a sound name: " << run.Err;
      break;
    }
    EXPECT_EQ(run.Status, 1) << name;
    EXPECT_NE(run.Err.find("would be written outside"), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(elsewhere)) << name;
  }
}

// An add killed on the way leaves the container as it was before it; one that finished, all of
// the tree.
TEST_F(FolderCommands, KilledAddLeavesTheContainerAsItWas) {
  ASSERT_EQ(Sfs("put " + Container() + " kept stdin", "kept").Status, 0);
  for (int i = 0; i < 100; ++i)
    WriteFile(FDir.Path() / "many" / ("f" + std::to_string(i)), RandomString(150000, i));
  const std::string before = Sfs("ls -l " + Container()).Out;
  for (const char* delay : {"0.05", "0.3", "1", "3"}) {
    const std::string cmd = "cd " + FDir.Path().string() + " && " + bdtest::SfsToolPath().string() +
                            " add " + Container() + " many & pid=$!; sleep " + delay +
                            "; kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null; true";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const TRun check = Sfs("check " + Container());
    ASSERT_EQ(check.Status, 0) << delay << ": " << check.Out;
    const std::string now = Sfs("ls " + Container()).Out;
    if (now.find("many/f99") == std::string::npos) {
      EXPECT_EQ(Sfs("ls -l " + Container()).Out, before) << delay;
      continue;
    }
    ASSERT_EQ(Sfs("extract " + Container() + " many -C out").Status, 0);
    EXPECT_EQ(Snapshot(FDir.Path() / "out" / "many"), Snapshot(FDir.Path() / "many"));
    break;
  }
  EXPECT_EQ(Sfs("get " + Container() + " kept").Out, "kept");
}

TEST_F(FolderCommands, ExtractOntoAFullDiskLeavesOnlyWholeFiles) {
  bdtest::TSmallDisk disk(FDir.Path() / "small", 2 << 20);
  if (!disk.Ready()) GTEST_SKIP() << "no right to mount a small file system";
  fs::create_directories(FDir.Path() / "src");
  WriteFile(FDir.Path() / "src" / "a-small.txt", "fits");
  WriteFile(FDir.Path() / "src" / "b-large.bin", RandomString(3 << 20, 3));
  ASSERT_EQ(Sfs("add " + Container() + " src").Status, 0);
  const TRun run = Sfs("extract " + Container() + " -C " + disk.Path().string());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "sfs: cannot write " + (disk.Path() / "src" / "b-large.bin").string() +
                         ": no space left on device\n");
  // The file before it is whole; of the one that did not fit nothing is left, not even a
  // temporary file.
  EXPECT_EQ(ReadFile(disk.Path() / "src" / "a-small.txt"), "fits");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(disk.Path() / "src")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(FolderCommands, ReadOnlyPlacesAreNamedAsSuch) {
  bdtest::TSmallDisk disk(FDir.Path() / "ro", 4 << 20);
  if (!disk.Ready()) GTEST_SKIP() << "no right to mount a small file system";
  const std::string c = (disk.Path() / "c.sfs").string();
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  ASSERT_EQ(Sfs("put " + c + " a stdin", "content").Status, 0);
  ASSERT_TRUE(disk.SetReadOnly(true));
  const TRun put = Sfs("put " + c + " b stdin", "more");
  EXPECT_EQ(put.Status, 1);
  EXPECT_EQ(put.Err, "sfs: cannot change " + c + ": read-only file system\n");
  EXPECT_EQ(Sfs("get " + c + " a").Out, "content") << "reading goes on";
  const TRun extract = Sfs("extract " + Container() + " -C " + (disk.Path() / "x").string());
  EXPECT_EQ(extract.Status, 1);
  EXPECT_NE(extract.Err.find(": read-only file system"), std::string::npos) << extract.Err;
  ASSERT_TRUE(disk.SetReadOnly(false));
}

TEST_F(FolderCommands, RmTakesSeveralNamesAndTreesOrNothing) {
  const fs::path tree = MakeTree();
  ASSERT_EQ(Sfs("add " + Container() + " tree").Status, 0);
  const std::string before = Sfs("ls " + Container()).Out;
  struct TCase {
    std::string Args, Message;
  } refused[] = {
      {"tree/docs", "cannot delete tree/docs: the folder is not empty (use -r)"},
      {"tree/empty.txt tree/missing -r", "no such file or folder in the container: tree/missing"},
  };
  for (const auto& c : refused) {
    const TRun run = Sfs("rm " + Container() + " " + c.Args);
    EXPECT_EQ(run.Status, 1) << c.Args;
    EXPECT_EQ(run.Err, "sfs: " + c.Message + "\n");
    EXPECT_EQ(Sfs("ls " + Container()).Out, before) << c.Args;
  }
  ASSERT_EQ(Sfs("rm " + Container() + " tree/docs tree/empty.txt 'tree/empty folder' -r").Status,
            0);
  EXPECT_EQ(Sfs("ls " + Container()).Out, "tree/\ntree/" + cLongName + "\n");
  EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n");
}

TEST_F(FolderCommands, NamesKeepTheirOwnSpellingInTheContainer) {
  // Two letters whose UTF-8 forms differ in a byte that folds as a case pair; the longest name a
  // record holds, which no Linux disk takes.
  const std::string longest = std::string(250, 'l') +
                              "\xC3\xBC"
                              "1234567"
                              "8";
  ASSERT_EQ(longest.size(), 260u);  // 259 characters
  const std::string names[] = {"\xC3\x9C.txt", "\xC3\x8C.txt", longest};
  for (const auto& name : names)
    ASSERT_EQ(Sfs("put " + Container() + " '" + name + "' stdin", name).Status, 0) << name;
  for (const auto& name : names) EXPECT_EQ(Sfs("get " + Container() + " '" + name + "'").Out, name);
  const TRun tooLong = Sfs("put " + Container() + " '" + longest + "x' stdin", "x");
  EXPECT_EQ(tooLong.Status, 1);
  EXPECT_NE(tooLong.Err.find("at most 259 bytes"), std::string::npos) << tooLong.Err;
  const TRun extract = Sfs("extract " + Container() + " -C out");
  EXPECT_EQ(extract.Status, 1);
  EXPECT_NE(extract.Err.find("file name too long"), std::string::npos) << extract.Err;
  EXPECT_EQ(std::count(extract.Err.begin(), extract.Err.end(), '\n'), 1);
}

// A signal while extract or get writes a file removes its temporary file, and the tool ends by
// that signal, as its exit status shows.
TEST_F(FolderCommands, SignalsRemoveTheFileBeingWritten) {
  // Zeros pack small and take a while to unpack and write.
  const fs::path zeros = FDir.Path() / "zeros";
  WriteFile(zeros, "");
  fs::resize_file(zeros, 64 << 20);
  ASSERT_EQ(Sfs("put " + Container() + " zeros zeros --level zlibFastest").Status, 0);
  const fs::path out = FDir.Path() / "out";
  const std::vector<std::string> commands[] = {
      {"extract", Container(), "-C", out.string(), "--threads", "1"},
      {"get", Container(), "zeros", (out / "zeros").string(), "--threads", "1"},
  };
  for (const int signal : cFatalSignals)
    for (const auto& args : commands) {
      fs::create_directories(out);
      const pid_t pid = StartSfs(args);
      ASSERT_GT(pid, 0);
      const bool seen = WaitForTemporaryFile(out, pid);
      ::kill(pid, signal);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      const std::string what = args[0] + ", " + ::strsignal(signal);
      ASSERT_TRUE(seen) << what << ": ended before its temporary file was seen";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
          << what << ": status " << status;
      EXPECT_TRUE(fs::is_empty(out))
          << what << ": " << TemporaryFiles(out).size() << " temporary file(s) left";
      fs::remove_all(out);
    }
}

// Files of the container whose pages do not read back: extract stops at the first, or with
// --keep-going names each and writes the rest; either way it ends with status 1 and leaves no
// part of a damaged file.
TEST_F(FolderCommands, KeepGoingPassesOverDamagedFiles) {
  const std::string damaged = RandomString(20000, 5);
  WriteFile(FDir.Path() / "src" / "a-damaged.bin", damaged);
  WriteFile(FDir.Path() / "src" / "b-sound.txt", "sound");
  WriteFile(FDir.Path() / "src" / "c-damaged.bin", RandomString(20000, 6));
  ASSERT_EQ(Sfs("add " + Container() + " src").Status, 0);
  std::string bytes = ReadFile(Container());
  for (const std::string& content : {damaged, RandomString(20000, 6)}) {
    const size_t at = bytes.find(content.substr(0, 64));
    ASSERT_NE(at, std::string::npos) << "plain content is stored as it is";
    bytes[at + 10] = static_cast<char>(bytes[at + 10] ^ 0x55);
  }
  WriteFile(Container(), bytes);
  const std::string line = ": damaged container: a page of the file does not read back\n";

  const TRun stopped = Sfs("extract " + Container() + " -C out");
  EXPECT_EQ(stopped.Status, 1);
  EXPECT_EQ(stopped.Err, "sfs: cannot read src/a-damaged.bin" + line);
  EXPECT_TRUE(fs::is_empty(FDir.Path() / "out" / "src"));

  const TRun going = Sfs("extract " + Container() + " -C out --keep-going");
  EXPECT_EQ(going.Status, 1);
  EXPECT_EQ(going.Err, "sfs: cannot read src/a-damaged.bin" + line +
                           "sfs: cannot read src/c-damaged.bin" + line);
  EXPECT_EQ(Snapshot(FDir.Path() / "out" / "src").size(), 1u);
  EXPECT_EQ(ReadFile(FDir.Path() / "out" / "src" / "b-sound.txt"), "sound");
}

// The password given for the files that have one of their own must open every one of them
// before anything is written.
TEST_F(FolderCommands, AWrongFilePasswordWritesNothing) {
  ASSERT_EQ(Sfs("put " + Container() + " a-plain.txt stdin", "plain").Status, 0);
  ASSERT_EQ(Sfs("put " + Container() + " b-own.txt stdin --file-pass pass:right", "own").Status, 0);
  ASSERT_EQ(Sfs("put " + Container() + " c-other.txt stdin --file-pass pass:other", "o").Status, 0);
  const fs::path out = FDir.Path() / "out";
  struct TCase {
    std::string Pass, Message;
  } cases[] = {
      {"pass:wrong", "sfs: wrong file password for b-own.txt\n"},
      {"pass:right", "sfs: wrong file password for c-other.txt\n"},
  };
  for (const auto& c : cases) {
    const TRun run = Sfs("extract " + Container() + " -C out --file-pass " + c.Pass);
    EXPECT_EQ(run.Status, 1) << c.Pass;
    EXPECT_EQ(run.Err, c.Message);
    EXPECT_FALSE(fs::exists(out)) << c.Pass << ": nothing is written";
  }
  ASSERT_EQ(Sfs("rm " + Container() + " c-other.txt").Status, 0);
  const TRun right = Sfs("extract " + Container() + " -C out --file-pass pass:right");
  ASSERT_EQ(right.Status, 0) << right.Err;
  EXPECT_EQ(ReadFile(out / "a-plain.txt"), "plain");
  EXPECT_EQ(ReadFile(out / "b-own.txt"), "own");
}

// A chain of folders "d" so deep that its paths run past what the system takes in one path
// (4096 bytes), with a file "x" in every five hundredth folder and "leaf.txt" in the deepest.
constexpr int cChainDepth = 2500;

// Calls Visit with each folder of the chain below Root, from the top (level 0) down, reached one
// level at a time: their paths are too long to be named.
void WalkChain(const fs::path& Root, bool Make,
               const std::function<void(int Level, int Fd)>& Visit) {
  int fd = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0) << Root;
  for (int level = 0;; ++level) {
    Visit(level, fd);
    if (level == cChainDepth) break;
    if (Make) {
      ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    }
    const int inner = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(inner, 0) << "level " << level + 1;
    fd = inner;
  }
  ::close(fd);
}

// The file Name inside the folder Fd: its content, or "" when it cannot be read.
std::string ReadAt(int Fd, const char* Name) {
  const int file = ::openat(Fd, Name, O_RDONLY);
  if (file < 0) return "";
  char buffer[64];
  const ssize_t n = ::read(file, buffer, sizeof buffer);
  ::close(file);
  return std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
}

TEST_F(FolderCommands, ChainsDeeperThanAPathGoThroughEveryFolderCommand) {
  const fs::path chain = FDir.Path() / "chain";
  fs::create_directories(chain);
  std::vector<std::string> expected = {"chain/"};
  std::string path = "chain/";
  WalkChain(chain, true, [&](int level, int fd) {
    if (level > 0) expected.push_back(path += "d/");
    const std::string name = level == cChainDepth ? "leaf.txt" : "x";
    if (level % 500 != 0 && level != cChainDepth) return;
    const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string content = std::to_string(level);
    ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
    expected.push_back(path + name);
  });

  const TRun add = Sfs("add " + Container() + " chain");
  ASSERT_EQ(add.Status, 0) << add.Err;
  const TRun ls = Sfs("ls " + Container());
  ASSERT_EQ(ls.Status, 0) << ls.Err;
  std::vector<std::string> lines;
  std::istringstream out(ls.Out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);

  // Synced too: each folder is reached through the one above it, not by its path.
  const TRun extract = Sfs("extract " + Container() + " -C out/new --sync");
  ASSERT_EQ(extract.Status, 0) << extract.Err;
  WalkChain(FDir.Path() / "out" / "new" / "chain", false, [](int level, int fd) {
    if (level == cChainDepth) {
      EXPECT_EQ(ReadAt(fd, "leaf.txt"), std::to_string(level));
    } else if (level % 500 == 0) {
      EXPECT_EQ(ReadAt(fd, "x"), std::to_string(level)) << "level " << level;
    }
  });

  const TRun rm = Sfs("rm -r " + Container() + " chain");
  ASSERT_EQ(rm.Status, 0) << rm.Err;
  EXPECT_EQ(Sfs("ls " + Container()).Out, "");
  EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n");
}

}  // namespace

// --- the habits of archiver users: selecting, updating, mirroring, seeing what happens ---

// Patterns choose stored names for extract, ls and rm (letters without regard to case, `*` within
// one folder name); --exclude leaves out paths and trailing parts of them, even names the
// container could not take; -T reads names; --strip-components drops leading folders.
TEST_F(FolderCommands, PatternsExcludesNameListsAndStrippedFolders) {
  const fs::path src = FDir.Path() / "src";
  for (const char* file : {"a/x.c", "a/x.o", "a/build/y.c", "B/Z.TXT", "readme.md", "B/[1].c"})
    WriteFile(src / file, file);
  WriteFile(src / "a" / "\xE4\xB8\xAD.bad", "a name the container cannot take, left out");
  const TRun add =
      Sfs("add " + Container() + " src --exclude '*.o' --exclude build --exclude '*.bad'");
  ASSERT_EQ(add.Status, 0) << add.Err;
  EXPECT_EQ(Sfs("ls " + Container()).Out,
            "src/\nsrc/B/\nsrc/B/Z.TXT\nsrc/B/[1].c\nsrc/a/\nsrc/a/x.c\nsrc/readme.md\n");
  // -T from standard input adds what the excludes left out before.
  ASSERT_EQ(Sfs("add " + Container() + " -T -", "src/a/x.o\n\nsrc/a/build\n").Status, 0);
  EXPECT_EQ(Sfs("ls " + Container() + " 'src/*/*.[CO]'").Out,
            "src/B/[1].c\nsrc/a/x.c\nsrc/a/x.o\n");
  EXPECT_EQ(Sfs("ls " + Container() + " 'SRC/?'").Out,
            "src/B/Z.TXT\nsrc/B/[1].c\nsrc/a/build/\nsrc/a/build/y.c\nsrc/a/x.c\nsrc/a/x.o\n")
      << "a folder matched lists what it holds";

  struct TCase {
    std::string Args;
    std::vector<std::string> Written;  // below the target, sorted
  } cases[] = {
      {"'src/*/*.c'", {"src", "src/B", "src/B/[1].c", "src/a", "src/a/x.c"}},
      {"'src/B/[[]1].c'", {"src", "src/B", "src/B/[1].c"}},
      {"'src/B/[1].c' --literal", {"src", "src/B", "src/B/[1].c"}},
      {"src --exclude '*.c' --exclude 'a/build'",
       {"src", "src/B", "src/B/Z.TXT", "src/a", "src/a/x.o", "src/readme.md"}},
      {"src/a --strip-components 2", {"build", "build/y.c", "x.c", "x.o"}},
      {"'src/*/*' --strip-components 2 --exclude build", {"Z.TXT", "[1].c", "x.c", "x.o"}},
      {"-T list", {"src", "src/B", "src/B/Z.TXT", "src/readme.md"}},
  };
  WriteFile(FDir.Path() / "list", "src/readme.md\r\nsrc/b/z.txt\n");
  for (const auto& c : cases) {
    const fs::path out = FDir.Path() / "out";
    fs::remove_all(out);
    const TRun run = Sfs("extract " + Container() + " -C out " + c.Args);
    ASSERT_EQ(run.Status, 0) << c.Args << ": " << run.Err;
    std::vector<std::string> written;
    for (const auto& [path, entry] : Snapshot(out)) written.push_back(path);
    EXPECT_EQ(written, c.Written) << c.Args;
  }
  EXPECT_EQ(ReadFile(FDir.Path() / "out" / "src" / "B" / "Z.TXT"), "B/Z.TXT");

  // A pattern that matches nothing, or a name with wildcards taken literally, is a missing name.
  const std::string before = Sfs("ls -l " + Container()).Out;
  for (const std::string& args :
       {"extract " + Container() + " 'src/*.c' -C none", "ls " + Container() + " 'src/*/*.h'",
        "rm " + Container() + " 'src/a/x.c' 'no*'",
        "extract " + Container() + " 'src/*' --literal -C none"}) {
    const TRun run = Sfs(args);
    EXPECT_EQ(run.Status, 1) << args;
    EXPECT_TRUE(run.Err.starts_with("sfs: nothing in the container matches") ||
                run.Err.starts_with("sfs: no such file or folder in the container"))
        << run.Err;
  }
  EXPECT_FALSE(fs::exists(FDir.Path() / "none"));
  EXPECT_EQ(Sfs("ls -l " + Container()).Out, before);

  // rm takes patterns, and -r for the folders they match.
  EXPECT_EQ(Sfs("rm " + Container() + " 'src/?'").Status, 1) << "folders that are not empty";
  ASSERT_EQ(Sfs("rm " + Container() + " 'src/*/*.[co]' 'src/*.md'").Status, 0);
  EXPECT_EQ(Sfs("ls " + Container()).Out,
            "src/\nsrc/B/\nsrc/B/Z.TXT\nsrc/a/\nsrc/a/build/\nsrc/a/build/y.c\n");
  ASSERT_EQ(Sfs("rm -r " + Container() + " 'src/[a-b]'").Status, 0);
  EXPECT_EQ(Sfs("ls " + Container()).Out, "src/\n");
}

// --update leaves unchanged files as they are: an unchanged tree writes not one byte; a file
// whose time or size differs is stored again.
TEST_F(FolderCommands, UpdateWritesNothingOnAnUnchangedTreeAndStoresWhatChanged) {
  const fs::path tree = MakeTree();
  ASSERT_EQ(Sfs("add " + Container() + " tree --level zlibFastest").Status, 0);
  const std::string bytes = ReadFile(Container());
  struct stat before {};
  ::stat(Container().c_str(), &before);
  const TRun again = Sfs("add " + Container() + " tree --update -v");
  ASSERT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(again.Out, "") << "nothing is stored";
  EXPECT_EQ(ReadFile(Container()), bytes);
  struct stat after {};
  ::stat(Container().c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(fs::exists(Container() + "-journal"));

  // The same size with another time, another size with the same time.
  const fs::path readme = tree / "docs" / "readme.txt", empty = tree / "empty.txt";
  struct stat old {};
  ::stat(readme.c_str(), &old);
  WriteFile(readme, "READ ME\n");
  SetTime(readme, old.st_mtim.tv_sec + 1);
  ::stat(empty.c_str(), &old);
  WriteFile(empty, "no longer empty");
  SetTime(empty, old.st_mtim.tv_sec);
  const TRun changed = Sfs("add " + Container() + " tree --update -v");
  ASSERT_EQ(changed.Status, 0) << changed.Err;
  EXPECT_EQ(changed.Out, "tree/docs/readme.txt\ntree/empty.txt\n");
  ASSERT_EQ(Sfs("extract " + Container() + " -C out").Status, 0);
  EXPECT_EQ(Snapshot(FDir.Path() / "out" / "tree"), Snapshot(tree));
  EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n");
}

// --delete makes the folders given mirror the disk: what is gone there goes from the container,
// what --exclude leaves out stays, and nothing outside those folders is touched.
TEST_F(FolderCommands, DeleteMirrorsTheFoldersGivenAndNothingElse) {
  const fs::path tree = MakeTree();
  WriteFile(tree / "cache.tmp", "kept as excluded");
  ASSERT_EQ(Sfs("add " + Container() + " tree").Status, 0);
  ASSERT_EQ(Sfs("put " + Container() + " outside/kept.txt stdin", "outside").Status, 0);
  WriteFile(FDir.Path() / "single.txt", "a file given");
  ASSERT_EQ(Sfs("add " + Container() + " single.txt").Status, 0);
  fs::remove_all(tree / "docs" / "deep");
  fs::remove(tree / "empty.txt");
  fs::remove(tree / "cache.tmp");
  // A file given deletes nothing beside it.
  ASSERT_EQ(Sfs("add " + Container() + " single.txt --update --delete").Status, 0);
  EXPECT_NE(Sfs("ls " + Container()).Out.find("tree/empty.txt"), std::string::npos);

  const TRun mirror = Sfs("add " + Container() + " tree --update --delete --exclude '*.tmp' -v");
  ASSERT_EQ(mirror.Status, 0) << mirror.Err;
  EXPECT_EQ(mirror.Out,
            "tree/\ntree/docs/\ndeleted tree/docs/deep/er/noise.bin\ndeleted tree/docs/deep/er/\n"
            "deleted tree/docs/deep/\ndeleted tree/empty.txt\n");
  EXPECT_EQ(Sfs("ls " + Container()).Out,
            "outside/\noutside/kept.txt\nsingle.txt\ntree/\ntree/cache.tmp\ntree/docs/\n"
            "tree/docs/readme.txt\ntree/docs/" +
                cUmlauts + "\ntree/empty folder/\ntree/" + cLongName + "\n");
  fs::remove_all(FDir.Path() / "out");
  ASSERT_EQ(Sfs("extract " + Container() + " tree -C out --exclude '*.tmp'").Status, 0);
  EXPECT_EQ(Snapshot(FDir.Path() / "out" / "tree"), Snapshot(tree));
  EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n");
}

// An add that fails on the way (a write, a sync or a size change of the container refused) leaves
// what was stored before it: with --delete, no file it would have deleted is gone.
TEST_F(FolderCommands, FailedMirrorLosesNothing) {
  const fs::path tree = MakeTree();
  ASSERT_EQ(Sfs("add " + Container() + " tree").Status, 0);
  fs::remove_all(tree / "docs");
  WriteFile(tree / "new.txt", RandomString(50000, 9));
  const std::string saved = (FDir.Path() / "saved.sfs").string();
  fs::copy_file(Container(), saved);
  const std::string before = Sfs("ls -l " + Container()).Out;
  const std::string log = (FDir.Path() / "failed-call").string();
  int failed = 0;
  for (int n = 1;; ++n) {
    fs::remove(Container());
    fs::copy_file(saved, Container());
    fs::remove(log);
    const TRun add =
        bdtest::RunSfs("add " + Container() + " tree --update --delete", FDir.Path(), "",
                       bdtest::FailingCallEnvironment(
                           BD_FAILING_CALLS, "pwrite,pwritev,fsync,fdatasync,ftruncate", n, log));
    if (!fs::exists(log)) {
      ASSERT_EQ(add.Status, 0) << add.Err;
      EXPECT_EQ(Sfs("ls " + Container() + " tree/docs").Status, 1) << "the mirror is complete";
      break;
    }
    const std::string where = "call " + std::to_string(n) + " failing: " + add.Err;
    if (add.Status != 0) {
      ++failed;
      EXPECT_EQ(Sfs("ls -l " + Container()).Out, before) << where;
    }
    EXPECT_EQ(Sfs("check " + Container()).Out, "ok\n") << where;
  }
  EXPECT_GT(failed, 0);
}

// A missing container is made by add, as create makes one; an add that fails takes it away again.
TEST_F(FolderCommands, AddMakesAMissingContainer) {
  WriteFile(FDir.Path() / "in" / "a.txt", "a");
  const std::string made = (FDir.Path() / "made.sfs").string();
  const TRun add = Sfs("add " + made + " in --pass pass:secret");
  ASSERT_EQ(add.Status, 0) << add.Err;
  EXPECT_EQ(Sfs("get " + made + " in/a.txt --pass pass:secret").Out, "a");
  EXPECT_EQ(Sfs("ls " + made).Status, 1) << "it has the password given";
  const std::string failed = (FDir.Path() / "failed.sfs").string();
  const TRun missing = Sfs("add " + failed + " in missing");
  EXPECT_EQ(missing.Status, 1);
  EXPECT_EQ(missing.Err, "sfs: cannot read missing: no such file or directory\n");
  EXPECT_FALSE(fs::exists(failed));
  EXPECT_FALSE(fs::exists(failed + "-journal"));
}

// In format 1 a link named on the command line is followed; links inside a tree are skipped with
// a warning (-q silences it), or followed with --dereference, except one that leads back up the
// tree.
TEST_F(FolderCommands, LinksGivenAreFollowedAndThoseInsideSkippedOrDereferenced) {
  const fs::path real = FDir.Path() / "real";
  WriteFile(real / "data.txt", "data");
  fs::create_directories(FDir.Path() / "tree");
  fs::create_directory_symlink("../real", FDir.Path() / "tree" / "to-real");
  fs::create_symlink("../real/data.txt", FDir.Path() / "tree" / "to-data");
  fs::create_directory_symlink(".", FDir.Path() / "tree" / "up");
  fs::create_directory_symlink("real", FDir.Path() / "given");
  fs::create_symlink("nowhere", FDir.Path() / "tree" / "dangling");

  const TRun given = Sfs("add " + Container() + " given");
  ASSERT_EQ(given.Status, 0) << given.Err;
  EXPECT_EQ(given.Err, "");
  EXPECT_EQ(Sfs("get " + Container() + " given/data.txt").Out, "data");

  const TRun skipped = Sfs("add " + Container() + " tree");
  ASSERT_EQ(skipped.Status, 0) << skipped.Err;
  const auto skippedLink = [](const std::string& Path) {
    return "sfs: warning: skipped symbolic link " + Path +
           " (a format 1 container cannot hold links; one made with --format 2 can)\n";
  };
  EXPECT_EQ(skipped.Err, skippedLink("tree/dangling") + skippedLink("tree/to-data") +
                             skippedLink("tree/to-real") + skippedLink("tree/up"));
  const TRun quiet = Sfs("add " + Container() + " tree -q");
  EXPECT_EQ(quiet.Status, 0);
  EXPECT_EQ(quiet.Err, "");
  EXPECT_EQ(Sfs("ls " + Container() + " tree").Out, "");

  const TRun followed = Sfs("add " + Container() + " tree --dereference");
  ASSERT_EQ(followed.Status, 0) << followed.Err;
  EXPECT_EQ(
      followed.Err,
      skippedLink("tree/dangling") +
          "sfs: warning: skipped symbolic link tree/up: it leads back to a folder it is in\n");
  EXPECT_EQ(Sfs("ls " + Container() + " tree").Out,
            "tree/to-data\ntree/to-real/\ntree/to-real/data.txt\n");
  EXPECT_EQ(Sfs("get " + Container() + " tree/to-real/data.txt").Out, "data");
}

// -v names on standard output what is stored and what is written, one per line.
TEST_F(FolderCommands, VerboseNamesWhatIsStoredAndWritten) {
  WriteFile(FDir.Path() / "v" / "b.txt", "b");
  WriteFile(FDir.Path() / "v" / "sub" / "a.txt", "a");
  const TRun add = Sfs("add " + Container() + " v --to top -v");
  ASSERT_EQ(add.Status, 0) << add.Err;
  EXPECT_EQ(add.Out, "top/v/\ntop/v/b.txt\ntop/v/sub/\ntop/v/sub/a.txt\n");
  const TRun extract = Sfs("extract " + Container() + " top/v/sub -C out -v");
  ASSERT_EQ(extract.Status, 0) << extract.Err;
  EXPECT_EQ(extract.Out, "top/\ntop/v/\ntop/v/sub/\ntop/v/sub/a.txt\n");
  EXPECT_EQ(Sfs("extract " + Container() + " -C out2").Out, "") << "quiet without -v";
}
