#include "MountNames.h"

#include <cerrno>

#include "Names.h"
#include "Tool.h"
#include "sfs/storage/ContainerFormat.h"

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

std::string MountName(std::string_view Stored) { return UserName(Stored); }

}  // namespace sfstool::mount
