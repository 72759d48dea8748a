// Windows-1252 texts both ways, exactly: every byte has a character and every character of the
// code page its byte, so that a name read from an 8-bit record and written back is the same
// bytes. (DecodeCodePage is for display: it shows the five bytes the code page leaves undefined as
// replacement characters.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The Windows-1252 spelling of a UTF-8 text; nothing when the text is not valid UTF-8 or holds a
// character the code page lacks. The five bytes the code page leaves undefined stand for the
// control characters of the same numbers.
std::optional<std::string> Windows1252FromUtf8(std::string_view Utf8);
std::string Utf8FromWindows1252(std::string_view Bytes);

}  // namespace platform
