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
// ContainerPath's name, or TMountError with its errno.
std::string ToName(const std::string& Path);

// The name of a record as the kernel shows it.
std::string MountName(std::string_view Stored);

// The folder that holds the container's name Name ("/" for the root).
std::string ParentOf(const std::string& Name);
// True when Name is Folder or lies below it (names compare as the container compares them).
bool IsWithin(const std::string& Name, const std::string& Folder);

}  // namespace sfstool::mount
