// SPDX-License-Identifier: MIT
#include "sfs/storage/UserFilePageMapManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "brindel/platform/Exception.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/PageFileManager.h"

namespace brindel::sfs {

namespace {
constexpr int32_t cMaxCachedFiles = 100;
}

// FPagesPerMapPage is how many data-page numbers one map page holds: each entry is a 4-byte page
// number (map pages are copied with memcpy at 4 bytes per entry), so a 4096-byte page data size
// gives 1024 entries.
TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& PFM, TFreeSpaceManager& FSM)
    : PFMHandle(PFM), FSMHandle(FSM), FPagesPerMapPage(PFM.GetPageDataSize() / 4) {}

int32_t TUserFilePageMapManager::GetCoverPageCount(int64_t Size) const {
  const int64_t d = PFMHandle.GetPageDataSize();
  // Rounds up, so that a partial last page counts: with D = 4096, a size of 10000 needs 2 + 1 = 3
  // pages, and a size of 0 needs none.
  const int64_t n = Size / d + (Size % d != 0 ? 1 : 0);
  if (Size < 0 || n > INT32_MAX)
    throw platform::Exception("TUserFilePageMapManager.GetCoverPageCount - invalid size");
  return static_cast<int32_t>(n);
}

int32_t TUserFilePageMapManager::MapPagesFor(int32_t DataPages) const {
  // Also rounds up: with 1024 entries per map page, 1025 data pages need 2 map pages and 0 data
  // pages need 0.
  return DataPages / FPagesPerMapPage + (DataPages % FPagesPerMapPage != 0 ? 1 : 0);
}

void TUserFilePageMapManager::ClearCaches() {
  UFPMMaps.Clear();
  UFMaps.Clear();
}

// Returns the map-page list and the data-page list of the file whose chain starts at
// FileRec.FirstMapPageNo. It first trims each cache if needed, then looks both lists up. If the
// map-page list is missing, it walks the chain on disk and rebuilds both lists together. Pointers
// from an earlier call may dangle afterwards.
void TUserFilePageMapManager::GetMaps(const TDirectoryElement& FileRec, TIntegerArray*& UFPMMap,
                                      TIntegerArray*& UFMap) {
  const int32_t first = FileRec.FirstMapPageNo;
  if (first == -1)
    throw platform::Exception(
        "TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  // A cache past its limit is dropped as a whole, except for the file asked for: its cached map
  // may already list pages its record's FileSize does not cover yet (a write in progress), and
  // reading the chain back would lose them.
  auto trim = [first](TSortedPtrArray<TIntegerArray>& cache) {
    // A cache is trimmed only once it holds more than cMaxCachedFiles entries, that is from 101
    // on.
    if (cache.ItemCount() <= cMaxCachedFiles) return;
    std::unique_ptr<TIntegerArray> keep = cache.Take(first);
    cache.Clear();
    if (keep) cache.Insert(first, std::move(keep));
  };
  trim(UFPMMaps);
  trim(UFMaps);
  UFPMMap = UFPMMaps.Find(first);
  UFMap = UFMaps.Find(first);
  if (UFPMMap == nullptr) {
    auto pm = std::make_unique<TIntegerArray>(0, 10, 25);
    auto dm = std::make_unique<TIntegerArray>(0, 10, 25);
    const int32_t P = GetCoverPageCount(FileRec.FileSize);
    const int32_t M = MapPagesFor(P);
    // A file with a map but FileSize 0 keeps only its first map page; nothing is read from disk.
    if (M == 0) {
      pm->Append(first);
    } else {
      TPageBuffer page(PFMHandle.GetPageDataSize());
      std::set<int32_t> seen;
      int32_t no = first;
      for (int32_t i = 0; i < M; ++i) {
        // A chain that visits a page twice is as broken as one that ends early.
        if (no == -1 || !seen.insert(no).second)
          throw platform::Exception(
              "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
        // A page that cannot be read, or that is not a map page, means the chain is damaged.
        if (!PFMHandle.ReadPage(page, no, false, {}, -1) || page.PageHeader.PageType != UFPMPage)
          throw platform::Exception("TUserFilePageMapManager.GetMaps - Error on reading map page.");
        pm->Append(no);
        // Only the entries the file size covers are taken. With P = 1500 and 1024 entries per
        // page, the first map page yields 1024 entries and the second 476.
        const int32_t take = std::min(FPagesPerMapPage, P - dm->ItemCount());
        const size_t old = dm->Items.size();
        dm->Items.resize(old + static_cast<size_t>(take));
        std::memcpy(dm->Items.data() + old, page.pData, static_cast<size_t>(take) * 4);
        no = page.PageHeader.NextPageNo;
        // The chain ended while FileSize still calls for more data pages.
        if (no == -1 && dm->ItemCount() < P)
          throw platform::Exception(
              "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
      }
    }
    // An existing data-page entry belongs to the old (trimmed) state; both are rebuilt together.
    if (UFMaps.Find(first)) UFMaps.Delete(first);
    // Insert keeps duplicate keys, and Find returns the first of them, so any older entry under
    // this key must be gone before this point.
    UFPMMap = UFPMMaps.Insert(first, std::move(pm));
    UFMap = UFMaps.Insert(first, std::move(dm));
  }
  if (UFPMMap == nullptr)
    throw platform::Exception("TUserFilePageMapManager.GetMaps - Cannot find UFPM page map");
  if (UFMap == nullptr)
    throw platform::Exception("TUserFilePageMapManager.GetMaps - Cannot find user file page map");
  // The first map page listed must be the one the record points at.
  if (UFPMMap->ItemCount() == 0 || (*UFPMMap)[0] != first)
    throw platform::Exception(
        "TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
}

// The maps of a file that AppendPages grows: which map pages it writes, and how many it took.
struct TUserFilePageMapManager::TMapGrowth {
  TIntegerArray* MapPages = nullptr;   // the file's map pages, cached
  TIntegerArray* DataPages = nullptr;  // its data pages, cached
  // The range of map-page indices that SaveMapPages rewrites once the data pages are known.
  int32_t SaveFrom = 0, SaveCount = 0;
  int32_t NewMapPages = 0;  // taken by this call, at the end of MapPages
};

bool TUserFilePageMapManager::AppendPages(TDirectoryElement& FileRec, int32_t PageCount,
                                          bool bWriteAppendedPages) {
  if (PageCount <= 0)
    throw platform::Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  FLastError = erOk;
  // The map pages and the data pages: one write of the free-space maps.
  TFreeSpaceManager::TBatch allocation(FSMHandle);
  TMapGrowth g;
  const bool mapped = FileRec.FirstMapPageNo == -1 ? StartMap(FileRec, PageCount, g)
                                                   : ExtendMap(FileRec, PageCount, g);
  if (!mapped) {
    FLastError = erDiskFull;
    return false;
  }
  // The index of the first appended data page; zero pages are written from here on.
  const int32_t firstNew = g.DataPages->ItemCount();
  if (!TakeDataPages(FileRec, PageCount, g, allocation)) return false;
  // A map or zero page that did not reach the file fails the call: the caller must not take the
  // file for longer than what is on disk (its update is then rolled back).
  if (!SaveMapPages(g.SaveFrom, g.SaveCount, *g.DataPages, *g.MapPages) ||
      (bWriteAppendedPages && !WriteZeroPages(*g.DataPages, firstNew))) {
    // Reports the page file's own error when it has one, else erWritePageHeaderError.
    FLastError = PFMHandle.LastError() != erOk ? PFMHandle.LastError() : erWritePageHeaderError;
    return false;
  }
  return true;
}

// Takes MapPagesFor(PageCount) map pages, asking for them from page 1 on. The first of them
// becomes FirstMapPageNo and the key of both caches. Every map page taken is marked new and is
// saved later.
bool TUserFilePageMapManager::StartMap(TDirectoryElement& FileRec, int32_t PageCount,
                                       TMapGrowth& G) {
  const int32_t mapPages = MapPagesFor(PageCount);
  TIntegerArray maps;
  if (!FSMHandle.GetPages(mapPages, 1, maps, false)) return false;
  FileRec.FirstMapPageNo = maps[0];
  auto npm = std::make_unique<TIntegerArray>(0, 10, 25);
  npm->Items = maps.Items;
  // The page number may key a stale entry left from an earlier map. Because Insert puts duplicates
  // after existing ones, Find would keep returning that stale entry.
  if (UFPMMaps.Find(maps[0])) UFPMMaps.Delete(maps[0]);
  if (UFMaps.Find(maps[0])) UFMaps.Delete(maps[0]);
  G.MapPages = UFPMMaps.Insert(maps[0], std::move(npm));
  G.DataPages = UFMaps.Insert(maps[0], std::make_unique<TIntegerArray>(0, 10, 25));
  G.SaveFrom = 0;
  G.SaveCount = mapPages;
  G.NewMapPages = mapPages;
  return true;
}

bool TUserFilePageMapManager::ExtendMap(const TDirectoryElement& FileRec, int32_t PageCount,
                                        TMapGrowth& G) {
  GetMaps(FileRec, G.MapPages, G.DataPages);
  TIntegerArray& pm = *G.MapPages;
  // The last map page is written again: it lists the new pages or links the next map page.
  G.SaveFrom = pm.ItemCount() - 1;
  G.SaveCount = 1;
  // Example: with 1000 data pages, 100 more and 1024 entries per page, MapPagesFor(1100) = 2
  // against 1 map page held, so one map page is taken.
  const int32_t more = MapPagesFor(G.DataPages->ItemCount() + PageCount) - pm.ItemCount();
  if (more <= 0) return true;
  // New map pages are asked for right after the last one, near the chain.
  if (!FSMHandle.GetPages(more, pm.Last() + 1, TempPages, false)) return false;
  G.SaveCount += more;
  G.NewMapPages = more;
  for (int32_t i = 0; i < TempPages.ItemCount(); ++i) pm.Append(TempPages[i]);
  return true;
}

bool TUserFilePageMapManager::TakeDataPages(TDirectoryElement& FileRec, int32_t PageCount,
                                            const TMapGrowth& G,
                                            TFreeSpaceManager::TBatch& Allocation) {
  TIntegerArray& dm = *G.DataPages;
  // Asks for pages right after the file's last data page, so that runs stay contiguous; an empty
  // file asks from page 1.
  const int32_t DesiredPageNo = dm.ItemCount() > 0 ? dm.Last() + 1 : 1;
  // The flag is set when the file's page count after this growth exceeds the header's
  // ExtentPageCount.
  const bool IsUniform = PFMHandle.Header().ExtentPageCount < dm.ItemCount() + PageCount;
  if (!FSMHandle.GetPages(PageCount, DesiredPageNo, TempPages, IsUniform)) {
    DropNewMapPages(FileRec, G);
    FLastError = erDiskFull;
    return false;
  }
  // If the commit throws, the map pages taken are removed from the cached map before the error
  // goes on. The map on disk has not been written yet.
  try {
    Allocation.Commit();
  } catch (...) {
    DropNewMapPages(FileRec, G);
    throw;
  }
  // Data pages join the cached map only once the allocation is committed.
  for (int32_t i = 0; i < TempPages.ItemCount(); ++i) dm.Append(TempPages[i]);
  return true;
}

// The batch frees them in the free-space maps; a map that still listed them would leave them to
// no one or break the chain at the next append.
void TUserFilePageMapManager::DropNewMapPages(TDirectoryElement& FileRec, const TMapGrowth& G) {
  // All map pages are new only when StartMap made the map, so the whole map goes and the record
  // has no map again. Otherwise only the appended tail is cut.
  if (G.NewMapPages == G.MapPages->ItemCount()) {
    UFPMMaps.Delete(FileRec.FirstMapPageNo);
    UFMaps.Delete(FileRec.FirstMapPageNo);
    FileRec.FirstMapPageNo = -1;
  } else {
    G.MapPages->SetSize(G.MapPages->ItemCount() - G.NewMapPages);
  }
}

bool TUserFilePageMapManager::WrittenWhole(int32_t PageIndex) const {
  const int64_t d = PFMHandle.GetPageDataSize();
  // Tests whether the page's bytes [i*D, (i+1)*D) overlap [FWholeFrom, FWholeTo). Example: with D
  // = 4096 and a range of [5000, 9000), page 0 (ending at 4096) does not overlap, while pages 1
  // and 2 do. The default range of [0, 0) matches no page.
  return (int64_t{PageIndex} + 1) * d > FWholeFrom && int64_t{PageIndex} * d < FWholeTo;
}

bool TUserFilePageMapManager::WriteZeroPages(const TIntegerArray& DataPages, int32_t FirstNew) {
  TPageHeader zeroHeader{};
  zeroHeader.NextPageNo = -1;
  zeroHeader.PageType = UFPage;
  const std::vector<uint8_t> zeros(static_cast<size_t>(PFMHandle.GetPageDataSize()), 0);
  std::vector<const uint8_t*> sources;
  for (int32_t i = FirstNew; i < DataPages.ItemCount();) {
    if (WrittenWhole(i)) {
      ++i;
      continue;
    }
    // Runs of pages that follow one another go out in one transfer.
    int32_t run = 1;
    // A run stops at 256 pages, at a gap in page numbers, or at a page the caller writes whole.
    while (i + run < DataPages.ItemCount() && run < 256 &&
           DataPages[i + run] == DataPages[i] + run && !WrittenWhole(i + run))
      ++run;
    sources.assign(static_cast<size_t>(run), zeros.data());
    // Every page of a run takes the same zero buffer as its source.
    if (PFMHandle.WritePages(DataPages[i], run, sources.data(), zeroHeader, {}) != run)
      return false;
    i += run;
  }
  return true;
}

bool TUserFilePageMapManager::SaveMapPages(int32_t SaveItemNo, int32_t SaveItemCount,
                                           const TIntegerArray& UFMap,
                                           const TIntegerArray& UFPMMap) {
  TPageBuffer page(PFMHandle.GetPageDataSize());
  // Map page i holds the data-page entries from i*FPagesPerMapPage on. The loop never goes past
  // the last map page.
  for (int32_t i = SaveItemNo; i < SaveItemNo + SaveItemCount && i < UFPMMap.ItemCount(); ++i) {
    if (i < 0) continue;
    page.Zero();
    page.PageHeader = TPageHeader{};
    page.PageHeader.PageType = UFPMPage;
    // Each page links to the next map page in the list; the last one ends the chain with -1.
    page.PageHeader.NextPageNo = i + 1 < UFPMMap.ItemCount() ? UFPMMap[i + 1] : -1;
    const int64_t from = int64_t{i} * FPagesPerMapPage;
    const int64_t to = std::min<int64_t>(UFMap.ItemCount(), from + FPagesPerMapPage);
    // The part of the page not filled by entries stays zero. With 1500 entries and 1024 per page,
    // page 1 gets 476 entries.
    if (to > from) std::memcpy(page.pData, UFMap.Data() + from, static_cast<size_t>(to - from) * 4);
    if (!PFMHandle.WritePage(page, UFPMMap[i], {}, -1)) return false;
  }
  return true;
}

void TUserFilePageMapManager::DeletePagesFromEOF(TDirectoryElement& FileRec,
                                                 int32_t DeletePageCount) {
  if (FileRec.FirstMapPageNo == -1)
    throw platform::Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  TIntegerArray* pm = nullptr;
  TIntegerArray* dm = nullptr;
  GetMaps(FileRec, pm, dm);
  // A request larger than the map is clamped to the data pages it has.
  DeletePageCount = std::min(DeletePageCount, dm->ItemCount());
  const int32_t newMapPageCount = MapPagesFor(dm->ItemCount() - DeletePageCount);
  TempPages.Clear();
  // TempPages collects the map pages that are no longer needed, followed by the tail data pages.
  // Example: 1500 data pages, with 600 deleted, leave 900 pages in one map page, so the second map
  // page and 600 data pages are freed.
  for (int32_t i = newMapPageCount; i < pm->ItemCount(); ++i) TempPages.Append((*pm)[i]);
  pm->SetSize(newMapPageCount);
  for (int32_t i = dm->ItemCount() - DeletePageCount; i < dm->ItemCount(); ++i)
    TempPages.Append((*dm)[i]);
  dm->SetSize(dm->ItemCount() - DeletePageCount);
  const int32_t first = FileRec.FirstMapPageNo;
  // With no data page left, even the first map page is freed, and the record loses its map.
  if (newMapPageCount < 1) {
    UFPMMaps.Delete(first);
    UFMaps.Delete(first);
    FileRec.FirstMapPageNo = -1;
  } else {
    // The new last map page is rewritten with its remaining entries and a -1 link.
    if (!SaveMapPages(newMapPageCount - 1, 1, *dm, *pm))
      throw platform::Exception(
          "TUserFilePageMapManager.DeletePagesFromEOF - can not save the map page.");
  }
  // The shortened map reaches the disk before its pages can go to another file.
  FSMHandle.FreePages(TempPages);
}

// Returns the data-page numbers of the file from the page holding Offset onward, bounded by the
// map's length. When IsAllocateAllowed is set, it first grows the map to cover Offset + Size.
bool TUserFilePageMapManager::GetPages(TDirectoryElement& FileRec, bool IsAllocateAllowed,
                                       int64_t Offset, int64_t Size, TIntegerArray& pages) {
  bool Result = true;
  TIntegerArray* pm = nullptr;
  TIntegerArray* dm = nullptr;
  if (FileRec.FirstMapPageNo != -1) {
    GetMaps(FileRec, pm, dm);
  } else if (IsAllocateAllowed) {
    // Without a map, SetSize builds one. FileSize stays 0 here, because none of these calls
    // changes it.
    Result = SetSize(FileRec, true, Offset + Size);
  }
  if (Result && IsAllocateAllowed && Offset + Size > FileRec.FileSize &&
      FileRec.FirstMapPageNo != -1)
    Result = SetSize(FileRec, true, Offset + Size);
  if (!Result) return false;
  pages.Clear();
  if (FileRec.FirstMapPageNo == -1) return true;
  // Read again, because SetSize may have trimmed or rebuilt the caches and so invalidated pm and
  // dm.
  GetMaps(FileRec, pm, dm);
  const int64_t d = PFMHandle.GetPageDataSize();
  const int64_t first = Offset / d;
  const int64_t last = (Offset + Size) / d;
  for (int64_t i = first; i <= last && i < dm->ItemCount(); ++i)
    pages.Append((*dm)[static_cast<int32_t>(i)]);
  return true;
}

// Adjusts the map to NewSize: it drops data pages past the new end, or appends the missing ones. A
// size change inside the last page touches no page.
bool TUserFilePageMapManager::SetSize(TDirectoryElement& FileRec, bool bWriteAppendedPages,
                                      int64_t NewSize) {
  FLastError = erOk;
  if (FileRec.FirstMapPageNo == -1) {
    if (NewSize == 0) return true;
    return AppendPages(FileRec, GetCoverPageCount(NewSize), bWriteAppendedPages);
  }
  TIntegerArray* pm = nullptr;
  TIntegerArray* dm = nullptr;
  GetMaps(FileRec, pm, dm);
  const int32_t N = GetCoverPageCount(NewSize);
  // The check comes after GetMaps, so a map that cannot be read throws even when the size is
  // unchanged.
  if (NewSize == FileRec.FileSize) return true;
  if (NewSize < FileRec.FileSize) {
    // Example: with D = 4096, shrinking to 5000 keeps N = 2 pages and frees the rest.
    if (dm->ItemCount() > N) DeletePagesFromEOF(FileRec, dm->ItemCount() - N);
    return true;
  }
  // Growing appends only the pages the map lacks; pages it already lists past FileSize are counted
  // as present.
  if (N > dm->ItemCount()) return AppendPages(FileRec, N - dm->ItemCount(), bWriteAppendedPages);
  return true;
}

}  // namespace brindel::sfs
