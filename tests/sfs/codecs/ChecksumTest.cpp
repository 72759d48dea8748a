// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sfs/codecs/Checksum.h"

namespace brindel::sfs {
namespace {

TEST(Checksum, FullIsCrc16WithPublishedCheckValues) {
  EXPECT_EQ(CountCRC("abc", 3, crcFull), 0x9738u);
  EXPECT_EQ(CountCRC("123456789", 9, crcFull), 0xBB3Du);  // the CRC-16/ARC check value
  // The register starts at 0 and nothing is xored in at the end, so empty input gives 0.
  EXPECT_EQ(CountCRC("", 0, crcFull), 0u);
  EXPECT_EQ(CountCRC("\x01", 1, crcFull), 0xC0C1u);
}

// Bit by bit, straight from the polynomial: what the table-driven code must agree with.
uint32_t BitwiseCRC16(const uint8_t* p, size_t n) {
  // A zero start and no final xor are the parameters that make the known check values come out.
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // Reflected form: the register shifts right, and 0xA001 is xored in whenever the bit shifted
    // out was 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
  }
  return crc;
}

// Every length up to a few words and some long ones, at every offset from an aligned start, so
// that each split between whole 16-byte steps and the byte-wise tail is walked.
TEST(Checksum, FullAgreesWithTheBitwiseCRCAtEveryLengthAndAlignment) {
  std::mt19937 rng(17);
  // The 16 spare bytes let every offset up to 15 take the longest length, 70000, without leaving
  // the buffer.
  std::vector<uint8_t> data(70000 + 16);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  // These lengths sit on both sides of 256, 4096 and 65536, where chunked loops and counters are
  // most likely to split.
  for (size_t n : {255u, 256u, 257u, 4095u, 4096u, 4100u, 65535u, 65536u, 70000u})
    lengths.push_back(n);
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t n : lengths) {
      const uint8_t* p = data.data() + offset;
      // ASSERT stops at the first mismatch, and the message names the offset and length that
      // caused it.
      ASSERT_EQ(CountCRC(p, int32_t(n), crcFull), BitwiseCRC16(p, n))
          << "offset " << offset << ", length " << n;
    }
  // All-ones input keeps the xor step firing on every bit, which random data does not.
  const std::vector<uint8_t> ones(1000, 0xFF);
  EXPECT_EQ(CountCRC(ones.data(), int32_t(ones.size()), crcFull),
            BitwiseCRC16(ones.data(), ones.size()));
}

TEST(Checksum, FastXorsLittleEndianWordsAndIgnoresTheTail) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40, 0xFF, 0xEE};
  // Words are read little-endian, so bytes 01 02 03 04 become 0x04030201.
  EXPECT_EQ(CountCRC(data, 8, crcFast), 0x04030201u ^ 0x40302010u);
  // The two trailing bytes 0xFF and 0xEE do not make a whole 4-byte word, so they change nothing.
  EXPECT_EQ(CountCRC(data, 10, crcFast), 0x04030201u ^ 0x40302010u);
  // Fewer than 4 bytes means no whole word, and the result stays 0.
  EXPECT_EQ(CountCRC(data, 3, crcFast), 0u);
  EXPECT_EQ(CountCRC(data, 0, crcFast), 0u);
}

TEST(Checksum, CheckComparesAndOtherModesAlwaysPass) {
  const std::string s = "container page";
  const uint32_t full = CountCRC(s.data(), int32_t(s.size()), crcFull);
  const uint32_t fast = CountCRC(s.data(), int32_t(s.size()), crcFast);
  EXPECT_TRUE(CheckCRC(s.data(), int32_t(s.size()), crcFull, full));
  EXPECT_FALSE(CheckCRC(s.data(), int32_t(s.size()), crcFull, full ^ 1));
  EXPECT_TRUE(CheckCRC(s.data(), int32_t(s.size()), crcFast, fast));
  EXPECT_FALSE(CheckCRC(s.data(), int32_t(s.size()), crcFast, fast + 1));
  // Ordinal 7 is not a named mode: counting gives 0, and checking passes whatever value is
  // expected.
  const auto other = static_cast<TCRCMode>(7);
  EXPECT_EQ(CountCRC(s.data(), int32_t(s.size()), other), 0u);
  EXPECT_TRUE(CheckCRC(s.data(), int32_t(s.size()), other, 0x12345678u));
}

TEST(Checksum, FullDetectsEverySingleBitFlip) {
  std::string s(64, '\0');
  // i * 37 + 11 wraps in char and gives a varied, repeatable pattern without a random generator.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 37 + 11);
  const uint32_t crc = CountCRC(s.data(), int32_t(s.size()), crcFull);
  for (size_t bit = 0; bit < s.size() * 8; ++bit) {
    std::string t = s;
    // This flips bit bit % 8 of byte bit / 8, so 64 bytes give 512 variants, and each must fail
    // the check.
    t[bit / 8] = static_cast<char>(t[bit / 8] ^ (1 << (bit % 8)));
    ASSERT_FALSE(CheckCRC(t.data(), int32_t(t.size()), crcFull, crc)) << "bit " << bit;
  }
}

}  // namespace
}  // namespace brindel::sfs
