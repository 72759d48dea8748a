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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ProcessRuns.h"

namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr double cPeakGoalMiB = 64;
const std::string cKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string cIV = "0f0e0d0c0b0a09080706050403020100";

// --- the data ------------------------------------------------------------------------------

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

// A copy of the /usr/include tree that a format 1 container can hold, for every tool alike.
// Returns the folder that holds "include".
std::string Tree() {
  const std::string root = Dir() / "tree";
  if (!fs::exists(root)) CopyForFormat1("/usr/include", root + "/include");
  return root;
}

// The archives of the tree, one per tool, and the folder they are extracted into.
struct TTreeFiles {
  std::string Container = Dir() / "tree.sfs", Sqlite = Dir() / "tree.sqlar",
              Tar = Dir() / "tree.tar", Zip = Dir() / "tree.zip", Out = Dir() / "out";
};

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
    if (!r.Ok) return Fail(state, Label + " failed: " + r.Why);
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

// --format=N makes the containers in format N (the tool's default without it).
int main(int argc, char** argv) {
  SetContainerFormat(TakeOption(argc, argv, "format").value_or(""));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintFigures("sfs as a whole process (speed: the peer's best wall time over sfs's, of " +
               std::to_string(cRounds) + " runs)");
  benchmark::Shutdown();
  return 0;
}
