// SPDX-License-Identifier: MIT
#include "brindel/sfs/ContainerNames.h"

#include <array>
#include <optional>
#include <string>

#include "platform/StringUtil.h"

namespace brindel::sfs {

namespace {

// Builds the uppercase table at compile time. Every byte starts as itself, so digits, punctuation
// and letters without a pair stay unchanged. Then a to z move down by 32, so 'a' 0x61 becomes 'A'
// 0x41.
constexpr std::array<uint8_t, 256> MakeUpperTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 32);
  // Latin-1 letters: U+00E0..U+00FE map to U+00C0..U+00DE, except the division sign U+00F7.
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 32);
  // Letters of the 0x80..0x9F block: s/z caron, oe ligature, y diaeresis.
  t[0x9A] = 0x8A;
  t[0x9C] = 0x8C;
  t[0x9E] = 0x8E;
  // The uppercase of 0xFF lies in the 0x80..0x9F block rather than 32 below it, so it is set on
  // its own after the Latin-1 loop, which stops at 0xFE.
  t[0xFF] = 0x9F;
  return t;
}

// Filled at compile time, so AnsiUpperChar and AnsiCompTextNoCase can use it from any static
// initialiser.
constexpr std::array<uint8_t, 256> cUpper = MakeUpperTable();

// The characters of the bytes 0x80 to 0x9F; the code page leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// undefined, which stand for themselves.
constexpr std::array<char32_t, 32> cHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80..0x9F differ from their own code point; every other byte maps to the character of the
// same number, e.g. 0xE9 to U+00E9.
char32_t CharacterOf(uint8_t Byte) {
  return Byte >= 0x80 && Byte < 0xA0 ? cHighControls[Byte - 0x80] : Byte;
}

// Does the reverse of CharacterOf. ASCII and U+00A0..U+00FF map straight back, and the rest is
// looked up in the 32-entry table. So U+0081 gives 0x81, while U+0080 or anything else the table
// lacks gives nothing.
std::optional<uint8_t> ByteOf(char32_t Character) {
  if (Character < 0x80 || (Character >= 0xA0 && Character <= 0xFF))
    return static_cast<uint8_t>(Character);
  for (size_t i = 0; i < cHighControls.size(); ++i)
    if (cHighControls[i] == Character) return static_cast<uint8_t>(0x80 + i);
  return std::nullopt;
}

// The next character of a UTF-8 text from Pos on; nothing for a malformed, overlong or surrogate
// sequence.
std::optional<char32_t> NextCharacter(std::string_view Text, size_t& Pos) {
  // The caller must keep Pos below Text.size(); Pos ends past the whole sequence, or where
  // decoding stopped on failure.
  const auto lead = static_cast<uint8_t>(Text[Pos++]);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t c = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 3;
    c = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text fails here, before any continuation byte is read.
  if (Pos + static_cast<size_t>(length) > Text.size()) return std::nullopt;
  for (int i = 0; i < length; ++i) {
    const auto next = static_cast<uint8_t>(Text[Pos++]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  // The least value each length may encode: C0 80 decodes to 0 with length 1, below 0x80, so that
  // overlong form is rejected.
  constexpr char32_t cSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (c < cSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

}  // namespace

uint8_t AnsiUpperChar(uint8_t c) { return cUpper[c]; }

// Compares through the uppercase table and returns the difference of the first unequal pair. When
// one text is a prefix of the other, the shorter sorts first, so "ab" against "ABC" gives -1.
int AnsiCompTextNoCase(std::string_view A, std::string_view B) {
  const size_t n = A.size() < B.size() ? A.size() : B.size();
  for (size_t i = 0; i < n; ++i) {
    const int a = cUpper[static_cast<uint8_t>(A[i])];
    const int b = cUpper[static_cast<uint8_t>(B[i])];
    if (a != b) return a - b;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

// Fails as a whole on malformed UTF-8 or on any character the code page cannot hold. Each output
// byte takes at least one input byte, so the reserve always suffices.
std::optional<std::string> Windows1252FromUtf8(std::string_view Utf8) {
  std::string out;
  out.reserve(Utf8.size());
  for (size_t pos = 0; pos < Utf8.size();) {
    const auto character = NextCharacter(Utf8, pos);
    if (!character) return std::nullopt;
    const auto byte = ByteOf(*character);
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
  }
  return out;
}

std::string Utf8FromWindows1252(std::string_view Bytes) {
  std::string out;
  out.reserve(Bytes.size());
  // Every byte has a character, so this direction never fails; bytes 0x80 and above grow to two or
  // three UTF-8 bytes.
  for (const char b : Bytes) platform::AppendUtf8(out, CharacterOf(static_cast<uint8_t>(b)));
  return out;
}

}  // namespace brindel::sfs
