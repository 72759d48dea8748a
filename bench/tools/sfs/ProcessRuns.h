// SPDX-License-Identifier: MIT
// Whole processes timed the way a user runs them, for the benchmarks of the sfs tool: each
// command runs under /usr/bin/time after a sync, commands of a comparison take turns, the best
// wall and processor time of each count, and the figures (ratios with their goals) are gathered
// for one table printed after the runs. The data of a benchmark lives in a temporary folder
// (Dir()) that goes when the process ends. Single-threaded: the benchmarks run one case at a time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace bench {

constexpr int64_t cMiB = 1 << 20;
constexpr int cRounds = 3;

// A temporary folder below Base, its name Prefix and six random characters, removed with
// everything in it when the object goes.
class TWorkDir {
 public:
  explicit TWorkDir(const std::string& Base, const std::string& Prefix = "bench-sfs-tool-");
  ~TWorkDir();
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// The benchmark's own folder, made at the first call.
const TWorkDir& Dir();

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
  int64_t MinorFaults = 0;  // pages the process touched that were in memory already
  std::string Why;          // for a failed run
};

// One run of Command (its Before first, then a sync, untimed).
TRun RunOnce(const TCommand& Command);

// The best of Rounds runs of each command, taking turns; nullopt when a run fails, the case
// then skipped and the failure kept among the figures with its reason.
std::optional<std::vector<TRun>> RunAll(benchmark::State& State,
                                        const std::vector<TCommand>& Commands,
                                        int Rounds = cRounds);

// Marks the case skipped and keeps Why among the figures.
void Fail(benchmark::State& State, const std::string& Why);

// A figure for the table printed at the end; Goal is empty when the figure is only reported.
void Report(const std::string& Text, double Value, const std::string& Goal, bool Met);

// Speed of Commands[0] against each of the others (their best wall time over its), as counters
// and as figures; Goals[i - 1] is the goal against Commands[i] (0: reported only). The peak
// memory of every command is reported too. The best runs, or nullopt when the case was skipped.
std::optional<std::vector<TRun>> CompareSpeed(benchmark::State& State,
                                              const std::vector<TCommand>& Commands,
                                              const std::vector<double>& Goals,
                                              int Rounds = cRounds);

// A case timed by its own runs (SetIterationTime), once, in seconds.
void ManualOnce(benchmark::internal::Benchmark* B);

// Prints every figure, with "met" or "NOT MET" beside those with a goal.
void PrintFigures(const std::string& Title);

// --- the tool ------------------------------------------------------------------------------

std::string Sfs();
std::vector<std::string> SfsArgs(std::initializer_list<std::string> Args);

// The format new containers are made in ("1", "2"); empty: the tool's own default. A format is
// only passed to a tool that takes --format.
void SetContainerFormat(const std::string& Format);
bool ToolTakesFormat();
// `--format N` for sfs create or an add that creates, or nothing.
std::vector<std::string> FormatArgs();
// The format version `sfs info` reports for Container ("1.0", "2.0"); empty when it fails.
std::string FormatVersionOf(const std::string& Container);

// Removes Name and makes an empty container there, in the chosen format.
void FreshContainer(const std::string& Name);

// Removes "--Name=VALUE" (or a bare "--Name", giving "") from the arguments and returns VALUE;
// nullopt when absent.
std::optional<std::string> TakeOption(int& Argc, char** Argv, const std::string& Name);

// --- files ---------------------------------------------------------------------------------

int64_t FileSize(const std::string& Name);
// A file of Size bytes that no codec can pack (xorshift64*), made once in Dir(); Size a whole
// number of MiB.
std::string Noise(int64_t Size);
// Empties the folder Out, making it when missing.
void EmptyOut(const std::string& Out);

// Copies the tree at Source to Target as far as a format 1 container holds it: folders and
// regular files, without symbolic links (format 1 skips them) and without the later of two paths
// that differ only in case (format 1 names ignore case, so add refuses the pair).
void CopyForFormat1(const std::string& Source, const std::string& Target);

}  // namespace bench
