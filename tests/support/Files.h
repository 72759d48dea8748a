// SPDX-License-Identifier: MIT
// Whole files on disk as bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bdtest {

// The file's bytes, as a std::string or another container of bytes (TBytes); empty when the file
// cannot be read.
template <typename TBuffer = std::string>
TBuffer ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return TBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Replaces the file with `bytes`, making the folders above it first.
void WriteFile(const std::filesystem::path& file, std::string_view bytes);
void WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);

// The regular files directly inside a folder, by name, with their bytes.
using TFolderFiles = std::map<std::string, std::vector<uint8_t>>;
TFolderFiles FolderFiles(const std::filesystem::path& folder);
// Writes the files into the folder, making it first.
void PlaceFiles(const std::filesystem::path& folder, const TFolderFiles& files);

}  // namespace bdtest
