// SPDX-License-Identifier: MIT
#include "MountNames.h"

#include <cerrno>
#include <optional>

#include "MountErrors.h"
#include "Names.h"
#include "Tool.h"
#include "brindel/sfs/ContainerNames.h"

namespace sfstool::mount {

namespace {

// The tool's one conversion of names, without its message: the kernel wants an errno.
std::optional<std::string> ToContainerText(std::string_view Utf8) {
  try {
    return ContainerName(Utf8, 1);
  } catch (const TToolError&) {
    return std::nullopt;
  }
}

}  // namespace

TStoredName StoredName(std::string_view MountName) {
  // A backslash would split the name into folders inside the container; the dots name folders.
  if (MountName.empty() || MountName == "." || MountName == ".." ||
      MountName.find_first_of("\\/") != std::string_view::npos)
    return {{}, EINVAL};
  if (MountName.size() > cMaxMountNameBytes) return {{}, ENAMETOOLONG};
  // No longer in the container's own bytes: each character takes one there.
  std::optional<std::string> name = ToContainerText(MountName);
  if (!name) return {{}, EINVAL};
  return {std::move(*name), 0};
}

std::string ToStoredName(std::string_view MountName) {
  TStoredName n = StoredName(MountName);
  if (n.Error) throw TMountError(n.Error);
  return std::move(n.Name);
}

std::string MountName(std::string_view Stored) { return UserName(Stored, 1); }

std::string JoinPath(const std::string& Folder, const std::string& Name) {
  return Folder == "/" ? "/" + Name : Folder + "/" + Name;
}

bool IsWithin(const std::string& Name, const std::string& Folder) {
  if (Name.size() < Folder.size()) return false;
  if (brindel::sfs::AnsiCompTextNoCase(std::string_view(Name).substr(0, Folder.size()), Folder) !=
      0)
    return false;
  return Name.size() == Folder.size() || Name[Folder.size()] == '/';
}

}  // namespace sfstool::mount
