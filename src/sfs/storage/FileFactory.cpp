// SPDX-License-Identifier: MIT
#include "sfs/storage/FileFactory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "brindel/platform/Exception.h"

namespace brindel::sfs {

namespace {

// Every call maps directly onto a POSIX file system call.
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
    // A file that is already missing counts as removed.
    return ::unlink(Name.c_str()) == 0 || errno == ENOENT;
  }

  void SyncFolder(const std::string& Name) override {
    const auto slash = Name.find_last_of('/');
    // The folder part keeps its trailing slash: "/data/x.sfs" gives "/data/", and a bare name
    // gives ".".
    const std::string folder = slash == std::string::npos ? "." : Name.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      // errno is saved because close may overwrite it before the message is built.
      const int error = errno;
      if (fd >= 0) ::close(fd);
      throw platform::Exception("TSFSFileFactory.SyncFolder - " + folder + ": " +
                                std::strerror(error));
    }
    ::close(fd);
  }

  bool MoveIntoPlace(const std::string& From, const std::string& To) override {
    // RENAME_NOREPLACE makes the existence check and the rename a single step.
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EEXIST) return false;
    // EINVAL or ENOSYS means the flag is unsupported, so a fallback is tried; any other error
    // throws.
    if (errno != EINVAL && errno != ENOSYS) Refused("rename", To);
    // A file system without the exclusive rename: a link cannot replace a file either.
    if (::link(From.c_str(), To.c_str()) == 0) {
      // The file has its name now; the temporary one, should it stay, is a second name of it.
      ::unlink(From.c_str());
      return true;
    }
    if (errno == EEXIST) return false;
    // EPERM or EOPNOTSUPP means the file system has no hard links; any other error throws.
    if (errno != EPERM && errno != EOPNOTSUPP) Refused("link", To);
    // Nor links (FAT): a look before the rename is all there is.
    if (FileExists(To)) return false;
    if (::rename(From.c_str(), To.c_str()) != 0) Refused("rename", To);
    return true;
  }

  void Replace(const std::string& From, const std::string& To) override {
    if (::rename(From.c_str(), To.c_str()) != 0) Refused("rename", To, "Replace");
  }

 private:
  // errno is read when the exception is built, so this must be called right after the failing
  // call.
  [[noreturn]] static void Refused(const char* Call, const std::string& Name,
                                   const char* Method = "MoveIntoPlace") {
    throw platform::Exception(std::string("TSFSFileFactory.") + Method + " - " + Call + " \"" +
                              Name + "\": " + std::strerror(errno));
  }
};

// Nothing here keeps names: each MakeFile gives a new file, no name ever exists, and moves and
// removals succeed without acting.
class TMemoryFileFactory : public TSFSFileFactory {
 public:
  std::unique_ptr<TSFSAbstractFile> MakeFile(const std::string& Name, bool ReadOnly) override {
    return std::make_unique<TSFSMemoryFile>(Name, ReadOnly, false);
  }
  bool FileExists(const std::string&) override { return false; }
  bool RemoveFile(const std::string&) override { return true; }
  void SyncFolder(const std::string&) override {}
  bool MoveIntoPlace(const std::string&, const std::string&) override { return true; }
  void Replace(const std::string&, const std::string&) override {}
};

}  // namespace

std::shared_ptr<TSFSFileFactory> TSFSFileFactory::Memory() {
  // A function-local static holds one instance per process, made on the first call and shared by
  // every caller.
  static const auto memory = std::make_shared<TMemoryFileFactory>();
  return memory;
}

std::shared_ptr<TSFSFileFactory> TSFSFileFactory::Disk() {
  static const auto disk = std::make_shared<TDiskFileFactory>();
  return disk;
}

}  // namespace brindel::sfs
