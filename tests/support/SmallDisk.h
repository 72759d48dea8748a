// SPDX-License-Identifier: MIT
// A small file system of its own (a tmpfs mounted on a folder) for tests of what happens when a
// disk is full or read-only. Needs the right to mount (root); Ready() says whether it is there.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/Files.h"

namespace bdtest {

class TSmallDisk {
 public:
  TSmallDisk(const std::filesystem::path& MountPoint, int64_t Bytes);
  ~TSmallDisk();
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Ready() const { return FMounted; }
  const std::filesystem::path& Path() const { return FPath; }
  // Makes the file system read-only (true) or writable again.
  bool SetReadOnly(bool ReadOnly);

 private:
  std::filesystem::path FPath;
  int64_t FBytes;
  bool FMounted = false;
};

// A folder holding Files that cannot be written: a small read-only file system where this process
// may mount one (as root, whom file modes do not stop), else files and folder without write
// permission. Ready() says whether either could be made.
class TReadOnlyFolder {
 public:
  TReadOnlyFolder(const std::filesystem::path& Path, const TFolderFiles& Files);
  ~TReadOnlyFolder();
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

  bool Ready() const { return FReady; }

 private:
  std::filesystem::path FPath;
  TSmallDisk FDisk;
  bool FReady = false;
  bool FModes = false;
};

}  // namespace bdtest
