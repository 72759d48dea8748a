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
std::optional<std::string> ToContainerText(std::string_view Utf8, int32_t Format) {
  try {
    return ContainerName(Utf8, Format);
  } catch (const TToolError&) {
    return std::nullopt;
  }
}

}  // namespace

TStoredName StoredName(std::string_view MountName, int32_t Format) {
  // A backslash would split the name into folders inside a format 1 container; the dots name
  // folders.
  if (MountName.empty() || MountName == "." || MountName == ".." ||
      MountName.find_first_of(ContainerSeparators(Format)) != std::string_view::npos)
    return {{}, EINVAL};
  if (MountName.size() > cMaxMountNameBytes) return {{}, ENAMETOOLONG};
  // No longer in the container's own bytes: each character takes one there.
  std::optional<std::string> name = ToContainerText(MountName, Format);
  if (!name) return {{}, EINVAL};
  return {std::move(*name), 0};
}

std::string ToStoredName(std::string_view MountName, int32_t Format) {
  TStoredName n = StoredName(MountName, Format);
  if (n.Error) throw TMountError(n.Error);
  return std::move(n.Name);
}

std::string MountName(std::string_view Stored, int32_t Format) { return UserName(Stored, Format); }

int CompareNames(std::string_view A, std::string_view B, int32_t Format) {
  return Format >= 2 ? A.compare(B) : brindel::sfs::AnsiCompTextNoCase(A, B);
}

std::string JoinPath(const std::string& Folder, const std::string& Name) {
  return Folder == "/" ? "/" + Name : Folder + "/" + Name;
}

bool IsWithin(const std::string& Name, const std::string& Folder, int32_t Format) {
  if (Name.size() < Folder.size()) return false;
  if (CompareNames(std::string_view(Name).substr(0, Folder.size()), Folder, Format) != 0)
    return false;
  return Name.size() == Folder.size() || Name[Folder.size()] == '/';
}

}  // namespace sfstool::mount
