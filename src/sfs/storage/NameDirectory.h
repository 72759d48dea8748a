// SPDX-License-Identifier: MIT
// TNameDirectory: the directory of format 2, an ordered index on pages of the container (a
// TNameTree whose nodes are pages of type NameTreePage, enciphered as directory pages are).
//
// Names are byte strings: any byte but "/" and NUL, 1 to 255 of them, compared byte for byte;
// only "/" separates folders. Two kinds of entry (docs/container-format.md, "Format 2"):
//   child:  01 | folder + 1 (4 bytes, big-endian) | name   ->  item number (4 bytes, big-endian)
//   record: 02 | item number (4 bytes, big-endian)          ->  the record
// so that the children of one folder lie together in name order, and an item number finds its
// record in one lookup. Nothing of the directory is held in memory beyond the tree's root:
// every lookup reads its path of nodes.
//
// Item numbers come from a counter in the header's directory block and are never given twice;
// the header is written after each change. A failure inside a change throws (the tree may be
// half changed: the owner rolls the update back and makes a new TNameDirectory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sfs/storage/Directory.h"
#include "sfs/storage/NameTree.h"

namespace brindel::sfs {

class TPageFileManager;
class TFreeSpaceManager;

// The longest name a format 2 record may carry, and the longest link target.
inline constexpr int32_t cMaxNameBytes = 255;
inline constexpr int32_t cMaxLinkTargetBytes = 1024;
// The largest file whose content its record keeps (files without a password of their own).
inline constexpr int32_t cMaxInlineBytes = 1024;

// The nodes of the name tree on pages of the container.
class TContainerTreePages final : public TTreePages {
 public:
  TContainerTreePages(TPageFileManager& PFM, TFreeSpaceManager& FSM) : FPFM(PFM), FFSM(FSM) {}
  int32_t NodeSize() const override;
  // Throws EDirectoryFull when the container cannot grow.
  int32_t Allocate() override;
  void Free(int32_t PageNo) override;
  void Read(int32_t PageNo, uint8_t* Node) override;
  void Write(int32_t PageNo, const uint8_t* Node) override;

 private:
  TPageFileManager& FPFM;
  TFreeSpaceManager& FFSM;
};

// One record of format 2 as its bytes hold it.
struct TNameRecord {
  int32_t Parent = rootID;
  std::string Name;
  bool IsFolder = false;
  TItemAttributes Attributes;
  int64_t Size = 0;
  int32_t FirstMapPageNo = -1;
  bool HasPassword = false;
  uint8_t PasswordHeader[PasswordHeaderSize] = {};
  uint8_t KeyCheck[16] = {};
  std::string Link;    // the target of a link
  std::string Inline;  // the content of a small file kept in its record (Size bytes)

  std::string Encode() const;
  // False when Bytes are no record (damaged input).
  bool Decode(std::string_view Bytes);
};

class TNameDirectory final : public TDirectory {
 public:
  // Opens the directory the header's block describes.
  TNameDirectory(TPageFileManager& PFM, TFreeSpaceManager& FSM);
  ~TNameDirectory() override;

  bool IsSeparator(char C) const override { return C == '/'; }
  std::string StoredName(std::string_view Name) const override { return std::string(Name); }
  bool IsValidName(std::string_view Name) const override;
  bool SameName(std::string_view A, std::string_view B) const override { return A == B; }

  int32_t FindByName(std::string_view Path) const override;
  int32_t FindInFolder(std::string_view Name, int32_t Folder) const override;
  bool IsLive(int32_t ItemNo) const override;
  void ReadItem(int32_t ItemNo, TDirectoryElement& Item) const override;
  bool ParentOf(int32_t ItemNo, int32_t& Parent) const override;
  bool HoldsAny(int32_t Folder) const override;
  std::vector<int32_t> ItemsIn(int32_t Folder) const override;
  void VisitItems(const std::function<void(int32_t ItemNo, const TDirectoryElement& Item)>& Visit)
      const override;

  bool AddItem(const TDirectoryElement& Item, int32_t& ItemNo) override;
  void WriteItem(int32_t ItemNo, const TDirectoryElement& Item) override;

  TItemAttributes ReadAttributes(int32_t ItemNo) const override;
  bool WriteAttributes(int32_t ItemNo, const TItemAttributes& Attributes) override;
  bool AddLink(const TDirectoryElement& Item, std::string_view Target, int32_t& ItemNo) override;
  bool ReadLink(int32_t ItemNo, std::string& Target) const override;
  int32_t InlineLimit(const TDirectoryElement& Item) const override;
  bool ReadInline(int32_t ItemNo, std::string& Content) const override;
  void WriteInline(int32_t ItemNo, const TDirectoryElement& Item,
                   std::string_view Content) override;

  uint64_t Now() const override { return PreciseFileTime(); }

  const TNameTree& Tree() const { return *FTree; }
  // Calls Visit for every record in item order, with null for one that does not decode.
  void VisitRecords(
      const std::function<void(int32_t ItemNo, const TNameRecord* Record)>& Visit) const;
  // The record ItemNo as stored; false when there is none. Throws for a record that does not
  // decode.
  bool FindRecord(int32_t ItemNo, TNameRecord& Record) const;

  // The keys of the two kinds of entry.
  static std::string ChildKey(int32_t Folder, std::string_view Name);
  static std::string RecordKey(int32_t ItemNo);
  // What kind of entry Key is; a record's key gives its item number.
  static bool IsRecordKey(std::string_view Key, int32_t& ItemNo);
  static bool IsChildKey(std::string_view Key);

 protected:
  bool StoresAccessTimes() const override { return false; }
  bool IsOpenable(int32_t ItemNo, const TDirectoryElement& Item) const override;
  void EraseItem(int32_t ItemNo) override;

 private:
  TNameRecord RecordOf(int32_t ItemNo, const char* Method) const;
  static void ToElement(const TNameRecord& Record, TDirectoryElement& Item);
  // A new record: its item number from the counter; false with erDiskFull when there is no room
  // (or no item number left).
  bool AddRecord(const TNameRecord& Record, int32_t& ItemNo);
  // Stores Record as ItemNo's, moving its child entry when its folder or name changed.
  void PutRecord(int32_t ItemNo, const TNameRecord& Old, const TNameRecord& Record);
  // The tree's root and the counter into the header, and the header to page 0.
  void SaveRoot(int32_t NextItemNo);

  TPageFileManager& FPFM;
  TContainerTreePages FPages;
  std::unique_ptr<TNameTree> FTree;
};

}  // namespace brindel::sfs
