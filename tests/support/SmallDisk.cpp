#include "support/SmallDisk.h"

#include <sys/mount.h>

#include <string>

namespace bdtest {

namespace {

std::string Options(int64_t Bytes) { return "size=" + std::to_string(Bytes) + ",mode=0755"; }

}  // namespace

TSmallDisk::TSmallDisk(const std::filesystem::path& MountPoint, int64_t Bytes)
    : FPath(MountPoint), FBytes(Bytes) {
  std::filesystem::create_directories(FPath);
  FMounted = ::mount("bdtest", FPath.c_str(), "tmpfs", 0, Options(FBytes).c_str()) == 0;
}

TSmallDisk::~TSmallDisk() {
  if (FMounted) ::umount2(FPath.c_str(), MNT_DETACH);
}

bool TSmallDisk::SetReadOnly(bool ReadOnly) {
  const unsigned long flags = MS_REMOUNT | (ReadOnly ? MS_RDONLY : 0);
  return ::mount("bdtest", FPath.c_str(), "tmpfs", flags, Options(FBytes).c_str()) == 0;
}

}  // namespace bdtest
