// SPDX-License-Identifier: MIT
// A 5 GiB incompressible file through a wide stream in a container on disk: stored in one update
// as `sfs put` stores it, read back in full and at places past 4 GiB, with the memory the process
// took checked against the tool's 64 MiB promise (in a build without sanitizers, whose shadow
// memory and quarantine would be counted too). Minutes of work: labelled `huge`, which the
// everyday test presets leave out (`ctest --preset huge` runs it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brindel/sfs/AdvancedFileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "support/TempDir.h"

namespace brindel::sfs {
namespace {

using brindel::platform::fmCreate;
using brindel::platform::fmOpenRead;
using brindel::platform::soBeginning;

constexpr int64_t cHugeSize = int64_t{5} << 30;

// Incompressible bytes, the same for the same position: a xorshift generator per 8-byte word,
// seeded by the word's index.
void FillNoise(uint8_t* out, int64_t position, size_t count) {
  for (size_t i = 0; i < count; i += 8) {
    uint64_t x = static_cast<uint64_t>(position + static_cast<int64_t>(i)) * 0x9E3779B97F4A7C15u;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 29;
    std::memcpy(out + i, &x, std::min<size_t>(8, count - i));
  }
}

// The most resident memory the process has had, in bytes (VmHWM).
int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool cSanitized = true;
#else
constexpr bool cSanitized = false;
#endif

TEST(HugeStream, FiveGiBOfNoiseAtZlibFastestGoInAndComeBackWithBoundedMemory) {
  bdtest::TTempDir dir;
  const std::string name = dir / "huge.sfs";
  {
    TSingleFileSystem fs;
    fs.CreateContainer(name);
    fs.BeginUpdate();
    TSFSAdvancedFileStream s(&fs, "noise.bin", fmCreate, "", "", "", zlibFastest, 2);
    s.SetThreads(2);
    ASSERT_EQ(s.Layout(), slWide);
    const int32_t chunk = s.WriteChunkSize();
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (int64_t done = 0; done < cHugeSize; done += chunk) {
      FillNoise(buffer.data(), done, buffer.size());
      ASSERT_EQ(s.Write(buffer.data(), chunk), chunk) << "at " << done;
    }
    ASSERT_TRUE(fs.CommitUpdate()) << fs.UpdateFailure();
    EXPECT_GT(s.PackedSize(), cHugeSize);  // noise does not pack
  }

  TSingleFileSystem fs;
  fs.OpenContainer(name, "", true);
  TSFSAdvancedFileStream s(&fs, "noise.bin", fmOpenRead, "", "", "", sfsNone, 2);
  s.SetThreads(2);
  ASSERT_EQ(s.GetSize(), cHugeSize);
  const int32_t last = s.NumBlocks() - 1;
  EXPECT_GT(s.Headers().Positions(last), int64_t{1} << 32);
  EXPECT_GT(s.Headers().Items(last).nextHeaderNo, cHugeSize);

  std::vector<uint8_t> got(static_cast<size_t>(s.BlockSize()));
  std::vector<uint8_t> expected(got.size());
  for (int64_t done = 0; done < cHugeSize; done += s.BlockSize()) {
    ASSERT_EQ(s.Read(got.data(), s.BlockSize()), s.BlockSize()) << "at " << done;
    FillNoise(expected.data(), done, expected.size());
    ASSERT_EQ(got, expected) << "at " << done;
  }
  // Random access past 4 GiB decodes only the blocks it covers.
  const int64_t before = s.BlocksDecompressed();
  const int64_t at = (int64_t{17} << 28) + 12345;
  s.Seek(at, soBeginning);
  std::vector<uint8_t> piece(1000);
  ASSERT_EQ(s.Read(piece.data(), 1000), 1000);
  std::vector<uint8_t> aligned(1008);  // the noise is made in words from a multiple of 8
  FillNoise(aligned.data(), at - at % 8, aligned.size());
  EXPECT_EQ(0, std::memcmp(piece.data(), aligned.data() + at % 8, 1000));
  EXPECT_EQ(s.BlocksDecompressed() - before, 1);

  const int64_t peak = PeakResidentBytes();
  std::printf("peak resident memory: %lld MiB\n", static_cast<long long>(peak >> 20));
  if (!cSanitized) {
    EXPECT_LT(peak, int64_t{64} << 20);
  }
}

}  // namespace
}  // namespace brindel::sfs
