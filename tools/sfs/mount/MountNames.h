// SPDX-License-Identifier: MIT
// Names between the kernel's side of a mount (names of bytes, UTF-8 as a rule) and the
// container's: in format 1 Windows-1252 names compared without regard to case, "/" and "\" both
// separating folders; in format 2 the bytes themselves, compared byte for byte. Paths here start
// with "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sfstool::mount {

// The longest name a mount takes and shows, in bytes as the kernel spells it: the most programs
// can handle (a record keeps 259 bytes of its own, which may spell longer in UTF-8).
inline constexpr size_t cMaxMountNameBytes = 255;

// The spelling in a container of format Format of one name the kernel gives (no "/" in it), or an
// errno: EINVAL for a name the container cannot hold (empty, a dot or two; in format 1 a backslash
// or a character outside its code page), ENAMETOOLONG for a name longer than cMaxMountNameBytes.
struct TStoredName {
  std::string Name;
  int Error = 0;
};
TStoredName StoredName(std::string_view MountName, int32_t Format);
// StoredName's name, or TMountError with its errno.
std::string ToStoredName(std::string_view MountName, int32_t Format);

// The name of a record of a container of format Format as the kernel shows it (possibly longer
// than cMaxMountNameBytes).
std::string MountName(std::string_view Stored, int32_t Format);

// Below, equal to or above zero as the name A sorts before, as, or after B in a container of
// format Format (format 1: without regard to case).
int CompareNames(std::string_view A, std::string_view B, int32_t Format);

// The path of the name Name inside the folder Folder ("/" for the root).
std::string JoinPath(const std::string& Folder, const std::string& Name);
// True when Name is Folder or lies below it (names compare as a container of format Format
// compares them).
bool IsWithin(const std::string& Name, const std::string& Folder, int32_t Format);

}  // namespace sfstool::mount
