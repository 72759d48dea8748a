// SPDX-License-Identifier: MIT
// Names between the user's side (UTF-8, as the locale, the command line and the disk spell them)
// and the container's records (Windows-1252 bytes, compared without regard to case).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sfstool {

// A name or path the user gave, as the container spells it; TToolError naming it when it has no
// Windows-1252 spelling.
std::string ContainerName(std::string_view Utf8);

// A stored name or path as the user sees it.
std::string UserName(std::string_view Stored);

// A name or path (UTF-8) as a listing prints it: as it is, or, when it holds a control character
// (U+0000 to U+001F, U+007F to U+009F), which a terminal would act on and which would break a
// reading line by line, quoted as one shell word that bash, zsh and ksh read back as the name:
// other characters in '...' (a quote as '\''), control characters in $'...' escapes. "a\nb" is
// printed as 'a'$'\n''b'.
std::string ListedName(std::string_view Utf8);

// Text as one JSON string, quotes included, for the listings scripts read: `"` and `\` escaped,
// control characters as \uXXXX (or \n and the like), and each byte that is no part of valid
// UTF-8 as \uDCXX (XX the byte), the form of such bytes that Python's surrogateescape reads back,
// so that the document stays valid JSON whatever a stored name holds.
std::string JsonString(std::string_view Text);

// The character (code point) of the valid UTF-8 sequence at Text[At], moving At past it; nothing,
// moving At past one byte, when no valid sequence begins there (overlong forms and surrogates
// included).
std::optional<uint32_t> NextUtf8Char(std::string_view Text, size_t& At);

// What separates the segments of a path of the disk, and of one in the container.
inline constexpr std::string_view cDiskSeparators = "/";
inline constexpr std::string_view cContainerSeparators = "/\\";

// The segments of a path the user gave, split at Separators, without empty and "." segments;
// TToolError for a ".." segment.
std::vector<std::string> PathSegments(const std::string& Path, std::string_view Separators);

// Segments joined with "/".
std::string JoinedPath(const std::vector<std::string>& Segments);

// Whether a stored name, as the user sees it, can be written as one entry of a folder on the disk
// without leading elsewhere: not empty, not "." or "..", without a separator or a NUL.
bool IsPlainDiskName(std::string_view Name);

}  // namespace sfstool
