// SPDX-License-Identifier: MIT
// A fresh folder below the system's temporary folder for one test, removed with everything in it
// when the object goes. Every test that writes files writes them here.
#pragma once

#include <filesystem>
#include <string>

namespace bdtest {

class TTempDir {
 public:
  TTempDir();  // throws std::runtime_error when no folder can be made
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // The path of `name` inside the folder, as text for the interfaces that take strings.
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

}  // namespace bdtest
