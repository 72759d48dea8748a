// SPDX-License-Identifier: MIT
// TDirectory: the directory of an open container as the container object sees it, whatever the
// container's format. A format supplies its name rules (what separates folders, what a name may
// be, how names compare) and its records (find, read, add, write, remove, list); what follows
// from those alone (creating and opening a file by path, password checks, open counts, the
// current folder, full paths) lives here once.
//
// Records travel as TDirectoryElement, the record the container object has always worked with;
// a format that keeps more per record (TDirectoryExtras) keeps it across a write of the element.
// Failures to read or write pages throw platform::Exception; running out of space makes AddItem
// return false with LastError() erDiskFull.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brindel/crypto/KeyString.h"
#include "brindel/sfs/ContainerTypes.h"

namespace brindel::sfs {

// The POSIX file types and permission bits a format 2 record keeps in its mode.
inline constexpr uint32_t cModeTypeMask = 0170000;
inline constexpr uint32_t cModeFolder = 0040000;
inline constexpr uint32_t cModeFile = 0100000;
inline constexpr uint32_t cModeLink = 0120000;
inline constexpr uint32_t cModePermissionMask = 07777;  // with setuid, setgid and sticky
// What new records get unless told otherwise.
inline constexpr uint32_t cDefaultFileMode = cModeFile | 0644;
inline constexpr uint32_t cDefaultFolderMode = cModeFolder | 0755;
inline constexpr uint32_t cDefaultLinkMode = cModeLink | 0777;

// What a record says beyond TDirectoryElement: its POSIX mode, owner and group, and its
// modification time in nanoseconds since 1970-01-01 UTC. Format 1 derives them from its record.
struct TItemAttributes {
  uint32_t Mode = 0;
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  int64_t ModifiedNs = 0;

  bool operator==(const TItemAttributes&) const = default;
};

// File times (100-ns units since 1601-01-01 UTC) and nanoseconds since 1970-01-01 UTC.
int64_t NsFromFileTime(uint64_t FileTime);
uint64_t FileTimeFromNs(int64_t Ns);

class TDirectory {
 public:
  virtual ~TDirectory() = default;

  // ---- The format's name rules ---------------------------------------------------------------
  virtual bool IsSeparator(char C) const = 0;
  // The name a record made for Name gets (a format may cut a name that is too long).
  virtual std::string StoredName(std::string_view Name) const = 0;
  // Whether a record may carry Name: one component, not "." or "..", not too long.
  virtual bool IsValidName(std::string_view Name) const = 0;
  // Whether A and B name the same record inside one folder.
  virtual bool SameName(std::string_view A, std::string_view B) const = 0;

  // The non-empty components of Path.
  std::vector<std::string> SplitPath(std::string_view Path) const;
  // The last component of Path, without a trailing separator.
  std::string LastComponent(std::string_view Path) const;
  // Splits "a/b/c" into "a/b" and "c" (a trailing separator dropped first); a name directly under
  // a leading separator gives the folder "/". False when Path has no separator but a trailing one.
  bool SplitFolder(std::string_view Path, std::string& Folder, std::string& Name) const;

  // ---- Reading -------------------------------------------------------------------------------
  // The item that Path names from the current folder (from the root after a leading separator):
  // its item number, rootID, or erInvalidPath / erInvalidCurrentDir.
  virtual int32_t FindByName(std::string_view Path) const = 0;
  // The record named Name (one component) directly inside Folder, or a negative error.
  virtual int32_t FindInFolder(std::string_view Name, int32_t Folder) const = 0;
  // True when ItemNo is a record that is not deleted.
  virtual bool IsLive(int32_t ItemNo) const = 0;
  // The record ItemNo; throws platform::Exception when it names none. A format that keeps its
  // deleted records gives them too.
  virtual void ReadItem(int32_t ItemNo, TDirectoryElement& Item) const = 0;
  // The folder ItemNo lies in; false when ItemNo names no record (deleted ones count as records
  // where the format keeps them).
  virtual bool ParentOf(int32_t ItemNo, int32_t& Parent) const = 0;
  // True when a live record lies directly inside Folder.
  virtual bool HoldsAny(int32_t Folder) const = 0;
  // The item numbers of the live records directly inside Folder.
  virtual std::vector<int32_t> ItemsIn(int32_t Folder) const = 0;
  // Calls Visit for every live record, in item order.
  virtual void VisitItems(
      const std::function<void(int32_t ItemNo, const TDirectoryElement& Item)>& Visit) const = 0;

  // ---- Changing ------------------------------------------------------------------------------
  virtual bool AddItem(const TDirectoryElement& Item, int32_t& ItemNo) = 0;
  virtual void WriteItem(int32_t ItemNo, const TDirectoryElement& Item) = 0;
  // Takes the live record ItemNo out of the directory (its pages are its owner's business).
  void RemoveItem(int32_t ItemNo);

  // ---- What only some formats keep ------------------------------------------------------------
  // The attributes of the live record ItemNo.
  virtual TItemAttributes ReadAttributes(int32_t ItemNo) const = 0;
  // Sets them; false with LastError() erNeedsFormat2 when the format cannot keep them.
  virtual bool WriteAttributes(int32_t ItemNo, const TItemAttributes& Attributes) = 0;
  // A new symbolic link record Item (named and placed) pointing at Target: false with LastError()
  // erNeedsFormat2, erInvalidPath (an empty or too long target) or erDiskFull.
  virtual bool AddLink(const TDirectoryElement& Item, std::string_view Target, int32_t& ItemNo) = 0;
  // The target of the link ItemNo; false when it is no link.
  virtual bool ReadLink(int32_t ItemNo, std::string& Target) const = 0;
  // A format may keep the content of a small file in its record instead of pages: a file without
  // pages (FirstMapPageNo -1) whose size is not 0 has it there. InlineLimit: the most bytes the
  // file Item may keep so (0: none). ReadInline: the content kept, false when there is none.
  // WriteInline: Content (at most InlineLimit bytes) becomes the file's content and size, the
  // other fields as Item gives them.
  virtual int32_t InlineLimit(const TDirectoryElement& Item) const = 0;
  virtual bool ReadInline(int32_t ItemNo, std::string& Content) const = 0;
  virtual void WriteInline(int32_t ItemNo, const TDirectoryElement& Item,
                           std::string_view Content) = 0;

  // ---- What follows from the records ---------------------------------------------------------
  // A new empty file record for FileName (its folder must exist): the item number, or -1 with
  // LastError() telling why when it is not erOk.
  int32_t FileCreate(const std::string& FileName, const std::string& Password,
                     const std::string& Question, const std::string& Answer);
  // Opens the file FileName: its item number (one more open counted) and, for a file with a
  // password of its own, its key; -1 when there is no such file.
  int32_t FileOpen(const std::string& FileName, const std::string& Password,
                   crypto::TKeyString& Key);
  void FileClose(int32_t ItemNo);
  // Counts one more open of ItemNo (handles that outlived a reload of the directory).
  void MarkOpen(int32_t ItemNo);
  int32_t GetOpenFiles(int32_t ItemNo) const;
  bool IsPasswordValid(const std::string& FileName, const std::string& Password) const;
  // True for rootID and for a live folder.
  bool IsLiveFolder(int32_t ItemNo) const;
  // True when Item is Folder or lies somewhere below it.
  bool IsWithin(int32_t Item, int32_t Folder) const;
  // The path of ItemNo from the root, "/"-separated; a damaged chain of folders ends the path.
  std::string FullPath(int32_t ItemNo) const;

  // Now as a file time, at the resolution the format keeps.
  virtual uint64_t Now() const = 0;

  // Why AddItem or FileCreate failed (erOk when they did not).
  int32_t LastError() const { return FLastError; }
  // On (the default): FileOpen writes the time of access into the record, where the format keeps
  // one.
  void RecordAccessTimes(bool On) { FRecordAccess = On; }
  // The folder that names without a leading separator start from (rootID: the root).
  int32_t CurrentDir() const { return FCurrentDir; }
  void SetCurrentDir(int32_t Folder) { FCurrentDir = Folder; }

 protected:
  virtual bool StoresAccessTimes() const = 0;
  // Whether FileOpen may open the record (a folder or a link cannot be).
  virtual bool IsOpenable(int32_t ItemNo, const TDirectoryElement& Item) const = 0;
  // What RemoveItem does to the records.
  virtual void EraseItem(int32_t ItemNo) = 0;

  int32_t FLastError = erOk;

 private:
  std::unordered_map<int32_t, int32_t> FOpenFiles;  // item -> opens; items with none are absent
  bool FRecordAccess = true;
  int32_t FCurrentDir = rootID;
};

// 512 zero bytes.
void InitDirectoryElement(TDirectoryElement& Element);
// Stores Name cut to 259 characters, NUL-terminated.
void SetFileName(std::string_view Name, TDirectoryElement& Element);
// Now as a file time (100-ns units since 1601-01-01 UTC), at two-second resolution.
uint64_t NowFileTime();
// Now as a file time, to the 100 ns.
uint64_t PreciseFileTime();

}  // namespace brindel::sfs
