// TMountedFileSystem: the requests of a mounted container in the terms of the kernel (paths from
// the mount's root, open handles, errno values), independent of the FUSE library that delivers
// them (FuseOperations.h). Every call returns 0 or a count on success and a negative errno on
// failure, and goes through the gate: calls may come from any thread. The requests on files are
// in MountedFiles.cpp, those on folders and names in MountedFolders.cpp.
//
// Changes are grouped into updates of the container that are committed at the points programs
// rely on: every write, fsync, close, release and the unmount, and at the latest a second after
// any other change (UpdateGroup.h). Between them the container on disk stays whole.
//
// Files keep the sizes of their content (a compressed file its unpacked size) and their
// modification times; folders are folders. Permissions and owners are not stored: files show
// 0644 and folders 0755 (without the write bits on a read-only mount), owned by the user who
// mounted, and chmod and chown are accepted without effect, as on other file systems without
// owners. Names compare without regard to case, as the container compares them.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ContainerGate.h"
#include "UpdateGroup.h"
#include "crypto/KeyString.h"
#include "sfs/codecs/Compression.h"

namespace sfstool::mount {

class TOpenFile;

struct TMountSettings {
  bool ReadOnly = false;
  crypto::TKeyString FilePassword;  // opens files that have a password of their own
  // The level of new files (sfsNone: plain bytes); none: the container's default level.
  std::optional<sfs::TSFSCompressionLevel> NewFileLevel;
};

class TMountedFileSystem {
 public:
  // The container must be open (read-only exactly when Settings.ReadOnly).
  TMountedFileSystem(std::unique_ptr<sfs::TSingleFileSystem> Fs, TMountSettings Settings);
  ~TMountedFileSystem();
  TMountedFileSystem(const TMountedFileSystem&) = delete;
  TMountedFileSystem& operator=(const TMountedFileSystem&) = delete;

  // Handle: the one Open or Create gave, for calls on an open file (0: none).
  int GetAttr(const std::string& Path, struct stat& St, uint64_t Handle);
  // A folder opened for reading its names. Handle: the new handle.
  int OpenFolder(const std::string& Path, uint64_t& Handle);
  // The folder's entries from position From on: ".", "..", then its names as they were when
  // the reading began at position 0, so that names removed or added meanwhile do not shift the
  // others (find -delete removes what it read before it reads on). Add takes each name, its
  // attributes when WithAttributes (none for the dots) and the position after it, and returns true
  // when the reply is full.
  using TAddEntry =
      std::function<bool(const std::string& Name, const struct stat* St, int64_t Next)>;
  int ReadFolder(uint64_t Handle, int64_t From, bool WithAttributes, const TAddEntry& Add);
  int ReleaseFolder(uint64_t Handle);
  int MakeDir(const std::string& Path);
  int RemoveDir(const std::string& Path);
  int Unlink(const std::string& Path);
  // Flags: RENAME_NOREPLACE is kept; RENAME_EXCHANGE is refused (EINVAL).
  int Rename(const std::string& From, const std::string& To, unsigned Flags);
  int Truncate(const std::string& Path, int64_t Size, uint64_t Handle);
  // Times: access and modification time, with UTIME_NOW and UTIME_OMIT as utimensat takes
  // them; the access time is not kept.
  int SetTimes(const std::string& Path, const timespec Times[2], uint64_t Handle);
  // Accepted on every existing name and stored nowhere.
  int Exists(const std::string& Path);

  // Flags as open(2) gives them (O_ACCMODE, O_TRUNC). Handle: the new handle.
  int Open(const std::string& Path, int Flags, uint64_t& Handle);
  int Create(const std::string& Path, uint64_t& Handle);
  // The number of bytes read or written.
  int Read(uint64_t Handle, char* Buffer, size_t Size, int64_t Offset);
  int Write(uint64_t Handle, const char* Buffer, size_t Size, int64_t Offset);
  // Flush (a close), Fsync and Release: commit points.
  int Flush(uint64_t Handle);
  int Fsync(uint64_t Handle);
  int Release(uint64_t Handle);
  // fsync of a folder: a commit point.
  int SyncFolder();
  int StatFs(struct statvfs& St);

  // Starts committing groups that are due while no request comes (in the process that serves
  // the mount: a thread does not survive a fork).
  void StartCommitTimer();
  // The unmount: commits and closes the container.
  void Close();

 private:
  // A record of the container as the requests see it.
  struct TEntry {
    int32_t Item = sfs::rootID;
    sfs::TDirectoryElement Element{};
    bool IsFolder() const { return Item == sfs::rootID || Element.IsFolder != 0; }
  };
  // A folder a program reads (OpenFolder to ReleaseFolder).
  struct TFolderReading {
    std::string Name;  // the folder's name in the container
    bool Listed = false;
    std::vector<std::string> Names;  // its records' names in the container, when listed
  };

  // Runs Op under the gate; a failure that rolled back the group ends it.
  template <class TOp>
  int Serve(const char* Call, const std::string& Path, TOp&& Op);
  // A commit point; its failure throws.
  void CommitPoint(sfs::TSingleFileSystem& Fs);
  // The record of Name ("/": the root); ENOENT when there is none.
  TEntry Find(sfs::TSingleFileSystem& Fs, const std::string& Name);
  void CheckParentFolder(sfs::TSingleFileSystem& Fs, const std::string& Name);
  // --file-pass for a file that has a password of its own, else none.
  crypto::TKeyString PasswordOf(const TEntry& Entry) const;
  TOpenFile* OpenFileOf(int32_t ItemNo);
  TOpenFile& HandleFile(uint64_t Handle);
  TFolderReading& HandleFolder(uint64_t Handle);
  void Forget(TOpenFile* File);
  int64_t ContentSize(sfs::TSingleFileSystem& Fs, const std::string& Name, int32_t ItemNo,
                      const sfs::TDirectoryElement& Element);
  void FillStat(struct stat& St, const sfs::TDirectoryElement& Element, int64_t Size) const;
  void RenameOpen(sfs::TSingleFileSystem& Fs, const std::string& From, const std::string& To);
  void RequireWritable() const;

  TContainerGate FGate;
  TUpdateGroup FGroup;
  TMountSettings FSettings;
  uid_t FUid;
  gid_t FGid;
  timespec FMountTime{};  // the root folder's times
  // Guarded by the gate, as the container itself.
  std::vector<std::unique_ptr<TOpenFile>> FOpenFiles;
  std::unordered_map<int32_t, int64_t> FContentSizes;  // by item, for files not open
  std::vector<std::unique_ptr<TFolderReading>> FFolderReadings;
  std::mutex FTimerMutex;
  std::condition_variable_any FTimerWake;
  std::jthread FTimer;
};

template <class TOp>
int TMountedFileSystem::Serve(const char* Call, const std::string& Path, TOp&& Op) {
  return FGate.Run(Call, Path, [&](sfs::TSingleFileSystem& Fs) -> int {
    if (!Fs.IsOpen()) throw TMountError(EIO, "the container is closed");
    try {
      return Op(Fs);
    } catch (...) {
      FGroup.EndIfRolledBack();
      throw;
    }
  });
}

}  // namespace sfstool::mount
