// SPDX-License-Identifier: MIT
#include "platform/CodePage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

namespace platform {

namespace {

constexpr int cCodePageSymbol = 42;  // CP_SYMBOL of the system

// iconv name of a Windows code page; nullptr for one glibc does not convert.
const char* IconvName(int codePage) {
  switch (codePage) {
    case 437:
      return "CP437";
    case 874:
      return "CP874";
    case 932:
      return "CP932";
    case 936:
      return "CP936";
    case 949:
      return "CP949";
    case 950:
      return "CP950";
    case 1250:
      return "CP1250";
    case 1251:
      return "CP1251";
    case 1252:
      return "CP1252";
    case 1253:
      return "CP1253";
    case 1254:
      return "CP1254";
    case 1255:
      return "CP1255";
    case 1256:
      return "CP1256";
    case 1257:
      return "CP1257";
    case 1258:
      return "CP1258";
    case 1361:
      return "CP1361";
    default:
      return nullptr;
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr const char* cReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The symbol code page as the system decodes it: control bytes stay, every other byte goes to
// the private-use block U+F020..U+F0FF that symbol fonts map.
std::string DecodeSymbol(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    AppendUtf8(out, u < 0x20 ? char32_t(u) : char32_t(0xF000 + u));
  }
  return out;
}

// A converter from one code page to UTF-8, closed with the object.
class TConverter {
 public:
  explicit TConverter(const char* name) : FHandle(iconv_open("UTF-8", name)) {}
  ~TConverter() {
    if (Valid()) iconv_close(FHandle);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

  enum class TStop { End, BufferFull, Fault };
  // Converts from in on into out, moving in and inLeft past what the converter consumed. Fault: a
  // sequence the code page does not define, or one cut off at the end.
  TStop Convert(char*& in, size_t& inLeft, std::string& out) {
    char* outPtr = FBuffer.data();
    size_t outLeft = FBuffer.size();
    const size_t rc = iconv(FHandle, &in, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.append(FBuffer.data(), FBuffer.size() - outLeft);
    if (rc != static_cast<size_t>(-1)) return TStop::End;
    return error == E2BIG ? TStop::BufferFull : TStop::Fault;
  }
  // Writes out a character the converter holds back (1255 and 1258 combine characters).
  void Flush(std::string& out) {
    char* outPtr = FBuffer.data();
    size_t outLeft = FBuffer.size();
    iconv(FHandle, nullptr, nullptr, &outPtr, &outLeft);
    out.append(FBuffer.data(), FBuffer.size() - outLeft);
  }

 private:
  iconv_t FHandle;
  std::array<char, 4096> FBuffer{};
};

// True when bytes convert from a fresh start to their end without a fault.
bool ConvertsCleanly(const char* name, std::string_view bytes) {
  TConverter probe(name);
  std::string ignored;
  char* in = const_cast<char*>(bytes.data());  // iconv's interface is not const-correct
  size_t inLeft = bytes.size();
  for (TConverter::TStop stop = TConverter::TStop::BufferFull;
       stop == TConverter::TStop::BufferFull && inLeft > 0;) {
    stop = probe.Convert(in, inLeft, ignored);
    if (stop == TConverter::TStop::Fault) return false;
    ignored.clear();
  }
  return true;
}

// Every sequence the code page does not define (or one cut off at the end) becomes one U+FFFD.
// iconv stops with its input at the start of such a sequence, and the first byte of it is then
// stepped over; but some converters (949 with A2 E8) consume the whole sequence before they
// report it. Which of the two happened shows when the bytes the call consumed are converted
// once more on their own: a fault among them means nothing is left to step over.
std::string DecodeIconv(std::string_view bytes, const char* name) {
  TConverter converter(name);
  if (!converter.Valid()) return {};
  std::string out;
  char* in = const_cast<char*>(bytes.data());  // iconv's interface is not const-correct
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    const char* callStart = in;
    const TConverter::TStop stop = converter.Convert(in, inLeft, out);
    if (stop == TConverter::TStop::End) break;
    if (stop == TConverter::TStop::BufferFull) continue;
    converter.Flush(out);
    out += cReplacement;
    const bool consumedTheFault =
        !ConvertsCleanly(name, std::string_view(callStart, static_cast<size_t>(in - callStart)));
    if (!consumedTheFault && inLeft > 0) {
      ++in;
      --inLeft;
    }
  }
  converter.Flush(out);
  return out;
}

// The characters of the bytes 0x80 to 0x9F; the code page leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// undefined, which stand for themselves.
constexpr std::array<char32_t, 32> cHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t CharacterOf(uint8_t Byte) {
  return Byte >= 0x80 && Byte < 0xA0 ? cHighControls[Byte - 0x80] : Byte;
}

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
  if (Pos + static_cast<size_t>(length) > Text.size()) return std::nullopt;
  for (int i = 0; i < length; ++i) {
    const auto next = static_cast<uint8_t>(Text[Pos++]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  constexpr char32_t cSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (c < cSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

}  // namespace

int CharsetToCodePage(int charset) {
  switch (charset) {
    case 0:  // ANSI_CHARSET
    case 1:  // DEFAULT_CHARSET
      return 1252;
    case 2:
      return cCodePageSymbol;  // SYMBOL_CHARSET
    case 128:
      return 932;  // SHIFTJIS_CHARSET
    case 129:
      return 949;  // HANGEUL_CHARSET
    case 130:
      return 1361;  // JOHAB_CHARSET
    case 134:
      return 936;  // GB2312_CHARSET
    case 136:
      return 950;  // CHINESEBIG5_CHARSET
    case 161:
      return 1253;  // GREEK_CHARSET
    case 162:
      return 1254;  // TURKISH_CHARSET
    case 163:
      return 1258;  // VIETNAMESE_CHARSET
    case 177:
      return 1255;  // HEBREW_CHARSET
    case 178:
      return 1256;  // ARABIC_CHARSET
    case 186:
      return 1257;  // BALTIC_CHARSET
    case 204:
      return 1251;  // RUSSIAN_CHARSET
    case 222:
      return 874;  // THAI_CHARSET
    case 238:
      return 1250;  // EASTEUROPE_CHARSET
    case 255:
      return 437;  // OEM_CHARSET
    default:
      return 1252;
  }
}

std::string DecodeCodePage(std::string_view bytes, int codePage) {
  if (codePage == cCodePageSymbol) return DecodeSymbol(bytes);
  const char* name = IconvName(codePage);
  if (name == nullptr) name = "CP1252";  // a code page we do not know reads as Western
  return DecodeIconv(bytes, name);
}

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
  for (const char b : Bytes) AppendUtf8(out, CharacterOf(static_cast<uint8_t>(b)));
  return out;
}

}  // namespace platform
