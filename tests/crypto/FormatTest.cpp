// SPDX-License-Identifier: MIT
// String formats, the protection chain and the small utilities.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brindel/crypto/CryptUtil.h"
#include "brindel/crypto/Hash.h"
#include "brindel/crypto/Protection.h"
#include "brindel/crypto/Rijndael.h"
#include "brindel/crypto/StringFormat.h"
#include "support/Bytes.h"
#include "support/Exceptions.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace brindel::crypto {
namespace {

using bdtest::MessageOf;
using bdtest::RandomString;
using bdtest::ReadFile;
using bdtest::WriteFile;

// Each case decodes Text with FormatToStr and expects Bytes. Hex ignores spaces and the separators
// ':', '-' and '_', and drops a dangling nibble, so "ABC" yields only 0xAB.
TEST(Format, TextToBytes) {
  struct TCase {
    int32_t Format;
    std::string Text;
    std::string Bytes;
  };
  // In UU the first character is the byte count plus 32, so '#' announces 3 bytes and '!' one, and
  // a zero byte encodes as backticks.
  const std::vector<TCase> cases = {
      {fmtHEX, "0x1F", "\x1F"},
      {fmtHEX, "$1f", "\x1F"},
      {fmtHEX, "1 F", "\x1F"},
      {fmtHEX, "ABC", "\xAB"},
      {fmtHEX, "de:ad-BE_ef", "\xDE\xAD\xBE\xEF"},
      {fmtHEX, "12x34$56", "\x34\x56"},  // only the first prefix character discards
      {fmtHEXL, "0x1f", "\x1F"},
      {fmtHEXL, "DEADbeef", "\xDE\xAD\xBE\xEF"},
      {fmtMIME64, "YWJj", "abc"},
      {fmtMIME64, "YWI=", "ab"},
      {fmtMIME64, "YWI", "ab"},  // padding is implied
      {fmtMIME64, "YW\r\nJj", "abc"},
      {fmtMIME64, "====", ""},
      {fmtUU, "!````", std::string(1, '\0')},
      {fmtUU, "#86)C", "abc"},
      {fmtUU, "!````\r\n!````", std::string(2, '\0')},
      {fmtCOPY, "as is", "as is"},
  };
  // The streamed message names the format number and the text, so a failing row can be found in
  // the table.
  for (const auto& c : cases)
    EXPECT_EQ(FormatToStr(c.Text, c.Format), c.Bytes) << c.Format << " \"" << c.Text << "\"";
}

TEST(Format, BytesToText) {
  // Base64 pads to whole four-character groups: 3 bytes need no '=', 2 bytes take one and 1 byte
  // takes two.
  EXPECT_EQ(StrToFormat("abc", fmtMIME64), "YWJj");
  EXPECT_EQ(StrToFormat("ab", fmtMIME64), "YWI=");
  EXPECT_EQ(StrToFormat("a", fmtMIME64), "YQ==");
  EXPECT_EQ(StrToFormat(std::string(1, '\0'), fmtUU), "!````");
  EXPECT_EQ(StrToFormat("\x1F\xAB", fmtHEX), "1FAB");
  EXPECT_EQ(StrToFormat("\x1F\xAB", fmtHEXL), "1fab");
  // fmtDEFAULT gives the MIME Base 64 text here, and fmtNONE gives an empty string even for
  // non-empty input.
  EXPECT_EQ(StrToFormat("abc", fmtDEFAULT), "YWJj");
  EXPECT_EQ(StrToFormat("abc", fmtNONE), "");
  EXPECT_EQ(StrToFormat("", fmtHEX), "");
  // 45 bytes per UU line: 46 bytes make a full line and a line of one byte.
  const std::string uu = StrToFormat(std::string(46, 'x'), fmtUU);
  // 45 bytes make 15 groups of 4, so 60 characters follow the length 'M'. The second line starts
  // at index 61 with '!' and 4 characters for its one byte, 66 in all, with no line break between
  // the two lines.
  EXPECT_EQ(uu.size(), 1 + 60 + 1 + 4u);
  EXPECT_EQ(uu[0], 'M');
  EXPECT_EQ(uu[61], '!');
}

TEST(Format, EveryFormatRoundTrips) {
  for (const int32_t format : {fmtCOPY, fmtHEX, fmtHEXL, fmtMIME64, fmtUU, fmtXX}) {
    // The sizes sit on both sides of the 3-byte Base64 group and the 45-byte UU line (44, 45, 46,
    // 90, 91), so short final groups and lines get decoded too.
    for (const size_t n : {1u, 2u, 3u, 44u, 45u, 46u, 90u, 91u, 256u}) {
      // The seed n*31+format gives each format and size its own data, and the same data on every
      // run.
      const std::string data =
          RandomString(n, static_cast<uint32_t>(n * 31 + static_cast<size_t>(format)));
      const std::string text = StrToFormat(data, format);
      EXPECT_EQ(FormatToStr(text, format), data) << "format " << format << " size " << n;
      if (format != fmtCOPY) {
        // InsertCR breaks the text every 7 characters, and the decoders must skip those CR LF
        // pairs. fmtCOPY is left out because it would keep them as data.
        EXPECT_EQ(FormatToStr(InsertCR(text, 7), format), data)
            << "format " << format << " with line breaks";
      }
    }
  }
}

// Each malformed text must raise EStringFormat, and its message names the format by the format's
// Name.
TEST(Format, RejectsMalformedTextWithItsMessage) {
  struct TCase {
    int32_t Format;
    std::string Text;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {fmtHEX, "12zz", "Input is not an valid Hexadecimal Format."},
      {fmtHEXL, "0x1g", "Input is not an valid Hexadecimal lowercase Format."},
      {fmtMIME64, "YW@j", "Input is not an valid MIME Base 64 Format."},
      {fmtUU, "a```", "Input is not an valid UU Coding Format."},   // length character beyond 45
      {fmtUU, "#86)", "Input is not an valid UU Coding Format."},   // line cut short
      {fmtUU, "!``~`", "Input is not an valid UU Coding Format."},  // not in the table
      {fmtXX, "1+++", "Input is not an valid XX Coding Format."},   // length 3 needs 4 more
      {fmtXX, "%", "Input is not an valid XX Coding Format."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf<EStringFormat>([&] { FormatToStr(c.Text, c.Format); }), c.Message)
        << c.Format << " \"" << c.Text << "\"";
  // An unknown format number is rejected in both directions, and the message quotes the number.
  EXPECT_EQ(MessageOf<EStringFormat>([] { FormatToStr("abc", 12345); }),
            "String Format \"12345\" not exists.");
  EXPECT_EQ(MessageOf<EStringFormat>([] { StrToFormat("abc", 77); }),
            "String Format \"77\" not exists.");
  // The registry record for fmtXX carries the same name that the XX messages use.
  EXPECT_EQ(StringFormat(fmtXX)->Name(), "XX Coding");
}

// A decoder fed in pieces, the two passes cut differently: the verdict and the bytes of the
// one-buffer call, for texts whose whole decides something (a prefix, padding, a line cut short)
// wherever the cuts fall.
TEST(Format, DecoderInPiecesGivesTheOneBufferResult) {
  struct TCase {
    int32_t Format;
    std::string Text;
  };
  // The fixed seed 3 keeps the 100 bytes behind the long InsertCR cases the same on every run.
  const std::string data = RandomString(100, 3);
  const std::vector<TCase> cases = {
      {fmtCOPY, "any\r\nbytes at all"},
      {fmtHEX, InsertCR(StrToFormat(data, fmtHEX), 7)},
      {fmtHEX, "12 34 x 56 $ 78 9"},  // the first prefix discards, a later one is skipped
      {fmtHEX, "abcdef0123x"},        // a prefix at the very end leaves nothing
      {fmtHEXL, "DE:AD:be:ef:0"},
      {fmtHEX, "12 34 zz"},  // rejected
      {fmtMIME64, InsertCR(StrToFormat(data, fmtMIME64), 5)},
      {fmtMIME64, "YW=JjZGVm"},  // a pad in the middle shortens the end
      {fmtMIME64, "YWJjZG"},     // implied pads
      {fmtMIME64, "===="},
      {fmtMIME64, "YWJj@"},  // rejected
      {fmtUU, InsertCR(StrToFormat(data, fmtUU), 11)},
      {fmtUU, "\r\n #86)C \r\n!````\n\n"},
      {fmtUU, "#86)"},       // rejected: the line is cut short
      {fmtUU, "M86)C\r\n"},  // rejected: the line promises 45 bytes
      {fmtXX, InsertCR(StrToFormat(data, fmtXX), 13)},
      {fmtXX, "1+++"},  // rejected
  };
  // The one-buffer call sets the reference: its bytes, or accepted set to false when it throws
  // EStringFormat.
  for (const auto& c : cases) {
    std::string expected;
    bool accepted = true;
    try {
      expected = FormatToStr(c.Text, c.Format);
    } catch (const EStringFormat&) {
      accepted = false;
    }
    // Check cuts of 1 to 5 split a four-character group at every offset. Decode cuts of 1, 3, 7
    // and 45 cut across hex pairs, Base64 groups and UU lines.
    for (const size_t checkCut : {1u, 2u, 3u, 4u, 5u, 64u})
      for (const size_t decodeCut : {1u, 3u, 7u, 45u}) {
        SCOPED_TRACE(::testing::Message()
                     << c.Format << " \"" << c.Text << "\" cut " << checkCut << "/" << decodeCut);
        // A fresh decoder is made for each pair of cuts, so no state carries over from the
        // previous split.
        const auto decoder = StringFormat(c.Format)->NewDecoder();
        // Only a decoder that reports NeedsCheck gets the check pass. Its CheckDone verdict must
        // match whether the one-buffer call accepted the text.
        if (decoder->NeedsCheck()) {
          for (size_t at = 0; at < c.Text.size(); at += checkCut)
            decoder->Check(c.Text.data() + at, std::min(checkCut, c.Text.size() - at));
          ASSERT_EQ(decoder->CheckDone(), accepted);
        }
        // A rejected text is not decoded; only its verdict is compared.
        if (!accepted) continue;
        std::string bytes;
        // Decode runs on the same decoder after the check pass and must append to bytes piece by
        // piece, because only the total is compared.
        for (size_t at = 0; at < c.Text.size(); at += decodeCut)
          decoder->Decode(c.Text.data() + at, std::min(decodeCut, c.Text.size() - at), bytes);
        EXPECT_EQ(bytes, expected);
      }
  }
}

// InsertCR adds CR LF after every n characters but not after the last one, and n of 0 adds none.
// DeleteCR drops every CR and LF, alone or paired.
TEST(Format, LineBreaks) {
  EXPECT_EQ(InsertCR("abcdefg", 3), "abc\r\ndef\r\ng");
  EXPECT_EQ(InsertCR("abcdef", 3), "abc\r\ndef");
  EXPECT_EQ(InsertCR("abc", 3), "abc");
  EXPECT_EQ(InsertCR("abc", 0), "abc");
  EXPECT_EQ(DeleteCR("a\r\nb\nc\rd"), "abcd");
}

TEST(FormatUtilities, ChecksumsAndHelpers) {
  // CRC16 from 0 over "abc" gives 0x9738, and a null buffer returns the start value untouched.
  EXPECT_EQ(CRC16(0, "abc", 3), 0x9738);
  EXPECT_EQ(CRC16(0x1234, nullptr, 5), 0x1234);
  // CRC32 leaves the start value and the final xor to the caller. Starting from 0xFFFFFFFF and
  // xoring the result with 0xFFFFFFFF gives the well-known check value for "123456789".
  EXPECT_EQ(CRC32(0xFFFFFFFFu, "123456789", 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
  // Piecewise CRC equals one call.
  EXPECT_EQ(CRC32(CRC32(0xFFFFFFFFu, "1234", 4), "56789", 5), CRC32(0xFFFFFFFFu, "123456789", 9));

  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 5, 4}, d[4];
  EXPECT_EQ(MemCompare(a, a, 4), 0);
  // MemCompare returns the difference of the first unequal bytes, here 3 - 5 = -2.
  EXPECT_EQ(MemCompare(a, b, 4), 3 - 5);
  XORBuffers(a, b, 4, d);
  EXPECT_EQ(d[2], 3 ^ 5);
  EXPECT_EQ(d[0], 0);
  // The top bit rotates into bit 0, so 0x80000001 becomes 0x00000003.
  EXPECT_EQ(ROL(0x80000001u, 1), 3u);
  EXPECT_EQ(SwapInt(0x11223344u), 0x44332211u);
  uint32_t words[2] = {0x11223344u, 0xAABBCCDDu};
  // Source and destination may be the same array; each word's bytes are reversed in place.
  SwapIntBuf(words, words, 2);
  EXPECT_EQ(words[1], 0xDDCCBBAAu);
  // GetShortClassName drops the leading T and anything up to an underscore, so a name without an
  // underscore loses only the T.
  EXPECT_EQ(GetShortClassName("TCipher_Rijndael"), "Rijndael");
  EXPECT_EQ(GetShortClassName("TRandom"), "Random");
}

TEST(FormatUtilities, RndXORBufferIsSeededAndMixesTheData) {
  std::string x(8, '\0'), y(8, '\0'), z("\x01" + std::string(7, '\0'));
  const uint32_t sx = RndXORBuffer(42, x.data(), 8);
  const uint32_t sy = RndXORBuffer(42, y.data(), 8);
  RndXORBuffer(42, z.data(), 8);
  // Equal seeds over equal data give equal bytes and the same returned seed.
  EXPECT_EQ(x, y);
  EXPECT_EQ(sx, sy);
  // Worked case: 42 xor 0 keeps 42, and 42*134775813+1 = 5660584147 wraps modulo 2^32 to
  // 1365616851. Its top byte, 81, must be the first output byte.
  EXPECT_NE(x, z);
  // First byte: the low byte of the seed is replaced by (seed xor 0), then one LCG step.
  EXPECT_EQ(static_cast<uint8_t>(x[0]), static_cast<uint8_t>((42u * 134775813u + 1u) >> 24));
}

// SetProtection refuses, with EProtection, any link that would close a loop: b to a after a to b,
// or a to itself.
TEST(FormatProtection, ChainsMustNotBeCircular) {
  auto a = std::make_shared<TProtection>();
  auto b = std::make_shared<TProtection>();
  a->SetProtection(b);
  try {
    b->SetProtection(a);
    FAIL() << "no exception";
  } catch (const EProtection& e) {
    EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
  }
  EXPECT_THROW(a->SetProtection(a), EProtection);
  // A refused link leaves both chains as they were.
  EXPECT_EQ(a->Protection(), b);
  EXPECT_EQ(b->Protection(), nullptr);
  // Once a lets go of b, the reverse link closes no loop.
  a->SetProtection(nullptr);
  b->SetProtection(a);  // now fine
  EXPECT_EQ(b->Protection(), a);
}

// A cipher given as another cipher's protection is kept alive by that link alone, so the weak_ptr
// expires only when outer goes.
TEST(FormatProtection, ChainedObjectLivesWhileReferenced) {
  std::weak_ptr<TProtection> inner;
  {
    std::shared_ptr<TProtection> outer;
    {
      auto cipher = std::make_shared<TCipher_Rijndael>("k");
      inner = cipher;
      outer = std::make_shared<TCipher_Rijndael>("o", cipher);
    }
    // The local shared_ptr to cipher is gone here, so only outer's link holds it.
    EXPECT_FALSE(inner.expired());
  }
  EXPECT_TRUE(inner.expired());
}

TEST(FormatProtection, CodeStringAndStreamRoundTrip) {
  TCipher_Rijndael c("string key");
  const std::string plain = RandomString(5000, 21);
  const std::string text = c.CodeString(plain, paEncode, fmtMIME64);
  // The MIME text decodes back to exactly 5000 bytes, so the coded bytes are as long as the plain
  // ones.
  EXPECT_EQ(FormatToStr(text, fmtMIME64).size(), plain.size());
  // The same object encodes and then decodes, so each CodeString call must start again from the
  // keyed state.
  EXPECT_EQ(c.CodeString(text, paDecode, fmtMIME64), plain);
  EXPECT_EQ(c.CodeString("", paEncode, fmtHEX), "");

  // In place on one stream, with progress from 0 to the size and a final reset.
  std::vector<std::pair<int64_t, int64_t>> progress;
  SetProgress([&](TProtection*, int64_t cur, int64_t max) { progress.emplace_back(cur, max); });
  brindel::platform::TMemoryStream s;
  s.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  // A null destination and size -1 code the 5000 written bytes in place in s, as the progress
  // maximum and the decode below show.
  c.CodeStream(&s, nullptr, -1, paEncode);
  SetProgress(nullptr);
  // At least three reports: the start at 0 of 5000, the end at 5000 of 5000, and the closing reset
  // to 0 of 0.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), std::make_pair(int64_t{0}, int64_t{5000}));
  EXPECT_EQ(progress[progress.size() - 2], std::make_pair(int64_t{5000}, int64_t{5000}));
  EXPECT_EQ(progress.back(), std::make_pair(int64_t{0}, int64_t{0}));
  const std::string coded(reinterpret_cast<const char*>(s.Memory()), plain.size());
  EXPECT_EQ(c.CodeString(StrToFormat(coded, fmtHEX), paDecode, fmtHEX), plain);
}

// A failing CodeBuf still ends the coding: CodeDone runs and the progress is reset.
TEST(FormatProtection, FailureInCodeBufStillRunsCodeDone) {
  // CodeBuf always throws and CodeDone counts its calls, so the counter shows whether the ending
  // step ran.
  struct TFailing : TProtection {
    int Dones = 0;
    void CodeBuf(void*, int32_t, TPAction) override { throw EProtection("coding failed"); }
    void CodeDone(TPAction) override { ++Dones; }
  };
  TFailing failing;
  char buffer[10] = {};
  EXPECT_THROW(failing.CodeBuffer(buffer, 10, paEncode), EProtection);
  EXPECT_EQ(failing.Dones, 1);

  std::vector<std::pair<int64_t, int64_t>> progress;
  SetProgress([&](TProtection*, int64_t cur, int64_t max) { progress.emplace_back(cur, max); });
  brindel::platform::TMemoryStream s;
  s.WriteBuffer(buffer, 10);
  EXPECT_THROW(failing.CodeStream(&s, nullptr, -1, paEncode), EProtection);
  SetProgress(nullptr);
  // CodeStream also ran CodeDone once and left progress at 0 of 0, even though CodeBuf threw.
  EXPECT_EQ(failing.Dones, 2);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(int64_t{0}, int64_t{0}));
}

TEST(FormatProtection, CodeFileToAnotherFileAndInPlace) {
  const bdtest::TTempDir dir;
  const std::string src = dir / "plain.bin", dst = dir / "coded.bin";
  const std::string plain = RandomString(9000, 22);
  WriteFile(src, plain);
  // The destination starts with 20000 bytes, so equal sizes after coding show it was truncated.
  WriteFile(dst, std::string(20000, 'x'));  // longer: must be cut

  TCipher_Rijndael c("file key");
  c.CodeFile(src, dst, paEncode);
  const std::string coded = ReadFile(dst);
  EXPECT_EQ(coded.size(), plain.size());
  EXPECT_EQ(ReadFile(src), plain);
  // An empty destination name codes the source in place; naming src as its own destination does
  // the same.
  c.CodeFile(src, "", paEncode);  // in place
  EXPECT_EQ(ReadFile(src), coded);
  c.CodeFile(src, src, paDecode);
  EXPECT_EQ(ReadFile(src), plain);

  // A name that differs only in case is another file here; another name of the same file codes
  // it in place.
  const std::string upper = dir / "PLAIN.bin";
  // Distinct files depend on a case-sensitive file system, where PLAIN.bin is a new file and src
  // stays plain.
  c.CodeFile(src, upper, paEncode);
  EXPECT_EQ(ReadFile(src), plain);
  EXPECT_EQ(ReadFile(upper), coded);
  // The symlink and the "./" path both lead to plain.bin, so each codes that file in place.
  const std::string link = dir / "link.bin";
  std::filesystem::create_symlink(src, link);
  c.CodeFile(src, link, paEncode);
  EXPECT_EQ(ReadFile(src), coded);
  c.CodeFile(dir / "./plain.bin", src, paDecode);
  EXPECT_EQ(ReadFile(src), plain);
}

}  // namespace
}  // namespace brindel::crypto
