// SPDX-License-Identifier: MIT
#include "MountTable.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace sfstool::mount {

namespace {

// The table writes space, tab, newline and backslash as three octal digits after a backslash.
std::string Unescape(const std::string& Field) {
  std::string out;
  for (size_t i = 0; i < Field.size(); ++i) {
    if (Field[i] == '\\' && i + 3 < Field.size() && Field[i + 1] >= '0' && Field[i + 1] <= '3' &&
        Field[i + 2] >= '0' && Field[i + 2] <= '7' && Field[i + 3] >= '0' && Field[i + 3] <= '7') {
      out += static_cast<char>((Field[i + 1] - '0') * 64 + (Field[i + 2] - '0') * 8 +
                               (Field[i + 3] - '0'));
      i += 3;
    } else {
      out += Field[i];
    }
  }
  return out;
}

}  // namespace

std::optional<TMountEntry> ParseMountLine(const std::string& Line) {
  std::istringstream in(Line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  // ID, parent, device, root, mount point, options, optional fields, "-", type, source, ...
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (fields.size() < 6 || dash + 2 >= fields.size()) return std::nullopt;
  return TMountEntry{Unescape(fields[4]), Unescape(fields[dash + 1]), Unescape(fields[dash + 2])};
}

std::optional<TMountEntry> FindMount(const std::string& MountPoint) {
  std::ifstream table("/proc/self/mountinfo");
  std::optional<TMountEntry> found;
  for (std::string line; std::getline(table, line);) {
    auto entry = ParseMountLine(line);
    if (entry && entry->MountPoint == MountPoint) found = std::move(entry);
  }
  return found;
}

}  // namespace sfstool::mount
