// SPDX-License-Identifier: MIT
#include "ProcessRuns.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace bench {

namespace fs = std::filesystem;

// mkdtemp replaces the six trailing X characters in place, so it needs the writable buffer of a
// non-const string; when it fails, errno gives the reason and the constructor throws, so no object
// exists without its folder.
TWorkDir::TWorkDir(const std::string& Base, const std::string& Prefix) {
  std::string pattern = Base + "/" + Prefix + "XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr)
    throw std::runtime_error("cannot make a folder in " + Base + ": " + std::strerror(errno));
  FPath = made;
}

// The error_code overload keeps the destructor from throwing: a folder that is already gone is not
// reported.
TWorkDir::~TWorkDir() {
  std::error_code ignored;
  fs::remove_all(FPath, ignored);
}

// As a function-local static it is made at the first call and removed at normal exit; every
// scratch file below (stderr, usage, help, info, noise) lives in this one folder.
const TWorkDir& Dir() {
  static const TWorkDir dir(fs::temp_directory_path().string());
  return dir;
}

namespace {

// Only the first line of the captured standard error is kept as a short reason; an unreadable file
// gives an empty line.
std::string FirstLine(const std::string& File) {
  std::ifstream in(File);
  std::string line;
  std::getline(in, line);
  return line;
}

// One row of the table that PrintFigures prints; Met matters only when Goal is not empty.
struct TFigure {
  std::string Text;  // what is compared, or why a case failed
  double Value = 0;  // NaN for a failed case
  std::string Goal;  // ">= 1.0", "<= 64", or empty when only reported
  bool Met = true;
};
// Rows in the order they were added by Fail and Report; nothing clears them.
std::vector<TFigure> gFigures;

std::string gFormat;

}  // namespace

// Runs Command under /usr/bin/time, which reports its processor time, peak memory and minor
// faults: a child forked from this process would count this process's memory as its own (the
// kernel keeps the high-water mark across exec), and time's is small (about 1 MiB).
TRun RunOnce(const TCommand& Command) {
  // Before runs ahead of the sync and outside the timed span, so the data it writes is flushed
  // before t0.
  if (Command.Before) Command.Before();
  ::sync();
  // Every run overwrites both files, so they only describe the latest run; usage is read back
  // after waitpid.
  const std::string err = Dir() / "stderr", usage = Dir() / "usage";
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%U %S %M %R", "-o", usage};
  args.insert(args.end(), Command.Argv.begin(), Command.Argv.end());
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // 126 marks a child that could not set itself up, and it shows up as "exit 126" with the first
    // line of stderr.
    if (!Command.Cwd.empty() && ::chdir(Command.Cwd.c_str()) != 0) ::_exit(126);
    const int out = ::open(Command.Stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    // _exit skips the static destructors, so the child cannot remove Dir(), which the parent still
    // uses.
    if (out < 0 || errFd < 0 || in < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(errFd, 2);
    // execv takes a null-terminated array of char*. The strings in args stay alive because the
    // child never returns from this block.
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
  // Only a normal exit with status 0 counts as success, so a signal is also a failure.
  r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!r.Ok) {
    // A signal maps to 128 plus its number, so SIGKILL (9) gives 137. 125 comes from the child
    // when execv of time fails, and 127 is what time exits with when it cannot find the command.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.Why = code == 125   ? "/usr/bin/time is not installed"
            : code == 127 ? Command.Argv[0] + " is not installed"
                          : "exit " + std::to_string(code) + ": " + FirstLine(err);
    return r;
  }
  double user = 0, system = 0, peakKiB = 0;
  // A missing or short file leaves the remaining fields at 0.
  std::ifstream(usage) >> user >> system >> peakKiB >> r.MinorFaults;
  r.Cpu = user + system;
  // Peak memory is reported in KiB, so 524288 KiB gives 512 MiB.
  r.PeakMiB = peakKiB / 1024;
  return r;
}

// The row's NaN value makes PrintFigures show "failed" in place of a number.
void Fail(benchmark::State& State, const std::string& Why) {
  std::fprintf(stderr, "skipped: %s\n", Why.c_str());
  State.SkipWithError(Why.c_str());
  gFigures.push_back({Why, std::nan(""), "", false});
}

std::optional<std::vector<TRun>> RunAll(benchmark::State& State,
                                        const std::vector<TCommand>& Commands, int Rounds) {
  // The round == 0 tests below seed each entry from the first run; without them a zeroed entry
  // would always stay the minimum.
  std::vector<TRun> best(Commands.size());
  // Rounds are the outer loop, so commands take turns: two commands and 3 rounds run A B A B A B.
  // With Rounds 0 every entry stays Ok = false.
  for (int round = 0; round < Rounds; ++round)
    for (size_t i = 0; i < Commands.size(); ++i) {
      const TRun r = RunOnce(Commands[i]);
      if (!r.Ok) {
        Fail(State, Commands[i].Label + " failed: " + r.Why);
        return std::nullopt;
      }
      TRun& b = best[i];
      if (round == 0 || r.Wall < b.Wall) b.Wall = r.Wall;
      if (round == 0 || r.Cpu < b.Cpu) b.Cpu = r.Cpu;
      if (round == 0 || r.MinorFaults < b.MinorFaults) b.MinorFaults = r.MinorFaults;
      // Memory keeps the largest peak across rounds, while the times keep the smallest.
      b.PeakMiB = std::max(b.PeakMiB, r.PeakMiB);
      b.Ok = true;
    }
  return best;
}

void Report(const std::string& Text, double Value, const std::string& Goal, bool Met) {
  gFigures.push_back({Text, Value, Goal, Met});
}

std::optional<std::vector<TRun>> CompareSpeed(benchmark::State& State,
                                              const std::vector<TCommand>& Commands,
                                              const std::vector<double>& Goals, int Rounds) {
  const auto best = RunAll(State, Commands, Rounds);
  // A failed run has already been recorded by Fail, and nullopt is passed on.
  if (!best) return best;
  const TRun& ours = (*best)[0];
  // With manual time, the case's reported time is the best wall time of Commands[0].
  State.SetIterationTime(ours.Wall);
  State.counters["sfs_s"] = ours.Wall;
  State.counters["sfs_MiB"] = ours.PeakMiB;
  for (size_t i = 1; i < Commands.size(); ++i) {
    const TRun& peer = (*best)[i];
    // A ratio above 1 means Commands[0] was faster: a peer taking 6 s against 2 s gives 3.0.
    const double wall = peer.Wall / ours.Wall, cpu = peer.Cpu / ours.Cpu;
    State.counters["x" + std::to_string(i)] = wall;
    State.counters["x" + std::to_string(i) + "_cpu"] = cpu;
    State.counters["peer" + std::to_string(i) + "_MiB"] = peer.PeakMiB;
    // When Goals has fewer entries than there are peers, the later peers get goal 0 and are only
    // reported.
    const double goal = i - 1 < Goals.size() ? Goals[i - 1] : 0;
    char text[512];
    std::snprintf(text, sizeof text, "%s / %s  (%.2f s vs %.2f s; processor time ratio %.2f)",
                  Commands[0].Label.c_str(), Commands[i].Label.c_str(), ours.Wall, peer.Wall, cpu);
    char goalText[32] = "";
    if (goal > 0) std::snprintf(goalText, sizeof goalText, ">= %.1f", goal);
    // With no goal the figure always counts as met. With goal 1.5 and a ratio of 1.2, the row
    // prints NOT MET.
    Report(text, wall, goalText, goal <= 0 || wall >= goal);
  }
  // A single command has no ratio to report, so its plain time is reported instead.
  if (Commands.size() == 1) Report("time of " + Commands[0].Label + " (s)", ours.Wall, "", true);
  for (size_t i = 0; i < Commands.size(); ++i)
    Report("peak memory of " + Commands[i].Label + " (MiB)", (*best)[i].PeakMiB, "", true);
  return best;
}

// One iteration is enough because RunAll repeats the runs itself.
void ManualOnce(benchmark::internal::Benchmark* B) {
  B->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
}

void PrintFigures(const std::string& Title) {
  std::printf("\n%s\n", Title.c_str());
  for (const TFigure& f : gFigures) {
    if (std::isnan(f.Value)) {
      std::printf("%-100s %9s\n", f.Text.c_str(), "failed");
      continue;
    }
    std::printf("%-100s %9.3f  %-8s %s\n", f.Text.c_str(), f.Value, f.Goal.c_str(),
                f.Goal.empty() ? "" : (f.Met ? "met" : "NOT MET"));
  }
}

// --- the tool ------------------------------------------------------------------------------

std::string Sfs() { return BD_SFS_TOOL; }

std::vector<std::string> SfsArgs(std::initializer_list<std::string> Args) {
  std::vector<std::string> argv{Sfs()};
  argv.insert(argv.end(), Args);
  return argv;
}

void SetContainerFormat(const std::string& Format) { gFormat = Format; }

// The static lambda runs the help only once per process. If that run fails, it leaves no
// "--format" in the file, so the answer is false.
bool ToolTakesFormat() {
  static const bool takes = [] {
    const std::string help = Dir() / "create-help";
    // Only standard output goes to the help file and is searched.
    RunOnce({"sfs create --help", SfsArgs({"create", "--help"}), help});
    std::ifstream in(help);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("--format") != std::string::npos;
  }();
  return takes;
}

std::vector<std::string> FormatArgs() {
  // The gFormat check comes first, so the help run happens only when a format was chosen.
  if (gFormat.empty() || !ToolTakesFormat()) return {};
  return {"--format", gFormat};
}

std::string FormatVersionOf(const std::string& Container) {
  const std::string info = Dir() / "info";
  // Checking Ok first returns "" for a failed info run and leaves the file unread.
  if (!RunOnce({"sfs info", SfsArgs({"info", Container}), info}).Ok) return "";
  std::ifstream in(info);
  const std::string key = "format version: ";
  // rfind(key, 0) == 0 is a prefix test, so "format version: 2.0" gives "2.0"; the first matching
  // line wins.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return "";
}

// The create run's result is not checked.
void FreshContainer(const std::string& Name) {
  fs::remove(Name);
  std::vector<std::string> argv = SfsArgs({"create", Name});
  const auto format = FormatArgs();
  argv.insert(argv.end(), format.begin(), format.end());
  RunOnce({"sfs create", argv});
}

std::optional<std::string> TakeOption(int& Argc, char** Argv, const std::string& Name) {
  // An exact "--format" gives "", and "--format=2" gives "2".
  const std::string flag = "--" + Name, prefix = flag + "=";
  for (int i = 1; i < Argc; ++i)
    if (Argv[i] == flag || std::strncmp(Argv[i], prefix.c_str(), prefix.size()) == 0) {
      std::string value = Argv[i] == flag ? "" : Argv[i] + prefix.size();
      // Later arguments shift left over the match, so the caller's parser never sees it; only the
      // first occurrence is removed.
      std::copy(Argv + i + 1, Argv + Argc, Argv + i);
      --Argc;
      return value;
    }
  return std::nullopt;
}

// --- files ---------------------------------------------------------------------------------

int64_t FileSize(const std::string& Name) {
  std::error_code e;
  const auto n = fs::file_size(Name, e);
  // -1 stands for a missing or unreadable file.
  return e ? -1 : static_cast<int64_t>(n);
}

std::string Noise(int64_t Size) {
  // The name depends only on whole MiB, so a file made earlier with that name is reused rather
  // than written again.
  const std::string name = Dir() / ("noise-" + std::to_string(Size / cMiB) + "M");
  if (fs::exists(name)) return name;
  std::ofstream out(name, std::ios::binary);
  std::vector<uint64_t> block(cMiB / 8);
  // The seed includes Size, so noise files of different sizes differ in content.
  uint64_t x = 0x9E3779B97F4A7C15u + static_cast<uint64_t>(Size);
  // Whole blocks of cMiB are written, so a Size of 1.5 MiB would write 2 MiB.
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

void EmptyOut(const std::string& Out) {
  fs::remove_all(Out);
  fs::create_directories(Out);
}

void CopyForFormat1(const std::string& Source, const std::string& Target) {
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(Source))
    if (!e.is_symlink() && (e.is_directory() || e.is_regular_file()))
      paths.push_back(fs::relative(e.path(), Source));
  // Sorting puts parents before their children and decides which path of a case pair is kept:
  // "Docs" sorts before "docs".
  std::sort(paths.begin(), paths.end());
  fs::create_directories(Target);
  std::set<std::string> taken;
  for (const fs::path& p : paths) {
    std::string folded = p.string();
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The later path of a case-folded pair is skipped, and so is anything whose parent was
    // skipped, because that parent is absent in Target: after "Docs", both "docs" and "docs/a.txt"
    // are left out.
    if (!taken.insert(folded).second || !fs::exists(fs::path(Target) / p.parent_path())) continue;
    if (fs::is_directory(fs::path(Source) / p))
      fs::create_directories(fs::path(Target) / p);
    else
      fs::copy_file(fs::path(Source) / p, fs::path(Target) / p);
  }
}

}  // namespace bench
