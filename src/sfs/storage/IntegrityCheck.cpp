// SPDX-License-Identifier: MIT
#include "sfs/storage/IntegrityCheck.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "brindel/platform/Exception.h"
#include "brindel/sfs/ContainerNames.h"
#include "sfs/storage/DIRManager.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/NameDirectory.h"
#include "sfs/storage/UserFilePageMapManager.h"

namespace brindel::sfs {

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

bool ReservedClear(const TPageHeader& h) {
  return h.reserved1 == 0 && AllZero(h.reserved2, sizeof(h.reserved2));
}

}  // namespace

TIntegrityCheck::TIntegrityCheck(TPageFileManager& PFM, TFreeSpaceManager& FSM,
                                 TDirectory& Directory, TUserFilePageMapManager& UFM)
    : FPFM(PFM),
      FFSM(FSM),
      FDirectory(Directory),
      FUFM(UFM),
      FHeader(PFM.Header()),
      FGeometry(ComputeGeometry(FHeader.PageSize, FHeader.ExtentPageCount)),
      FDataSize(PFM.GetPageDataSize()),
      FPage(PFM.GetPageDataSize()) {}

std::vector<std::string> TIntegrityCheck::Run() {
  FProblems.clear();
  FNames.clear();
  FOwner.assign(static_cast<size_t>(std::max(FHeader.TOTALPageCount, 1)), TPageOwner{});
  FOwner[0] = {Intern("the header"), -1};
  CheckHeader();
  CheckFreeSpaceMaps();
  if (auto* tree = dynamic_cast<TNameDirectory*>(&FDirectory)) {
    CheckNameTree(*tree);
    CheckNameRecords(*tree);
  } else {
    CheckDirectoryPages();
    CheckRecords();
  }
  CheckOwnership();
  return FProblems;
}

void TIntegrityCheck::Report(const std::string& Problem) {
  if (FProblems.size() < cMaxProblems) FProblems.push_back(Problem);
}

// The header on disk (with the directory block of format 2) is the header in memory, and the
// rest of page 0 is zero.
void TIntegrityCheck::CheckHeader() {
  std::vector<uint8_t> page0;
  const bool format2 = FPFM.FormatMajor() == 2;
  const size_t used = SingleFileHeaderSize + (format2 ? Format2HeaderSize : 0);
  if (!FPFM.ReadRawPage(0, page0) || std::memcmp(page0.data(), &FHeader, SingleFileHeaderSize) != 0)
    Report("header: the container header on disk differs from the one in use");
  else if (format2 && std::memcmp(page0.data() + cFormat2HeaderOffset, &FPFM.Format2Header(),
                                  Format2HeaderSize) != 0)
    Report("header: the directory header on disk differs from the one in use");
  else if (!AllZero(page0.data() + used, page0.size() - used))
    Report("header: unused bytes of page 0 are not zero");
}

int32_t TIntegrityCheck::Intern(const std::string& Base) {
  const auto [at, fresh] = FOwnerIds.emplace(Base, static_cast<int32_t>(FOwnerBases.size()));
  if (fresh) FOwnerBases.push_back(Base);
  return at->second;
}

std::string TIntegrityCheck::Describe(const TPageOwner& Owner) const {
  const std::string& base = FOwnerBases[static_cast<size_t>(Owner.Base)];
  return Owner.Number < 0 ? base : base + " " + std::to_string(Owner.Number);
}

bool TIntegrityCheck::Claim(int32_t Page, const std::string& Base, int32_t Number) {
  const TPageOwner who{Intern(Base), Number};
  if (Page < 1 || Page >= FHeader.TOTALPageCount) {
    Report(Describe(who) + ": page " + std::to_string(Page) + " lies outside the page space");
    return false;
  }
  TPageOwner& owner = FOwner[static_cast<size_t>(Page)];
  if (owner.Base >= 0) {
    Report("page " + std::to_string(Page) + " is used twice: by " + Describe(owner) + " and by " +
           Describe(who));
    return false;
  }
  owner = who;
  if (FFSM.IsPageFree(Page))
    Report("page " + std::to_string(Page) + " is used by " + Describe(who) + " but marked free");
  return true;
}

bool TIntegrityCheck::Verify(int32_t No, TPageKind Kind, int32_t Size, const std::string& Who,
                             uint8_t Enc) {
  static constexpr uint8_t cTypes[] = {PFSPage,  GAMPage, SGAMPage,    DIRPage,
                                       UFPMPage, UFPage,  NameTreePage};
  const uint8_t type = cTypes[static_cast<int>(Kind)];
  const std::string where = Who + ": page " + std::to_string(No);
  int32_t error = erOk;
  try {
    if (!FPFM.ReadPage(FPage, No, true, {}, Size)) error = FPFM.LastError();
  } catch (const platform::Exception&) {
    error = erReadPageHeaderError;  // the page starts past the end of the file
  }
  if (error != erOk) {
    Report(where + " cannot be read back (error " + std::to_string(error) + ")");
    return false;
  }
  const TPageHeader& h = FPage.PageHeader;
  bool ok = true;
  if (h.PageType != type) {
    Report(where + " has page type " + std::to_string(h.PageType));
    ok = false;
  }
  bool encOk = h.EncType == Enc;
  if (Kind == TPageKind::Data && Enc != encNone) {
    // A data page never written since it was appended is zero and not enciphered.
    const bool zero = AllZero(FPage.pData, static_cast<size_t>(Size));
    encOk = (h.EncType == Enc && !zero) || (h.EncType == encNone && zero);
  }
  // Only directory and map pages chain to a next page.
  const bool chained = Kind == TPageKind::Directory || Kind == TPageKind::PageMap;
  if (h.CrcType != cCrcTypeFast || !ReservedClear(h) || !encOk ||
      (!chained && h.NextPageNo != -1)) {
    Report(where + " has a damaged page header");
    ok = false;
  }
  if (Size < FDataSize) {
    std::vector<uint8_t> raw;
    if (FPFM.ReadRawPage(No, raw) &&
        !AllZero(raw.data() + PageHeaderSize + Size, raw.size() - PageHeaderSize - Size)) {
      Report(where + " has bytes past its data");
      ok = false;
    }
  }
  return ok;
}

// Placement and content of the free-space maps, and the extent states.
void TIntegrityCheck::CheckFreeSpaceMaps() {
  const TIntegerArray& pfs = FFSM.PFSPageMap();
  for (int32_t i = 0; i < pfs.ItemCount(); ++i) {
    const std::string who = "PFS page " + std::to_string(i);
    if (Claim(pfs[i], "PFS page", i))
      Verify(pfs[i], TPageKind::PFS, FGeometry.PFSPageSize, who, encNone);
  }
  const TIntegerArray& gam = FFSM.GAMPageMap();
  for (int32_t i = 0; i < gam.ItemCount(); ++i) {
    const std::string who = "GAM page " + std::to_string(i);
    if (Claim(gam[i], "GAM page", i))
      Verify(gam[i], TPageKind::GAM, FGeometry.GAMPageSize, who, encNone);
    const std::string swho = "SGAM page " + std::to_string(i);
    if (Claim(gam[i] + 1, "SGAM page", i))
      Verify(gam[i] + 1, TPageKind::SGAM, FGeometry.GAMPageSize, swho, encNone);
  }
  for (int32_t e = 0; e < FFSM.ExtentCount(); ++e) {
    if (!FFSM.IsExtentFree(e)) continue;
    for (int32_t k = 0; k < FHeader.ExtentPageCount; ++k) {
      const int32_t p = FHeader.HDRPageCount + e * FHeader.ExtentPageCount + k;
      if (!FFSM.IsPageFree(p)) {
        Report("extent " + std::to_string(e) + " is marked free but page " + std::to_string(p) +
               " is in use");
        break;
      }
    }
  }
}

// The directory chain, and no stray record past the last one.
void TIntegrityCheck::CheckDirectoryPages() {
  const TIntegerArray& pages = static_cast<TDIRManager&>(FDirectory).DIRPageMap();
  for (int32_t i = 0; i < pages.ItemCount(); ++i) {
    const std::string who = "directory page " + std::to_string(i);
    if (!Claim(pages[i], "directory page", i) ||
        !Verify(pages[i], TPageKind::Directory, FGeometry.DIRPageSize, who, FHeader.EncMethod))
      continue;
    const bool last = i + 1 == pages.ItemCount();
    if (!last && FPage.PageHeader.NextPageNo != pages[i + 1])
      Report(who + ": the directory chain is broken");
    if (!last) continue;
    if (FPage.PageHeader.NextPageNo != -1)
      Report(who + ": the last directory page does not end the chain");
    // Slots past the last record are zero. A record there is one whose creation stopped after
    // its page was written and before the header counted it: it is named.
    const int32_t used = FHeader.DIRElementsCount - i * FGeometry.DIRElementsPerPage;
    FPFM.DecodeBuffer(FPage.pData, FGeometry.DIRPageSize, FPFM.Key(), FPage.PageHeader.EncType);
    const uint8_t* rest = FPage.pData + used * DirElementSize;
    if (!AllZero(rest,
                 static_cast<size_t>((FGeometry.DIRElementsPerPage - used) * DirElementSize))) {
      TDirectoryElement stray;
      std::memcpy(&stray, rest, DirElementSize);
      stray.FileName[MaxFileNameLength] = 0;
      Report(who + ": slots past the last record are not empty (\"" +
             std::string(ElementName(stray)) + "\")");
    }
  }
}

void TIntegrityCheck::CheckRecords() {
  FindCircles();
  const TDIRArray& dir = static_cast<TDIRManager&>(FDirectory).DIR();
  for (int32_t i = 0; i < dir.ItemCount(); ++i) CheckRecord(i, dir.Item(i));
}

void TIntegrityCheck::FindCircles() {
  const TDIRArray& dir = static_cast<TDIRManager&>(FDirectory).DIR();
  const int32_t count = dir.ItemCount();
  enum : uint8_t { cUnknown, cOnTheWay, cLeaves };
  std::vector<uint8_t> state(static_cast<size_t>(count), cUnknown);
  FCircles.assign(static_cast<size_t>(count), false);
  // Each record's chain is followed only up to a record whose answer is known, so that a deep
  // chain costs each record one step.
  std::vector<int32_t> way;
  for (int32_t i = 0; i < count; ++i) {
    way.clear();
    int32_t p = i;
    for (; p >= 0 && p < count && state[static_cast<size_t>(p)] == cUnknown;
         p = dir.Item(p).ParentID) {
      state[static_cast<size_t>(p)] = cOnTheWay;
      way.push_back(p);
    }
    // Out of range, the chain leaves the directory; a record on the way means a circle, and
    // every record that leads into one never leaves either.
    const bool circles =
        p >= 0 && p < count &&
        (state[static_cast<size_t>(p)] == cOnTheWay || FCircles[static_cast<size_t>(p)]);
    for (const int32_t q : way) {
      state[static_cast<size_t>(q)] = cLeaves;
      FCircles[static_cast<size_t>(q)] = circles;
    }
  }
}

// A record's flags, folder and name, and for a file its page map and data pages.
void TIntegrityCheck::CheckRecord(int32_t ItemNo, const TDirectoryElement& E) {
  const TDIRArray& dir = static_cast<TDIRManager&>(FDirectory).DIR();
  const std::string who =
      "record " + std::to_string(ItemNo) + " (\"" + std::string(ElementName(E)) + "\")";
  if (E.IsDeleted) {
    if (E.FirstMapPageNo != -1 || E.FileSize != 0)
      Report(who + ": a deleted record still holds pages");
    return;
  }
  if (ElementName(E).empty()) Report(who + ": empty name");
  if (E.IsFolder > 1 || E.IsDeleted > 1 || E.EncMethod > encRijndael)
    Report(who + ": invalid flags");
  if (E.ParentID < -1 || E.ParentID >= dir.ItemCount() || E.ParentID == ItemNo ||
      (E.ParentID >= 0 && (dir.Item(E.ParentID).IsDeleted || !dir.Item(E.ParentID).IsFolder))) {
    Report(who + ": its folder " + std::to_string(E.ParentID) + " is not a folder");
  } else if (E.ParentID >= 0 && FCircles[static_cast<size_t>(E.ParentID)]) {
    // A folder further up with a parent out of range is reported as its own record.
    Report(who + ": its folders form a circle");
  }
  std::string upper;
  for (char c : ElementName(E)) upper += static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  if (!FNames.insert({E.ParentID, upper}).second)
    Report(who + ": a second record of that name in the same folder");
  CheckContent(who, E);
}

// A folder holds no pages; a file exactly the pages its size needs.
void TIntegrityCheck::CheckContent(const std::string& Who, const TDirectoryElement& E) {
  if (E.FileSize < 0) Report(Who + ": negative size");
  if (E.IsFolder) {
    if (E.FirstMapPageNo != -1 || E.FileSize != 0) Report(Who + ": a folder with content");
    return;
  }
  // The page map: exactly the map pages the size needs, exactly the data pages it covers.
  const int64_t pages64 =
      E.FileSize < 0 ? 0 : E.FileSize / FDataSize + (E.FileSize % FDataSize ? 1 : 0);
  if (pages64 > INT32_MAX) return;
  const auto pages = static_cast<int32_t>(pages64);
  if (E.FirstMapPageNo == -1) {
    if (pages != 0) Report(Who + ": size " + std::to_string(E.FileSize) + " but no pages");
    return;
  }
  std::vector<int32_t> data;
  if (!ReadPageMap(Who, E, pages, data)) return;
  const uint8_t enc = E.EncMethod != encNone ? E.EncMethod : FHeader.EncMethod;
  const std::string base = Who + " data page";
  for (size_t k = 0; k < data.size(); ++k) {
    const auto number = static_cast<int32_t>(k);
    if (Claim(data[k], base, number))
      Verify(data[k], TPageKind::Data, FDataSize, base + " " + std::to_string(number), enc);
  }
}

bool TIntegrityCheck::ReadPageMap(const std::string& Who, const TDirectoryElement& E,
                                  int32_t DataPages, std::vector<int32_t>& Pages) {
  const int32_t perMapPage = FUFM.PagesPerMapPage();
  int32_t chain = 0;
  for (int32_t no = E.FirstMapPageNo; no != -1; ++chain) {
    const std::string mwho = Who + " map page " + std::to_string(chain);
    if (!Claim(no, Who + " map page", chain) ||
        !Verify(no, TPageKind::PageMap, FDataSize, mwho, encNone))
      return false;
    const int32_t take = std::min(perMapPage, DataPages - static_cast<int32_t>(Pages.size()));
    for (int32_t k = 0; k < take; ++k) {
      int32_t v;
      std::memcpy(&v, FPage.pData + 4 * k, 4);
      Pages.push_back(v);
    }
    no = FPage.PageHeader.NextPageNo;
    // Entries past the file's pages are written as zero: a size too small shows here.
    if (no == -1 && take >= 0 &&
        !AllZero(FPage.pData + 4 * take, static_cast<size_t>(4 * (perMapPage - take))))
      Report(Who + ": size " + std::to_string(E.FileSize) +
             " does not match its page map (pages listed past its end)");
  }
  if (chain != std::max(FUFM.MapPagesFor(DataPages), 1) ||
      static_cast<int32_t>(Pages.size()) != DataPages)
    Report(Who + ": size " + std::to_string(E.FileSize) + " does not match its page map (" +
           std::to_string(chain) + " map pages for " + std::to_string(Pages.size()) +
           " data pages)");
  return true;
}

// The tree's own rules, and the pages of its nodes.
void TIntegrityCheck::CheckNameTree(const TNameDirectory& Directory) {
  const std::vector<std::string> problems = Directory.Tree().Check();
  for (const std::string& problem : problems) Report("name tree: " + problem);
  if (!problems.empty()) return;
  int32_t node = 0;
  Directory.Tree().VisitPages([&](int32_t PageNo) {
    if (Claim(PageNo, "name tree node", node))
      Verify(PageNo, TPageKind::NameTree, FDataSize, "name tree node " + std::to_string(node),
             FHeader.EncMethod);
    ++node;
  });
}

// Every record decodes and has the child entry that names it; every child entry names a record
// of that folder and name; folders are live folders and lead to the root; files hold their pages.
// Memory: the folder and kind of each record, not the records.
void TIntegrityCheck::CheckNameRecords(const TNameDirectory& Directory) {
  std::unordered_map<int32_t, TNameLink> links;
  Directory.VisitRecords([&](int32_t ItemNo, const TNameRecord* Record) {
    if (!Record)
      Report("record " + std::to_string(ItemNo) + ": does not decode");
    else
      links.emplace(ItemNo, TNameLink{Record->Parent, Record->IsFolder});
  });
  int64_t children = 0;
  Directory.Tree().Scan({}, [&](std::string_view Key, std::string_view) {
    int32_t item = -1;
    if (TNameDirectory::IsChildKey(Key))
      ++children;
    else if (!TNameDirectory::IsRecordKey(Key, item))
      Report("name tree: an entry of unknown kind");
    return true;
  });
  if (children != static_cast<int64_t>(links.size()))
    Report("directory: " + std::to_string(children) + " names for " + std::to_string(links.size()) +
           " records");
  Directory.VisitRecords([&](int32_t ItemNo, const TNameRecord* Record) {
    if (Record) CheckNameRecord(Directory, links, ItemNo, *Record);
  });
}

void TIntegrityCheck::CheckNameRecord(const TNameDirectory& Directory,
                                      const std::unordered_map<int32_t, TNameLink>& Links,
                                      int32_t ItemNo, const TNameRecord& Record) {
  const std::string who = "record " + std::to_string(ItemNo) + " (\"" + Record.Name + "\")";
  if (!Directory.IsValidName(Record.Name)) Report(who + ": invalid name");
  if (ItemNo >= FPFM.Format2Header().NextItemNo) Report(who + ": an item number not yet given");
  if (Directory.FindInFolder(Record.Name, Record.Parent) != ItemNo)
    Report(who + ": its folder does not list it by its name");
  // Up the chain of folders: each a live folder, the root reached before a record repeats.
  std::unordered_set<int32_t> seen{ItemNo};
  for (int32_t p = Record.Parent; p != rootID;) {
    const auto it = Links.find(p);
    if (it == Links.end() || !it->second.IsFolder) {
      Report(who + ": its folder " + std::to_string(p) + " is not a folder");
      break;
    }
    if (!seen.insert(p).second) {
      Report(who + ": its folders form a circle");
      break;
    }
    p = it->second.Parent;
  }
  // Content kept in the record was checked as the record decoded; pages are checked here.
  if (!Record.Inline.empty()) return;
  TDirectoryElement e;
  Directory.ReadItem(ItemNo, e);
  CheckContent(who, e);
}

// Pages marked used must belong to something.
void TIntegrityCheck::CheckOwnership() {
  for (int32_t p = FHeader.HDRPageCount; p < FHeader.TOTALPageCount; ++p)
    if (FOwner[static_cast<size_t>(p)].Base < 0 && !FFSM.IsPageFree(p))
      Report("page " + std::to_string(p) + " is marked used but belongs to nothing");
}

}  // namespace brindel::sfs
