// SPDX-License-Identifier: MIT
#include "MountErrors.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>

#include "sfs/storage/ContainerFormat.h"

namespace sfstool::mount {

int ErrnoOf(int32_t ContainerError) {
  switch (ContainerError) {
    case sfs::erOk:
      return 0;
    case sfs::erInvalidPath:
    case sfs::erFileNotFound:
      return ENOENT;
    case sfs::erFileNotDeleted:
      return EBUSY;
    case sfs::erDiskFull:
      return ENOSPC;
    case sfs::erNoMemory:
      return ENOMEM;
    default:  // page, checksum, cipher and map errors: the container is damaged
      return EIO;
  }
}

int64_t HostRoom(const sfs::TSingleFileSystem& Fs) {
  struct statvfs st {};
  const std::string folder = std::filesystem::path(Fs.FileName()).parent_path().string();
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int WriteFailure(sfs::TSingleFileSystem& Fs, int64_t Bytes) {
  if (Fs.LastError() == sfs::erDiskFull) return ENOSPC;
  return HostRoom(Fs) < Bytes + (int64_t{1} << 20) ? ENOSPC : EIO;
}

namespace {

void Report(const char* Call, const std::string& Path, const char* Why) {
  std::fprintf(stderr, "sfs mount: %s %s: %s\n", Call, Path.c_str(), Why);
}

}  // namespace

int FailureResult(const char* Call, const std::string& Path) {
  try {
    throw;
  } catch (const TMountError& e) {
    if (e.Errno() == EIO && *e.what() != '\0') Report(Call, Path, e.what());
    return -e.Errno();
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (const std::exception& e) {
    Report(Call, Path, e.what());
    return -EIO;
  }
}

}  // namespace sfstool::mount
