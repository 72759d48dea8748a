// SPDX-License-Identifier: MIT
// TUserFilePageMapManager: the page maps of the files in a container.
//
// The data pages of a file are listed in file order by a chain of map pages starting at the
// FirstMapPageNo of its record; data page n holds file bytes n*D .. (n+1)*D - 1 (D = page data
// size). Maps are read once into two caches keyed by FirstMapPageNo (a cache that passes 100
// files is dropped as a whole). Operations that change FirstMapPageNo change it in the caller's
// record, which the caller writes back; none of them changes FileSize. Allocation failures
// return false with LastError() erDiskFull and leave the file's map as it was (map pages taken
// for the failed growth are given back); an inconsistent map chain throws.
#pragma once

#include <cstdint>

#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/IntegerArray.h"
#include "sfs/storage/SortedPtrArray.h"

namespace brindel::sfs {

class TPageFileManager;

class TUserFilePageMapManager {
 public:
  TUserFilePageMapManager(TPageFileManager& PFM, TFreeSpaceManager& FSM);

  int32_t GetCoverPageCount(int64_t Size) const;
  int32_t MapPagesFor(int32_t DataPages) const;
  // The cached maps of a file (owned by the caches; valid until the next call that may trim them).
  void GetMaps(const TDirectoryElement& FileRec, TIntegerArray*& UFPMMap, TIntegerArray*& UFMap);
  bool AppendPages(TDirectoryElement& FileRec, int32_t PageCount, bool bWriteAppendedPages);
  void DeletePagesFromEOF(TDirectoryElement& FileRec, int32_t DeletePageCount);
  // False when a page could not be written.
  bool SaveMapPages(int32_t SaveItemNo, int32_t SaveItemCount, const TIntegerArray& UFMap,
                    const TIntegerArray& UFPMMap);
  bool GetPages(TDirectoryElement& FileRec, bool IsAllocateAllowed, int64_t Offset, int64_t Size,
                TIntegerArray& pages);
  bool SetSize(TDirectoryElement& FileRec, bool bWriteAppendedPages, int64_t NewSize);
  // While set, appended data pages that overlap the byte range [From, To) are not written as
  // zero pages: the caller is about to write each of them whole (its bytes outside the range as
  // zeros).
  void SetWholeWriteRange(int64_t From, int64_t To) {
    FWholeFrom = From;
    FWholeTo = To;
  }
  // Drops both caches (after the maps on disk changed behind the manager's back, or to save
  // memory).
  void ClearCaches();

  int32_t PagesPerMapPage() const { return FPagesPerMapPage; }
  // Why the last AppendPages or SetSize failed (erOk when it did not).
  int32_t LastError() const { return FLastError; }

 private:
  struct TMapGrowth;
  // The steps of AppendPages: a map for a file without one, or room in the map for more pages;
  // the data pages, with the allocation committed (false: the disk is full); zeros on the new
  // pages the caller does not write whole.
  bool StartMap(TDirectoryElement& FileRec, int32_t PageCount, TMapGrowth& G);
  bool ExtendMap(const TDirectoryElement& FileRec, int32_t PageCount, TMapGrowth& G);
  bool TakeDataPages(TDirectoryElement& FileRec, int32_t PageCount, const TMapGrowth& G,
                     TFreeSpaceManager::TBatch& Allocation);
  void DropNewMapPages(TDirectoryElement& FileRec, const TMapGrowth& G);
  bool WriteZeroPages(const TIntegerArray& DataPages, int32_t FirstNew);
  // Data page PageIndex of the file lies in the range given to SetWholeWriteRange.
  bool WrittenWhole(int32_t PageIndex) const;

  TPageFileManager& PFMHandle;
  TFreeSpaceManager& FSMHandle;
  TSortedPtrArray<TIntegerArray> UFPMMaps;
  TSortedPtrArray<TIntegerArray> UFMaps;
  int32_t FPagesPerMapPage;
  TIntegerArray TempPages;
  int64_t FWholeFrom = 0, FWholeTo = 0;
  int32_t FLastError = 0;
};

}  // namespace brindel::sfs
