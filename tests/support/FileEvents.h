// SPDX-License-Identifier: MIT
// What happens to one file of a folder, seen from outside the program that does it (inotify): how
// often the file is opened and how often another file is renamed onto it, the atomic replacement.
// It counts the opens and renames of every process, from construction on; the folder must exist.
#pragma once

#include <filesystem>
#include <string>

namespace bdtest {

class TFileEvents {
 public:
  // Throws std::runtime_error when the folder cannot be watched.
  TFileEvents(const std::filesystem::path& folder, std::string name);
  ~TFileEvents();
  TFileEvents(const TFileEvents&) = delete;
  TFileEvents& operator=(const TFileEvents&) = delete;

  // The counts up to now; throws std::runtime_error when events were lost.
  int Opens();
  int Replacements();

 private:
  void Collect();

  int FFd = -1;
  std::string FName;
  int FOpens = 0;
  int FReplacements = 0;
};

}  // namespace bdtest
