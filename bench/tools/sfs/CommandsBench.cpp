// SPDX-License-Identifier: MIT
// The `sfs` tool as a user runs it: whole processes, each beside the tool a user would pick
// instead (openssl, cp, pigz, sqlite3 -A, tar, zip) on the same data in the same run. Every
// command runs three times, taking turns with its peers, after a sync so that earlier writes do
// not land inside its time; the best wall time and the best processor time (user and system) of
// each count, and its peak memory comes from the system's accounting (/usr/bin/time). The
// ratios are speeds (the peer's time over sfs's), printed with their goals after the runs. A
// case whose command fails is skipped with the reason (a command of this build that does not
// exist yet, a peer that is not installed); its data lives in a temporary folder that goes at the
// end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int64_t cMiB = 1 << 20;
constexpr int cRounds = 3;
constexpr double cPeakGoalMiB = 64;
const std::string cKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string cIV = "0f0e0d0c0b0a09080706050403020100";

// --- the data ------------------------------------------------------------------------------

class TWorkDir {
 public:
  TWorkDir() {
    std::string pattern = (fs::temp_directory_path() / "bench-sfs-tool-XXXXXX").string();
    FPath = ::mkdtemp(pattern.data());
  }
  ~TWorkDir() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

const TWorkDir& Dir() {
  static const TWorkDir dir;
  return dir;
}

// Bytes that no codec can pack, Size of them, made once.
std::string Noise(int64_t Size) {
  const std::string name = Dir() / ("noise-" + std::to_string(Size / cMiB) + "M");
  if (fs::exists(name)) return name;
  std::ofstream out(name, std::ios::binary);
  std::vector<uint64_t> block(cMiB / 8);
  uint64_t x = 0x9E3779B97F4A7C15u + static_cast<uint64_t>(Size);
  for (int64_t done = 0; done < Size; done += cMiB) {
    for (auto& w : block) {  // xorshift64*
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      w = x * 0x2545F4914F6CDD1Du;
    }
    out.write(reinterpret_cast<const char*>(block.data()), cMiB);
  }
  return name;
}

// 128 MiB of C headers: the headers below /usr/include one after another, repeated to size.
std::string Headers() {
  const std::string name = Dir() / "headers";
  if (fs::exists(name)) return name;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator("/usr/include"))
    if (e.is_regular_file() && e.path().extension() == ".h") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::ofstream out(name, std::ios::binary);
  int64_t left = 128 * cMiB;
  while (left > 0 && !files.empty())
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      const auto n = std::min<int64_t>(left, static_cast<int64_t>(text.size()));
      out.write(text.data(), n);
      if ((left -= n) == 0) break;
    }
  return name;
}

// Hexadecimal text of the first Size / 2 bytes of Source: Size bytes to decode.
std::string HexText(const std::string& Source, int64_t Size) {
  const std::string name = Source + ".hex";
  if (fs::exists(name)) return name;
  std::ifstream in(Source, std::ios::binary);
  std::ofstream out(name, std::ios::binary);
  std::vector<char> bytes(cMiB);
  std::string text(2 * cMiB, ' ');
  for (int64_t left = Size / 2; left > 0 && in.read(bytes.data(), std::min(left, cMiB));) {
    const auto n = static_cast<size_t>(in.gcount());
    left -= static_cast<int64_t>(n);
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      text[2 * i] = "0123456789abcdef"[b >> 4];
      text[2 * i + 1] = "0123456789abcdef"[b & 15];
    }
    out.write(text.data(), static_cast<std::streamsize>(2 * n));
  }
  return name;
}

int64_t FileSize(const std::string& Name) {
  std::error_code e;
  const auto n = fs::file_size(Name, e);
  return e ? -1 : static_cast<int64_t>(n);
}

// --- running a command ---------------------------------------------------------------------

struct TCommand {
  TCommand(std::string ALabel, std::vector<std::string> AArgv, std::string AStdout = "/dev/null",
           std::string ACwd = "", std::function<void()> ABefore = {})
      : Label(std::move(ALabel)),
        Argv(std::move(AArgv)),
        Stdout(std::move(AStdout)),
        Cwd(std::move(ACwd)),
        Before(std::move(ABefore)) {}

  std::string Label;
  std::vector<std::string> Argv;
  std::string Stdout;            // standard output goes to this file
  std::string Cwd;               // the folder it runs in, when not empty
  std::function<void()> Before;  // untimed preparation before every run
};

struct TRun {
  bool Ok = false;
  double Wall = 0, Cpu = 0;
  double PeakMiB = 0;
  std::string Why;  // for a failed run
};

std::string Sfs() { return BD_SFS_TOOL; }

std::string FirstLine(const std::string& File) {
  std::ifstream in(File);
  std::string line;
  std::getline(in, line);
  return line;
}

// Runs Command under /usr/bin/time, which reports its processor time and peak memory: a child
// forked from this process would count this process's memory as its own (the kernel keeps the
// high-water mark across exec), and time's is small (about 1 MiB).
TRun RunOnce(const TCommand& Command) {
  if (Command.Before) Command.Before();
  ::sync();
  const std::string err = Dir() / "stderr", usage = Dir() / "usage";
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%U %S %M", "-o", usage};
  args.insert(args.end(), Command.Argv.begin(), Command.Argv.end());
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!Command.Cwd.empty() && ::chdir(Command.Cwd.c_str()) != 0) ::_exit(126);
    const int out = ::open(Command.Stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || errFd < 0 || in < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(errFd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(125);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  TRun r;
  r.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!r.Ok) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.Why = code == 125   ? "/usr/bin/time is not installed"
            : code == 127 ? Command.Argv[0] + " is not installed"
                          : "exit " + std::to_string(code) + ": " + FirstLine(err);
    return r;
  }
  double user = 0, system = 0, peakKiB = 0;
  std::ifstream(usage) >> user >> system >> peakKiB;
  r.Cpu = user + system;
  r.PeakMiB = peakKiB / 1024;
  return r;
}

// The best of cRounds runs of each command, taking turns; nullopt (and the case skipped, with
// the reason printed) when a run fails.
std::optional<std::vector<TRun>> RunAll(benchmark::State& State,
                                        const std::vector<TCommand>& Commands) {
  std::vector<TRun> best(Commands.size());
  for (int round = 0; round < cRounds; ++round)
    for (size_t i = 0; i < Commands.size(); ++i) {
      const TRun r = RunOnce(Commands[i]);
      if (!r.Ok) {
        const std::string why = Commands[i].Label + " failed: " + r.Why;
        std::fprintf(stderr, "skipped: %s\n", why.c_str());
        State.SkipWithError(why.c_str());
        return std::nullopt;
      }
      TRun& b = best[i];
      if (round == 0 || r.Wall < b.Wall) b.Wall = r.Wall;
      if (round == 0 || r.Cpu < b.Cpu) b.Cpu = r.Cpu;
      b.PeakMiB = std::max(b.PeakMiB, r.PeakMiB);
      b.Ok = true;
    }
  return best;
}

// --- the figures ---------------------------------------------------------------------------

struct TFigure {
  std::string Text;  // what is compared
  double Value = 0;
  std::string Goal;  // ">= 1.0", "<= 64 MiB", or empty when only reported
  bool Met = true;
};
std::vector<TFigure> gFigures;

void Report(const std::string& Text, double Value, const std::string& Goal, bool Met) {
  gFigures.push_back({Text, Value, Goal, Met});
}

// Speed of Commands[0] against each of the others (their time over its), as counters and as
// figures; Goals[i - 1] is the goal against Commands[i] (0: reported only). False when the case
// was skipped.
bool CompareSpeed(benchmark::State& State, const std::vector<TCommand>& Commands,
                  const std::vector<double>& Goals) {
  const auto best = RunAll(State, Commands);
  if (!best) return false;
  const TRun& ours = (*best)[0];
  State.SetIterationTime(ours.Wall);
  State.counters["sfs_s"] = ours.Wall;
  State.counters["sfs_MiB"] = ours.PeakMiB;
  for (size_t i = 1; i < Commands.size(); ++i) {
    const TRun& peer = (*best)[i];
    const double wall = peer.Wall / ours.Wall, cpu = peer.Cpu / ours.Cpu;
    State.counters["x" + std::to_string(i)] = wall;
    State.counters["x" + std::to_string(i) + "_cpu"] = cpu;
    State.counters["peer" + std::to_string(i) + "_MiB"] = peer.PeakMiB;
    const double goal = i - 1 < Goals.size() ? Goals[i - 1] : 0;
    char text[256];
    std::snprintf(text, sizeof text, "%s / %s  (%.2f s vs %.2f s; processor time ratio %.2f)",
                  Commands[0].Label.c_str(), Commands[i].Label.c_str(), ours.Wall, peer.Wall, cpu);
    char goalText[32] = "";
    if (goal > 0) std::snprintf(goalText, sizeof goalText, ">= %.1f", goal);
    Report(text, wall, goalText, goal <= 0 || wall >= goal);
  }
  if (Commands.size() == 1) Report("time of " + Commands[0].Label + " (s)", ours.Wall, "", true);
  for (size_t i = 0; i < Commands.size(); ++i)
    Report("peak memory of " + Commands[i].Label + " (MiB)", (*best)[i].PeakMiB, "", true);
  return true;
}

std::vector<std::string> SfsArgs(std::initializer_list<std::string> Args) {
  std::vector<std::string> argv{Sfs()};
  argv.insert(argv.end(), Args);
  return argv;
}

// Removes Name and makes an empty container there.
void FreshContainer(const std::string& Name) {
  fs::remove(Name);
  TCommand create{"sfs create", SfsArgs({"create", Name})};
  RunOnce(create);
}

// --- 256 MiB of noise ----------------------------------------------------------------------

constexpr int64_t cNoiseSize = 256 * cMiB;

void BM_DigestMd4(benchmark::State& state) {
  const std::string in = Noise(cNoiseSize);
  for (auto _ : state)
    CompareSpeed(state,
                 {{"sfs digest md4", SfsArgs({"digest", "md4", in})},
                  {"openssl dgst -md4",
                   {"openssl", "dgst", "-md4", "-provider", "legacy", "-provider", "default", in}}},
                 {1.0});
}

void BM_DigestRipemd256(benchmark::State& state) {
  const std::string in = Noise(cNoiseSize);
  for (auto _ : state)
    CompareSpeed(state,
                 {{"sfs digest ripemd256", SfsArgs({"digest", "ripemd256", in})},
                  {"openssl dgst -ripemd160", {"openssl", "dgst", "-ripemd160", in}}},
                 {1.2});
}

void BM_CipherCts(benchmark::State& state) {
  const std::string in = Noise(cNoiseSize), out = Dir() / "coded";
  for (auto _ : state)
    CompareSpeed(
        state,
        {{"sfs cipher encode --mode cts",
          SfsArgs({"cipher", "encode", "--mode", "cts", "--key", cKey, "--iv", cIV, in}), out},
         {"openssl enc -aes-256-cbc",
          {"openssl", "enc", "-aes-256-cbc", "-K", cKey, "-iv", cIV, "-in", in},
          out}},
        {0.9});
  fs::remove(out);
}

// cp followed by a sync of the copy: the durability that get's output file and put's container
// commit have, reported beside plain cp.
std::vector<std::string> CopyAndSync(const std::string& From, const std::string& To) {
  return {"sh", "-c", "cp \"$1\" \"$2\" && sync \"$2\"", "sh", From, To};
}

void BM_Get(benchmark::State& state) {
  const std::string in = Noise(cNoiseSize), c = Dir() / "get.sfs", out = Dir() / "got";
  FreshContainer(c);
  RunOnce({"sfs put", SfsArgs({"put", c, "noise", in})});
  const auto drop = [out] { fs::remove(out); };
  for (auto _ : state)
    CompareSpeed(state,
                 {{"sfs get", SfsArgs({"get", c, "noise", out}), "/dev/null", "", drop},
                  {"cp", {"cp", in, out}, "/dev/null", "", drop},
                  {"cp and sync", CopyAndSync(in, out), "/dev/null", "", drop}},
                 {0.7});
  fs::remove(c);
  fs::remove(out);
}

void BM_Put(benchmark::State& state) {
  const std::string in = Noise(cNoiseSize), c = Dir() / "put.sfs", out = Dir() / "copy";
  for (auto _ : state)
    CompareSpeed(
        state,
        {{"sfs put", SfsArgs({"put", c, "noise", in}), "/dev/null", "", [c] { FreshContainer(c); }},
         {"cp", {"cp", in, out}, "/dev/null", "", [out] { fs::remove(out); }},
         {"cp and sync", CopyAndSync(in, out), "/dev/null", "", [out] { fs::remove(out); }}},
        {0.5});
  fs::remove(c);
  fs::remove(out);
}

// put over a stored file of the same name: its pages stay until the update has committed, so
// the new file is written as a new one is, without copies of the old pages in the journal.
void BM_Replace(benchmark::State& state) {
  const std::string in = Noise(cNoiseSize), c = Dir() / "replace.sfs", out = Dir() / "copy";
  const auto stored = [c, in] {
    FreshContainer(c);
    RunOnce({"sfs put", SfsArgs({"put", c, "noise", in})});
  };
  const auto copied = [in, out] { fs::copy_file(in, out, fs::copy_options::overwrite_existing); };
  for (auto _ : state)
    CompareSpeed(
        state,
        {{"sfs put over the file", SfsArgs({"put", c, "noise", in}), "/dev/null", "", stored},
         {"cp over the file", {"cp", in, out}, "/dev/null", "", copied},
         {"cp over the file and sync", CopyAndSync(in, out), "/dev/null", "", copied}},
        {0.5});
  fs::remove(c);
  fs::remove(out);
}

// --- 128 MiB of C headers, compressed ------------------------------------------------------

void BM_PutCompressed(benchmark::State& state) {
  const std::string in = Headers(), c = Dir() / "packed.sfs", gz = Dir() / "headers.gz";
  FreshContainer(c);
  const int64_t empty = FileSize(c);
  const auto fresh = [c] { FreshContainer(c); };
  for (auto _ : state) {
    if (!CompareSpeed(state,
                      {{"sfs put --level zlibNormal --threads 2",
                        SfsArgs({"put", c, "h", in, "--level", "zlibNormal", "--threads", "2"}),
                        "/dev/null", "", fresh},
                       {"pigz -5 -p 2", {"pigz", "-5", "-p", "2", "-c", in}, gz},
                       {"sfs put --level zlibNormal --threads 1",
                        SfsArgs({"put", c, "h", in, "--level", "zlibNormal", "--threads", "1"}),
                        "/dev/null", "", fresh}},
                      {1.0, 1.7}))
      break;
    // The last run was on one thread; the stored bytes are the same for every number of threads.
    const double ratio =
        static_cast<double>(FileSize(c) - empty) / static_cast<double>(FileSize(gz));
    state.counters["size_vs_pigz"] = ratio;
    Report("packed size, sfs put zlibNormal / pigz -5", ratio, "<= 1.01", ratio <= 1.01);
  }
  fs::remove(c);
  fs::remove(gz);
}

// --- the /usr/include tree -----------------------------------------------------------------

// A copy of the /usr/include tree that a container can hold, for every tool alike: folders and
// regular files, without symbolic links (sfs skips them) and without the later of two paths that
// differ only in case (the container's names ignore case, so add refuses the pair). Returns the
// folder that holds "include".
std::string Tree() {
  const std::string root = Dir() / "tree";
  if (fs::exists(root)) return root;
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator("/usr/include"))
    if (!e.is_symlink() && (e.is_directory() || e.is_regular_file()))
      paths.push_back(fs::relative(e.path(), "/usr"));
  std::sort(paths.begin(), paths.end());
  fs::create_directories(fs::path(root) / "include");
  std::set<std::string> taken;
  for (const fs::path& p : paths) {
    std::string folded = p.string();
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!taken.insert(folded).second || !fs::exists(fs::path(root) / p.parent_path())) continue;
    if (fs::is_directory("/usr" / p))
      fs::create_directories(fs::path(root) / p);
    else
      fs::copy_file("/usr" / p, fs::path(root) / p);
  }
  return root;
}

// The archives of the tree, one per tool, and the folder they are extracted into.
struct TTreeFiles {
  std::string Container = Dir() / "tree.sfs", Sqlite = Dir() / "tree.sqlar",
              Tar = Dir() / "tree.tar", Zip = Dir() / "tree.zip", Out = Dir() / "out";
};

void EmptyOut(const std::string& Out) {
  fs::remove_all(Out);
  fs::create_directory(Out);
}

// The four tools storing the tree, each into its file of T.
std::vector<TCommand> TreeArchivers(const TTreeFiles& T) {
  const std::string in = Tree();
  return {
      {"sfs add", SfsArgs({"add", T.Container, "include"}), "/dev/null", in,
       [&T] { FreshContainer(T.Container); }},
      {"sqlite3 -A -c",
       {"sqlite3", T.Sqlite, "-A", "-c", "include"},
       "/dev/null",
       in,
       [&T] { fs::remove(T.Sqlite); }},
      {"tar -c", {"tar", "-cf", T.Tar, "include"}, "/dev/null", in},
      {"zip -r", {"zip", "-qr", T.Zip, "include"}, "/dev/null", in, [&T] { fs::remove(T.Zip); }}};
}

void BM_AddTree(benchmark::State& state) {
  const TTreeFiles t;
  for (auto _ : state) {
    if (!CompareSpeed(state, TreeArchivers(t), {1.0})) break;
    for (const auto& [label, file] : {std::pair{"sfs container", t.Container},
                                      {"sqlite3 archive", t.Sqlite},
                                      {"tar file", t.Tar},
                                      {"zip file", t.Zip}})
      Report(std::string("size of the ") + label + " of /usr/include (MiB)",
             static_cast<double>(FileSize(file)) / cMiB, "", true);
  }
}

void BM_ExtractTree(benchmark::State& state) {
  const TTreeFiles t;
  // The archives the add case leaves; made here when it did not run.
  if (!fs::exists(t.Container))
    for (const TCommand& c : TreeArchivers(t)) RunOnce(c);
  const auto empty = [&t] { EmptyOut(t.Out); };
  for (auto _ : state)
    CompareSpeed(
        state,
        {{"sfs extract", SfsArgs({"extract", t.Container, "-C", t.Out}), "/dev/null", "", empty},
         {"sqlite3 -A -x", {"sqlite3", t.Sqlite, "-A", "-x", "-C", t.Out}, "/dev/null", "", empty},
         {"tar -x", {"tar", "-xf", t.Tar, "-C", t.Out}, "/dev/null", "", empty},
         {"unzip", {"unzip", "-q", t.Zip, "-d", t.Out}, "/dev/null", "", empty}},
        {1.0});
  fs::remove_all(t.Out);
  for (const std::string& f : {t.Container, t.Sqlite, t.Tar, t.Zip}) fs::remove(f);
}

// --- peak memory on a 1 GiB file -----------------------------------------------------------

constexpr int64_t cBigSize = 1024 * cMiB;

// One run of an sfs command on the big file; its peak memory against the goal.
void PeakOf(benchmark::State& state, const std::string& Label, const std::vector<std::string>& Args,
            const std::string& Cwd = "") {
  std::vector<std::string> argv{Sfs()};
  argv.insert(argv.end(), Args.begin(), Args.end());
  for (auto _ : state) {
    const TRun r = RunOnce({Label, argv, "/dev/null", Cwd});
    if (!r.Ok) {
      const std::string why = Label + " failed: " + r.Why;
      std::fprintf(stderr, "skipped: %s\n", why.c_str());
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(r.Wall);
    state.counters["peak_MiB"] = r.PeakMiB;
    Report("peak memory of " + Label + " on 1 GiB (MiB)", r.PeakMiB, "<= 64",
           r.PeakMiB <= cPeakGoalMiB);
  }
}

// A container holding the big file (as "big", or below its own name with Add) at Level, made
// when missing.
std::string BigContainer(const std::string& Big, bool Add, const std::string& Level = "sfsNone") {
  const std::string c = Dir() / ((Add ? "bigtree-" : "big-") + Level + ".sfs");
  if (fs::exists(c)) return c;
  FreshContainer(c);
  if (Add)
    RunOnce({"sfs add", SfsArgs({"add", c, fs::path(Big).filename(), "--level", Level}),
             "/dev/null", fs::path(Big).parent_path()});
  else
    RunOnce({"sfs put", SfsArgs({"put", c, "big", Big, "--level", Level})});
  return c;
}

// put and add fill the containers that get, check and extract read after them; the compressed
// cases read a file of zlibFastest blocks, whose reading unpacks blocks ahead on every thread.
void BM_Peak(benchmark::State& state) {
  const std::string big = Noise(cBigSize), out = Dir() / "bigout";
  const std::string fast = "zlibFastest";
  switch (state.range(0)) {
    case 0:
      FreshContainer(Dir() / "big.sfs");
      return PeakOf(state, "sfs put", {"put", Dir() / "big.sfs", "big", big});
    case 1:
      return PeakOf(state, "sfs get", {"get", BigContainer(big, false), "big"});
    case 2:
      PeakOf(state, "sfs check", {"check", BigContainer(big, false)});
      fs::remove(BigContainer(big, false));
      return;
    case 3:
      FreshContainer(Dir() / "bigtree-sfsNone.sfs");
      return PeakOf(state, "sfs add",
                    {"add", Dir() / "bigtree-sfsNone.sfs", fs::path(big).filename()},
                    fs::path(big).parent_path());
    case 4:
      EmptyOut(out);
      PeakOf(state, "sfs extract", {"extract", BigContainer(big, true), "-C", out});
      fs::remove_all(out);
      fs::remove(BigContainer(big, true));
      return;
    case 5:
      return PeakOf(state, "sfs digest md4", {"digest", "md4", big});
    case 6:
      return PeakOf(state, "sfs cipher encode", {"cipher", "encode", "--key", cKey, big});
    case 7:
      return PeakOf(state, "sfs format encode hex", {"format", "encode", "hex", big});
    case 8:
      return PeakOf(state, "sfs format decode hex",
                    {"format", "decode", "hex", HexText(big, cBigSize)});
    case 9:
      FreshContainer(Dir() / "big-zlibFastest.sfs");
      return PeakOf(state, "sfs put --level zlibFastest",
                    {"put", Dir() / "big-zlibFastest.sfs", "big", big, "--level", fast});
    case 10:
      return PeakOf(state, "sfs get (zlibFastest)", {"get", BigContainer(big, false, fast), "big"});
    case 11:
      PeakOf(state, "sfs check (zlibFastest)", {"check", BigContainer(big, false, fast)});
      fs::remove(BigContainer(big, false, fast));
      return;
    case 12:
      EmptyOut(out);
      PeakOf(state, "sfs extract (zlibFastest)",
             {"extract", BigContainer(big, true, fast), "-C", out});
      fs::remove_all(out);
      fs::remove(BigContainer(big, true, fast));
      return;
    default:
      return;
  }
}

// --- deep chains of folders ----------------------------------------------------------------

// Removes a tree of any depth (std::filesystem names whole paths, which a deep chain outgrows).
void RemoveTree(const std::string& Path) { RunOnce({"rm -rf", {"rm", "-rf", Path}}); }

// A chain of Depth folders "d" with a small file in the deepest, made once and reached one level
// at a time: its paths run past what the system takes in one path.
std::string Chain(int Depth) {
  const std::string root = Dir() / ("chain-" + std::to_string(Depth));
  if (fs::exists(root)) return root;
  fs::create_directories(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < Depth && fd >= 0; ++level) {
    ::mkdirat(fd, "d", 0755);
    const int inner = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = inner;
  }
  const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
  if (leaf < 0 || ::write(leaf, "bottom\n", 7) != 7) std::fprintf(stderr, "chain not made\n");
  ::close(leaf);
  ::close(fd);
  return root;
}

// add, ls, extract and rm -r of a chain of state.range(0) folders: time and peak memory, beside
// tar (and rm -rf for rm -r) where tar copes: it cannot make folders whose path runs past 4096
// bytes, and fails archiving 20,000 levels.
void BM_Chain(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  const bool peers = depth <= 1000;
  const std::string in = Chain(depth), tag = "-" + std::to_string(depth);
  const std::string c = Dir() / ("chain" + tag + ".sfs"), tar = Dir() / ("chain" + tag + ".tar");
  const std::string out = Dir() / ("chain-out" + tag), doomed = Dir() / ("doomed" + tag + ".sfs");
  const auto empty = [out] {
    RemoveTree(out);
    fs::create_directory(out);
  };
  const auto copy = [c, doomed] { fs::copy_file(c, doomed, fs::copy_options::overwrite_existing); };
  const auto untar = [empty, tar, out] {
    empty();
    RunOnce({"tar -xf", {"tar", "-xf", tar, "-C", out}});
  };
  const std::string of = " (chain of " + std::to_string(depth) + ")";
  const auto compare = [&](TCommand Sfs, TCommand Peer) {
    std::vector<TCommand> commands{std::move(Sfs)};
    if (peers) commands.push_back(std::move(Peer));
    return CompareSpeed(state, commands, {});
  };
  for (auto _ : state) {
    const bool done =
        compare(
            {"sfs add" + of, SfsArgs({"add", c, "d"}), "/dev/null", in, [c] { FreshContainer(c); }},
            {"tar -cf", {"tar", "-cf", tar, "d"}, "/dev/null", in}) &&
        compare({"sfs ls" + of, SfsArgs({"ls", c})}, {"tar -tf", {"tar", "-tf", tar}}) &&
        compare({"sfs extract" + of, SfsArgs({"extract", c, "-C", out}), "/dev/null", "", empty},
                {"tar -xf", {"tar", "-xf", tar, "-C", out}, "/dev/null", "", empty}) &&
        compare({"sfs rm -r" + of, SfsArgs({"rm", "-r", doomed, "d"}), "/dev/null", "", copy},
                {"rm -rf", {"rm", "-rf", out + "/d"}, "/dev/null", "", untar});
    if (!done) break;
  }
  RemoveTree(out);
  RemoveTree(in);
  for (const std::string& f : {c, tar, doomed}) fs::remove(f);
}

void ManualOnce(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
}

BENCHMARK(BM_DigestMd4)->Apply(ManualOnce);
BENCHMARK(BM_DigestRipemd256)->Apply(ManualOnce);
BENCHMARK(BM_CipherCts)->Apply(ManualOnce);
BENCHMARK(BM_Get)->Apply(ManualOnce);
BENCHMARK(BM_Put)->Apply(ManualOnce);
BENCHMARK(BM_Replace)->Apply(ManualOnce);
BENCHMARK(BM_PutCompressed)->Apply(ManualOnce);
BENCHMARK(BM_AddTree)->Apply(ManualOnce);
BENCHMARK(BM_ExtractTree)->Apply(ManualOnce);
BENCHMARK(BM_Peak)->DenseRange(0, 12)->Apply(ManualOnce);
BENCHMARK(BM_Chain)->Arg(1000)->Arg(5000)->Arg(20000)->Apply(ManualOnce);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf(
      "\nsfs as a whole process (speed: the peer's best wall time over sfs's, of %d runs)\n",
      cRounds);
  for (const TFigure& f : gFigures)
    std::printf("%-100s %9.3f  %-8s %s\n", f.Text.c_str(), f.Value, f.Goal.c_str(),
                f.Goal.empty() ? "" : (f.Met ? "met" : "NOT MET"));
  benchmark::Shutdown();
  return 0;
}
