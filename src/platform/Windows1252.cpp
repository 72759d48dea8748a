/*
 * Converts between Windows-1252 bytes and UTF-8 so that a text survives the round trip byte for
 * byte. Decoding maps each byte to a character: bytes 0x80 to 0x9F go through the 32-entry table,
 * and every other byte keeps its own number. Each character is then written as one to three UTF-8
 * bytes. Encoding reads one UTF-8 character at a time with NextCharacter and maps it back with
 * ByteOf. The first malformed sequence, or the first character without a byte, makes the whole
 * result empty.
 */
#include "platform/Windows1252.h"

#include <array>
#include <cstdint>

namespace platform {

namespace {

// The characters of the bytes 0x80 to 0x9F; the code page leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// undefined, which stand for themselves.
constexpr std::array<char32_t, 32> cHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t CharacterOf(uint8_t Byte) {
  return Byte >= 0x80 && Byte < 0xA0 ? cHighControls[Byte - 0x80] : Byte;
}

// Values below 0x80 and from 0xA0 to 0xFF map straight to their bytes. Values from 0x80 to 0x9F
// are found only through the table, so 0x0081 gives 0x81 but 0x0080 gives nothing.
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
  // The caller keeps Pos below Text.size() on entry; on failure Pos may already have moved past
  // the bytes read.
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
  // Rejects a sequence cut off by the end of the text before any continuation byte is read.
  if (Pos + static_cast<size_t>(length) > Text.size()) return std::nullopt;
  for (int i = 0; i < length; ++i) {
    const auto next = static_cast<uint8_t>(Text[Pos++]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  // Indexed by the number of continuation bytes. For example, C0 80 decodes to 0, which is below
  // 0x80, so it is rejected as overlong.
  constexpr char32_t cSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (c < cSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

// Three bytes are always enough here, because no character CharacterOf returns reaches 0x10000.
void AppendUtf8Bmp(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

}  // namespace

std::optional<std::string> Windows1252FromUtf8(std::string_view Utf8) {
  std::string out;
  // One byte comes out per character, so the output is never longer than the input.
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
  for (const char b : Bytes) AppendUtf8Bmp(out, CharacterOf(static_cast<uint8_t>(b)));
  return out;
}

}  // namespace platform
