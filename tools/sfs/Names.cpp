// SPDX-License-Identifier: MIT
#include "Names.h"

#include <algorithm>
#include <utility>

#include "Tool.h"
#include "brindel/sfs/ContainerNames.h"

namespace sfstool {

// Format 2 takes the given bytes unchanged; format 1 stores the Windows-1252 spelling, and when
// Windows1252FromUtf8 yields none the name is refused with a TToolError that points to --format 2.
std::string ContainerName(std::string_view Given, int32_t Format) {
  if (Format >= 2) return std::string(Given);
  auto stored = brindel::sfs::Windows1252FromUtf8(Given);
  if (!stored)
    throw TToolError(std::string(Given) +
                     ": the name has a character that format 1 container names cannot hold "
                     "(they are Windows-1252); a container made with --format 2 can hold it");
  return std::move(*stored);
}

// The reverse of ContainerName: format 2 bytes pass through, and format 1 bytes are read as
// Windows-1252 and spelled as UTF-8.
std::string UserName(std::string_view Stored, int32_t Format) {
  return Format >= 2 ? std::string(Stored) : brindel::sfs::Utf8FromWindows1252(Stored);
}

size_t MaxNameBytes(int32_t Format) {
  // Format 2 keeps what a name of the disk can be.
  return Format >= 2 ? 255 : static_cast<size_t>(brindel::sfs::MaxFileNameLength);
}

// A backslash separates folders only in format 1; in format 2 it is an ordinary character of a
// name.
std::string_view ContainerSeparators(int32_t Format) {
  return Format >= 2 ? cFormat2Separators : cContainerSeparators;
}

namespace {

// The length of the UTF-8 character that starts at Text[At]; 0 when the bytes there are not one
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t Utf8Length(std::string_view Text, size_t At) {
  const auto c = static_cast<unsigned char>(Text[At]);
  if (c < 0x80) return 1;
  size_t length = 0;
  // The second byte's range narrows for four lead bytes: E0 needs A0 to BF (no overlong form), ED
  // needs 80 to 9F (no surrogate), F0 needs 90 to BF (no overlong form), and F4 needs 80 to 8F
  // (nothing past U+10FFFF).
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF begin no character.
    return 0;
  }
  if (At + length > Text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(Text[At + k]);
    // Only the second byte has the narrowed range; later bytes need 80 to BF. E0 80 80 fails here
    // because 80 is below A0.
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// The length in bytes of what a listing escapes at Text[At]: a control character (C0, DEL, or
// C1, which UTF-8 spells 0xC2 0x80 to 0xC2 0x9F) or a byte of no UTF-8 character; 0 for any
// other character.
size_t EscapedLength(std::string_view Text, size_t At) {
  const size_t length = Utf8Length(Text, At);
  // A byte of no character is escaped on its own, so the caller then looks at the byte after it.
  if (length == 0) return 1;
  const auto c = static_cast<unsigned char>(Text[At]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c != 0xC2) return 0;
  // Utf8Length gave 2 for this C2 lead, so this byte exists.
  const auto next = static_cast<unsigned char>(Text[At + 1]);
  return next >= 0x80 && next <= 0x9F ? 2 : 0;
}

// One byte inside $'...': its C escape where there is one, else three octal digits.
void AppendEscaped(std::string& Out, unsigned char Byte) {
  static constexpr std::pair<unsigned char, char> cNamed[] = {
      {'\a', 'a'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\v', 'v'}, {'\f', 'f'}, {'\r', 'r'}};
  for (const auto& [byte, letter] : cNamed)
    if (byte == Byte) {
      Out += '\\';
      Out += letter;
      return;
    }
  // Three octal digits of the byte, the first at most 3: 0x1B gives \033 and 0xFF gives \377.
  const char octal[] = {'\\', static_cast<char>('0' + (Byte >> 6)),
                        static_cast<char>('0' + ((Byte >> 3) & 7)),
                        static_cast<char>('0' + (Byte & 7))};
  Out.append(octal, sizeof octal);
}

}  // namespace

std::string ListedName(std::string_view Name) {
  bool plain = true;
  // Steps by whole characters, at least one byte at a time, so a stray byte moves the scan on by
  // one.
  for (size_t i = 0; i < Name.size() && plain; i += std::max<size_t>(Utf8Length(Name, i), 1))
    plain = EscapedLength(Name, i) == 0;
  if (plain) return std::string(Name);
  // Runs of other characters in '...' (a quote in them as '\''), runs of escaped bytes in $'...'.
  std::string quoted;
  // Each run opens its own quote, and the quote after the run closes it; the quoted pieces sit
  // side by side, so the shell reads them as one word.
  for (size_t i = 0; i < Name.size();) {
    if (EscapedLength(Name, i) > 0) {
      quoted += "$'";
      // A C1 control is two bytes, and each gets its own escape: C2 85 becomes \302\205.
      for (size_t n; i < Name.size() && (n = EscapedLength(Name, i)) > 0; i += n)
        for (size_t k = 0; k < n; ++k)
          AppendEscaped(quoted, static_cast<unsigned char>(Name[i + k]));
    } else {
      quoted += '\'';
      // n is set in the body before i += n runs; EscapedLength 0 means Utf8Length is at least 1,
      // so the loop always advances.
      for (size_t n; i < Name.size() && EscapedLength(Name, i) == 0; i += n) {
        n = Utf8Length(Name, i);
        // A quote ends the '...' run, adds an escaped quote and opens a new run: it's becomes
        // 'it'\''s'.
        quoted += Name[i] == '\'' ? std::string_view("'\\''") : Name.substr(i, n);
      }
    }
    quoted += '\'';
  }
  return quoted;
}

std::optional<uint32_t> NextUtf8Char(std::string_view Text, size_t& At) {
  // At moves past the lead byte at once, so an invalid sequence leaves At exactly one byte further
  // on.
  const auto lead = static_cast<unsigned char>(Text[At++]);
  if (lead < 0x80) return lead;
  const size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || At + length - 1 > Text.size()) return std::nullopt;
  // The lead keeps its payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four. C3 A9
  // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  uint32_t c = lead & (0x7F >> length);
  for (size_t i = 0; i + 1 < length; ++i) {
    const auto next = static_cast<unsigned char>(Text[At + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  static constexpr uint32_t cLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms by their least value (E0 80 80 decodes to 0, below 0x800), surrogates,
  // and values past U+10FFFF.
  if (c < cLeast[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  // Only on success does At move past the continuation bytes.
  At += length - 1;
  return c;
}

std::string JsonString(std::string_view Text) {
  static constexpr char cHex[] = "0123456789abcdef";
  const auto escaped = [](uint32_t Unit) {
    return std::string{'\\',
                       'u',
                       cHex[(Unit >> 12) & 15],
                       cHex[(Unit >> 8) & 15],
                       cHex[(Unit >> 4) & 15],
                       cHex[Unit & 15]};
  };
  std::string json = "\"";
  for (size_t at = 0; at < Text.size();) {
    const size_t from = at;
    const std::optional<uint32_t> c = NextUtf8Char(Text, at);
    if (!c) {
      json += escaped(0xDC00 | static_cast<unsigned char>(Text[from]));
    } else if (*c == '"' || *c == '\\') {
      json += '\\';
      json += static_cast<char>(*c);
    } else if (*c == '\n') {
      json += "\\n";
    } else if (*c == '\t') {
      json += "\\t";
    } else if (*c < 0x20 || *c == 0x7F) {
      json += escaped(*c);
    } else {
      // A valid character, C1 controls among them, is copied as its original bytes.
      json.append(Text.substr(from, at - from));
    }
  }
  return json + '"';
}

std::vector<std::string> PathSegments(const std::string& Path, std::string_view Separators) {
  std::vector<std::string> segments;
  size_t from = 0;
  // The <= also takes the segment after the last separator, even when it is empty: "a//./b/" gives
  // a and b.
  while (from <= Path.size()) {
    const size_t to = std::min(Path.find_first_of(Separators, from), Path.size());
    const std::string segment = Path.substr(from, to - from);
    // A .. anywhere refuses the whole path; it is never resolved against the segment before it.
    if (segment == "..") throw TToolError(Path + ": a path with a .. segment is refused");
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    from = to + 1;
  }
  return segments;
}

std::string JoinedPath(const std::vector<std::string>& Segments) {
  std::string path;
  // No separator goes before the first segment, and no segments give an empty path.
  for (const auto& s : Segments) path += (path.empty() ? "" : "/") + s;
  return path;
}

// Both sets of separators are ruled out, so a format 1 name holding a backslash is refused even
// though the disk separates only with "/".
bool IsPlainDiskName(std::string_view Name, int32_t Format) {
  return !Name.empty() && Name != "." && Name != ".." &&
         Name.find_first_of(ContainerSeparators(Format)) == std::string_view::npos &&
         Name.find_first_of(cDiskSeparators) == std::string_view::npos &&
         Name.find('\0') == std::string_view::npos;
}

}  // namespace sfstool
