// SPDX-License-Identifier: MIT
// The registry store with 1,000, 4,000 and 16,000 values in one key. Every read parses the whole
// store file, and every write parses it and writes it anew (temporary file, fsync, rename), so
// each is measured beside plain file I/O of the same bytes in the same iteration: a read beside
// reading the file whole, a write beside writing the same bytes the same way. Parsing must stay
// linear: the ratio to the plain read must not grow with the number of values.
//
// Counters: plain_us and store_us = processor microseconds of the benchmark thread per operation
// of each (the machines here are shared: wall time says more about the neighbours); x_plain =
// their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/Registry.h"

namespace {

namespace fs = std::filesystem;

constexpr char cKey[] = "Software\\Brindel\\Bench";

// A private store folder for the whole run, removed at its end.
struct TStoreFolder {
  TStoreFolder() {
    std::string tmpl = (fs::temp_directory_path() / "bench-registry-XXXXXX").string();
    Dir = ::mkdtemp(tmpl.data());
    ::setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
  }
  ~TStoreFolder() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  fs::path Dir;
};

void StoreFolder() { static const TStoreFolder folder; }

// Fills the store with `count` string values in one key, written in one go.
void MakeStore(int count) {
  StoreFolder();
  const fs::path file = brindel::platform::RegistryStoreFile(brindel::platform::HKEY_CURRENT_USER);
  fs::create_directories(file.parent_path());
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\";
  text += cKey;
  text += "]\n";
  for (int i = 0; i < count; ++i)
    text += "\"Value" + std::to_string(i) + "\"=\"text of value " + std::to_string(i) + "\"\n";
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The file in one read into memory of its size.
std::string ReadWhole(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  ::fstat(fd, &st);
  std::string text(static_cast<size_t>(st.st_size), '\0');
  text.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(fd, text.data(), text.size()))));
  ::close(fd);
  return text;
}

void WriteReplacing(const fs::path& file, const std::string& text) {
  const fs::path temp = file.string() + ".plain";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
  ::fsync(fd);
  ::close(fd);
  ::rename(temp.c_str(), (file.string() + ".copy").c_str());
}

// Processor time of the calling thread, in microseconds.
double CpuMicros() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void SetCounters(benchmark::State& state, double plain, double store) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["plain_us"] = plain / n;
  state.counters["store_us"] = store / n;
  state.counters["x_plain"] = store / plain;
}

void BM_Read(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  MakeStore(count);
  const fs::path file = brindel::platform::RegistryStoreFile(brindel::platform::HKEY_CURRENT_USER);
  double plain = 0, store = 0;
  for (auto _ : state) {
    const double t0 = CpuMicros();
    benchmark::DoNotOptimize(ReadWhole(file));
    const double t1 = CpuMicros();
    brindel::platform::TRegistry reg(brindel::platform::KEY_READ);
    reg.OpenKey(cKey, false);
    benchmark::DoNotOptimize(reg.ReadString("Value" + std::to_string(count - 1)));
    const double t2 = CpuMicros();
    plain += t1 - t0;
    store += t2 - t1;
  }
  SetCounters(state, plain, store);
}

void BM_Write(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  MakeStore(count);
  const fs::path file = brindel::platform::RegistryStoreFile(brindel::platform::HKEY_CURRENT_USER);
  const std::string text = ReadWhole(file);
  double plain = 0, store = 0;
  int i = 0;
  for (auto _ : state) {
    const double t0 = CpuMicros();
    WriteReplacing(file, text);
    const double t1 = CpuMicros();
    brindel::platform::TRegistry reg;
    reg.OpenKey(cKey, false);
    reg.WriteString("Value" + std::to_string(i++ % count), "changed");
    const double t2 = CpuMicros();
    plain += t1 - t0;
    store += t2 - t1;
  }
  SetCounters(state, plain, store);
}

BENCHMARK(BM_Read)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
