// SPDX-License-Identifier: MIT
// TMountedFileSystem: the requests of a mounted container in the terms of the kernel (nodes and
// names, open handles, errno values), independent of the FUSE library that delivers them
// (FuseOperations.h). Every call returns 0 or a count on success and a negative errno on failure,
// and goes through the gate: calls may come from any thread. The requests on files are in
// MountedFiles.cpp, those on folders and names in MountedFolders.cpp.
//
// The kernel knows files and folders by nodes (MountNodes.h): every entry a call replies with
// (Lookup, MakeDir, Create, ReadFolder with attributes) is one lookup of its node, which the
// kernel gives back with Forget. One stored file is one node whatever spelling looked it up.
// The kernel keeps names and attributes for a while; when a name goes (unlink, rmdir, rename),
// every spelling of it the kernel was given goes to OnNamesGone's function, which tells the kernel
// to drop them, and so do the spellings it keeps as missing when a name of them is made.
//
// Changes are grouped into updates of the container that are committed as a journaling file
// system commits: at the latest the commit interval after the first change, at every fsync of a
// file or folder, and at the unmount. Between them the container on disk stays whole. A call that
// fails undoes only itself, and an I/O error at a commit stops the mount's work (UpdateGroup.h
// has the rules).
//
// Files keep the sizes of their content (a compressed file its unpacked size) and their
// modification times; folders are folders. Permissions and owners are not stored: files show
// 0644 and folders 0755 (without the write bits on a read-only mount), owned by the user who
// mounted, and chmod and chown are accepted without effect, as on other file systems without
// owners. Names compare without regard to case, as the container compares them, and take at most
// 255 bytes (MountNames.h): a stored name longer than that in UTF-8 is left out of the listings.
//
// A file deleted or replaced while open stays readable and writable through its handles until
// its last release: the container keeps open files, so it is renamed aside in the root folder
// (".sfs-unlinked-N"), left out of the listings, and deleted at that release. A crash of the
// mount leaves it there, a file like any other.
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
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ContainerGate.h"
#include "MountErrors.h"
#include "MountNames.h"
#include "MountNodes.h"
#include "UpdateGroup.h"
#include "brindel/crypto/KeyString.h"
#include "brindel/sfs/Compression.h"

namespace sfstool::mount {

class TOpenFile;

struct TMountSettings {
  bool ReadOnly = false;
  brindel::crypto::TKeyString FilePassword;  // opens files that have a password of their own
  // The level of new files (sfsNone: plain bytes); none: the container's default level.
  std::optional<brindel::sfs::TSFSCompressionLevel> NewFileLevel;
  // The longest a change waits for its commit when nobody syncs (UpdateGroup.h).
  TUpdateGroup::TClock::duration CommitInterval = TUpdateGroup::DefaultInterval;
};

class TMountedFileSystem {
 public:
  // The container must be open (read-only exactly when Settings.ReadOnly).
  TMountedFileSystem(std::unique_ptr<brindel::sfs::TSingleFileSystem> Fs, TMountSettings Settings);
  ~TMountedFileSystem();
  TMountedFileSystem(const TMountedFileSystem&) = delete;
  TMountedFileSystem& operator=(const TMountedFileSystem&) = delete;

  // The format of the container, which decides how names are spelled and compared.
  int32_t Format() const { return FNodes.Format(); }

  // An entry the kernel is told of: a node (one lookup of it) and its attributes.
  struct TEntryReply {
    TNode Node = 0;
    struct stat Attr {};
  };

  // Names are single names as the kernel gives them (UTF-8, no "/"). A name that is not there
  // may come back as an entry without a node (0), which the kernel keeps as missing.
  int Lookup(TNode Parent, const std::string& Name, TEntryReply& Entry);
  void Forget(TNode Node, uint64_t Lookups);
  // Handle: the one Open or Create gave, for calls on an open file (0: none).
  int GetAttr(TNode Node, struct stat& St, uint64_t Handle);
  // A folder opened for reading its names. Handle: the new handle.
  int OpenFolder(TNode Node, uint64_t& Handle);
  // The folder's entries from position From on: ".", "..", then its names as they were when
  // the reading began at position 0, so that names removed or added meanwhile do not shift the
  // others (find -delete removes what it read before it reads on). Add takes each name, its entry
  // when WithEntries (none for the dots) and the position after it, and returns true when the
  // reply is full: that name was not added, and its entry counts as no lookup.
  using TAddEntry =
      std::function<bool(const std::string& Name, const TEntryReply* Entry, int64_t Next)>;
  int ReadFolder(uint64_t Handle, int64_t From, bool WithEntries, const TAddEntry& Add);
  int ReleaseFolder(uint64_t Handle);
  int MakeDir(TNode Parent, const std::string& Name, TEntryReply& Entry);
  int RemoveDir(TNode Parent, const std::string& Name);
  int Unlink(TNode Parent, const std::string& Name);
  // Flags: RENAME_NOREPLACE is kept; RENAME_EXCHANGE is refused (EINVAL).
  int Rename(TNode Parent, const std::string& Name, TNode NewParent, const std::string& NewName,
             unsigned Flags);
  int Truncate(TNode Node, int64_t Size, uint64_t Handle);
  // Times: access and modification time, with UTIME_NOW and UTIME_OMIT as utimensat takes
  // them; the access time is not kept.
  int SetTimes(TNode Node, const timespec Times[2], uint64_t Handle);

  // Flags as open(2) gives them (O_ACCMODE, O_TRUNC). Handle: the new handle.
  int Open(TNode Node, int Flags, uint64_t& Handle);
  int Create(TNode Parent, const std::string& Name, uint64_t& Handle, TEntryReply& Entry);
  // The number of bytes read or written.
  int Read(uint64_t Handle, char* Buffer, size_t Size, int64_t Offset);
  int Write(uint64_t Handle, const char* Buffer, size_t Size, int64_t Offset);
  // Fsync is a commit point; Release is not, as on a file system that writes back later. A
  // close has nothing to do: every write was stored when it returned.
  int Fsync(uint64_t Handle);
  int Release(uint64_t Handle);
  // fsync of a folder: a commit point.
  int SyncFolder();
  int StatFs(struct statvfs& St);

  // Notify takes the names the kernel may keep of a file or folder whose name went (MountNodes.h),
  // for the kernel to drop them; it is called under the gate and must not wait for the kernel.
  void OnNamesGone(std::function<void(const std::vector<TKernelName>&)> Notify) {
    FOnNamesGone = std::move(Notify);
  }
  // Starts committing groups that are due while no request comes (in the process that serves
  // the mount: a thread does not survive a fork).
  void StartCommitTimer();
  // The unmount: commits and closes the container.
  void Close();

 private:
  // A record of the container as the requests see it.
  struct TEntry {
    int32_t Item = brindel::sfs::rootID;
    brindel::sfs::TDirectoryElement Element{};
    bool IsFolder() const { return Item == brindel::sfs::rootID || Element.IsFolder != 0; }
  };
  // A folder a program reads (OpenFolder to ReleaseFolder).
  struct TFolderReading {
    TNode Node = 0;
    bool Listed = false;
    std::vector<std::string> Names;  // its records' names in the container, when listed
  };

  // Runs Op, one call of the kernel, under the gate, and ends it in the group (UpdateGroup.h).
  // A failure is written with the path the call resolved last (FWhere). Once the group has
  // stopped, every call fails with EIO.
  template <class TOp>
  int Serve(const char* Call, TOp&& Op);
  // A commit point; its failure throws.
  void CommitPoint();
  // The files of the container: its parts and its journal.
  static std::vector<std::string> ContainerFiles(brindel::sfs::TSingleFileSystem& Fs);
  // Writes what the system holds of Files back to the disk, outside the gate: the commit that
  // follows under the gate then has little left to sync while every other request waits for it.
  static void WriteBack(const std::vector<std::string>& Files);
  // The container path of Node (ESTALE for a file set aside, or a node without a name), and of
  // the name Name (as the kernel gives it) in the folder Parent; either is noted as where a
  // failure happened.
  std::string PathOf(TNode Node);
  std::string ChildPath(TNode Parent, const std::string& Name);
  // The record of Path ("/": the root); ENOENT when there is none, or when it is a file set aside.
  TEntry Find(brindel::sfs::TSingleFileSystem& Fs, const std::string& Path);
  // ENOTDIR when the folder of a new name is none.
  void CheckFolder(brindel::sfs::TSingleFileSystem& Fs, const std::string& Path);
  // The reply for the record Entry at Path in the folder Parent: one more lookup of its node.
  void Reply(brindel::sfs::TSingleFileSystem& Fs, TNode Parent, const std::string& Path,
             const TEntry& Entry, TEntryReply& Reply);
  // The attributes of the record Entry at Path.
  void Attributes(brindel::sfs::TSingleFileSystem& Fs, const std::string& Path, const TEntry& Entry,
                  struct stat& St);
  // --file-pass for a file that has a password of its own, else none.
  brindel::crypto::TKeyString PasswordOf(const TEntry& Entry) const;
  TOpenFile* OpenFileOf(int32_t ItemNo);
  TOpenFile& HandleFile(uint64_t Handle);
  TFolderReading& HandleFolder(uint64_t Handle);
  void Forget(TOpenFile* File);
  // Hands the names to OnNamesGone's function.
  void NamesGone(const std::vector<TKernelName>& Names);
  // True when Path is the name of a file set aside.
  bool IsSetAside(const std::string& Path) const;
  // True when a folder's listing shows the record at Path: not a file set aside, nor a name
  // longer than programs take (one line in the log says so, once for each).
  bool Listable(const std::string& Path);
  // Renames the open file at Path aside, as the kernel deleted its name (the caller's update).
  // Returns the name it now has.
  std::string SetAside(brindel::sfs::TSingleFileSystem& Fs, const std::string& Path);
  int64_t ContentSize(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name, int32_t ItemNo,
                      const brindel::sfs::TDirectoryElement& Element);
  void FillStat(struct stat& St, const brindel::sfs::TDirectoryElement& Element,
                int64_t Size) const;
  // Renames From to To in the container, keeping its time; the open files at or below From are
  // closed around it and keep their old names (RenameOpen gives them the new ones).
  void RenameStored(brindel::sfs::TSingleFileSystem& Fs, const std::string& From,
                    const std::string& To);
  // After the container renamed From to To: the open files at or below From take their new names.
  void RenameOpen(const std::string& From, const std::string& To);
  void RequireWritable() const;

  TContainerGate FGate;
  TUpdateGroup FGroup;
  TMountSettings FSettings;
  uid_t FUid;
  gid_t FGid;
  timespec FMountTime{};  // the root folder's times
  // Guarded by the gate, as the container itself.
  TMountNodes FNodes;
  std::string FWhere;  // the path the running call resolved last
  std::vector<std::unique_ptr<TOpenFile>> FOpenFiles;
  std::unordered_map<int32_t, int64_t> FContentSizes;  // by item, for files not open
  std::vector<std::unique_ptr<TFolderReading>> FFolderReadings;
  uint64_t FSetAsideCount = 0;
  std::set<std::string> FLongNamesSaid;  // the names left out of the listings, once said
  std::function<void(const std::vector<TKernelName>&)> FOnNamesGone;
  std::mutex FTimerMutex;
  std::condition_variable_any FTimerWake;
  std::jthread FTimer;
};

template <class TOp>
int TMountedFileSystem::Serve(const char* Call, TOp&& Op) {
  return FGate.Run([&](brindel::sfs::TSingleFileSystem& Fs) -> int {
    if (FGroup.Stopped()) return -EIO;  // said once, when it stopped
    FWhere = "/";
    try {
      const int result = Op(Fs);
      FGroup.EndCall(true);
      return result;
    } catch (...) {
      FGroup.EndCall(false);
      return FailureResult(Call, MountName(FWhere, FNodes.Format()));
    }
  });
}

}  // namespace sfstool::mount
