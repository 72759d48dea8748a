// SPDX-License-Identifier: MIT
#include "sfs/storage/DIRManager.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "brindel/platform/Exception.h"
#include "brindel/sfs/ContainerNames.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/PageFileManager.h"

namespace brindel::sfs {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string_view ElementName(const TDirectoryElement& Element) {
  const void* nul = std::memchr(Element.FileName, 0, MaxFileNameLength);
  const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - Element.FileName)
                       : MaxFileNameLength;
  return std::string_view(Element.FileName, n);
}

bool ExtractPathAndPattern(std::string_view InPath, std::string& OutPath, std::string& Pattern) {
  if (InPath.size() < 2) return false;
  for (size_t i = InPath.size() - 1; i-- > 0;) {
    if (!IsSeparator(InPath[i])) continue;
    OutPath = i == 0 ? std::string("\\") : std::string(InPath.substr(0, i));
    std::string_view rest = InPath.substr(i + 1);
    if (!rest.empty() && IsSeparator(rest.back())) rest.remove_suffix(1);
    Pattern = std::string(rest);
    return true;
  }
  return false;
}

// ---- TDIRArray ----------------------------------------------------------------------------------

void TDIRArray::Load(std::vector<TDirectoryElement> Records) {
  Items = std::move(Records);
  BuildIndexes();
}

int TDIRArray::Compare(const TDirectoryElement& a, const TDirectoryElement& b, bool bByName) const {
  if (bByName) {
    const int c = AnsiCompTextNoCase(ElementName(a), ElementName(b));
    if (c != 0) return c;
  }
  return a.ParentID < b.ParentID ? -1 : (a.ParentID > b.ParentID ? 1 : 0);
}

// Both indexes are ordered by their key and, among equal keys, by item number, so that an
// entry is found by binary search however long the run of its key (all files of one folder share
// their ParentID). The name index's key is the name and then the folder: a name is found in its
// folder by one search however many folders hold that name (every level of a chain "a/a/a/...").
int32_t TDIRArray::LowerBound(const TBlockedIndex& index, const TDirectoryElement& value,
                              bool bByName, int32_t itemNo) const {
  return index.LowerBound([&](int32_t at) {
    const int c = Compare(Item(at), value, bByName);
    return c < 0 || (c == 0 && at < itemNo);
  });
}

int32_t TDIRArray::FindPositionForInsert(const TDirectoryElement& value, bool bByName,
                                         bool bInsert) const {
  const TBlockedIndex& index = bByName ? NameIndex : ParentIndex;
  const int32_t n = IndexElementsCount;
  if (n == 0) return bInsert ? 0 : -1;
  if (bInsert)
    return LowerBound(index, value, bByName, INT32_MAX);  // after the entries of an equal key
  const int32_t lo = LowerBound(index, value, bByName, INT32_MIN);
  if (lo >= n || Compare(Item(index[lo]), value, bByName) != 0) return -1;
  return lo;
}

int32_t TDIRArray::FindFileByName(std::string_view FileName, int32_t startDir) const {
  if (FileName.empty() || startDir < -1 || startDir >= ItemCount()) return erInvalidPath;
  if (FileName == "\\" || FileName == "/") return rootID;
  return FindFile(FileName, startDir);
}

int32_t TDIRArray::FindFile(std::string_view FileName, int32_t currentDir) const {
  size_t start = 0;
  while (start < FileName.size()) {
    size_t end = start;
    while (end < FileName.size() && !IsSeparator(FileName[end])) ++end;
    const std::string_view comp = FileName.substr(start, end - start);
    int32_t curDir = currentDir;
    if (comp.empty()) {
      if (start != 0) return erInvalidPath;
      curDir = rootID;
    } else if (comp == "..") {
      if (currentDir >= ItemCount()) return erInvalidCurrentDir;
      // The root is its own parent.
      if (currentDir >= 0) curDir = Item(currentDir).ParentID;
      // A damaged record may name a parent that does not exist.
      if (curDir < rootID || curDir >= ItemCount()) return erInvalidCurrentDir;
    } else {
      curDir = FindInFolder(comp, currentDir);
      if (curDir < rootID) return curDir;
    }
    currentDir = curDir;
    start = end + 1;
  }
  return currentDir;
}

int32_t TDIRArray::FolderStart(int32_t Folder) const {
  TDirectoryElement key;
  InitDirectoryElement(key);
  key.ParentID = Folder;
  return FindPositionForInsert(key, false, false);
}

bool TDIRArray::HoldsAny(int32_t Folder) const { return FolderStart(Folder) >= 0; }

std::vector<int32_t> TDIRArray::ItemsIn(int32_t Folder) const {
  // The parent index keeps the records of one folder together.
  std::vector<int32_t> items;
  for (int32_t i = FolderStart(Folder); i >= 0 && i < IndexElementsCount; ++i) {
    const int32_t item = ParentIndex[i];
    if (Item(item).ParentID != Folder) break;
    items.push_back(item);
  }
  return items;
}

int32_t TDIRArray::FindInFolder(std::string_view Name, int32_t Folder) const {
  TDirectoryElement key;
  InitDirectoryElement(key);
  SetFileName(Name, key);
  key.ParentID = Folder;
  const int32_t at = LowerBound(NameIndex, key, true, INT32_MIN);
  if (at < IndexElementsCount && Compare(Item(NameIndex[at]), key, true) == 0) return NameIndex[at];
  // The name in other folders only lies next to where it would be in this one.
  const auto sameName = [&](int32_t pos) {
    return AnsiCompTextNoCase(ElementName(Item(NameIndex[pos])), ElementName(key)) == 0;
  };
  const bool elsewhere = (at < IndexElementsCount && sameName(at)) || (at > 0 && sameName(at - 1));
  return elsewhere ? erInvalidCurrentDir : erInvalidPath;
}

void TDIRArray::AppendItem(const TDirectoryElement& value) {
  const int32_t itemNo = ItemCount();
  Items.push_back(value);
  if (value.IsDeleted) return;
  const int32_t np = FindPositionForInsert(value, true, true);
  const int32_t pp = FindPositionForInsert(value, false, true);
  NameIndex.Insert(np, itemNo);
  ParentIndex.Insert(pp, itemNo);
  ++IndexElementsCount;
}

int32_t TDIRArray::FindIndexEntry(const TBlockedIndex& index, const TDirectoryElement& value,
                                  bool bByName, int32_t itemNo) const {
  const int32_t pos = LowerBound(index, value, bByName, itemNo);
  return pos < IndexElementsCount && index[pos] == itemNo ? pos : -1;
}

void TDIRArray::UpdateItem(const TDirectoryElement& value, int32_t itemNo) {
  if (itemNo < 0 || itemNo >= ItemCount())
    throw platform::Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(itemNo));
  const TDirectoryElement oldValue = Items[static_cast<size_t>(itemNo)];
  if (oldValue.IsDeleted && value.IsDeleted) {
    Items[static_cast<size_t>(itemNo)] = value;
    return;
  }
  // Take the old entries out while the old record is still in place, then insert the new ones.
  if (!oldValue.IsDeleted) {
    const int32_t oldNamePos = FindIndexEntry(NameIndex, oldValue, true, itemNo);
    if (oldNamePos < 0)
      throw platform::Exception("TDIRArray.UpdateItem - old name position not found. Position = " +
                                std::to_string(itemNo) +
                                ", ItemCount = " + std::to_string(ItemCount()) +
                                ", FileName = " + Quoted(ElementName(oldValue)));
    const int32_t oldParentPos = FindIndexEntry(ParentIndex, oldValue, false, itemNo);
    if (oldParentPos < 0)
      throw platform::Exception(
          "TDIRArray.UpdateItem - old parentID position not found. Position = " +
          std::to_string(itemNo) + ", ItemCount = " + std::to_string(ItemCount()) +
          ", ParentID = " + std::to_string(oldValue.ParentID));
    const bool sameName = Compare(oldValue, value, true) == 0;
    const bool sameParent = oldValue.ParentID == value.ParentID;
    if (!value.IsDeleted && sameName && sameParent) {
      Items[static_cast<size_t>(itemNo)] = value;
      return;
    }
    NameIndex.Delete(oldNamePos);
    ParentIndex.Delete(oldParentPos);
    --IndexElementsCount;
  }
  Items[static_cast<size_t>(itemNo)] = value;
  if (!value.IsDeleted) {
    const int32_t np = LowerBound(NameIndex, value, true, itemNo);
    const int32_t pp = LowerBound(ParentIndex, value, false, itemNo);
    // The entry of itemNo is out of both indexes here, so the search never compares against the
    // record it is placing.
    NameIndex.Insert(np, itemNo);
    ParentIndex.Insert(pp, itemNo);
    ++IndexElementsCount;
  }
}

void TDIRArray::ReadItem(int32_t itemNo, TDirectoryElement& value) const {
  if (itemNo < 0 || itemNo >= ItemCount())
    throw platform::Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(itemNo));
  value = Items[static_cast<size_t>(itemNo)];
}

void TDIRArray::BuildIndexes() {
  std::vector<int32_t> live;
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (!Item(i).IsDeleted) live.push_back(i);
  IndexElementsCount = static_cast<int32_t>(live.size());
  std::vector<int32_t> byName = live;
  std::stable_sort(byName.begin(), byName.end(),
                   [&](int32_t a, int32_t b) { return Compare(Item(a), Item(b), true) < 0; });
  NameIndex.Assign(byName);
  std::stable_sort(live.begin(), live.end(),
                   [&](int32_t a, int32_t b) { return Item(a).ParentID < Item(b).ParentID; });
  ParentIndex.Assign(live);
}

// ---- TDIRManager --------------------------------------------------------------------------------

TDIRManager::TDIRManager(TPageFileManager& PFM, TFreeSpaceManager& FSM)
    : FSMHandle(FSM), PFMHandle(PFM) {
  const TSingleFileHeader& h = PFM.Header();
  const TMapGeometry g = ComputeGeometry(h.PageSize, h.ExtentPageCount);
  FDIRElementsPerPage = g.DIRElementsPerPage;
  FDIRPageSize = g.DIRPageSize;
  auto fail = [](const std::string& text) {
    throw platform::Exception("TDIRManager.Load - " + text);
  };
  TPageBuffer page(PFM.GetPageDataSize());
  std::set<int32_t> seen;
  std::vector<TDirectoryElement> records;
  int32_t no = h.DIRFirstPageNo;
  for (int32_t i = 0; i < h.DIRPageCount; ++i) {
    if (!seen.insert(no).second)
      fail("the directory chain runs in a circle at page " + std::to_string(no) + ".");
    if (!PFM.ReadPage(page, no, false, {}, FDIRPageSize) || page.PageHeader.PageType != DIRPage)
      fail("can not load page, pageNo = " + std::to_string(no));
    FDIRPageMap.Append(no);
    for (int32_t s = 0;
         s < FDIRElementsPerPage && static_cast<int64_t>(records.size()) < h.DIRElementsCount;
         ++s) {
      TDirectoryElement& e = records.emplace_back();
      std::memcpy(&e, page.pData + s * DirElementSize, DirElementSize);
      if (e.FileName[MaxFileNameLength] != 0) FUnsavedPages.insert(i);
      e.FileName[MaxFileNameLength] = 0;
    }
    no = page.PageHeader.NextPageNo;
  }
  if (static_cast<int64_t>(records.size()) != h.DIRElementsCount)
    fail("the directory holds fewer records than the header says.");
  FDIR.Load(std::move(records));
  for (int32_t i = 0; i < FDIR.ItemCount(); ++i)
    if (FDIR.Item(i).IsDeleted) FDeletedSlots.insert(i);
}

void TDIRManager::WriteDirPage(int32_t PageIndex, TFFPage& Page, const char* Method) {
  // Everything in a directory page's header follows from memory; a header read back from the
  // disk would be zeros for a page whose first write failed.
  Page.PageHeader = TPageHeader{};
  Page.PageHeader.PageType = DIRPage;
  Page.PageHeader.EncType = PFMHandle.Header().EncMethod;
  Page.PageHeader.CrcType = cCrcTypeFast;
  Page.PageHeader.NextPageNo =
      PageIndex + 1 < FDIRPageMap.ItemCount() ? FDIRPageMap[PageIndex + 1] : -1;
  const int32_t first = PageIndex * FDIRElementsPerPage;
  const int32_t count = std::min(FDIRElementsPerPage, FDIR.ItemCount() - first);
  std::memset(Page.pData, 0, static_cast<size_t>(FDIRPageSize));
  if (count > 0)
    std::memcpy(Page.pData, FDIR.Records(first), static_cast<size_t>(count) * DirElementSize);
  const int32_t no = FDIRPageMap[PageIndex];
  if (!PFMHandle.WritePage(Page, no, {}, FDIRPageSize))
    throw platform::Exception(std::string("TDIRManager.") + Method +
                              " - can not save page, pageNo = " + std::to_string(no));
}

bool TDIRManager::AddItem(const TDirectoryElement& item, int32_t& itemNo) {
  FLastError = erOk;
  if (!FDeletedSlots.empty()) {
    itemNo = *FDeletedSlots.begin();
    WriteItem(itemNo, item);
    return true;
  }
  TPageBuffer page(PFMHandle.GetPageDataSize());
  bool newPage = false;
  if (int64_t{FDIRPageMap.ItemCount()} * FDIRElementsPerPage == FDIR.ItemCount()) {
    const bool bUniform = FDIRPageMap.ItemCount() > UNIFORM_MIN_PAGE_COUNT;
    const int32_t StartPage =
        FDIRPageMap.ItemCount() > 0 ? FDIRPageMap.Last() : PFMHandle.Header().HDRPageCount;
    TIntegerArray pages;
    if (!FSMHandle.GetPages(1, StartPage, pages, bUniform)) {
      FLastError = erDiskFull;
      return false;
    }
    FDIRPageMap.Append(pages[0]);
    newPage = true;
  }
  FDIR.AppendItem(item);
  PFMHandle.SetDirectoryChain(FDIRPageMap[0], FDIRPageMap.ItemCount(), FDIR.ItemCount());
  itemNo = FDIR.ItemCount() - 1;
  const int32_t pageIndex = itemNo / FDIRElementsPerPage;
  // The page before a new one links it: it is written again too.
  if (newPage && pageIndex > 0) FUnsavedPages.insert(pageIndex - 1);
  SaveRecordPage(pageIndex, page, "AddItem");
  PFMHandle.SaveSFHeader();
  if (item.IsDeleted) FDeletedSlots.insert(itemNo);
  return true;
}

void TDIRManager::WriteItem(int32_t ItemNo, const TDirectoryElement& item) {
  const int32_t pageIndex = ItemNo / FDIRElementsPerPage;
  // Opening a file stamps its access time, which counts in steps of two seconds: most opens
  // would write the page exactly as it stands.
  const bool unchanged = ItemNo >= 0 && ItemNo < FDIR.ItemCount() &&
                         !FUnsavedPages.contains(pageIndex) &&
                         std::memcmp(&FDIR.Item(ItemNo), &item, sizeof item) == 0;
  FDIR.UpdateItem(item, ItemNo);
  if (item.IsDeleted)
    FDeletedSlots.insert(ItemNo);
  else
    FDeletedSlots.erase(ItemNo);
  if (unchanged) return;
  TPageBuffer page(PFMHandle.GetPageDataSize());
  SaveRecordPage(pageIndex, page, "WriteItem");
}

// Writes a page of records after they changed in memory, with every page an earlier failure left
// unsaved; a page counts as unsaved until its write succeeds. The last pages go first, so that a
// page is on the disk before the one before it links it.
void TDIRManager::SaveRecordPage(int32_t PageIndex, TFFPage& Page, const char* Method) {
  FUnsavedPages.insert(PageIndex);
  while (!FUnsavedPages.empty()) {
    const int32_t last = *FUnsavedPages.rbegin();
    WriteDirPage(last, Page, Method);
    FUnsavedPages.erase(last);
  }
}

std::string TDIRManager::StoredName(std::string_view Name) const {
  return std::string(Name.substr(0, MaxFileNameLength));
}

bool TDIRManager::IsValidName(std::string_view Name) const {
  return !Name.empty() && Name != "." && Name != ".." && Name.size() <= MaxFileNameLength &&
         std::none_of(Name.begin(), Name.end(), [this](char c) { return IsSeparator(c); });
}

bool TDIRManager::StoresAccessTimes() const { return !PFMHandle.ReadOnly(); }

bool TDIRManager::ParentOf(int32_t ItemNo, int32_t& Parent) const {
  if (ItemNo < 0 || ItemNo >= FDIR.ItemCount()) return false;
  Parent = FDIR.Item(ItemNo).ParentID;
  return true;
}

void TDIRManager::VisitItems(
    const std::function<void(int32_t ItemNo, const TDirectoryElement& Item)>& Visit) const {
  for (int32_t i = 0; i < FDIR.ItemCount(); ++i) {
    const TDirectoryElement& e = FDIR.Item(i);
    if (!e.IsDeleted) Visit(i, e);
  }
}

TItemAttributes TDIRManager::ReadAttributes(int32_t ItemNo) const {
  const TDirectoryElement& e = FDIR.Item(ItemNo);
  TItemAttributes a;
  a.Mode = e.IsFolder ? cDefaultFolderMode : cDefaultFileMode;
  a.ModifiedNs = NsFromFileTime(e.LastModifiedTime);
  return a;
}

bool TDIRManager::WriteAttributes(int32_t ItemNo, const TItemAttributes& Attributes) {
  FLastError = erOk;
  // The file type stays the record's, as in format 2; the rest must be what format 1 reports.
  const TItemAttributes kept = ReadAttributes(ItemNo);
  if ((Attributes.Mode & cModePermissionMask) != (kept.Mode & cModePermissionMask) ||
      Attributes.Uid != kept.Uid || Attributes.Gid != kept.Gid) {
    FLastError = erNeedsFormat2;
    return false;
  }
  TDirectoryElement e;
  FDIR.ReadItem(ItemNo, e);
  // The format counts its times in steps of two seconds.
  constexpr uint64_t cTwoSeconds = 20000000;
  const uint64_t time = FileTimeFromNs(Attributes.ModifiedNs);
  e.LastModifiedTime = time - time % cTwoSeconds;
  WriteItem(ItemNo, e);
  return true;
}

void TDIRManager::WriteInline(int32_t ItemNo, const TDirectoryElement&, std::string_view) {
  throw platform::Exception(
      "TDIRManager.WriteInline - format 1 keeps no content in records, item " +
      std::to_string(ItemNo));
}

void TDIRManager::EraseItem(int32_t ItemNo) {
  TDirectoryElement e;
  FDIR.ReadItem(ItemNo, e);
  e.IsDeleted = 1;
  e.LastModifiedTime = NowFileTime();
  e.FileSize = 0;
  e.FirstMapPageNo = -1;
  WriteItem(ItemNo, e);
}

}  // namespace brindel::sfs
