// SPDX-License-Identifier: MIT
// String formats: conversions between raw bytes and text (copy, hexadecimal, Base64, UU, XX),
// and the process-wide registry that finds a format by its code.
//
// StrToFormat turns raw bytes into text of a format; FormatToStr turns text of a format back
// into raw bytes. Both throw EStringFormat on an unknown code or input the format rejects. The
// registry is filled once at start-up with the six formats; it is read-only afterwards and safe
// to use from several threads as long as nobody registers formats concurrently.
//
// Inputs larger than memory are coded in pieces: bytes to text by StrTo on pieces of a multiple of
// PieceBytes(), text to bytes by a TFormatDecoder. Either gives exactly the one-buffer result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brindel/Export.h"
#include "brindel/crypto/ClassOf.h"
#include "brindel/platform/Exception.h"

namespace brindel::crypto {

inline constexpr int32_t fmtNONE = 0;
inline constexpr int32_t fmtDEFAULT = -1;
inline constexpr int32_t fmtCOPY = 1;
inline constexpr int32_t fmtHEX = 16;
inline constexpr int32_t fmtHEXL = 1016;
inline constexpr int32_t fmtMIME64 = 4196;
inline constexpr int32_t fmtUU = 21845;
inline constexpr int32_t fmtXX = 22616;

class BRINDEL_EXPORT EStringFormat : public platform::Exception {
 public:
  using Exception::Exception;
  ~EStringFormat() override;
};

// Text of a format to raw bytes in pieces. Some formats decide over the whole text (whether it is
// valid at all, where the bytes begin, how many come out), so the text is read twice: Check sees
// every piece in order and CheckDone gives the verdict; then Decode sees the whole text again in
// order, cut into pieces anywhere. A decoder is used once, by one thread. The bytes are exactly
// those of FormatToStr on the whole text.
class BRINDEL_EXPORT TFormatDecoder {
 public:
  virtual ~TFormatDecoder();
  // False when the format needs no first pass: Decode may start at once.
  virtual bool NeedsCheck() const { return true; }
  virtual void Check(const char* Text, size_t Len) = 0;
  // Whether the format accepts the whole text checked.
  virtual bool CheckDone() = 0;
  // Appends the bytes of the next piece to Out.
  virtual void Decode(const char* Text, size_t Len, std::string& Out) = 0;
};

// A format; instances are stateless singletons returned by StringFormat().
class BRINDEL_EXPORT TStringFormat {
 public:
  virtual ~TStringFormat() = default;
  // Text in this format to raw bytes.
  virtual std::string ToStr(const char* Value, int32_t Len) const;
  // Raw bytes to text in this format.
  virtual std::string StrTo(const char* Value, int32_t Len) const;
  virtual std::string Name() const { return "copy Input to Output"; }
  virtual int32_t Format() const { return fmtCOPY; }
  // ToStr true: may Value be converted from this format to raw bytes; false: from raw bytes.
  virtual bool IsValid(const char* Value, int32_t Len, bool ToStr) const;
  // Character table of the format; empty for copy.
  virtual std::string_view CharTable() const { return {}; }
  virtual const char* ClassName() const { return "TStringFormat"; }
  // StrTo codes bytes in groups of this many: the texts of pieces whose lengths are multiples of
  // it, joined, are the text of the whole.
  virtual int32_t PieceBytes() const { return 1; }
  // A decoder of this format's text in pieces. A format that overrides ToStr overrides this too:
  // the formats here decode one buffer through it.
  virtual std::unique_ptr<TFormatDecoder> NewDecoder() const;

 protected:
  // The bytes of a whole text through NewDecoder(); Strict: text the format rejects raises
  // RejectedTextError instead.
  std::string DecodeText(const char* Value, int32_t Len, bool Strict) const;
  // Whether NewDecoder()'s first pass accepts the whole text.
  bool AcceptsText(const char* Value, int32_t Len) const;
};

// A string format class's record: the answers every format of the class gives.
struct TStringFormatClassInfo {
  const char* ClassName;
  const char* Name;
  int32_t Format;
};

// A string format class's answers from its ClassInfo (see ClassOf.h). A format's ClassInfo is a
// constant of its header: nothing outside the header needs its address.
template <typename TSelf, typename TBase = TStringFormat>
class TStringFormatClassOf : public TClassOf<TSelf, TBase> {
 public:
  std::string Name() const override { return TSelf::ClassInfo.Name; }
  int32_t Format() const override { return TSelf::ClassInfo.Format; }
};

class BRINDEL_EXPORT TStringFormat_HEX : public TStringFormatClassOf<TStringFormat_HEX> {
 public:
  static constexpr TStringFormatClassInfo ClassInfo{"TStringFormat_HEX", "Hexadecimal", fmtHEX};

  std::string ToStr(const char* Value, int32_t Len) const override;
  std::string StrTo(const char* Value, int32_t Len) const override;
  bool IsValid(const char* Value, int32_t Len, bool ToStr) const override;
  std::string_view CharTable() const override;
  std::unique_ptr<TFormatDecoder> NewDecoder() const override;
};

class BRINDEL_EXPORT TStringFormat_HEXL
    : public TStringFormatClassOf<TStringFormat_HEXL, TStringFormat_HEX> {
 public:
  static constexpr TStringFormatClassInfo ClassInfo{"TStringFormat_HEXL", "Hexadecimal lowercase",
                                                    fmtHEXL};

  std::string_view CharTable() const override;
};

class BRINDEL_EXPORT TStringFormat_MIME64 : public TStringFormatClassOf<TStringFormat_MIME64> {
 public:
  static constexpr TStringFormatClassInfo ClassInfo{"TStringFormat_MIME64", "MIME Base 64",
                                                    fmtMIME64};

  std::string ToStr(const char* Value, int32_t Len) const override;
  std::string StrTo(const char* Value, int32_t Len) const override;
  bool IsValid(const char* Value, int32_t Len, bool ToStr) const override;
  std::string_view CharTable() const override;
  int32_t PieceBytes() const override { return 3; }
  std::unique_ptr<TFormatDecoder> NewDecoder() const override;
};

class BRINDEL_EXPORT TStringFormat_UU : public TStringFormatClassOf<TStringFormat_UU> {
 public:
  static constexpr TStringFormatClassInfo ClassInfo{"TStringFormat_UU", "UU Coding", fmtUU};

  std::string ToStr(const char* Value, int32_t Len) const override;
  std::string StrTo(const char* Value, int32_t Len) const override;
  bool IsValid(const char* Value, int32_t Len, bool ToStr) const override;
  std::string_view CharTable() const override;
  // One line: a length character and the characters of up to 45 bytes.
  int32_t PieceBytes() const override { return 45; }
  std::unique_ptr<TFormatDecoder> NewDecoder() const override;
};

class BRINDEL_EXPORT TStringFormat_XX
    : public TStringFormatClassOf<TStringFormat_XX, TStringFormat_UU> {
 public:
  static constexpr TStringFormatClassInfo ClassInfo{"TStringFormat_XX", "XX Coding", fmtXX};

  std::string_view CharTable() const override;
};

// Adds formats to the registry (a format with the code of a registered one replaces it). The six
// formats above are registered before main() runs.
BRINDEL_EXPORT void RegisterStringFormats(const std::vector<const TStringFormat*>& Formats);
// The format with that code (fmtDEFAULT: the default format), or null.
BRINDEL_EXPORT const TStringFormat* StringFormat(int32_t Format);
// Code of the default format (initially fmtMIME64) and its setter.
BRINDEL_EXPORT int32_t DefaultStringFormat();
BRINDEL_EXPORT void SetDefaultStringFormat(int32_t Format);

// Raw bytes to text of Format. Empty input or fmtNONE: empty result. Unknown code:
// EStringFormat "String Format "<code>" not exists."; rejected input: "Input can not be
// convert to <name> Format.".
BRINDEL_EXPORT std::string StrToFormat(const char* Value, int32_t Len, int32_t Format);
BRINDEL_EXPORT std::string StrToFormat(const std::string& Value, int32_t Format);
// Text of Format to raw bytes; rejected input: "Input is not an valid <name> Format.".
BRINDEL_EXPORT std::string FormatToStr(const char* Value, int32_t Len, int32_t Format);
BRINDEL_EXPORT std::string FormatToStr(const std::string& Value, int32_t Format);
// The error FormatToStr raises for text that Format rejects.
BRINDEL_EXPORT EStringFormat RejectedTextError(const TStringFormat& Format);

// CR LF after every BlockSize characters (not after the last piece); BlockSize <= 0 or not
// below the length: unchanged.
BRINDEL_EXPORT std::string InsertCR(const std::string& Value, int32_t BlockSize);
// Removes every CR and LF.
BRINDEL_EXPORT std::string DeleteCR(const std::string& Value);

}  // namespace brindel::crypto
