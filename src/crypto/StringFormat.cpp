// SPDX-License-Identifier: MIT
#include "brindel/crypto/StringFormat.h"

#include <algorithm>
#include <array>
#include <map>

namespace brindel::crypto {

namespace {

// The character tables; the text after the alphabet lists characters a text may also hold.
constexpr std::string_view cHEXTable = "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr std::string_view cHEXLTable = "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr std::string_view cMIME64Table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $()[]{},;:-_\\*\"'\t\n\r";
constexpr std::string_view cUUTable =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ \t\n\r";
constexpr std::string_view cXXTable =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \"()[]'\t\n\r";

constexpr int32_t cUULineBytes = 45;

// The position of every character in a table (its first occurrence), -1 for a character not in
// it: one look-up per character of a text.
class TCharMap {
 public:
  explicit TCharMap(std::string_view Table) {
    FPos.fill(-1);
    for (size_t i = Table.size(); i-- > 0;)
      FPos[static_cast<uint8_t>(Table[i])] = static_cast<int16_t>(i);
  }
  int operator[](char c) const { return FPos[static_cast<uint8_t>(c)]; }

 private:
  std::array<int16_t, 256> FPos;
};

bool AllInTable(std::string_view Table, const char* Value, int32_t Len) {
  const TCharMap map(Table);
  for (int32_t i = 0; i < Len; ++i)
    if (map[Value[i]] < 0) return false;
  return true;
}

struct TFormatRegistry {
  std::map<int32_t, const TStringFormat*> Formats;
  int32_t Default = fmtMIME64;
};

TFormatRegistry& Registry() {
  static const TStringFormat copyFormat;
  static const TStringFormat_HEX hexFormat;
  static const TStringFormat_HEXL hexlFormat;
  static const TStringFormat_MIME64 mime64Format;
  static const TStringFormat_UU uuFormat;
  static const TStringFormat_XX xxFormat;
  static TFormatRegistry registry = [] {
    TFormatRegistry r;
    for (const TStringFormat* f : {static_cast<const TStringFormat*>(&copyFormat),
                                   static_cast<const TStringFormat*>(&hexFormat),
                                   static_cast<const TStringFormat*>(&hexlFormat),
                                   static_cast<const TStringFormat*>(&mime64Format),
                                   static_cast<const TStringFormat*>(&uuFormat),
                                   static_cast<const TStringFormat*>(&xxFormat)})
      r.Formats[f->Format()] = f;
    return r;
  }();
  return registry;
}

const TStringFormat& LookUp(int32_t Format) {
  const TStringFormat* f = StringFormat(Format);
  if (f == nullptr)
    throw EStringFormat("String Format \"" + std::to_string(Format) + "\" not exists.");
  return *f;
}

// Copy: the text is the bytes.
class TCopyDecoder final : public TFormatDecoder {
 public:
  bool NeedsCheck() const override { return false; }
  void Check(const char*, size_t) override {}
  bool CheckDone() override { return true; }
  void Decode(const char* Text, size_t Len, std::string& Out) override { Out.append(Text, Len); }
};

// Hexadecimal: digits of either case pair up into bytes, other characters of the table are
// skipped. The first prefix character ('x', 'X' or '$') discards what came before it; the first
// pass finds where it stands.
class THexDecoder final : public TFormatDecoder {
 public:
  explicit THexDecoder(std::string_view Table) : FTable(Table) {
    FNibble.fill(-1);
    // The nibble alphabet and the two prefix characters are the first 18 of the table.
    for (int i = 17; i >= 0; --i) {
      const char c = Table[static_cast<size_t>(i)];
      for (const char v : {c, AsciiUpper(c), AsciiLower(c)})
        FNibble[static_cast<uint8_t>(v)] = static_cast<int8_t>(i);
    }
  }

  void Check(const char* Text, size_t Len) override {
    for (size_t i = 0; i < Len; ++i) {
      if (FTable[Text[i]] < 0) FValid = false;
      if (FPrefixEnd == 0 && Nibble(Text[i]) >= 16) FPrefixEnd = FSeen + i + 1;
    }
    FSeen += Len;
  }

  bool CheckDone() override {
    FSeen = 0;
    return FValid;
  }

  void Decode(const char* Text, size_t Len, std::string& Out) override {
    const size_t from = FPrefixEnd > FSeen ? std::min<uint64_t>(FPrefixEnd - FSeen, Len) : 0;
    FSeen += Len;
    for (size_t i = from; i < Len; ++i) {
      const int v = Nibble(Text[i]);
      if (v < 0 || v >= 16) continue;
      if (FHigh < 0) {
        FHigh = v;
      } else {
        Out += static_cast<char>((FHigh << 4) | v);
        FHigh = -1;
      }
    }
  }

 private:
  static char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
  static char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
  // 0..15 for a digit, 16 and 17 for a prefix character, -1 for anything else.
  int Nibble(char c) const { return FNibble[static_cast<uint8_t>(c)]; }

  TCharMap FTable;
  std::array<int8_t, 256> FNibble{};
  bool FValid = true;
  uint64_t FSeen = 0;       // characters of the pass before the current piece
  uint64_t FPrefixEnd = 0;  // just after the first prefix character; 0 without one
  int FHigh = -1;           // the digit waiting for its partner
};

// Base64: every symbol of the alphabet adds six bits, and "=" six zero bits. Every "=" of the
// text, and every one implied to fill the last group of four, takes one byte off the end of the
// bytes, wherever it stands; the first pass counts them. (The bytes the implied ones would add
// are always among those taken off.)
class TMime64Decoder final : public TFormatDecoder {
 public:
  explicit TMime64Decoder(std::string_view Table) : FTable(Table) {}

  void Check(const char* Text, size_t Len) override {
    for (size_t i = 0; i < Len; ++i) {
      const int pos = FTable[Text[i]];
      if (pos < 0) FValid = false;
      if (pos < 0 || pos > cPad) continue;
      ++FSymbols;
      FPads += pos == cPad;
    }
  }

  bool CheckDone() override {
    const uint64_t groups = (FSymbols + 3) / 4;
    const uint64_t bytes = groups * 3;
    const uint64_t pads = FPads + (groups * 4 - FSymbols);
    FLimit = bytes - std::min(pads, bytes);
    return FValid;
  }

  void Decode(const char* Text, size_t Len, std::string& Out) override {
    for (size_t i = 0; i < Len && FDone < FLimit; ++i) {
      const int pos = FTable[Text[i]];
      if (pos < 0 || pos > cPad) continue;
      FBits = (FBits << 6) | static_cast<uint32_t>(pos & 63);
      FCount += 6;
      if (FCount < 8) continue;
      FCount -= 8;
      Out += static_cast<char>((FBits >> FCount) & 0xFF);
      ++FDone;
    }
  }

 private:
  static constexpr int cPad = 64;  // the position of "=" in the table

  TCharMap FTable;
  bool FValid = true;
  uint64_t FSymbols = 0;
  uint64_t FPads = 0;
  uint64_t FLimit = 0;  // the length of the result
  uint64_t FDone = 0;
  uint32_t FBits = 0;
  int FCount = 0;
};

// UU and XX: lines of a length character (0 to 45 bytes) followed by four characters for every
// started group of three bytes. Characters at table positions 64 and above (blanks, line ends)
// separate and are skipped. A bad length character, a character not in the table or a line cut
// short rejects the text; the first pass walks the lines without output.
class TUUDecoder final : public TFormatDecoder {
 public:
  explicit TUUDecoder(std::string_view Table) : FTable(Table) {}

  void Check(const char* Text, size_t Len) override { Walk(Text, Len, nullptr); }

  bool CheckDone() override {
    const bool valid = !FFailed && !FInLine;
    FFailed = FInLine = false;
    FChars = 0;
    return valid;
  }

  void Decode(const char* Text, size_t Len, std::string& Out) override { Walk(Text, Len, &Out); }

 private:
  void Walk(const char* Text, size_t Len, std::string* Out) {
    for (size_t i = 0; i < Len && !FFailed; ++i) {
      const int pos = FTable[Text[i]];
      if (pos < 0 || (!FInLine && pos > cUULineBytes && pos < 64)) {
        FFailed = true;
      } else if (pos >= 64) {
        continue;
      } else if (!FInLine) {
        FLength = pos;
        FDone = 0;
        FInLine = pos > 0;
      } else {
        FCode = (FCode << 6) | static_cast<uint32_t>(pos);
        if (++FChars < 4) continue;
        if (Out != nullptr)
          for (int k = 0; k < std::min(3, FLength - FDone); ++k)
            *Out += static_cast<char>((FCode >> (16 - 8 * k)) & 0xFF);
        FDone += 3;
        FChars = 0;
        FInLine = FDone < FLength;
      }
    }
  }

  TCharMap FTable;
  bool FFailed = false;
  bool FInLine = false;  // within the groups of a line; else a length character comes next
  int FLength = 0;       // bytes of the current line
  int FDone = 0;         // of them decoded
  int FChars = 0;        // characters of the current group
  uint32_t FCode = 0;
};

// Up to three bytes as a 24-bit group, the first byte highest; missing bytes count as zeros.
uint32_t ByteGroup(const uint8_t* Bytes, int32_t Count) {
  uint32_t group = uint32_t{Bytes[0]} << 16;
  if (Count > 1) group |= uint32_t{Bytes[1]} << 8;
  if (Count > 2) group |= Bytes[2];
  return group;
}

// The four characters of a group (MIME64, UU, XX): its 6-bit pieces from the top.
void AppendGroupChars(std::string& Text, std::string_view Table, uint32_t Group) {
  for (int shift = 18; shift >= 0; shift -= 6) Text += Table[(Group >> shift) & 63];
}

}  // namespace

EStringFormat::~EStringFormat() = default;
TFormatDecoder::~TFormatDecoder() = default;

// --- copy ---

std::string TStringFormat::ToStr(const char* Value, int32_t Len) const {
  return Len > 0 ? std::string(Value, static_cast<size_t>(Len)) : std::string();
}

std::string TStringFormat::StrTo(const char* Value, int32_t Len) const {
  return Len > 0 ? std::string(Value, static_cast<size_t>(Len)) : std::string();
}

bool TStringFormat::IsValid(const char* Value, int32_t Len, bool ToStr) const {
  // Any bytes can be turned into text; text must consist of characters of the table.
  if (!ToStr || CharTable().empty()) return true;
  return AllInTable(CharTable(), Value, Len);
}

std::unique_ptr<TFormatDecoder> TStringFormat::NewDecoder() const {
  return std::make_unique<TCopyDecoder>();
}

std::string TStringFormat::DecodeText(const char* Value, int32_t Len, bool Strict) const {
  if (Len <= 0) return {};
  const auto n = static_cast<size_t>(Len);
  const std::unique_ptr<TFormatDecoder> decoder = NewDecoder();
  decoder->Check(Value, n);
  if (!decoder->CheckDone() && Strict) throw RejectedTextError(*this);
  std::string bytes;
  bytes.reserve(n / 4 * 3 + 3);
  decoder->Decode(Value, n, bytes);
  return bytes;
}

bool TStringFormat::AcceptsText(const char* Value, int32_t Len) const {
  const std::unique_ptr<TFormatDecoder> decoder = NewDecoder();
  decoder->Check(Value, static_cast<size_t>(std::max(Len, 0)));
  return decoder->CheckDone();
}

// --- HEX, HEXL ---

std::string_view TStringFormat_HEX::CharTable() const { return cHEXTable; }
std::string_view TStringFormat_HEXL::CharTable() const { return cHEXLTable; }

std::string TStringFormat_HEX::StrTo(const char* Value, int32_t Len) const {
  const std::string_view table = CharTable();
  std::string text;
  text.reserve(2 * static_cast<size_t>(std::max(Len, 0)));
  for (int32_t i = 0; i < Len; ++i) {
    const auto b = static_cast<uint8_t>(Value[i]);
    text += table[b >> 4];
    text += table[b & 15];
  }
  return text;
}

std::string TStringFormat_HEX::ToStr(const char* Value, int32_t Len) const {
  return DecodeText(Value, Len, false);
}

bool TStringFormat_HEX::IsValid(const char* Value, int32_t Len, bool ToStr) const {
  return !ToStr || AcceptsText(Value, Len);
}

std::unique_ptr<TFormatDecoder> TStringFormat_HEX::NewDecoder() const {
  return std::make_unique<THexDecoder>(CharTable());
}

// --- MIME64 ---

std::string_view TStringFormat_MIME64::CharTable() const { return cMIME64Table; }

std::string TStringFormat_MIME64::StrTo(const char* Value, int32_t Len) const {
  const std::string_view table = CharTable();
  std::string text;
  text.reserve(static_cast<size_t>((std::max(Len, 0) + 2) / 3 * 4));
  const auto* p = reinterpret_cast<const uint8_t*>(Value);
  for (int32_t i = 0; i < Len; i += 3) {
    const int32_t n = std::min(3, Len - i);
    AppendGroupChars(text, table, ByteGroup(p + i, n));
    // A group of fewer bytes keeps one character more than it has bytes; "=" pads it.
    const auto pad = static_cast<size_t>(3 - n);
    text.replace(text.size() - pad, pad, pad, '=');
  }
  return text;
}

std::string TStringFormat_MIME64::ToStr(const char* Value, int32_t Len) const {
  return DecodeText(Value, Len, false);
}

bool TStringFormat_MIME64::IsValid(const char* Value, int32_t Len, bool ToStr) const {
  return !ToStr || AcceptsText(Value, Len);
}

std::unique_ptr<TFormatDecoder> TStringFormat_MIME64::NewDecoder() const {
  return std::make_unique<TMime64Decoder>(CharTable());
}

// --- UU, XX ---

std::string_view TStringFormat_UU::CharTable() const { return cUUTable; }
std::string_view TStringFormat_XX::CharTable() const { return cXXTable; }

std::string TStringFormat_UU::StrTo(const char* Value, int32_t Len) const {
  const std::string_view table = CharTable();
  const auto* p = reinterpret_cast<const uint8_t*>(Value);
  std::string text;
  for (int32_t start = 0; start < Len; start += cUULineBytes) {
    const int32_t n = std::min(cUULineBytes, Len - start);
    text += table[static_cast<size_t>(n)];
    for (int32_t g = 0; g < n; g += 3)
      AppendGroupChars(text, table, ByteGroup(p + start + g, std::min(3, n - g)));
  }
  return text;
}

std::string TStringFormat_UU::ToStr(const char* Value, int32_t Len) const {
  return DecodeText(Value, Len, true);
}

bool TStringFormat_UU::IsValid(const char* Value, int32_t Len, bool ToStr) const {
  return !ToStr || AcceptsText(Value, Len);
}

std::unique_ptr<TFormatDecoder> TStringFormat_UU::NewDecoder() const {
  return std::make_unique<TUUDecoder>(CharTable());
}

// --- registry and conversions ---

void RegisterStringFormats(const std::vector<const TStringFormat*>& Formats) {
  auto& registry = Registry();
  for (const TStringFormat* f : Formats)
    if (f != nullptr) registry.Formats[f->Format()] = f;
}

const TStringFormat* StringFormat(int32_t Format) {
  auto& registry = Registry();
  if (Format == fmtDEFAULT) Format = registry.Default;
  const auto it = registry.Formats.find(Format);
  return it == registry.Formats.end() ? nullptr : it->second;
}

int32_t DefaultStringFormat() { return Registry().Default; }

void SetDefaultStringFormat(int32_t Format) { Registry().Default = Format; }

std::string StrToFormat(const char* Value, int32_t Len, int32_t Format) {
  if (Len <= 0 || Format == fmtNONE) return {};
  const TStringFormat& f = LookUp(Format);
  if (!f.IsValid(Value, Len, false))
    throw EStringFormat("Input can not be convert to " + f.Name() + " Format.");
  return f.StrTo(Value, Len);
}

std::string StrToFormat(const std::string& Value, int32_t Format) {
  return StrToFormat(Value.data(), static_cast<int32_t>(Value.size()), Format);
}

std::string FormatToStr(const char* Value, int32_t Len, int32_t Format) {
  if (Len <= 0 || Format == fmtNONE) return {};
  const TStringFormat& f = LookUp(Format);
  if (!f.IsValid(Value, Len, true)) throw RejectedTextError(f);
  return f.ToStr(Value, Len);
}

std::string FormatToStr(const std::string& Value, int32_t Format) {
  return FormatToStr(Value.data(), static_cast<int32_t>(Value.size()), Format);
}

EStringFormat RejectedTextError(const TStringFormat& Format) {
  return EStringFormat("Input is not an valid " + Format.Name() + " Format.");
}

std::string InsertCR(const std::string& Value, int32_t BlockSize) {
  if (BlockSize <= 0 || static_cast<size_t>(BlockSize) >= Value.size()) return Value;
  std::string result;
  result.reserve(Value.size() + Value.size() / static_cast<size_t>(BlockSize) * 2);
  for (size_t i = 0; i < Value.size(); i += static_cast<size_t>(BlockSize)) {
    if (i > 0) result += "\r\n";
    result.append(Value, i, static_cast<size_t>(BlockSize));
  }
  return result;
}

std::string DeleteCR(const std::string& Value) {
  std::string result;
  result.reserve(Value.size());
  for (char c : Value)
    if (c != '\r' && c != '\n') result += c;
  return result;
}

}  // namespace brindel::crypto
