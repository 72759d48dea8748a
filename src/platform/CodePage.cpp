// SPDX-License-Identifier: MIT
#include "platform/CodePage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/StringUtil.h"

namespace brindel::platform {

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

}  // namespace brindel::platform
