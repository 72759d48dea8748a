#include "Names.h"

#include <algorithm>

#include "Tool.h"
#include "platform/CodePage.h"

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

std::vector<std::string> PathSegments(const std::string& Path, const std::string& Shown) {
  std::vector<std::string> segments;
  size_t from = 0;
  while (from <= Path.size()) {
    const size_t to = std::min(Path.find_first_of("/\\", from), Path.size());
    const std::string segment = Path.substr(from, to - from);
    if (segment == "..") throw TToolError(Shown + ": a path with a .. segment is refused");
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    from = to + 1;
  }
  return segments;
}

std::string JoinedPath(const std::vector<std::string>& Segments) {
  std::string path;
  for (const auto& s : Segments) path += (path.empty() ? "" : "/") + s;
  return path;
}

bool IsPlainDiskName(std::string_view Name) {
  return !Name.empty() && Name != "." && Name != ".." &&
         Name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace sfstool
