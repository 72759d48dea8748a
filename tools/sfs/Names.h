// Names between the user's side (UTF-8, as the locale, the command line and the disk spell them)
// and the container's records (Windows-1252 bytes, compared without regard to case).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sfstool {

// A name or path the user gave, as the container spells it; TToolError naming it when it has no
// Windows-1252 spelling.
std::string ContainerName(std::string_view Utf8);

// A stored name or path as the user sees it.
std::string UserName(std::string_view Stored);

// The segments of a path the user gave (split at "/" and "\"), without empty and "." segments;
// TToolError naming it as Shown for a ".." segment.
std::vector<std::string> PathSegments(const std::string& Path, const std::string& Shown);

// Segments joined with "/".
std::string JoinedPath(const std::vector<std::string>& Segments);

// Whether a stored name, as the user sees it, can be written as one entry of a folder on the disk
// without leading elsewhere: not empty, not "." or "..", without a separator or a NUL.
bool IsPlainDiskName(std::string_view Name);

}  // namespace sfstool
