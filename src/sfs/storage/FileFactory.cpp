// SPDX-License-Identifier: MIT
#include "sfs/storage/FileFactory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "brindel/platform/Exception.h"

namespace brindel::sfs {

namespace {

class TDiskFileFactory : public TSFSFileFactory {
 public:
  std::unique_ptr<TSFSAbstractFile> MakeFile(const std::string& Name, bool ReadOnly) override {
    return std::make_unique<TSFSDiskFile>(Name, ReadOnly, false);
  }

  bool FileExists(const std::string& Name) override {
    struct stat st {};
    return ::stat(Name.c_str(), &st) == 0;
  }

  bool RemoveFile(const std::string& Name) override {
    return ::unlink(Name.c_str()) == 0 || errno == ENOENT;
  }

  bool RenameFile(const std::string& From, const std::string& To) override {
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot rename without replacing: a second name, then the first goes.
    return ::link(From.c_str(), To.c_str()) == 0 && ::unlink(From.c_str()) == 0;
  }

  void SyncFolder(const std::string& Name) override {
    const auto slash = Name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : Name.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      throw platform::Exception("TSFSFileFactory.SyncFolder - " + folder + ": " +
                                std::strerror(error));
    }
    ::close(fd);
  }
};

class TMemoryFileFactory : public TSFSFileFactory {
 public:
  std::unique_ptr<TSFSAbstractFile> MakeFile(const std::string& Name, bool ReadOnly) override {
    return std::make_unique<TSFSMemoryFile>(Name, ReadOnly, false);
  }
  bool FileExists(const std::string&) override { return false; }
  bool RemoveFile(const std::string&) override { return true; }
  bool RenameFile(const std::string&, const std::string&) override { return false; }
  void SyncFolder(const std::string&) override {}
};

}  // namespace

std::shared_ptr<TSFSFileFactory> TSFSFileFactory::Memory() {
  static const auto memory = std::make_shared<TMemoryFileFactory>();
  return memory;
}

std::shared_ptr<TSFSFileFactory> TSFSFileFactory::Disk() {
  static const auto disk = std::make_shared<TDiskFileFactory>();
  return disk;
}

}  // namespace brindel::sfs
