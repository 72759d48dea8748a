// A small file system of its own (a tmpfs mounted on a folder) for tests of what happens when a
// disk is full or read-only. Needs the right to mount (root); Ready() says whether it is there.
#pragma once

#include <cstdint>
#include <filesystem>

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

}  // namespace bdtest
