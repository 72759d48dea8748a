#include "MountNames.h"

#include <cerrno>

#include "MountErrors.h"
#include "Names.h"
#include "Tool.h"
#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/StrFunc.h"

namespace sfstool::mount {

namespace {

// The tool's one conversion of names, without its message: the kernel wants an errno.
std::optional<std::string> ToContainerText(std::string_view Utf8) {
  try {
    return ContainerName(Utf8);
  } catch (const TToolError&) {
    return std::nullopt;
  }
}

}  // namespace

TContainerPath ContainerPath(std::string_view MountPath) {
  // A backslash would split the name into folders inside the container.
  if (MountPath.find('\\') != std::string_view::npos) return {{}, EINVAL};
  std::optional<std::string> name = ToContainerText(MountPath);
  if (!name) return {{}, EINVAL};
  size_t start = 0;
  while (start < name->size()) {
    size_t end = name->find('/', start);
    if (end == std::string::npos) end = name->size();
    if (end - start > static_cast<size_t>(sfs::MaxFileNameLength)) return {{}, ENAMETOOLONG};
    start = end + 1;
  }
  return {std::move(*name), 0};
}

std::string ToName(const std::string& Path) {
  TContainerPath p = ContainerPath(Path);
  if (p.Error) throw TMountError(p.Error);
  return std::move(p.Name);
}

std::string MountName(std::string_view Stored) { return UserName(Stored); }

std::string ParentOf(const std::string& Name) {
  const size_t slash = Name.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : Name.substr(0, slash);
}

bool IsWithin(const std::string& Name, const std::string& Folder) {
  if (Name.size() < Folder.size()) return false;
  if (sfs::AnsiCompTextNoCase(std::string_view(Name).substr(0, Folder.size()), Folder) != 0)
    return false;
  return Name.size() == Folder.size() || Name[Folder.size()] == '/';
}

}  // namespace sfstool::mount
