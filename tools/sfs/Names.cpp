#include "Names.h"

#include "Tool.h"
#include "platform/Windows1252.h"

namespace sfstool {

std::string ContainerName(std::string_view Utf8) {
  auto stored = platform::Windows1252FromUtf8(Utf8);
  if (!stored)
    throw TToolError(std::string(Utf8) +
                     ": the name has a character that container names cannot hold "
                     "(they are Windows-1252)");
  return std::move(*stored);
}

std::string UserName(std::string_view Stored) { return platform::Utf8FromWindows1252(Stored); }

}  // namespace sfstool
