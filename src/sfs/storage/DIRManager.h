// SPDX-License-Identifier: MIT
// The directory: one flat table of 512-byte records (files and folders) kept in memory with two
// sorted indexes, and TDIRManager, which keeps the table and its chain of directory pages in step.
//
// A record names its parent by item number (the record's index; -1 is the root). Records are
// never removed: a deleted record is marked and its slot goes to the next record added (the
// lowest deleted slot first). Page failures inside AddItem / WriteItem throw platform::Exception;
// running out of space makes AddItem return false with LastError() erDiskFull.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brindel/sfs/ContainerNames.h"
#include "sfs/storage/BlockedIndex.h"
#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/Directory.h"
#include "sfs/storage/IntegerArray.h"

namespace brindel::sfs {

class TPageFileManager;
class TFreeSpaceManager;

class TDIRArray {
 public:
  // Takes the records of a directory as loaded and builds both indexes from the live ones.
  void Load(std::vector<TDirectoryElement> Records);
  int32_t FindFileByName(std::string_view FileName, int32_t startDir) const;
  // True when a live record lies directly inside Folder.
  bool HoldsAny(int32_t Folder) const;
  // The item numbers of the live records directly inside Folder, in item order.
  std::vector<int32_t> ItemsIn(int32_t Folder) const;
  void AppendItem(const TDirectoryElement& value);
  void UpdateItem(const TDirectoryElement& value, int32_t itemNo);
  void ReadItem(int32_t itemNo, TDirectoryElement& value) const;

  int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }
  const TDirectoryElement& Item(int32_t i) const {
    ++FRecordReads;
    return Items[static_cast<size_t>(i)];
  }
  // Records read through Item() since the array was made: the work of lookups and scans, for
  // tests and figures.
  int64_t RecordReads() const { return FRecordReads; }
  // The records from First on, as they lie one after the other on directory pages.
  const TDirectoryElement* Records(int32_t First) const {
    return Items.data() + static_cast<size_t>(First);
  }

 private:
  std::vector<TDirectoryElement> Items;
  TBlockedIndex NameIndex;
  TBlockedIndex ParentIndex;
  int32_t IndexElementsCount = 0;
  mutable int64_t FRecordReads = 0;
  // Binary search of an index for the key of value (bByName: file name and ParentID, else
  // ParentID). With bInsert a position that keeps the order (after the entries of an equal key);
  // without it the position of the first entry of an equal key, or -1. Among equal keys the
  // indexes keep ascending item numbers.
  int32_t FindPositionForInsert(const TDirectoryElement& value, bool bByName, bool bInsert) const;
  // Where the entries of the live records directly inside Folder start in the parent index; -1
  // when there are none.
  int32_t FolderStart(int32_t Folder) const;
  // Rebuilds both indexes from the live records.
  void BuildIndexes();
  int32_t FindFile(std::string_view FileName, int32_t currentDir) const;
  // The record named Name directly inside Folder; erInvalidCurrentDir when only other folders
  // hold that name, erInvalidPath when none does.
  int32_t FindInFolder(std::string_view Name, int32_t Folder) const;
  int Compare(const TDirectoryElement& a, const TDirectoryElement& b, bool bByName) const;
  int32_t FindIndexEntry(const TBlockedIndex& index, const TDirectoryElement& value, bool bByName,
                         int32_t itemNo) const;
  int32_t LowerBound(const TBlockedIndex& index, const TDirectoryElement& value, bool bByName,
                     int32_t itemNo) const;
};

// The directory of format 1: names are Windows-1252 text compared without regard to case, "/"
// and "\" both separate folders, a name is cut to MaxFileNameLength characters.
class TDIRManager final : public TDirectory {
 public:
  // Loads the directory of an open container: DIRPageCount pages from DIRFirstPageNo along the
  // chain, the first DIRElementsCount records. Throws "TDIRManager.Load - ..." on a damaged chain.
  TDIRManager(TPageFileManager& PFM, TFreeSpaceManager& FSM);

  bool IsSeparator(char C) const override { return C == '/' || C == '\\'; }
  std::string StoredName(std::string_view Name) const override;
  bool IsValidName(std::string_view Name) const override;
  bool SameName(std::string_view A, std::string_view B) const override {
    return AnsiCompTextNoCase(A, B) == 0;
  }

  int32_t FindByName(std::string_view FileName) const override {
    return FDIR.FindFileByName(FileName, CurrentDir());
  }
  int32_t FindInFolder(std::string_view Name, int32_t Folder) const override {
    return FDIR.FindFileByName(Name, Folder);
  }
  bool IsLive(int32_t ItemNo) const override {
    return ItemNo >= 0 && ItemNo < FDIR.ItemCount() && !FDIR.Item(ItemNo).IsDeleted;
  }
  void ReadItem(int32_t ItemNo, TDirectoryElement& item) const override {
    FDIR.ReadItem(ItemNo, item);
  }
  bool ParentOf(int32_t ItemNo, int32_t& Parent) const override;
  bool HoldsAny(int32_t Folder) const override { return FDIR.HoldsAny(Folder); }
  std::vector<int32_t> ItemsIn(int32_t Folder) const override { return FDIR.ItemsIn(Folder); }
  void VisitItems(const std::function<void(int32_t ItemNo, const TDirectoryElement& Item)>& Visit)
      const override;

  bool AddItem(const TDirectoryElement& item, int32_t& itemNo) override;
  void WriteItem(int32_t ItemNo, const TDirectoryElement& item) override;

  // Format 1 keeps a modification time (two-second steps) and nothing else of them: a folder is
  // cModeFolder 0755, a file cModeFile 0644, owned by 0.
  TItemAttributes ReadAttributes(int32_t ItemNo) const override;
  bool WriteAttributes(int32_t ItemNo, const TItemAttributes& Attributes) override;
  bool AddLink(const TDirectoryElement&, std::string_view, int32_t&) override {
    FLastError = erNeedsFormat2;
    return false;
  }
  bool ReadLink(int32_t, std::string&) const override { return false; }
  // Format 1 keeps every content in pages.
  int32_t InlineLimit(const TDirectoryElement&) const override { return 0; }
  bool ReadInline(int32_t, std::string&) const override { return false; }
  void WriteInline(int32_t ItemNo, const TDirectoryElement&, std::string_view) override;

  uint64_t Now() const override { return NowFileTime(); }

  int32_t ItemCount() const { return FDIR.ItemCount(); }
  const TDIRArray& DIR() const { return FDIR; }
  const TIntegerArray& DIRPageMap() const { return FDIRPageMap; }

 protected:
  bool StoresAccessTimes() const override;
  bool IsOpenable(int32_t, const TDirectoryElement& Item) const override { return !Item.IsFolder; }
  // The record stays, marked deleted and empty; its slot goes to the next record added.
  void EraseItem(int32_t ItemNo) override;

 private:
  void WriteDirPage(int32_t PageIndex, TFFPage& Page, const char* Method);
  void SaveRecordPage(int32_t PageIndex, TFFPage& Page, const char* Method);

  TFreeSpaceManager& FSMHandle;
  TIntegerArray FDIRPageMap;
  int32_t FDIRElementsPerPage;
  int32_t FDIRPageSize;
  TPageFileManager& PFMHandle;
  TDIRArray FDIR;
  std::set<int32_t> FDeletedSlots;  // deleted records, lowest first
  // Pages whose records in memory may differ from the disk: a write failed, or loading mended a
  // record. Writing a record as it already stands is skipped only on the other pages.
  std::set<int32_t> FUnsavedPages;
};

}  // namespace brindel::sfs
