// SPDX-License-Identifier: MIT
#include "MountErrors.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>

namespace sfstool::mount {

int ErrnoOf(int32_t ContainerError) {
  switch (ContainerError) {
    case brindel::sfs::erOk:
      return 0;
    case brindel::sfs::erInvalidPath:
    case brindel::sfs::erFileNotFound:
      return ENOENT;
    case brindel::sfs::erFileNotDeleted:
      return EBUSY;
    case brindel::sfs::erDiskFull:
      return ENOSPC;
    case brindel::sfs::erNoMemory:
      return ENOMEM;
    default:  // page, checksum, cipher and map errors: the container is damaged
      return EIO;
  }
}

int64_t HostRoom(const brindel::sfs::TSingleFileSystem& Fs) {
  struct statvfs st {};
  const std::string folder = std::filesystem::path(Fs.FileName()).parent_path().string();
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int WriteFailure(brindel::sfs::TSingleFileSystem& Fs, int64_t Bytes) {
  if (Fs.LastError() == brindel::sfs::erDiskFull) return ENOSPC;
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
