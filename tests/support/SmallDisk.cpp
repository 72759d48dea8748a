// SPDX-License-Identifier: MIT
#include "support/SmallDisk.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace bdtest {

namespace {

// The tmpfs options for the first mount and every remount, so a remount keeps the size: 16 << 20
// bytes gives "size=16777216,mode=0755".
std::string Options(int64_t Bytes) { return "size=" + std::to_string(Bytes) + ",mode=0755"; }

}  // namespace

TSmallDisk::TSmallDisk(const std::filesystem::path& MountPoint, int64_t Bytes)
    : FPath(MountPoint), FBytes(Bytes) {
  std::filesystem::create_directories(FPath);
  // Without the right to mount, FMounted stays false and the destructor unmounts nothing.
  FMounted = ::mount("bdtest", FPath.c_str(), "tmpfs", 0, Options(FBytes).c_str()) == 0;
}

TSmallDisk::~TSmallDisk() {
  if (FMounted) ::umount2(FPath.c_str(), MNT_DETACH);
}

bool TSmallDisk::SetReadOnly(bool ReadOnly) {
  // MS_REMOUNT changes the existing mount; leaving out MS_RDONLY makes it writable again.
  const unsigned long flags = MS_REMOUNT | (ReadOnly ? MS_RDONLY : 0);
  return ::mount("bdtest", FPath.c_str(), "tmpfs", flags, Options(FBytes).c_str()) == 0;
}

TReadOnlyFolder::TReadOnlyFolder(const std::filesystem::path& Path, const TFolderFiles& Files)
    : FPath(Path), FDisk(Path, 16 << 20) {
  // Files go in before the read-only remount, which would refuse them afterwards.
  if (FDisk.Ready()) {
    PlaceFiles(Path, Files);
    FReady = FDisk.SetReadOnly(true);
    return;
  }
  // File modes do not stop root, so the fallback would leave the folder writable; Ready() stays
  // false.
  if (::geteuid() == 0) return;
  PlaceFiles(Path, Files);
  for (const auto& [name, bytes] : Files) ::chmod((Path / name).c_str(), 0444);
  FModes = true;
  FReady = ::chmod(Path.c_str(), 0555) == 0;
}

TReadOnlyFolder::~TReadOnlyFolder() {
  // The folder must be writable again for its removal.
  if (FModes) ::chmod(FPath.c_str(), 0755);
}

}  // namespace bdtest
