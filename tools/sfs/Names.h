// Names between the user's side (UTF-8, as the locale, the command line and the disk spell them)
// and the container's records (Windows-1252 bytes, compared without regard to case).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sfstool {

// The Windows-1252 spelling of a UTF-8 text; nothing when the text is not valid UTF-8 or holds a
// character the code page lacks. The five bytes the code page leaves undefined stand for the
// control characters of the same numbers, so that every stored byte has a spelling both ways.
std::optional<std::string> Windows1252FromUtf8(std::string_view Utf8);
std::string Utf8FromWindows1252(std::string_view Bytes);

// A name or path the user gave, as the container spells it; TToolError naming it when it has no
// Windows-1252 spelling.
std::string ContainerName(std::string_view Utf8);

// A stored name or path as the user sees it.
std::string UserName(std::string_view Stored);

}  // namespace sfstool
