// SPDX-License-Identifier: MIT
// Names between the kernel's side of a mount (names of UTF-8 bytes) and the container's
// (Windows-1252 names, "/" and "\" both separating folders; paths here start with "/").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sfstool::mount {

// The longest name a mount takes and shows, in bytes as the kernel spells it: the most programs
// can handle (a record keeps 259 bytes of its own, which may spell longer in UTF-8).
inline constexpr size_t cMaxMountNameBytes = 255;

// The container's spelling of one name the kernel gives (no "/" in it), or an errno: EINVAL for a
// name the container cannot hold (empty, a dot or two, a backslash, a character outside its code
// page), ENAMETOOLONG for a name longer than cMaxMountNameBytes.
struct TStoredName {
  std::string Name;
  int Error = 0;
};
TStoredName StoredName(std::string_view MountName);
// StoredName's name, or TMountError with its errno.
std::string ToStoredName(std::string_view MountName);

// The name of a record as the kernel shows it (possibly longer than cMaxMountNameBytes).
std::string MountName(std::string_view Stored);

// The path of the name Name inside the folder Folder ("/" for the root).
std::string JoinPath(const std::string& Folder, const std::string& Name);
// True when Name is Folder or lies below it (names compare as the container compares them).
bool IsWithin(const std::string& Name, const std::string& Folder);

}  // namespace sfstool::mount
