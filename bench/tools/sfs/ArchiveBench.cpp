// SPDX-License-Identifier: MIT
// The `sfs` tool as an archiver, beside tar, zip and pigz in the same run, as whole processes:
// - whole trees (snapshots of /usr/include and /usr/share/doc as they are): container size
//   against tar at sfsNone and against zip -5 at zlibNormal, `add` and `extract` time against
//   theirs;
// - many small files in one update (10,000 and 100,000; 1,000,000 on its own): size against the
//   bytes and names stored, the time of `ls` of one folder, `get` of one file and `rm` of one
//   file as the count grows, peak memory per name;
// - one 5 GiB incompressible file at zlibFastest (on its own): stored and read back beside
//   pigz -1 on the same bytes, peak memory.
// Options of its own: --format=N makes every container in format N (when the tool takes
// --format; otherwise the tool's default, which the figures name), --data=DIR keeps the tree
// snapshots in DIR so that later runs (another format) measure the same trees, --long adds the
// million files and the 5 GiB file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ProcessRuns.h"

namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr double cPeakGoalMiB = 64;

std::string gDataDir;  // where the snapshots live; Dir() when empty

std::string DataDir() { return gDataDir.empty() ? Dir() / "data" : gDataDir; }

// "1.0" or "2.0": what the containers of this run are, as `sfs info` says.
const std::string& MeasuredFormat() {
  static const std::string version = [] {
    const std::string probe = Dir() / "probe.sfs";
    FreshContainer(probe);
    std::string v = FormatVersionOf(probe);
    fs::remove(probe);
    return v;
  }();
  return version;
}

bool FormatOne() { return MeasuredFormat().rfind("1.", 0) == 0; }

// --- whole trees ---------------------------------------------------------------------------

struct TTreeSource {
  const char* Name;  // the folder's name in every archive
  const char* Path;  // what is copied
};
constexpr TTreeSource cTrees[] = {{"include", "/usr/include"}, {"doc", "/usr/share/doc"}};

struct TTreeCount {
  int64_t Files = 0, Folders = 0, Links = 0, Bytes = 0;
};

TTreeCount Count(const std::string& Root) {
  TTreeCount n;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    if (e.is_symlink())
      ++n.Links;
    else if (e.is_directory())
      ++n.Folders;
    else if (e.is_regular_file()) {
      ++n.Files;
      n.Bytes += static_cast<int64_t>(e.file_size());
    }
  }
  return n;
}

void ReportCount(const std::string& What, const std::string& Root) {
  const TTreeCount n = Count(Root);
  Report("files in " + What, static_cast<double>(n.Files), "", true);
  Report("folders in " + What, static_cast<double>(n.Folders), "", true);
  Report("symbolic links in " + What, static_cast<double>(n.Links), "", true);
  Report("bytes of the files in " + What + " (MiB)", static_cast<double>(n.Bytes) / cMiB, "", true);
}

// The folder holding the tree (below its name) that every tool archives: the snapshot as it is,
// taken once with cp -a (links, case pairs and all); for format 1, a copy of the snapshot without
// what that format cannot hold. Their counts are reported at the first use in a run; empty when
// the snapshot cannot be taken.
std::string TreeRoot(const TTreeSource& Tree) {
  static std::set<std::string> counted;
  const bool count = counted.insert(Tree.Name).second;
  const std::string snapshot = DataDir() + "/snapshot", name = Tree.Name;
  if (!fs::exists(snapshot + "/" + name)) {
    fs::create_directories(snapshot);
    if (!RunOnce({"cp -a", {"cp", "-a", Tree.Path, snapshot + "/" + name}}).Ok) return "";
  }
  if (count) ReportCount("the snapshot of " + std::string(Tree.Path), snapshot + "/" + name);
  if (!FormatOne()) return snapshot;
  const std::string reduced = DataDir() + "/format1";
  if (!fs::exists(reduced + "/" + name))
    CopyForFormat1(snapshot + "/" + name, reduced + "/" + name);
  if (count) ReportCount("its format 1 copy (no links, no case pairs)", reduced + "/" + name);
  return reduced;
}

// `Command ARCHIVE NAME`, with Sync followed by a sync of the archive: the durability of add's
// commit.
std::vector<std::string> Archiver(const std::string& Command, const std::string& Archive,
                                  const std::string& Name, bool Sync) {
  const std::string script = Command + " \"$1\" \"$2\"" + (Sync ? " && sync \"$1\"" : "");
  return {"sh", "-c", script, "sh", Archive, Name};
}

struct TLevelCase {
  const char* Level;
  const char* Peer;         // the peer's label
  const char* PeerCommand;  // run as `PeerCommand ARCHIVE NAME`
  const char* Extension;    // of the peer's archive
  const char* Unpack;       // the peer's extracting command, label
  double SizeGoal;          // container / peer archive, at most
};
// zip -y stores symbolic links as links, as tar and the container do.
constexpr TLevelCase cLevels[] = {{"sfsNone", "tar cf", "tar cf", "tar", "tar xf", 1.05},
                                  {"zlibNormal", "zip -r -5", "zip -qry -5", "zip", "unzip", 1.10}};

std::vector<std::string> UnpackArgs(const TLevelCase& L, const std::string& Archive,
                                    const std::string& Out) {
  if (std::string(L.Extension) == "tar") return {"tar", "xf", Archive, "-C", Out};
  return {"unzip", "-q", Archive, "-d", Out};
}

// add at the level against the peer (with a sync of its archive, the goal, and without), the
// sizes, then extract against the peer's.
void BM_Tree(benchmark::State& state) {
  const TTreeSource& tree = cTrees[state.range(0)];
  const TLevelCase& L = cLevels[state.range(1)];
  const std::string root = TreeRoot(tree), name = tree.Name;
  if (root.empty()) return Fail(state, "could not copy " + std::string(tree.Path));
  const std::string tag = name + "-" + L.Level;
  const std::string c = Dir() / (tag + ".sfs"), a = Dir() / (tag + "." + L.Extension);
  const std::string out = Dir() / "out", of = " (" + name + ", " + L.Level + ")";
  const auto dropArchive = [a] { fs::remove(a); };  // zip adds to an archive that exists
  const auto empty = [out] { EmptyOut(out); };
  for (auto _ : state) {
    if (!CompareSpeed(
            state,
            {{"sfs add" + of, SfsArgs({"add", c, name, "--level", L.Level}), "/dev/null", root,
              [c] { FreshContainer(c); }},
             {std::string(L.Peer) + " and sync", Archiver(L.PeerCommand, a, name, true),
              "/dev/null", root, dropArchive},
             {L.Peer, Archiver(L.PeerCommand, a, name, false), "/dev/null", root, dropArchive}},
            {1.0}))
      break;
    const double size = static_cast<double>(FileSize(c)) / static_cast<double>(FileSize(a));
    char goal[16];
    std::snprintf(goal, sizeof goal, "<= %.2f", L.SizeGoal);
    state.counters["size_ratio"] = size;
    Report("container size / " + std::string(L.Peer) + " archive" + of, size, goal,
           size <= L.SizeGoal);
    Report("size of the container" + of + " (MiB)", static_cast<double>(FileSize(c)) / cMiB, "",
           true);
    if (!CompareSpeed(
            state,
            {{"sfs extract" + of, SfsArgs({"extract", c, "-C", out}), "/dev/null", "", empty},
             {L.Unpack, UnpackArgs(L, a, out), "/dev/null", "", empty}},
            {1.0}))
      break;
  }
  fs::remove_all(out);
  fs::remove(c);
  fs::remove(a);
}

// --- many small files in one update --------------------------------------------------------

constexpr int64_t cFilesPerFolder = 1000;
constexpr int cSmallFileBytes = 100;
constexpr double cBytesPerNameGoal = 300;  // "a few hundred" on top of the 64 MiB

// Where the small files are made: in memory (/dev/shm) when there is such a folder, as a million
// files on a disk cost minutes and a million inodes there.
std::string ScratchBase() {
  return fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
}

std::string FolderName(int64_t Folder) {
  char name[24];
  std::snprintf(name, sizeof name, "d%04lld", static_cast<long long>(Folder));
  return name;
}

std::string SmallFileName(int64_t File) {
  char name[24];
  std::snprintf(name, sizeof name, "f%07lld", static_cast<long long>(File));
  return name;
}

// Count files of 100 bytes below Root/many, cFilesPerFolder to a folder; returns the bytes of
// every name stored (each file's and folder's own name, "many" included), or -1 when the files
// could not be made.
int64_t MakeSmallFiles(const std::string& Root, int64_t Count) {
  int64_t nameBytes = 4;
  fs::create_directories(Root + "/many");
  for (int64_t folder = 0; folder * cFilesPerFolder < Count; ++folder) {
    const std::string dir = Root + "/many/" + FolderName(folder);
    fs::create_directory(dir);
    nameBytes += static_cast<int64_t>(FolderName(folder).size());
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd < 0) return -1;
    const int64_t end = std::min(Count, (folder + 1) * cFilesPerFolder);
    for (int64_t i = folder * cFilesPerFolder; i < end; ++i) {
      const std::string name = SmallFileName(i);
      char text[cSmallFileBytes + 1];
      std::snprintf(text, sizeof text, "%-99s\n", ("small file " + name + " of many").c_str());
      const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const bool written = fd >= 0 && ::write(fd, text, cSmallFileBytes) == cSmallFileBytes;
      if (fd >= 0) ::close(fd);
      if (!written) {
        ::close(dirFd);
        return -1;
      }
      nameBytes += static_cast<int64_t>(name.size());
    }
    ::close(dirFd);
  }
  return nameBytes;
}

// Best wall time of ls, get and rm, and the peak memory of add, by file count, for the growth
// figures.
std::map<std::string, std::map<int64_t, double>> gLookups;
std::map<int64_t, double> gAddPeakMiB;

std::string Thousands(int64_t N) {
  const std::string digits = std::to_string(N);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

// add of the files in one update (beside tar cf, reported), the container's size against what it
// stores, its peak memory per name; then ls of one folder, get of one file and rm of one file
// (put back before each run), taking turns.
void ManyFilesCase(benchmark::State& state, int64_t Count) {
  const TWorkDir scratch(ScratchBase(), "bench-sfs-many-");
  const std::string c = Dir() / "many.sfs", tar = Dir() / "many.tar";
  const std::string of = " (" + Thousands(Count) + " files)";
  const int64_t nameBytes = MakeSmallFiles(scratch.Path(), Count);
  if (nameBytes < 0) return Fail(state, "could not make " + Thousands(Count) + " files");
  const std::string folder = "many/" + FolderName(Count / cFilesPerFolder / 2);
  // get reads one file, rm removes its neighbour (put back before every run)
  const std::string file = folder + "/" + SmallFileName(Count / 2);
  const std::string doomed = folder + "/" + SmallFileName(Count / 2 + 1);
  for (auto _ : state) {
    const auto added = RunAll(state,
                              {{"sfs add" + of, SfsArgs({"add", c, "many"}), "/dev/null",
                                scratch.Path(), [c] { FreshContainer(c); }},
                               {"tar cf and sync" + of, Archiver("tar cf", tar, "many", true),
                                "/dev/null", scratch.Path()}},
                              1);
    if (!added) break;
    const TRun& add = (*added)[0];
    state.SetIterationTime(add.Wall);
    Report("time of sfs add" + of + " (s)", add.Wall, "", true);
    Report("time of tar cf and sync" + of + " (s)", (*added)[1].Wall, "", true);
    const double stored = static_cast<double>(Count * cSmallFileBytes + nameBytes);
    const double size = static_cast<double>(FileSize(c)) / stored;
    state.counters["size_ratio"] = size;
    Report("container size / (bytes stored + bytes of the names)" + of, size, "<= 1.50",
           size <= 1.5);
    Report("tar archive size / (bytes stored + bytes of the names)" + of,
           static_cast<double>(FileSize(tar)) / stored, "", true);
    const double perName = std::max(0.0, add.PeakMiB - cPeakGoalMiB) * cMiB / Count;
    Report("peak memory of sfs add" + of + " (MiB)", add.PeakMiB, "", true);
    Report("peak memory of sfs add above 64 MiB per name" + of + " (bytes)", perName, "<= 300",
           perName <= cBytesPerNameGoal);
    gAddPeakMiB[Count] = add.PeakMiB;
    fs::remove(tar);
    const std::string original = scratch.Path() + "/" + doomed;
    const std::vector<TCommand> lookups = {
        {"sfs ls of one folder" + of, SfsArgs({"ls", c, folder})},
        {"sfs get of one file" + of, SfsArgs({"get", c, file})},
        {"sfs rm of one file" + of, SfsArgs({"rm", c, doomed}), "/dev/null", "",
         [c, doomed, original] {
           RunOnce({"sfs put", SfsArgs({"put", c, doomed, original})});
         }}};
    const auto best = RunAll(state, lookups);
    if (!best) break;
    for (size_t i = 0; i < lookups.size(); ++i) {
      const TRun& r = (*best)[i];
      gLookups[lookups[i].Label.substr(0, lookups[i].Label.size() - of.size())][Count] = r.Wall;
      Report("time of " + lookups[i].Label + " (ms)", r.Wall * 1000, "", true);
      Report("minor faults of " + lookups[i].Label, static_cast<double>(r.MinorFaults), "", true);
      Report("peak memory of " + lookups[i].Label + " (MiB)", r.PeakMiB, "", true);
    }
  }
  fs::remove(c);
  fs::remove(tar);
}

void BM_ManyFiles(benchmark::State& state) { ManyFilesCase(state, state.range(0)); }

// O(log n): each tenfold growth of the file count may cost at most half as much again. The
// memory an update takes per name: the growth of add's peak between two counts over the names
// added, which leaves out what the process holds whatever the count.
void ReportGrowth() {
  for (auto it = gAddPeakMiB.begin(); it != gAddPeakMiB.end() && std::next(it) != gAddPeakMiB.end();
       ++it) {
    const auto next = std::next(it);
    const double perName =
        (next->second - it->second) * cMiB / static_cast<double>(next->first - it->first);
    Report("sfs add: growth of its peak memory per name from " + Thousands(it->first) + " to " +
               Thousands(next->first) + " files (bytes)",
           perName, "<= 300", perName <= cBytesPerNameGoal);
  }
  for (const auto& [label, times] : gLookups)
    for (auto it = times.begin(); std::next(it) != times.end(); ++it) {
      const auto next = std::next(it);
      const double growth = next->second / it->second;
      Report(label + ": time at " + Thousands(next->first) + " files / at " + Thousands(it->first),
             growth, "<= 1.50", growth <= 1.5);
    }
}

// --- one huge incompressible file ----------------------------------------------------------

constexpr int64_t cHugeSize = int64_t{5} << 30;

// put at zlibFastest beside pigz -1 on the same bytes, get (to /dev/null) beside pigz -d; one
// run each, as each takes most of a minute. Peak memory against the goal.
void BM_HugeFile(benchmark::State& state) {
  const std::string in = Noise(cHugeSize), c = Dir() / "huge.sfs", gz = Dir() / "huge.gz";
  const std::string of = " (5 GiB of noise, zlibFastest)";
  const auto peak = [](const std::string& Label, const TRun& Run) {
    Report("peak memory of " + Label + " (MiB)", Run.PeakMiB, "<= 64", Run.PeakMiB <= cPeakGoalMiB);
  };
  for (auto _ : state) {
    const auto put =
        CompareSpeed(state,
                     {{"sfs put" + of, SfsArgs({"put", c, "huge", in, "--level", "zlibFastest"}),
                       "/dev/null", "", [c] { FreshContainer(c); }},
                      {"pigz -1", {"pigz", "-1", "-c", in}, gz}},
                     {}, 1);
    if (!put) break;
    peak("sfs put" + of, (*put)[0]);
    const auto get = CompareSpeed(
        state,
        {{"sfs get" + of, SfsArgs({"get", c, "huge"})}, {"pigz -d", {"pigz", "-d", "-c", gz}}}, {},
        1);
    if (!get) break;
    peak("sfs get" + of, (*get)[0]);
  }
  for (const std::string& f : {in, c, gz}) fs::remove(f);
}

void BM_MillionFiles(benchmark::State& state) { ManyFilesCase(state, 1000000); }

BENCHMARK(BM_Tree)->ArgsProduct({{0, 1}, {0, 1}})->Apply(ManualOnce);
BENCHMARK(BM_ManyFiles)->Arg(10000)->Arg(100000)->Apply(ManualOnce);

}  // namespace

// --format=N: containers in format N; --data=DIR: the tree snapshots kept in DIR; --long: also
// the million files and the 5 GiB file, which take minutes each.
int main(int argc, char** argv) {
  const std::string format = TakeOption(argc, argv, "format").value_or("");
  SetContainerFormat(format);
  gDataDir = TakeOption(argc, argv, "data").value_or("");
  if (TakeOption(argc, argv, "long")) {
    benchmark::RegisterBenchmark("BM_MillionFiles", BM_MillionFiles)->Apply(ManualOnce);
    benchmark::RegisterBenchmark("BM_HugeFile", BM_HugeFile)->Apply(ManualOnce);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!format.empty() && !ToolTakesFormat())
    std::fprintf(stderr, "archive_bench: this sfs takes no --format; measuring its default\n");
  if (MeasuredFormat().empty()) {
    std::fprintf(stderr, "archive_bench: sfs cannot make a container\n");
    return 1;
  }
  Report("format version of the containers measured", std::stod(MeasuredFormat()), "", true);
  benchmark::RunSpecifiedBenchmarks();
  ReportGrowth();
  PrintFigures("sfs as an archiver (speed: the peer's best wall time over sfs's, of up to " +
               std::to_string(cRounds) + " runs)");
  benchmark::Shutdown();
  return 0;
}
