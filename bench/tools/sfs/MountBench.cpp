// SPDX-License-Identifier: MIT
// Copies through a mounted container, as whole processes the way a user runs them, beside the
// same copies onto a plain folder and through `sfs add` / `sfs extract`, reading a large file
// from a mount beside `cat` of the plain file, and writing in small and large pieces beside
// synced writes to a plain file; all in the same run. Every case keeps its best
// time; BM_MountRatios prints the ratios against the goals and the peak memory of each process.
//
// The tree is /usr/include (about 10,000 files, 160 MB), copied once with its few symbolic links
// followed and without the handful of names that differ from another only in case (a container
// compares names without regard to case and keeps one of them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string cTree = "/usr/include";
constexpr int64_t cBigFile = int64_t{1} << 30;
constexpr int64_t cPackedFile = int64_t{256} << 20;
const char* const cLevelNames[] = {"sfsNone", "zlibNormal"};

fs::path Dir() {
  static const fs::path dir = [] {
    const auto d = fs::temp_directory_path() / ("bd_bench_mount_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// ---- Processes ------------------------------------------------------------------------------

struct TRun {
  double Seconds = 0;
  long PeakKiB = 0;  // the process's peak resident memory
  bool Ok = false;
};

pid_t Spawn(const std::vector<std::string>& Argv, const std::string& Out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);  // sfs add names the symbolic links it skips
    std::vector<char*> args;
    for (const std::string& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

TRun Finish(pid_t Pid, std::chrono::steady_clock::time_point Start) {
  int status = 0;
  rusage usage{};
  ::wait4(Pid, &status, 0, &usage);
  TRun run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  run.PeakKiB = usage.ru_maxrss;
  run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

TRun Run(const std::vector<std::string>& Argv, const std::string& Out = "/dev/null") {
  const auto start = std::chrono::steady_clock::now();
  return Finish(Spawn(Argv, Out), start);
}

bool IsMounted(const fs::path& Folder) {
  std::string field = Folder.string();  // a whole field of the line
  field.insert(field.begin(), ' ');
  field.push_back(' ');
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);)
    if (line.find(field) != std::string::npos) return true;
  return false;
}

// `sfs mount --foreground` (or another mounting program, Argv, in the foreground) in a process of
// its own, for the time of one case.
class TMount {
 public:
  TMount(const fs::path& Container, const fs::path& Folder)
      : TMount({BD_SFS_TOOL, "mount", Container.string(), Folder.string(), "--foreground"},
               Folder) {}
  TMount(const std::vector<std::string>& Argv, const fs::path& Folder) : FFolder(Folder) {
    fs::create_directories(Folder);
    FPid = Spawn(Argv, "/dev/null");
    for (int i = 0; i < 1000 && !IsMounted(Folder); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~TMount() {
    if (FPid > 0) Unmount();
  }
  bool Ready() const { return IsMounted(FFolder); }
  // Unmounts and waits until the mount stored everything and ended; its run.
  TRun Unmount() {
    const auto start = std::chrono::steady_clock::now();
    Run({"fusermount3", "-u", FFolder.string()});
    const TRun run = Finish(FPid, start);
    FPid = -1;
    return run;
  }

 private:
  fs::path FFolder;
  pid_t FPid = -1;
};

// ---- Results --------------------------------------------------------------------------------

struct TBest {
  double Seconds = 1e30;
  long PeakKiB = 0;
};
std::map<std::string, TBest> gBest;

void Keep(benchmark::State& State, const std::string& Name, const TRun& Run, double Bytes = 0) {
  if (!Run.Ok) {
    State.SkipWithError((Name + " failed").c_str());
    return;
  }
  TBest& best = gBest[Name];
  best.Seconds = std::min(best.Seconds, Run.Seconds);
  best.PeakKiB = std::max(best.PeakKiB, Run.PeakKiB);
  State.counters[Name + " s"] = Run.Seconds;
  if (Bytes > 0) State.counters[Name + " MB/s"] = Bytes / Run.Seconds / 1e6;
}

// Everything below Folder, as du counts it, for the throughput figures.
double TreeBytes(const fs::path& Folder) {
  double bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(Folder))
    if (e.is_regular_file() && !e.is_symlink()) bytes += static_cast<double>(e.file_size());
  return bytes;
}

bool FuseMissing(benchmark::State& State) {
  if (fs::exists("/dev/fuse") && std::system("command -v fusermount3 >/dev/null") == 0)
    return false;
  State.SkipWithError("no /dev/fuse or fusermount3 here");
  return true;
}

fs::path Container(const std::string& Name, const char* Level) {
  const fs::path c = Dir() / Name;
  fs::remove(c);
  Run({BD_SFS_TOOL, "create", c.string(), "--level", Level});
  return c;
}

// The command that mounts Container on the benchmark's mount folder in the foreground.
std::vector<std::string> SfsMount(const fs::path& Container,
                                  const std::vector<std::string>& Options = {}) {
  std::vector<std::string> argv = {BD_SFS_TOOL, "mount", Container.string(),
                                   (Dir() / "mnt").string(), "--foreground"};
  argv.insert(argv.end(), Options.begin(), Options.end());
  return argv;
}

// Runs Argv on a fresh mount that MountArgv makes on Dir()/mnt and keeps it as Name, counted
// until the mount has stored everything and let go of what it mounted, with the mount process's
// peak memory. False when the mount did not start (the case is skipped then).
bool KeepMounted(benchmark::State& State, const std::string& Name,
                 const std::vector<std::string>& MountArgv, const std::vector<std::string>& Argv,
                 double Bytes) {
  TMount mount(MountArgv, Dir() / "mnt");
  if (!mount.Ready()) {
    State.SkipWithError("the mount did not start");
    return false;
  }
  TRun run = Run(Argv);
  const TRun unmount = mount.Unmount();
  run.Seconds += unmount.Seconds;
  run.Ok = run.Ok && unmount.Ok;
  run.PeakKiB = unmount.PeakKiB;  // the mount's, not the program's
  Keep(State, Name, run, Bytes);
  return true;
}

// Runs Argv on a mount that MountArgv made already and keeps it as Name, timed alone: the
// process against the same process on the disk's own file system. The mount's peak memory is
// kept once it is unmounted.
bool KeepOnMount(benchmark::State& State, const std::string& Name,
                 const std::vector<std::string>& MountArgv, const std::vector<std::string>& Argv) {
  TMount mount(MountArgv, Dir() / "mnt");
  if (!mount.Ready()) {
    State.SkipWithError("the mount did not start");
    return false;
  }
  TRun run = Run(Argv);
  const TRun unmount = mount.Unmount();
  run.PeakKiB = unmount.PeakKiB;  // the mount's, not the program's
  run.Ok = run.Ok && unmount.Ok;
  Keep(State, Name, run);
  return unmount.Ok;
}

// The tree every copy starts from: /usr/include with its links followed (a container holds no
// links) and, of names that differ only in case, the first one alone (a container keeps one).
fs::path Tree() {
  static const fs::path tree = [] {
    const fs::path t = Dir() / "tree";
    Run({"cp", "-rL", cTree, t.string()});
    std::vector<fs::path> doubles;
    std::set<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(t)) {
      std::string lower = e.path().string();
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (!seen.insert(lower).second) doubles.push_back(e.path());
    }
    for (const fs::path& d : doubles) fs::remove_all(d);
    return t;
  }();
  return tree;
}

// ---- Cases ----------------------------------------------------------------------------------

// cp -r of the tree into a mounted container, beside cp -r onto a plain folder and `sfs add`.
void BM_CopyIn(benchmark::State& State) {
  if (FuseMissing(State)) return;
  const char* level = cLevelNames[State.range(0)];
  const std::string suffix = std::string(" (") + level + ")";
  const fs::path tree = Tree();
  const double bytes = TreeBytes(tree);
  for (auto _ : State) {
    if (State.range(0) == 0) {
      fs::remove_all(Dir() / "plain");
      fs::create_directories(Dir() / "plain");
      Keep(State, "copy in: plain folder",
           Run({"cp", "-r", tree.string(), (Dir() / "plain").string()}), bytes);
    }
    const fs::path added = Container("added.sfs", level);
    Keep(State, "copy in: sfs add" + suffix,
         Run({BD_SFS_TOOL, "add", added.string(), tree.string()}), bytes);
    if (!KeepMounted(State, "copy in: mount" + suffix, SfsMount(Container("mounted.sfs", level)),
                     {"cp", "-r", tree.string(), (Dir() / "mnt").string()}, bytes))
      return;
  }
}

// cp -r of the tree out of a mounted container, beside cp -r of a plain folder and
// `sfs extract`; the container is the one `sfs add` made.
void BM_CopyOut(benchmark::State& State) {
  if (FuseMissing(State)) return;
  const char* level = cLevelNames[State.range(0)];
  const std::string suffix = std::string(" (") + level + ")";
  const fs::path tree = Tree();
  const fs::path c = Container("out.sfs", level);
  if (!Run({BD_SFS_TOOL, "add", c.string(), tree.string()}).Ok) {
    State.SkipWithError("sfs add failed");
    return;
  }
  // The same tree stored without compression in a zip archive, which fuse-zip mounts.
  const fs::path zip = Dir() / "tree.zip";
  if (State.range(0) == 0) {
    fs::remove_all(Dir() / "plain");
    fs::create_directories(Dir() / "plain");
    Run({"cp", "-r", tree.string(), (Dir() / "plain").string()});
    if (std::system("command -v fuse-zip >/dev/null") == 0 && !fs::exists(zip))
      Run({"sh", "-c", "cd '" + tree.string() + "' && zip -0 -r -q '" + zip.string() + "' ."});
  }
  const double bytes = TreeBytes(tree);
  for (auto _ : State) {
    if (State.range(0) == 0) {
      fs::remove_all(Dir() / "out");
      Keep(State, "copy out: plain folder",
           Run({"cp", "-r", (Dir() / "plain").string(), (Dir() / "out").string()}), bytes);
    }
    fs::remove_all(Dir() / "out");
    fs::create_directories(Dir() / "out");
    Keep(State, "copy out: sfs extract" + suffix,
         Run({BD_SFS_TOOL, "extract", c.string(), "-C", (Dir() / "out").string()}), bytes);
    fs::remove_all(Dir() / "out");
    if (!KeepMounted(State, "copy out: mount" + suffix, SfsMount(c),
                     {"cp", "-r", (Dir() / "mnt").string(), (Dir() / "out").string()}, bytes))
      return;
    if (State.range(0) == 0 && fs::exists(zip)) {
      fs::remove_all(Dir() / "out");
      KeepMounted(State, "copy out: fuse-zip, zip -0",
                  {"fuse-zip", "-f", "-r", zip.string(), (Dir() / "mnt").string()},
                  {"cp", "-r", (Dir() / "mnt").string(), (Dir() / "out").string()}, bytes);
    }
  }
  fs::remove_all(Dir() / "out");
}

void WriteBytes(const fs::path& File, int64_t Size, bool Compressible) {
  std::ofstream out(File, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint64_t x = 88172645463325252ull;
  for (int64_t done = 0; done < Size; done += static_cast<int64_t>(block.size())) {
    for (size_t i = 0; i < block.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // Compressible: words from a small alphabet with spaces, as text packs.
      block[i] =
          Compressible ? static_cast<char>(x % 7 == 0 ? ' ' : 'a' + x % 16) : static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// A large file read from a fresh mount (nothing of it cached by the kernel yet) with cat, beside
// cat of the same plain file from the page cache, as the container's pages are.
void BM_ReadLargeFile(benchmark::State& State) {
  if (FuseMissing(State)) return;
  const bool packed = State.range(0) == 1;
  const int64_t size = packed ? cPackedFile : cBigFile;
  const std::string name = packed ? "read: mount, 256 MiB zlibNormal" : "read: mount, 1 GiB plain";
  const fs::path file = Dir() / "big";
  WriteBytes(file, size, packed);
  const fs::path c = Container("big.sfs", packed ? "zlibNormal" : "sfsNone");
  Run({BD_SFS_TOOL, "put", c.string(), "big", file.string()});
  Run({"cat", file.string()});  // into the page cache, as the container file is after put
  for (auto _ : State) {
    if (!packed)
      Keep(State, "read: cat of the plain 1 GiB file", Run({"cat", file.string()}),
           static_cast<double>(size));
    TMount mount(c, Dir() / "mnt");
    if (!mount.Ready()) {
      State.SkipWithError("the mount did not start");
      return;
    }
    Keep(State, name, Run({"cat", (Dir() / "mnt" / "big").string()}), static_cast<double>(size));
    gBest[name].PeakKiB = std::max(gBest[name].PeakKiB, mount.Unmount().PeakKiB);
  }
  fs::remove(file);
  fs::remove(c);
}

// 16 MiB written with dd in pieces of 4 KiB and of 1 MiB into a mounted container, with and
// without a sync of every write (oflag=dsync), beside dd onto a plain file likewise.
void BM_WritePieces(benchmark::State& State) {
  if (FuseMissing(State)) return;
  const std::string piece = State.range(0) == 0 ? "4K" : "1M";
  const std::string count = State.range(0) == 0 ? "4096" : "16";
  constexpr double cBytes = 16 << 20;
  const fs::path source = Dir() / "pieces";
  WriteBytes(source, static_cast<int64_t>(cBytes), false);
  auto dd = [&](const fs::path& To, bool Synced) {
    std::vector<std::string> argv = {"dd",          "if=" + source.string(), "of=" + To.string(),
                                     "bs=" + piece, "count=" + count,        "status=none"};
    if (Synced) argv.push_back("oflag=dsync");
    return Run(argv);
  };
  for (auto _ : State) {
    for (const bool synced : {false, true}) {
      const std::string how = synced ? ", dsync" : "";
      fs::remove(Dir() / "plain-pieces");
      Keep(State, "write " + piece + " pieces: plain file" + how,
           dd(Dir() / "plain-pieces", synced), cBytes);
      const fs::path c = Container("pieces.sfs", "sfsNone");
      TMount mount(c, Dir() / "mnt");
      if (!mount.Ready()) {
        State.SkipWithError("the mount did not start");
        return;
      }
      Keep(State, "write " + piece + " pieces: mount" + how, dd(Dir() / "mnt" / "pieces", synced),
           cBytes);
    }
  }
  fs::remove(source);
}

// sqlite3 making 20 transactions of 50 rows each (every commit synced, as sqlite3 syncs by
// default), in a database on the disk's own file system beside one in a mounted container.
void BM_Sqlite(benchmark::State& State) {
  if (FuseMissing(State)) return;
  const fs::path script = Dir() / "rows.sql";
  {
    std::ofstream out(script);
    out << "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value BLOB);\n";
    for (int transaction = 0; transaction < 20; ++transaction) {
      out << "BEGIN;\n";
      for (int row = 0; row < 50; ++row)
        out << "INSERT INTO t(name, value) VALUES ('row " << transaction << "-" << row
            << "', randomblob(200));\n";
      out << "COMMIT;\n";
    }
  }
  for (auto _ : State) {
    fs::remove(Dir() / "rows.db");
    Keep(State, "sqlite 20 x 50 rows: disk",
         Run({"sqlite3", (Dir() / "rows.db").string(), ".read " + script.string()}));
    if (!KeepOnMount(State, "sqlite 20 x 50 rows: mount",
                     SfsMount(Container("sqlite.sfs", "sfsNone")),
                     {"sqlite3", (Dir() / "mnt" / "rows.db").string(), ".read " + script.string()}))
      return;
  }
}

// A git repository of 5,000 files of the tree (in path order), cloned onto the disk's own file
// system and into a mounted container; --no-local makes both a clone through a pack.
void BM_GitClone(benchmark::State& State) {
  if (FuseMissing(State)) return;
  const fs::path source = Dir() / "repo";
  if (!fs::exists(source)) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(Tree()))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    files.resize(std::min<size_t>(files.size(), 5000));
    for (const fs::path& f : files) {
      const fs::path to = source / fs::relative(f, Tree());
      fs::create_directories(to.parent_path());
      fs::copy_file(f, to);
    }
    const std::string git =
        "git -C '" + source.string() + "' -c user.name=bench -c user.email=bench@localhost ";
    if (std::system(
            (git + "init -q && " + git + "add -A && " + git + "commit -q -m tree").c_str()) != 0) {
      State.SkipWithError("cannot make the repository");
      return;
    }
  }
  for (auto _ : State) {
    fs::remove_all(Dir() / "clone");
    Keep(State, "git clone 5,000 files: disk",
         Run({"git", "clone", "-q", "--no-local", source.string(), (Dir() / "clone").string()}));
    fs::remove_all(Dir() / "clone");
    if (!KeepOnMount(State, "git clone 5,000 files: mount",
                     SfsMount(Container("clone.sfs", "sfsNone")),
                     {"git", "clone", "-q", "--no-local", source.string(),
                      (Dir() / "mnt" / "clone").string()}))
      return;
  }
}

void BM_MountRatios(benchmark::State& State) {
  for (auto _ : State) {
  }
  std::printf("\n%-42s %9s %10s\n", "case (best of the runs)", "seconds", "peak MiB");
  for (const auto& [name, best] : gBest)
    std::printf("%-42s %9.2f %10.1f\n", name.c_str(), best.Seconds, best.PeakKiB / 1024.0);
  auto ratio = [](const std::string& Peer, const std::string& Mine, const char* Goal) {
    if (!gBest.count(Peer) || !gBest.count(Mine)) return;
    std::printf("%-60s %6.2f  (goal %s)\n", (Mine + " / " + Peer).c_str(),
                gBest[Peer].Seconds / gBest[Mine].Seconds, Goal);
  };
  std::printf("\nspeed ratios\n");
  for (const char* level : cLevelNames) {
    const std::string s = std::string(" (") + level + ")";
    ratio("copy in: sfs add" + s, "copy in: mount" + s, ">= 0.5");
    ratio("copy out: sfs extract" + s, "copy out: mount" + s, ">= 0.7");
  }
  ratio("copy out: fuse-zip, zip -0", "copy out: mount (sfsNone)", ">= 1.0");
  ratio("sqlite 20 x 50 rows: disk", "sqlite 20 x 50 rows: mount", ">= 0.4, 2.5 times the time");
  ratio("git clone 5,000 files: disk", "git clone 5,000 files: mount", ">= 0.5, twice the time");
  ratio("copy in: plain folder", "copy in: mount (sfsNone)", "reported");
  ratio("copy out: plain folder", "copy out: mount (sfsNone)", "reported");
  ratio("read: cat of the plain 1 GiB file", "read: mount, 1 GiB plain", ">= 0.7");
  for (const std::string piece : {"4K", "1M"})
    for (const std::string how : {"", ", dsync"})
      ratio("write " + piece + " pieces: plain file" + how,
            "write " + piece + " pieces: mount" + how, "reported");
  fs::remove_all(Dir());
}

}  // namespace

BENCHMARK(BM_CopyIn)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_CopyOut)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadLargeFile)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_WritePieces)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_Sqlite)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_GitClone)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_MountRatios)->Iterations(1);
BENCHMARK_MAIN();
