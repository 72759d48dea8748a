// SPDX-License-Identifier: MIT
// Names between the user's side (as the command line and the disk spell them) and the container's
// records. Format 1 keeps Windows-1252 bytes compared without regard to case, which the user side
// spells as UTF-8; format 2 keeps the bytes of the disk as they are, compared byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sfstool {

// A name or path the user gave, as a container of format Format spells it; in format 1,
// TToolError naming it when it has no Windows-1252 spelling.
std::string ContainerName(std::string_view Given, int32_t Format);

// A stored name or path of a container of format Format as the user sees it (format 1: UTF-8).
std::string UserName(std::string_view Stored, int32_t Format);

// The most bytes one name of a container of format Format may have.
size_t MaxNameBytes(int32_t Format);

// Text as one JSON string, quotes included, for the listings scripts read: `"` and `\` escaped,
// control characters as \uXXXX (or \n and the like), and each byte that is no part of valid
// UTF-8 as \uDCXX (XX the byte), the form of such bytes that Python's surrogateescape reads back,
// so that the document stays valid JSON whatever a stored name holds.
std::string JsonString(std::string_view Text);

// The character (code point) of the valid UTF-8 sequence at Text[At], moving At past it; nothing,
// moving At past one byte, when no valid sequence begins there (overlong forms and surrogates
// included).
std::optional<uint32_t> NextUtf8Char(std::string_view Text, size_t& At);

// A name or path as a listing prints it: as it is, or, when it holds a control character
// (U+0000 to U+001F, U+007F to U+009F), which a terminal would act on and which would break a
// reading line by line, or a byte that is no part of valid UTF-8 (a format 2 name is the bytes
// the disk had), quoted as one shell word that bash, zsh and ksh read back as the name: other
// characters in '...' (a quote as '\''), the rest in $'...' escapes. "a\nb" is printed as
// 'a'$'\n''b'.
std::string ListedName(std::string_view Name);

// What separates the segments of a path of the disk, and of one in a container of format 1 and
// of format 2.
inline constexpr std::string_view cDiskSeparators = "/";
inline constexpr std::string_view cContainerSeparators = "/\\";
inline constexpr std::string_view cFormat2Separators = "/";
std::string_view ContainerSeparators(int32_t Format);

// The segments of a path the user gave, split at Separators, without empty and "." segments;
// TToolError for a ".." segment.
std::vector<std::string> PathSegments(const std::string& Path, std::string_view Separators);

// Segments joined with "/".
std::string JoinedPath(const std::vector<std::string>& Segments);

// Whether a stored name of a container of format Format, as the user sees it, can be written as
// one entry of a folder on the disk without leading elsewhere: not empty, not "." or "..",
// without a separator of the disk or of the format, or a NUL.
bool IsPlainDiskName(std::string_view Name, int32_t Format);

}  // namespace sfstool
