// SPDX-License-Identifier: MIT
// Compressed files in a container on disk, on C headers of this machine (every *.h below
// /usr/include in path order, repeated up to the size a case needs):
// - BM_PutBesideCompress: on one thread, the codec layer packing the bytes as one buffer, the
//   codec layer packing them block by block (the floor the block format sets), a put through
//   TSFSFileStream in WriteChunkSize() calls, and a put in calls of one block through WriteBuffer
//   (which cuts them at 1 MiB), all in the same iteration; timed by processor time of the thread.
// - BM_PutAndGetOnThreads: 128 MiB at zlibNormal put on 1 and on 2 threads, read back
//   sequentially on 1 and on 2 threads, and `pigz -5 -p 2` on the same bytes, in the same
//   iteration; wall time, the cores the two-thread steps kept busy on average (processor time of
//   the process over wall time), the speed-up two free cores would give by the threads' shares
//   of processor time, and the growth of peak resident memory each step causes.
// A put is one update of a container in a temporary folder (TMPDIR or /tmp), committed with its
// sync, as the tool does it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brindel/sfs/Compression.h"
#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/codecs/Codecs.h"

namespace {

namespace fs = std::filesystem;
using brindel::sfs::TSFSCompressionLevel;
using TBytes = std::vector<uint8_t>;

constexpr size_t cMiB = 1 << 20;

const TBytes& Headers(size_t size) {
  static TBytes data;
  if (data.size() >= size) return data;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(
           "/usr/include", fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file() && entry.path().extension() == ".h") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  data.clear();
  data.reserve(size);
  while (data.size() < size && !files.empty())
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      data.insert(data.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (data.size() >= size) break;
    }
  data.resize(size);
  return data;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor time of every thread of this process.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak resident memory of this process from now on, above what it holds now.
class TPeakGrowth {
 public:
  TPeakGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    FStart = Field("VmRSS:");
  }
  int64_t Bytes() const { return Field("VmHWM:") - FStart; }

 private:
  static int64_t Field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
      if (word == name) {
        int64_t kib = 0;
        status >> kib;
        return kib * 1024;
      }
    return 0;
  }
  int64_t FStart = 0;
};

// A folder of its own for the containers of one benchmark.
class TScratch {
 public:
  TScratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/streams-bench-XXXXXX";
    FPath = ::mkdtemp(pattern.data());
  }
  ~TScratch() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  fs::path FPath;
};

enum class TCalls { WriteChunkSize, OneBlockThroughWriteBuffer };

// Puts `data` as one file in a new container, in one update; the file's packed size.
int64_t Put(const std::string& container, const TBytes& data, TSFSCompressionLevel level,
            int32_t threads, TCalls calls = TCalls::WriteChunkSize) {
  fs::remove(container);
  brindel::sfs::TSingleFileSystem fs;
  fs.CreateContainer(container);
  fs.BeginUpdate();
  int64_t packed = 0;
  {
    brindel::sfs::TSFSFileStream file(&fs, "data", brindel::platform::fmCreate, "", "", "", level);
    file.SetThreads(threads);
    if (calls == TCalls::WriteChunkSize) {
      const auto chunk = static_cast<size_t>(file.WriteChunkSize());
      for (size_t at = 0; at < data.size(); at += chunk) {
        const auto n = static_cast<int32_t>(std::min(chunk, data.size() - at));
        if (file.Write(data.data() + at, n) != n) return -1;
      }
    } else {
      const auto chunk = static_cast<size_t>(file.Inner().BlockSize());
      for (size_t at = 0; at < data.size(); at += chunk)
        file.WriteBuffer(data.data() + at, static_cast<int64_t>(std::min(chunk, data.size() - at)));
    }
    packed = file.Inner().IsCompressed() ? file.Inner().PackedSize() : file.GetSize();
  }
  if (!fs.CommitUpdate()) return -1;
  fs.Close();
  return packed;
}

// Reads the file back sequentially in calls of one block into `buffer` (of data's size, touched
// before, so that its pages do not count as the read's memory); false when it differs.
bool Get(const std::string& container, const TBytes& data, int32_t threads, TBytes& buffer) {
  brindel::sfs::TSingleFileSystem fs;
  fs.OpenContainer(container);
  brindel::sfs::TSFSFileStream file(&fs, "data", brindel::platform::fmOpenRead, "", "", "",
                                    brindel::sfs::sfsNone);
  file.SetThreads(threads);
  const auto chunk = static_cast<size_t>(file.Inner().BlockSize());
  for (size_t at = 0; at < buffer.size(); at += chunk) {
    const auto n = static_cast<int32_t>(std::min(chunk, buffer.size() - at));
    if (file.Read(buffer.data() + at, n) != n) return false;
  }
  return buffer == data;
}

TSFSCompressionLevel LevelOf(const benchmark::State& state) {
  return static_cast<TSFSCompressionLevel>(state.range(0));
}

void BM_PutBesideCompress(benchmark::State& state) {
  const TSFSCompressionLevel level = LevelOf(state);
  const TBytes& data = Headers(32 * cMiB);
  const int32_t bs = brindel::sfs::SFSInternalGetBlockSize(level);
  TScratch scratch;
  const std::string container = scratch.File("put.sfs");
  double whole = 0, blocks = 0, put = 0, pieces = 0;
  int64_t wholeSize = 0, blocksSize = 0, putSize = 0;
  for (auto _ : state) {
    brindel::sfs::TSFSBuffer out;
    int32_t outSize = 0;
    const double t0 = ThreadSeconds();
    if (!brindel::sfs::SFSInternalCompressBuffer(data.data(), static_cast<int32_t>(data.size()),
                                                 out, outSize, level))
      state.SkipWithError("compress");
    const double t1 = ThreadSeconds();
    wholeSize = outSize;
    blocksSize = 0;
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(bs)) {
      const auto n =
          static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(bs), data.size() - at));
      if (!brindel::sfs::SFSInternalCompressBuffer(data.data() + at, n, out, outSize, level))
        state.SkipWithError("compress block");
      blocksSize += outSize;
    }
    const double t2 = ThreadSeconds();
    putSize = Put(container, data, level, 1);
    const double t3 = ThreadSeconds();
    if (Put(container, data, level, 1, TCalls::OneBlockThroughWriteBuffer) != putSize)
      state.SkipWithError("the two puts differ");
    const double t4 = ThreadSeconds();
    whole += t1 - t0;
    blocks += t2 - t1;
    put += t3 - t2;
    pieces += t4 - t3;
  }
  if (putSize != blocksSize) state.SkipWithError("put and blocks packed differently");
  const double mb = static_cast<double>(state.iterations() * data.size()) / 1e6;
  state.counters["compress_MBps"] = mb / whole;
  state.counters["blocks_x"] = blocks / whole;
  state.counters["put_x"] = put / whole;
  state.counters["put_vs_blocks"] = put / blocks;
  state.counters["1MiB_calls_x"] = pieces / whole;
  state.counters["blocks_size_pct"] =
      100.0 * static_cast<double>(blocksSize) / static_cast<double>(wholeSize) - 100.0;
  state.SetLabel(std::string(brindel::sfs::SFSCompressionLevelName(level)));
}

bool HavePigz() { return std::system("command -v pigz >/dev/null 2>&1") == 0; }

void BM_PutAndGetOnThreads(benchmark::State& state) {
  const TBytes& data = Headers(128 * cMiB);
  TScratch scratch;
  const std::string one = scratch.File("one.sfs"), two = scratch.File("two.sfs");
  const std::string plain = scratch.File("headers"), gz = scratch.File("headers.gz");
  std::ofstream(plain, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const bool pigz = HavePigz();
  const std::string pigzCommand = "pigz -5 -p 2 -c '" + plain + "' > '" + gz + "'";
  TBytes buffer(data.size(), 0);
  double put1 = 0, put2 = 0, get1 = 0, get2 = 0, pigzTime = 0;
  // Processor time of the process and of the calling thread, per step.
  double put1Cpu = 0, put2Cpu = 0, put2Caller = 0, get1Cpu = 0, get2Cpu = 0, get2Caller = 0;
  int64_t size1 = 0, size2 = 0;
  int64_t put1Memory = 0, put2Memory = 0, get1Memory = 0, get2Memory = 0;
  for (auto _ : state) {
    TPeakGrowth put1Peak;
    const double c0 = ProcessSeconds();
    const double t0 = WallSeconds();
    size1 = Put(one, data, brindel::sfs::zlibNormal, 1);
    const double t1 = WallSeconds();
    put1Cpu += ProcessSeconds() - c0;
    put1Memory = std::max(put1Memory, put1Peak.Bytes());
    TPeakGrowth putPeak;
    const double c2 = ProcessSeconds(), h2 = ThreadSeconds();
    const double t2 = WallSeconds();
    size2 = Put(two, data, brindel::sfs::zlibNormal, 2);
    const double t3 = WallSeconds();
    put2Cpu += ProcessSeconds() - c2;
    put2Caller += ThreadSeconds() - h2;
    put2Memory = std::max(put2Memory, putPeak.Bytes());
    TPeakGrowth get1Peak;
    const double c3 = ProcessSeconds();
    if (!Get(one, data, 1, buffer)) state.SkipWithError("read on one thread differs");
    const double t4 = WallSeconds();
    get1Cpu += ProcessSeconds() - c3;
    get1Memory = std::max(get1Memory, get1Peak.Bytes());
    TPeakGrowth getPeak;
    const double c5 = ProcessSeconds(), h5 = ThreadSeconds();
    const double t5 = WallSeconds();
    if (!Get(two, data, 2, buffer)) state.SkipWithError("read on two threads differs");
    const double t6 = WallSeconds();
    get2Cpu += ProcessSeconds() - c5;
    get2Caller += ThreadSeconds() - h5;
    get2Memory = std::max(get2Memory, getPeak.Bytes());
    if (pigz && std::system(pigzCommand.c_str()) != 0) state.SkipWithError("pigz");
    const double t7 = WallSeconds();
    put1 += t1 - t0;
    put2 += t3 - t2;
    get1 += t4 - t3;
    get2 += t6 - t5;
    pigzTime += t7 - t6;
  }
  if (size1 != size2) state.SkipWithError("the thread count changed the packed size");
  const double mb = static_cast<double>(state.iterations() * data.size()) / 1e6;
  state.counters["put1_MBps"] = mb / put1;
  state.counters["put2_MBps"] = mb / put2;
  state.counters["put_speedup"] = put1 / put2;
  state.counters["get1_MBps"] = mb / get1;
  state.counters["get2_MBps"] = mb / get2;
  state.counters["get_speedup"] = get1 / get2;
  // Cores busy on average: below 2 when the neighbours take processor time, or when the threads
  // wait for each other.
  state.counters["put2_cores"] = put2Cpu / put2;
  state.counters["get2_cores"] = get2Cpu / get2;
  // The speed-up two free cores would give: one-thread processor time over the longer of the
  // calling thread's and the worker's shares of the two-thread run. It does not depend on the
  // machine's other load, except that a starved worker leaves more to the caller.
  state.counters["put_speedup_free"] = put1Cpu / std::max(put2Caller, put2Cpu - put2Caller);
  state.counters["get_speedup_free"] = get1Cpu / std::max(get2Caller, get2Cpu - get2Caller);
  state.counters["put1_MiB_peak"] = static_cast<double>(put1Memory) / cMiB;
  state.counters["put2_MiB_peak"] = static_cast<double>(put2Memory) / cMiB;
  state.counters["get1_MiB_peak"] = static_cast<double>(get1Memory) / cMiB;
  state.counters["get2_MiB_peak"] = static_cast<double>(get2Memory) / cMiB;
  if (pigz) {
    state.counters["put2_vs_pigz"] = pigzTime / put2;
    state.counters["size_vs_pigz_pct"] =
        100.0 * static_cast<double>(size2) / static_cast<double>(fs::file_size(gz)) - 100.0;
  }
}

void EveryLevel(benchmark::internal::Benchmark* b) {
  for (int level = 0; level < brindel::sfs::cSFSCompressionLevelCount; ++level) b->Arg(level);
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_PutBesideCompress)->Apply(EveryLevel);
BENCHMARK(BM_PutAndGetOnThreads)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
