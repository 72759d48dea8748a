// SPDX-License-Identifier: MIT
#include "support/TempDir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace bdtest {

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bdtest-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the buffer in place and creates the folder, so
  // `pattern` then holds the real path; on failure it is null and the message shows the unfilled
  // pattern.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder from " + pattern);
  FPath = pattern;
}

TTempDir::~TTempDir() {
  // The error_code overload keeps the destructor from throwing when the folder cannot be removed.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

}  // namespace bdtest
