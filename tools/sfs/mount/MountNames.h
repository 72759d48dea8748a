// Names between the kernel's side of a mount (paths of UTF-8 bytes, "/" the root) and the
// container's (Windows-1252 names, "/" and "\" both separating folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sfstool::mount {

// The container's name of a path the kernel gives ("/a/b"), or an errno: EINVAL for a name the
// container cannot hold (a backslash, a character outside its code page), ENAMETOOLONG for a
// name longer than a record keeps.
struct TContainerPath {
  std::string Name;
  int Error = 0;
};
TContainerPath ContainerPath(std::string_view MountPath);

// The name of a record as the kernel shows it.
std::string MountName(std::string_view Stored);

}  // namespace sfstool::mount
