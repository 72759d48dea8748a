// SPDX-License-Identifier: MIT
// Names inside a container: 8-bit Windows-1252 text, "/" and "\" both separating folders, compared
// without regard to case by a fixed table, the same on every machine (no locale is consulted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brindel/Export.h"
#include "brindel/sfs/ContainerTypes.h"

namespace brindel::sfs {

// The upper-case form of a Windows-1252 character (letters with a case partner only).
BRINDEL_EXPORT uint8_t AnsiUpperChar(uint8_t c);

// < 0, 0 or > 0 as A sorts before, equal to or after B, ignoring case. Characters compare by
// their upper-case code; a prefix sorts first.
BRINDEL_EXPORT int AnsiCompTextNoCase(std::string_view A, std::string_view B);

// Windows-1252 texts both ways, exactly: every byte has a character and every character of the
// code page its byte, so that a name read from a record and written back is the same bytes. The
// five bytes the code page leaves undefined stand for the control characters of the same numbers.
// Windows1252FromUtf8 gives nothing when the text is not valid UTF-8 or holds a character the
// code page lacks.
BRINDEL_EXPORT std::optional<std::string> Windows1252FromUtf8(std::string_view Utf8);
BRINDEL_EXPORT std::string Utf8FromWindows1252(std::string_view Bytes);

// The name of a record (never more than MaxFileNameLength characters, even for a damaged record).
BRINDEL_EXPORT std::string_view ElementName(const TDirectoryElement& Element);

// Splits "a/b/c" into "a/b" and "c" (a trailing separator is dropped first: "a/b/" gives "a" and
// "b"); a name directly under a leading separator gives the path "\". False without a separator.
BRINDEL_EXPORT bool ExtractPathAndPattern(std::string_view InPath, std::string& OutPath,
                                          std::string& Pattern);

}  // namespace brindel::sfs
