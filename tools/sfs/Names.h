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

// A name or path (UTF-8) as a listing prints it: as it is, or, when it holds a control character
// (U+0000 to U+001F, U+007F to U+009F), which a terminal would act on and which would break a
// reading line by line, quoted as one shell word that bash, zsh and ksh read back as the name:
// other characters in '...' (a quote as '\''), control characters in $'...' escapes. "a\nb" is
// printed as 'a'$'\n''b'.
std::string ListedName(std::string_view Utf8);

}  // namespace sfstool
