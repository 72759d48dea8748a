// Names between the user's side (UTF-8, as the locale, the command line and the disk spell them)
// and the container's records (Windows-1252 bytes, compared without regard to case).
#pragma once

#include <string>
#include <string_view>

namespace sfstool {

// A name or path the user gave, as the container spells it; TToolError naming it when it has no
// Windows-1252 spelling.
std::string ContainerName(std::string_view Utf8);

// A stored name or path as the user sees it.
std::string UserName(std::string_view Stored);

}  // namespace sfstool
