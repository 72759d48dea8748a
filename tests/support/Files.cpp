// SPDX-License-Identifier: MIT
#include "support/Files.h"

#include <fstream>

namespace bdtest {

void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // The whole file is replaced; if it cannot be opened, nothing is written and no error is raised.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  WriteFile(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TFolderFiles FolderFiles(const std::filesystem::path& folder) {
  TFolderFiles files;
  // Only the folder's own level is read; subfolders and non-regular entries are skipped, and the
  // map orders the result by name.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = ReadFile<std::vector<uint8_t>>(entry.path());
  return files;
}

void PlaceFiles(const std::filesystem::path& folder, const TFolderFiles& files) {
  std::filesystem::create_directories(folder);
  // Files already in the folder but not in the map are left as they are.
  for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
}

}  // namespace bdtest
