// SPDX-License-Identifier: MIT
// Code pages of 8-bit texts. Texts stay bytes everywhere; they are decoded only for display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The Windows code page of a font character set number ("Charset" of a language file):
// 0 and 1 -> 1252, 204 -> 1251, ...; an unknown or out-of-range number gives 1252. The symbol
// character set (2) gives 42, the system's CP_SYMBOL.
int CharsetToCodePage(int charset);

// Decodes `bytes` of Windows code page `codePage` to UTF-8. Bytes that the code page does not
// define are replaced by U+FFFD. Code page 42 (symbol) maps bytes from 0x20 up to U+F020..U+F0FF
// as the system does; a code page not listed in CharsetToCodePage decodes as 1252.
// Thread-safe.
std::string DecodeCodePage(std::string_view bytes, int codePage);

// Windows-1252 texts both ways, exactly: every byte has a character and every character of the
// code page its byte, so that a name read from an 8-bit record and written back is the same
// bytes (DecodeCodePage, for display, shows the five undefined bytes as replacement characters).
// Windows1252FromUtf8 gives nothing when the text is not valid UTF-8 or holds a character the
// code page lacks. The five bytes the code page leaves undefined stand for the control
// characters of the same numbers.
std::optional<std::string> Windows1252FromUtf8(std::string_view Utf8);
std::string Utf8FromWindows1252(std::string_view Bytes);

}  // namespace platform
