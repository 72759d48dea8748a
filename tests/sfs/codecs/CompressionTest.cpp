// SPDX-License-Identifier: MIT
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "brindel/sfs/Compression.h"
#include "sfs/codecs/Codecs.h"
#include "support/Bytes.h"
#include "support/Codecs.h"

namespace brindel::sfs {
namespace {

using bdtest::cAllLevels;
using bdtest::MixedBytes;
using bdtest::RandomBytes;
using bdtest::RepeatedBytes;
using bdtest::TextBytes;

// The levels with a packed format of their own: all but the plain copy.
constexpr TSFSCompressionLevel kPackingLevels[] = {zlibFastest, zlibNormal, ppmNormal,
                                                   ppmMax,      zlibMax,    ppmFastest,
                                                   bzipFastest, bzipNormal, bzipMax};
// The copy and the library codecs: quick enough for a whole block of noise in a sanitizer build
// (the PPM coder's incompressible case is CodecsPPM.IncompressibleAndRepetitiveData).
constexpr TSFSCompressionLevel kLibraryLevels[] = {sfsNone,     zlibFastest, zlibNormal, zlibMax,
                                                   bzipFastest, bzipNormal,  bzipMax};

// outSize starts at -1, so a call that never sets it fails the size comparison.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& in, TSFSCompressionLevel level) {
  TSFSBuffer out;
  int32_t outSize = -1;
  EXPECT_TRUE(SFSInternalCompressBuffer(in.data(), int32_t(in.size()), out, outSize, level));
  EXPECT_EQ(outSize, int32_t(out.size()));
  return out;
}

// Unpacks with the given expected size; the result is empty when the layer reports failure.
std::vector<uint8_t> Unpack(const std::vector<uint8_t>& in, int32_t expected,
                            TSFSCompressionLevel level, bool* ok = nullptr) {
  TSFSBuffer out;
  // size carries the expected size in and the produced size out.
  int32_t size = expected;
  bool result = SFSInternalDecompressBuffer(in.data(), int32_t(in.size()), out, size, level);
  if (ok) *ok = result;
  EXPECT_EQ(size, int32_t(out.size()));
  // The layer reports success exactly when it produced at least one byte.
  EXPECT_EQ(result, size > 0);
  // Output may exceed the expected size by one byte at most, unless the input itself is larger, as
  // with the plain copy.
  EXPECT_LE(size, std::max(expected + 1, int32_t(in.size())));
  return out;
}

TEST(CompressionLevels, BlockSizesAndNames) {
  const struct {
    TSFSCompressionLevel level;
    int32_t blockSize;
    const char* name;
  } cases[] = {
      {sfsNone, 1048576, "sfsNone"},       {zlibFastest, 524288, "zlibFastest"},
      {zlibNormal, 1048576, "zlibNormal"}, {ppmNormal, 1048576, "ppmNormal"},
      {ppmMax, 1572864, "ppmMax"},         {zlibMax, 1572864, "zlibMax"},
      {ppmFastest, 524288, "ppmFastest"},  {bzipFastest, 524288, "bzipFastest"},
      {bzipNormal, 1048576, "bzipNormal"}, {bzipMax, 1572864, "bzipMax"},
  };
  // The table is in enum order, so this also checks that the levels are numbered 0 to 9 in this
  // order.
  int ordinal = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(int(c.level), ordinal++);
    EXPECT_EQ(SFSInternalGetBlockSize(c.level), c.blockSize) << c.name;
    EXPECT_EQ(SFSCompressionLevelName(c.level), c.name);
    EXPECT_EQ(SFSCompressionLevelFromName(c.name), c.level);
  }
  // Name lookup ignores letter case, while a partial or empty name matches nothing.
  EXPECT_EQ(SFSCompressionLevelFromName("PPMMAX"), ppmMax);
  EXPECT_EQ(SFSCompressionLevelFromName("bzipmax"), bzipMax);
  EXPECT_FALSE(SFSCompressionLevelFromName("zlib").has_value());
  EXPECT_FALSE(SFSCompressionLevelFromName("").has_value());
  // Ordinals 10, 59, 108, 157, 206 and 255 all fall back to the 1048576-byte block.
  for (int ordinal = 10; ordinal < 256; ordinal += 49)
    EXPECT_EQ(SFSInternalGetBlockSize(static_cast<TSFSCompressionLevel>(ordinal)), 1048576);
  EXPECT_EQ(SFSCompressionLevelName(static_cast<TSFSCompressionLevel>(10)), "");
}

// The subclasses share one body type but get separate level lists at instantiation.
class CompressionRoundTrip : public ::testing::TestWithParam<TSFSCompressionLevel> {};
class CompressionPackedFormat : public CompressionRoundTrip {};
class CompressionLibraryLevel : public CompressionRoundTrip {};

TEST_P(CompressionRoundTrip, SmallAndSpecialInputs) {
  const TSFSCompressionLevel level = GetParam();
  // These cover one byte, two zeros, three random bytes, text, noise longer than 64 KiB, long
  // repetitive data and a constant run.
  const std::vector<std::vector<uint8_t>> inputs = {{0x41},
                                                    {0, 0},
                                                    RandomBytes(3),
                                                    TextBytes(1000),
                                                    RandomBytes(70000, 9),
                                                    RepeatedBytes(200000),
                                                    std::vector<uint8_t>(100000, 0xFF)};
  for (const auto& in : inputs) {
    auto packed = Pack(in, level);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(Unpack(packed, int32_t(in.size()), level), in) << "size " << in.size();
  }
}

TEST_P(CompressionRoundTrip, FullBlockOfMixedData) {
  const TSFSCompressionLevel level = GetParam();
  const auto in = MixedBytes(size_t(SFSInternalGetBlockSize(level)));
  auto packed = Pack(in, level);
  if (level != sfsNone) {
    // Every level that packs must save more than a quarter of a full block of mixed data.
    EXPECT_LT(packed.size(), in.size() * 3 / 4);
  }
  EXPECT_EQ(Unpack(packed, int32_t(in.size()), level), in);
}

// Noise the size of the level's block.
TEST_P(CompressionLibraryLevel, FullBlockOfNoise) {
  const TSFSCompressionLevel level = GetParam();
  const auto in = RandomBytes(size_t(SFSInternalGetBlockSize(level)), 77);
  auto packed = Pack(in, level);
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(Unpack(packed, int32_t(in.size()), level), in);
}

TEST_P(CompressionRoundTrip, RefusesEmptyInputAndExpectedSizeBelowOne) {
  const TSFSCompressionLevel level = GetParam();
  // out and size start non-empty and non-zero, so the test can see that a refusal resets both.
  TSFSBuffer out{1, 2, 3};
  int32_t size = 5;
  const uint8_t byte = 7;
  EXPECT_FALSE(SFSInternalCompressBuffer(&byte, 0, out, size, level));
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(out.empty());
  auto packed = Pack(TextBytes(500), level);
  // An expected size of 0 or -1 is refused even for valid packed data, and size is reset to 0.
  for (int32_t expected : {0, -1}) {
    size = expected;
    EXPECT_FALSE(
        SFSInternalDecompressBuffer(packed.data(), int32_t(packed.size()), out, size, level));
    EXPECT_EQ(size, 0);
  }
}

TEST_P(CompressionPackedFormat, TruncatedDataFailsAtEveryLength) {
  const TSFSCompressionLevel level = GetParam();
  const auto in = TextBytes(3000);
  const auto packed = Pack(in, level);
  // Every prefix is tried, from no bytes up to one byte short of the whole.
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    std::vector<uint8_t> part(packed.begin(), packed.begin() + cut);
    bool ok = true;
    auto out = Unpack(part, int32_t(in.size()), level, &ok);
    ASSERT_NE(out, in) << "cut at " << cut;
    // Packed data of zlib and bzip2 end with a check value, the PPM body is read to its last byte.
    EXPECT_FALSE(ok) << "cut at " << cut;
  }
}

TEST_P(CompressionRoundTrip, CorruptDataNeverYieldsMoreThanOneByteBeyondExpected) {
  const TSFSCompressionLevel level = GetParam();
  const auto in = TextBytes(20000);
  const auto packed = Pack(in, level);
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    auto bad = packed;
    // round % 4 gives one to four bit flips, cycling over the 40 rounds.
    for (int flips = 0; flips <= round % 4; ++flips)
      bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
    bool ok = false;
    auto out = Unpack(bad, int32_t(in.size()), level, &ok);
    // With sfsNone the damaged bytes are simply copied, so the bound is the damaged input's size.
    EXPECT_LE(out.size(), level == sfsNone ? bad.size() : in.size() + 1);
    // zlib and bzip2 check their data: what they accept at the expected size is the original
    // (one byte more says the data is of another size, and is refused by the caller). The PPM
    // coder leaves that to the block checksum.
    const bool checked =
        level != sfsNone && level != ppmFastest && level != ppmNormal && level != ppmMax;
    if (checked && ok && out.size() == in.size()) {
      EXPECT_EQ(out, in);
    }
  }
}

// Data that holds more than expected gives one byte more, never all of it, so that the caller
// can tell a block of the wrong size from a damaged one.
TEST_P(CompressionPackedFormat, MoreDataThanExpectedGivesOneByteMore) {
  const TSFSCompressionLevel level = GetParam();
  const auto in = TextBytes(5000);
  const auto packed = Pack(in, level);
  // With expected 1 the layer gives 2 bytes; with 4999 it gives 5000, which is the whole input yet
  // still counts as one past expected.
  for (const int32_t expected : {1, 4000, 4999}) {
    bool ok = false;
    const auto out = Unpack(packed, expected, level, &ok);
    EXPECT_TRUE(ok) << expected;
    EXPECT_EQ(out, std::vector<uint8_t>(in.begin(), in.begin() + expected + 1)) << expected;
  }
  EXPECT_EQ(Unpack(packed, int32_t(in.size()), level), in);
  // An expected size larger than the data yields just what the data holds.
  EXPECT_EQ(Unpack(packed, int32_t(in.size()) + 100, level), in);
}

// Data that packs to almost nothing: bzip2 and PPM start in a small buffer that grows step by
// step as bytes come out, zlib in one of deflate's largest expansion. The result is the same as
// with all the room at once, and a huge expected size costs only what the data gives.
TEST_P(CompressionPackedFormat, OutputGrowsAsBytesComeOut) {
  const TSFSCompressionLevel level = GetParam();
  const bool zlib = level == zlibFastest || level == zlibNormal || level == zlibMax;
  // 2^19 + 5 zeros pack to a tiny stream with a very large expansion ratio.
  const std::vector<uint8_t> zeros((1 << 19) + 5, 0);
  const auto repeated = RepeatedBytes(300001);
  for (const auto* in : {&zeros, &repeated}) {
    const auto packed = Pack(*in, level);
    const auto size = int32_t(in->size());
    const int32_t first = SFSFirstOutputSize(level, int32_t(packed.size()), INT32_MAX - 1);
    // zlib's first buffer already holds the whole output, while the other coders start under a
    // quarter of it and grow.
    if (zlib)
      ASSERT_GE(first, size);
    else
      ASSERT_LT(first, size / 4);
    EXPECT_EQ(Unpack(packed, size, level), *in);
    bool ok = false;
    // Expecting one byte fewer than the input still returns all of it, as the allowed extra byte.
    EXPECT_EQ(Unpack(packed, size - 1, level, &ok), *in);  // one byte more than expected
    EXPECT_TRUE(ok);
    // A near-maximum expected size must not change the result or fail.
    EXPECT_EQ(Unpack(packed, INT32_MAX - 1, level), *in);
  }
}

TEST(Compression, FirstOutputSizeFollowsTheInputWithinBounds) {
  const struct {
    TSFSCompressionLevel level;
    int32_t in, max, first;
  } cases[] = {{zlibNormal, 24, INT32_MAX, 64 * 1024},
               {bzipMax, 24, INT32_MAX, 64 * 1024},
               {zlibMax, 1000, INT32_MAX, 1032000},
               {ppmNormal, 100000, INT32_MAX, 800000},
               {bzipFastest, 100000, 300000, 300000},
               {zlibFastest, 24, 10, 10},
               {ppmFastest, 0, 0, 1},
               {bzipNormal, INT32_MAX, INT32_MAX, INT32_MAX},
               {static_cast<TSFSCompressionLevel>(200), 1000, INT32_MAX, 64 * 1024}};
  // Traced cases: zlibMax takes 1032 output bytes per input byte (1000 gives 1032000), and
  // ppmNormal takes 8 (100000 gives 800000). A small input or an unknown level gets a 64 KiB
  // floor, max caps the result (10 even below that floor), 0 and 0 still give 1, and INT32_MAX
  // does not overflow.
  for (const auto& c : cases)
    EXPECT_EQ(SFSFirstOutputSize(c.level, c.in, c.max), c.first)
        << SFSCompressionLevelName(c.level) << " " << c.in << " " << c.max;
}

// Naming instances after their levels puts the level in each test name.
auto LevelName(const ::testing::TestParamInfo<TSFSCompressionLevel>& info) {
  return std::string(SFSCompressionLevelName(info.param));
}
INSTANTIATE_TEST_SUITE_P(AllLevels, CompressionRoundTrip, ::testing::ValuesIn(cAllLevels),
                         LevelName);
INSTANTIATE_TEST_SUITE_P(PackingLevels, CompressionPackedFormat,
                         ::testing::ValuesIn(kPackingLevels), LevelName);
INSTANTIATE_TEST_SUITE_P(LibraryLevels, CompressionLibraryLevel,
                         ::testing::ValuesIn(kLibraryLevels), LevelName);

// Ordinals above the last level are refused in both directions, and size is reset to 0.
TEST(Compression, OrdinalsAboveNineFail) {
  const auto in = TextBytes(100);
  for (int ordinal : {10, 11, 200, 255}) {
    const auto level = static_cast<TSFSCompressionLevel>(ordinal);
    TSFSBuffer out;
    int32_t size = 0;
    EXPECT_FALSE(SFSInternalCompressBuffer(in.data(), int32_t(in.size()), out, size, level));
    EXPECT_EQ(size, 0);
    size = 100;
    EXPECT_FALSE(SFSInternalDecompressBuffer(in.data(), int32_t(in.size()), out, size, level));
    EXPECT_EQ(size, 0);
  }
}

TEST(Compression, NoneCopiesWhatItGets) {
  const auto in = RandomBytes(1234);
  // sfsNone packs to an identical copy.
  EXPECT_EQ(Pack(in, sfsNone), in);
  // sfsNone unpacking returns all 1234 bytes even though 10 were expected, within the input-size
  // bound.
  EXPECT_EQ(Unpack(in, 10, sfsNone), in);
}

// zlib blocks are plain zlib streams with the level's header, readable by zlib itself; what
// zlib itself writes is read back by the layer.
TEST(CompressionZlib, StreamsAreStandardBothWays) {
  const auto in = MixedBytes(300000);
  const struct {
    TSFSCompressionLevel level;
    int zlibLevel;
    uint8_t flags;  // second header byte: the level class
  } cases[] = {{zlibFastest, 1, 0x01}, {zlibNormal, 5, 0x5E}, {zlibMax, 9, 0xDA}};
  for (const auto& c : cases) {
    auto packed = Pack(in, c.level);
    ASSERT_GE(packed.size(), 6u);
    // 0x78 is the zlib header byte for deflate with the largest window.
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], c.flags);
    std::vector<uint8_t> plain(in.size());
    // uncompress writes at most plainSize bytes and then stores the true length there.
    uLongf plainSize = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &plainSize, packed.data(), packed.size()), Z_OK);
    plain.resize(plainSize);
    EXPECT_EQ(plain, in);

    std::vector<uint8_t> theirs(compressBound(in.size()));
    uLongf theirsSize = theirs.size();
    ASSERT_EQ(compress2(theirs.data(), &theirsSize, in.data(), in.size(), c.zlibLevel), Z_OK);
    theirs.resize(theirsSize);
    // The wrapper must make exactly the bytes compress2 makes at the matching level.
    EXPECT_EQ(packed, theirs) << "same parameters, same stream";
    EXPECT_EQ(Unpack(theirs, int32_t(in.size()), c.level), in);
  }
}

TEST(CompressionBzip2, StreamsAreStandardBothWays) {
  const auto in = MixedBytes(400000);
  const struct {
    TSFSCompressionLevel level;
    int blockSize;
  } cases[] = {{bzipFastest, 2}, {bzipNormal, 6}, {bzipMax, 9}};
  for (const auto& c : cases) {
    auto packed = Pack(in, c.level);
    ASSERT_GE(packed.size(), 4u);
    // A bzip2 stream begins with "BZh" and the block-size digit.
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "BZh" + std::to_string(c.blockSize));
    std::vector<uint8_t> plain(in.size());
    unsigned plainSize = unsigned(plain.size());
    // The last two arguments are the small-memory flag and the verbosity, both off.
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(plain.data()), &plainSize,
                                         reinterpret_cast<char*>(packed.data()),
                                         unsigned(packed.size()), 0, 0),
              BZ_OK);
    plain.resize(plainSize);
    EXPECT_EQ(plain, in);

    // This room exceeds the input by about 1% plus 600 bytes, enough even for data that does not
    // shrink.
    std::vector<uint8_t> theirs(in.size() + in.size() / 100 + 600);
    unsigned theirsSize = unsigned(theirs.size());
    // Verbosity 0, and work factor 0, which selects bzip2's default.
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(theirs.data()), &theirsSize,
                                       reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())),
                                       unsigned(in.size()), c.blockSize, 0, 0),
              BZ_OK);
    theirs.resize(theirsSize);
    EXPECT_EQ(packed, theirs);
    EXPECT_EQ(Unpack(theirs, int32_t(in.size()), c.level), in);
  }
}

TEST(CompressionWrappers, ZlibRaisesWithItsMessage) {
  TSFSBuffer out{9};
  int32_t size = 3;
  const auto garbage = RandomBytes(100);
  try {
    // 1000 is the size estimate; the checks below show that failure also empties out and sets size
    // to 0.
    ZLIBDecompressBuf(garbage.data(), int32_t(garbage.size()), 1000, out, size);
    FAIL() << "no exception";
  } catch (const EDecompressionError& e) {
    EXPECT_STREQ(e.what(), "error");
  }
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(size, 0);
  // Level 10 is outside zlib's range of 0 to 9, so compressing throws.
  EXPECT_THROW(ZLIBCompressBuf(garbage.data(), int32_t(garbage.size()), out, size, 10),
               ECompressionError);
}

TEST(CompressionWrappers, ZlibWithoutEstimateGrowsTheOutput) {
  const auto in = std::vector<uint8_t>(500000, 'z');
  TSFSBuffer packed, out;
  int32_t packedSize = 0, size = 0;
  ZLIBCompressBuf(in.data(), int32_t(in.size()), packed, packedSize, 9);
  // An estimate of 0 makes the wrapper grow its output until the whole 500000 bytes fit.
  ZLIBDecompressBuf(packed.data(), packedSize, 0, out, size);
  EXPECT_EQ(size, int32_t(in.size()));
  EXPECT_EQ(out, in);
}

TEST(CompressionWrappers, Bzip2RaisesWithTheCode) {
  TSFSBuffer out;
  int32_t size = 0;
  const auto garbage = RandomBytes(100);
  try {
    BZDecompressBuf(garbage.data(), int32_t(garbage.size()), 1000, out, size);
    FAIL() << "no exception";
  } catch (const EBZDecompressionError& e) {
    EXPECT_STREQ(e.what(), "error -5");  // BZ_DATA_ERROR_MAGIC
  }
  const auto in = TextBytes(10000);
  TSFSBuffer packed;
  int32_t packedSize = 0;
  BZCompressBuf(in.data(), int32_t(in.size()), packed, packedSize, 9);
  try {
    // Half the stream ends inside the data, which gives a different code from garbage input.
    BZDecompressBuf(packed.data(), packedSize / 2, 0, out, size);
    FAIL() << "no exception";
  } catch (const EBZDecompressionError& e) {
    EXPECT_STREQ(e.what(), "error -7");  // BZ_UNEXPECTED_EOF: the input ended inside the stream
  }
  try {
    // bzip2 block sizes run from 1 to 9, so 10 is refused, and packed is emptied as the check
    // below shows.
    BZCompressBuf(in.data(), int32_t(in.size()), packed, packedSize, 10);
    FAIL() << "no exception";
  } catch (const EBZCompressionError& e) {
    EXPECT_STREQ(e.what(), "error -2");  // BZ_PARAM_ERROR
  }
  EXPECT_TRUE(packed.empty());
}

}  // namespace
}  // namespace brindel::sfs
