// SPDX-License-Identifier: MIT
// TSingleFileSystem: one open container and the handle-based interface to the files inside it.
//
// The object owns the four managers of the storage engine (page file, free-space maps, directory,
// page maps) and the open handles. Creating or opening the container throws platform::Exception
// ("TSingleFileSystem.Open - ..."; a wrong container password throws ESFSPasswordError). The file
// operations report by result and LastError() with the er... codes of ContainerTypes.h; only
// FileRead throws (no pages for a range the file covers), and the managers throw on a container
// whose maps or records are inconsistent (corrupt input).
//
// Names inside the container are paths; a leading separator starts from the root. Format 1: "/"
// and "\" both separate folders, names compare without regard to case (Windows-1252). Format 2:
// only "/" separates, names are byte strings of up to 255 bytes compared byte for byte.
//
// Durability: a container on disk is locked while it is open (exclusively by a writer or an
// exclusive open, shared by a reader; see TSFSOpenOptions), and every change is made inside an
// update: each operation that changes the container is one update of its own, unless the caller
// groups several with BeginUpdate / CommitUpdate. An update either reaches the disk whole or not
// at all (a rollback journal "<container>-journal" beside the container); a failed operation
// rolls its update back on disk and in memory, and an interrupted one is rolled back by the next
// opener.
// The journal names the container by the identity in its header: a container written without
// one gets one at its first change, in an update of its own; when that fails, the operation (or
// BeginUpdate) throws platform::Exception and the container stays as it was.
// A failure after an update's commit point (cutting off the free end of the container, removing
// the journal at Close) leaves the update standing and is reported through FOnWarning. Pages
// freed by an update are reused only by later updates. Containers in memory have locks and
// updates in name only.
//
// One object is used by one thread at a time. Handles stay valid until FileClose or Close; handle
// numbers increase and are never reused while the object lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brindel/Export.h"
#include "brindel/crypto/KeyString.h"
#include "brindel/platform/Exception.h"
#include "brindel/platform/Stream.h"
#include "brindel/sfs/Compression.h"
#include "brindel/sfs/ContainerTypes.h"
#include "brindel/sfs/Recovery.h"

namespace brindel::sfs {

// The storage engine behind the container object (src/sfs/storage).
class TIntegerArray;
class TSFSFileFactory;
class TPageFileManager;
class TFreeSpaceManager;
class TDirectory;
class TUserFilePageMapManager;
struct TFFPage;
struct TPageHeader;
struct TSingleFileHeader;
struct TUserFileHandle;
template <typename T>
class TSortedPtrArray;

enum TSFSOverwriteMode : uint8_t { omAlways, omNever, omPrompt };

class BRINDEL_EXPORT ESFSPasswordError : public platform::Exception {
 public:
  using Exception::Exception;
  ~ESFSPasswordError() override;
};

// Another open held the container's lock longer than the caller would wait.
class BRINDEL_EXPORT ESFSLockTimeout : public platform::Exception {
 public:
  using Exception::Exception;
  ~ESFSLockTimeout() override;
};

// CreateContainer found a file of the name (made meanwhile by another process, perhaps).
class BRINDEL_EXPORT ESFSFileExists : public platform::Exception {
 public:
  using Exception::Exception;
  ~ESFSFileExists() override;
};

// How a container is opened.
struct TSFSOpenOptions {
  crypto::TKeyString Password;
  bool ReadOnly = false;
  bool Exclusive = false;  // no other open at all, readers included
  // How long to wait for a lock another open holds, in milliseconds (0: fail at once).
  int32_t LockWaitMs = 0;
  // Commits force the container's bytes to the device (fdatasync). Off: an update stays
  // atomic while the system runs, but a power loss may lose or tear recent updates.
  bool Sync = true;
  // Where the physical files come from (null: the operating system's files).
  std::shared_ptr<TSFSFileFactory> Files;
};

// How a new container is laid out.
struct TSFSCreateOptions {
  int32_t PageSize = DEFAULT_PAGE_SIZE;                 // power of two, 1024 .. 65536
  int32_t ExtentPageCount = DEFAULT_EXTENT_PAGE_COUNT;  // 1 .. 64
  int64_t PartSize = 0;         // physical size of each part file; 0: one file
  std::vector<uint8_t> Stub;    // bytes placed before the container in the first file
  crypto::TKeyString Password;  // container password; empty: not enciphered
  std::string Question;         // optional control question of the password,
  crypto::TKeyString Answer;    // and its answer
  TSFSCompressionLevel CompressionLevel = TSFSCompressionLevel::sfsNone;
  bool Sync = true;                        // as TSFSOpenOptions
  std::shared_ptr<TSFSFileFactory> Files;  // as TSFSOpenOptions
};

// What a container is: the figures of its header and the files it lies in.
struct TSFSContainerInfo {
  float FormatVersion = 0;
  int32_t PageSize = 0;
  int32_t ExtentPageCount = 0;  // pages per extent
  int32_t TotalPages = 0;
  int32_t HeaderPages = 0;
  int32_t PFSPages = 0;  // page free-space map pages
  int32_t GAMPages = 0;  // extent allocation map pages
  int32_t DirectoryPages = 0;
  int32_t DirectoryRecords = 0;
  int64_t FreePages = 0;    // pages inside the container that hold nothing
  bool Enciphered = false;  // its pages are enciphered with the container password's key
  TSFSCompressionLevel CompressionLevel = TSFSCompressionLevel::sfsNone;  // of new files
  std::vector<std::string> Parts;  // the names of its part files, the first one first
  int64_t PartSize = 0;            // physical size of each part; 0: not split
  int64_t StubSize = 0;            // bytes before the container in the first part
  std::string Journal;  // the rollback journal beside it while an update writes; empty in memory

  bool operator==(const TSFSContainerInfo&) const = default;
};

// One record as the listing reports it.
struct TSFSListEntry {
  int32_t ItemNo = -1;
  std::string Path;  // full path from the root, "/"-separated, without a leading separator
  TDirectoryElement Element{};
};

// One file, folder or link as either format describes it.
enum class TSFSItemKind : uint8_t { File, Folder, Link };

struct TSFSItem {
  int32_t ItemNo = -1;        // stable while the item lives; never given twice in format 2
  int32_t ParentNo = rootID;  // the folder it lies in
  std::string Name;           // its own name, without a folder
  TSFSItemKind Kind = TSFSItemKind::File;
  int64_t Size = 0;   // a link: the length of its target
  uint32_t Mode = 0;  // POSIX file type and permission bits (format 1: 040755 / 0100644)
  uint32_t Uid = 0;   // owner and group (format 1: 0)
  uint32_t Gid = 0;
  int64_t ModifiedNs = 0;  // nanoseconds since 1970-01-01 UTC (format 1: in steps of 2 s)
  bool HasOwnPassword = false;

  bool operator==(const TSFSItem&) const = default;
};

class BRINDEL_EXPORT TSingleFileSystem {
 public:
  using TPasswordEvent = std::function<void(TSingleFileSystem& Sender, const std::string& FileName,
                                            crypto::TKeyString& NewPassword, bool& SkipFile)>;
  using TNotifyEvent = std::function<void(TSingleFileSystem& Sender)>;
  using TProgressEvent =
      std::function<void(TSingleFileSystem& Sender, double Progress, double ProgressMax)>;
  using TOverwritePromptEvent =
      std::function<void(TSingleFileSystem& Sender, const std::string& FileName, bool& Overwrite)>;
  // Text: what failed after a commit point, in words for a user; Reason: the failure as the
  // layer below reported it ("Class.Method - text"), or empty.
  using TWarningEvent = std::function<void(TSingleFileSystem& Sender, const std::string& Text,
                                           const std::string& Reason)>;

  TSingleFileSystem();
  ~TSingleFileSystem();
  TSingleFileSystem(const TSingleFileSystem&) = delete;
  TSingleFileSystem& operator=(const TSingleFileSystem&) = delete;

  // ---- The container itself ------------------------------------------------------------------
  // Creates a new container file: it is built under a temporary name beside FileName, synced,
  // and given its name only when whole, never replacing a file of that name (ESFSFileExists).
  // Once it has its name, a failure to sync the folder is a warning (FOnWarning).
  void CreateContainer(const std::string& FileName, const TSFSCreateOptions& Options = {});
  // The same in format Format: 1 (the default above: Windows-1252 names compared without regard
  // to case, what the loaders of the educational programs read) or 2 (byte-string names compared
  // byte for byte, POSIX modes, owners, nanosecond times and links; pages of at least 4096
  // bytes). Throws platform::Exception for another format or a page size format 2 cannot use.
  void CreateContainer(const std::string& FileName, const TSFSCreateOptions& Options,
                       int32_t Format);
  // Creates a container held in memory only.
  void CreateInMemory(const TSFSCreateOptions& Options = {});
  void CreateInMemory(const TSFSCreateOptions& Options, int32_t Format);
  // Opens an existing container; a password is needed when it is enciphered. A hot journal
  // left by an interrupted update is rolled back first, or, when it does not belong to the
  // container or claims what cannot be, set aside (Recovery). Throws ESFSLockTimeout when the
  // lock could not be had in time.
  void OpenContainer(const std::string& FileName, const TSFSOpenOptions& Options);
  void OpenContainer(const std::string& FileName, const std::string& Password = {},
                     bool ReadOnly = false, bool Exclusive = false);
  // Opens a container image in memory (for example one read from elsewhere).
  // Files: where the memory file comes from (null: a plain one).
  void OpenFromImage(std::vector<uint8_t> Image, const std::string& Password = {},
                     bool ReadOnly = false, std::shared_ptr<TSFSFileFactory> Files = nullptr);
  // The bytes of an in-memory container (its single part file, stub included).
  std::vector<uint8_t> SaveToImage() const;
  // Closes every handle and the container (an open update is rolled back; a journal that cannot
  // be removed is a warning). Safe to call twice.
  void Close();
  bool IsOpen() const { return FPFM != nullptr; }

  // True when opening found the container interrupted in an update and restored it (on disk,
  // or for a reader that may not write, in memory).
  bool RecoveredAtOpen() const {
    return FRecovery.Action == TSFSRecovery::raRolledBack ||
           FRecovery.Action == TSFSRecovery::raInMemory;
  }
  // What opening did about a journal beside the container.
  const TSFSRecovery& Recovery() const { return FRecovery; }
  // Describes the container FileName from its header, which is never enciphered: no password is
  // needed and no file of it is read. Takes the container's lock as a reader (Options.LockWaitMs,
  // Options.Files) and deals with a journal beside it as OpenContainer does, which Recovery
  // tells; throws as OpenContainer does.
  static TSFSContainerInfo ReadInfo(const std::string& FileName, const TSFSOpenOptions& Options,
                                    TSFSRecovery& Recovery);

  // ---- Updates ---------------------------------------------------------------------------------
  // Groups the operations up to CommitUpdate into one update. Updates do not nest.
  void BeginUpdate();
  // Makes the update durable. False when it could not be committed (UpdateFailure says why), or
  // when a failed operation rolled it back already; the container then holds what it held at
  // BeginUpdate. After such a failure, operations that change the container throw until the
  // update is ended. An operation outside BeginUpdate / CommitUpdate whose commit fails throws
  // platform::Exception once its update is rolled back.
  bool CommitUpdate();
  // Puts the container back as BeginUpdate found it, on disk and in memory. Handles of files
  // that the update created are closed.
  void RollbackUpdate();
  bool InUpdate() const { return FUpdate != TUpdate::Idle; }

  // Opening a file records the time in its record, which is a write (on by default, for every
  // container this object opens). Off: opens write nothing, as a file system mounted without
  // access times, so that reading costs no commit.
  void SetAccessTimes(bool On);
  // True when a failed operation rolled back the explicit update that is still open.
  bool UpdateRolledBack() const { return FUpdateRolledBack; }
  // Why the last update could not commit, as the system said it; empty when it did.
  const std::string& UpdateFailure() const { return FUpdateFailure; }

  // ---- Handle-based file interface -------------------------------------------------------------
  // A new empty file (an existing one of that name is deleted first; -16 when it is open).
  // Returns the directory item number or a negative error.
  int32_t FileCreate(const std::string& FileName, const std::string& Password = {},
                     const std::string& Question = {}, const std::string& Answer = {});
  // Mode platform::fmCreate creates the file first. Returns a handle (> 0) or a negative error;
  // -1 when the password is wrong and DoOnPassword gives up.
  int32_t FileOpen(const std::string& FileName, uint16_t Mode, const std::string& Password = {},
                   const std::string& Question = {}, const std::string& Answer = {});
  void FileClose(int32_t Handle);
  int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count);
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count);
  // Origin 0 from the start, 1 from the current position, 2 from the end. No bound is applied.
  int64_t FileSeek(int32_t Handle, uint16_t Origin, int64_t Offset);
  // New size, or a negative error (-6 unknown handle, -17 disk full).
  int64_t FileSetSize(int32_t Handle, int64_t NewSize);
  // Size of the open file (-6 for an unknown handle).
  int64_t FileGetSize(int32_t Handle);
  bool DeleteFile(const std::string& FileName);
  // The same for the record ItemNo (false when it is no live record).
  bool DeleteItem(int32_t ItemNo);
  bool FileExists(const std::string& FileName);
  TSFSCompressionLevel GetCompressionLevel() const;

  // ---- Folders, names, listing -----------------------------------------------------------------
  // Creates every missing folder of Path ("a/b/c" makes a, a/b, a/b/c). Returns the item number of
  // the last folder, rootID for the root, or a negative error (a file in the way: erInvalidPath).
  int32_t ForceDirectories(const std::string& Path);
  bool DirectoryExists(const std::string& Path);
  // Gives a closed file or folder a new name and/or folder; false when NewName exists, its folder
  // is missing, or the file is open.
  bool RenameFile(const std::string& OldName, const std::string& NewName);
  // Sets the modification time of a file or folder (100-ns units since 1601-01-01 UTC, as in
  // its record); false when it does not exist or the container is read-only.
  bool SetModifiedTime(const std::string& FileName, uint64_t FileTime);
  // Puts the complete file TempName in place of FileName. At every step a complete version
  // exists under one of the two names: FileName is first renamed aside, TempName takes its name,
  // and only then is the old content deleted.
  bool ReplaceFile(const std::string& TempName, const std::string& FileName);
  // The folder that names without a leading separator start from: an item number, rootID (the
  // default) for the root. A caller that walks a tree moves it from folder to folder and gives
  // each record by its own name, so that no call resolves the whole path again. False, changing
  // nothing, when Folder is no live folder. A rollback that removes the folder moves it to the
  // root.
  bool SetCurrentDir(int32_t Folder);
  int32_t CurrentDir() const;
  // Every live record with its full path, in item order.
  std::vector<TSFSListEntry> ListFiles();
  // The item numbers of the live records directly inside the folder Folder (an item number,
  // rootID for the root), in item order (format 2: in byte order of their names); empty when
  // Folder is no folder. The cost grows with what the folder holds, not with the directory.
  std::vector<int32_t> FolderItems(int32_t Folder);
  // The record ItemNo; false when it is no live record.
  bool GetItemInfo(int32_t ItemNo, TDirectoryElement& Element);
  // The path of the record ItemNo from the root, "/"-separated, as ListFiles gives it.
  std::string FullPath(int32_t ItemNo);
  // The live records directly inside the folder Folder ("/" or "" for the root), with their full
  // paths as ListFiles gives them, in no set order; empty when Folder is no folder.
  std::vector<TSFSListEntry> ListFolder(const std::string& Folder);
  // The record of FileName; false when there is none.
  bool GetFileInfo(const std::string& FileName, TDirectoryElement& Element);
  int32_t FindByName(const std::string& FileName);
  // The item ItemNo, or the one Name names; false when there is none.
  bool GetItem(int32_t ItemNo, TSFSItem& Item);
  bool GetItem(const std::string& Name, TSFSItem& Item);
  // Sets the permission bits of Mode (its file type stays the item's), owner, group and
  // modification time of Name. False when there is no such item (erFileNotFound), the container
  // is read-only, or, in format 1, Mode, Uid or Gid differ from what format 1 reports
  // (erNeedsFormat2); format 1 keeps the time in steps of two seconds.
  bool SetAttributes(const std::string& Name, uint32_t Mode, uint32_t Uid, uint32_t Gid,
                     int64_t ModifiedNs);
  // A symbolic link Name (its folder must exist, the name must be free) whose target is Target
  // (1 to 1024 bytes, kept as they are). The item number, or a negative error: erNeedsFormat2 in
  // format 1, erInvalidPath, erFileNotDeleted (the name is taken), erDiskFull.
  int32_t CreateLink(const std::string& Name, const std::string& Target);
  // The target of the link Name; false when Name is no link.
  bool ReadLink(const std::string& Name, std::string& Target);
  // True when the file FileName has no password of its own or Password is it; false when there
  // is no such file. Throws platform::Exception for a damaged record.
  bool IsFilePasswordValid(const std::string& FileName, const std::string& Password) const;

  // ---- Integrity -------------------------------------------------------------------------------
  // Reads back every page of the container and cross-checks maps, directory and page maps.
  // Returns one line per problem found; empty when the container is sound.
  std::vector<std::string> CheckIntegrity();

  // ---- State -----------------------------------------------------------------------------------
  // What the open container is.
  TSFSContainerInfo Info() const;
  // The major version of the open container's format: 1 or 2.
  int32_t Format() const;
  int32_t LastError() const { return FLastError; }
  bool ReadOnly() const { return FReadOnly; }
  bool InMemory() const { return FInMemory; }
  const std::string& FileName() const { return FFileName; }
  int32_t OpenHandleCount() const;
  int32_t PageDataSize() const;
  // Pages inside the container that are free for new data (the container can grow beyond them).
  int64_t FreePageCount() const;
  // Counts every change written to the container while it is open: equal counts mean that
  // nothing was written in between.
  uint64_t ChangeCount() const;

  void DoOnPassword(const std::string& FileName, crypto::TKeyString& NewPassword, bool& SkipFile);
  void DoOnDiskFull();

  TPasswordEvent FOnPassword;
  TNotifyEvent FOnDiskFull;
  TProgressEvent FOnProgress;
  TProgressEvent FOnFileProgress;
  TOverwritePromptEvent FOnOverwritePrompt;
  TWarningEvent FOnWarning;
  bool FCancel = false;
  double FProgress = 0;
  double FProgressMax = 0;
  std::string FCurrentFileName;

 private:
  // The managers, for tests (src/sfs/storage/ContainerInternals.h).
  friend class TContainerInternals;
  // Rewrites a container page for page into a fresh one (CompactContainer).
  friend class TContainerCompaction;

  BRINDEL_HIDDEN const TSingleFileHeader& Header() const;
  // Place false: a container on disk stays under its temporary name, without a journal, until
  // its huge file is put in place by the caller.
  BRINDEL_HIDDEN void Create(const std::string& FileName, bool InMemory,
                             const TSFSCreateOptions& Options, int32_t Format, bool Place = true);
  // Runs Op, which changes the container, inside an update: its own unless one is open. When
  // Op throws, or Failed(its result) holds and it changed something, the update is rolled back.
  // ForChange false: Op only reads, unless something goes wrong (see StartUpdate).
  template <class TOp, class TFailed>
  BRINDEL_HIDDEN auto Updating(TOp&& Op, TFailed&& Failed, bool ForChange = true) -> decltype(Op());
  BRINDEL_HIDDEN void EndUpdate(bool Commit);
  // Starts an update of the container; one meant to change it (ForChange) gives a container
  // without an identity one first, in an update of its own.
  BRINDEL_HIDDEN void StartUpdate(bool ForChange);
  BRINDEL_HIDDEN void GiveIdentity();
  // After a commit that freed the end of the container: cuts it off; a failure is a warning.
  BRINDEL_HIDDEN void CutFreeEnd();
  BRINDEL_HIDDEN void Warn(const std::string& Text, const std::string& Reason = {});
  // After a rollback: the managers read the container again; handles of files gone are closed.
  BRINDEL_HIDDEN void Reload();
  BRINDEL_HIDDEN void InitManagers();
  BRINDEL_HIDDEN void ExpectedPageHeader(const TDirectoryElement& Item, const TUserFileHandle& H,
                                         TFFPage& Page, crypto::TKeyString& Key) const;
  // The steps of FileWrite.
  BRINDEL_HIDDEN bool PagesToWrite(TDirectoryElement& E, TUserFileHandle& H, int32_t Count,
                                   TIntegerArray& Pages);
  BRINDEL_HIDDEN bool EdgePageBefore(const TUserFileHandle& H, int64_t PageIndex, int32_t PageNo,
                                     int64_t OldSize, const std::string& ReadKey, TFFPage& Page,
                                     uint8_t* Edge);
  BRINDEL_HIDDEN int64_t WritePageRuns(const TDirectoryElement& E, TUserFileHandle& H,
                                       const void* Buffer, int32_t Count, int64_t OldSize,
                                       const TIntegerArray& Pages, bool& Kept);
  BRINDEL_HIDDEN int32_t WriteThroughPages(TDirectoryElement& E, TUserFileHandle& H,
                                           const void* Buffer, int32_t Count);
  BRINDEL_HIDDEN bool MoveToPages(TDirectoryElement& E, TUserFileHandle& H,
                                  const std::string& Content);
  // A file cut to Size keeps no old bytes past it in its last page: they would show again when
  // it grows.
  BRINDEL_HIDDEN bool ZeroPageTail(TDirectoryElement& Item, TUserFileHandle& H, int64_t Size);

  std::unique_ptr<TPageFileManager> FPFM;
  std::unique_ptr<TDirectory> FDM;
  std::unique_ptr<TFreeSpaceManager> FFSM;
  std::unique_ptr<TUserFilePageMapManager> FUFM;
  std::unique_ptr<TSortedPtrArray<TUserFileHandle>> FFileHandles;
  bool FReadOnly = false;
  std::string FFileName;
  bool FInMemory = false;
  int32_t FLastError = 0;
  enum class TUpdate { Idle, Implicit, Explicit };
  TUpdate FUpdate = TUpdate::Idle;
  bool FUpdateRolledBack = false;  // a failed operation ended the explicit update
  std::string FUpdateFailure;
  int32_t FOperationDepth = 0;  // operations running, the outermost first
  TSFSRecovery FRecovery;
  bool FAccessTimes = true;
  // Per-transfer lists of FileRead / FileWrite, kept to spare allocations.
  std::vector<TPageHeader> FRunHeaders;
  std::vector<uint8_t*> FRunPages;
  std::vector<uint8_t> FEdgePages;  // a partly moved first and last page of a read or write
  std::vector<const uint8_t*> FRunSources;
};

}  // namespace brindel::sfs
