// SPDX-License-Identifier: MIT
#include "platform/Environment.h"

#include <cstdlib>

namespace brindel::platform {

std::filesystem::path FolderFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An unset or empty value, or one not starting with '/', yields an empty path.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace brindel::platform
