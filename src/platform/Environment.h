// SPDX-License-Identifier: MIT
// Folders that the environment names (HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR).
#pragma once

#include <filesystem>

namespace brindel::platform {

// The folder that the variable `name` gives, when it is a path from the root; empty when it is
// not set, empty or relative. A relative folder would depend on where the program was started:
// the XDG base-directory rules say to ignore one, and HOME is taken the same way.
std::filesystem::path FolderFromEnvironment(const char* name);

}  // namespace brindel::platform
