// SPDX-License-Identifier: MIT
#include "sfs/storage/NameDirectory.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "brindel/platform/Exception.h"
#include "brindel/sfs/ContainerNames.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/PageFileManager.h"
#include "sfs/storage/PasswordLink.h"

namespace brindel::sfs {

namespace {

// The container has no room for another node.
class EDirectoryFull : public platform::Exception {
 public:
  using Exception::Exception;
};

// The first byte of every key. Child entries (1) sort before all record entries (2), so a scan
// from RecordKey(0) meets only records, and VisitRecords stops at the first key of any other kind.
enum : uint8_t {
  cChildEntry = 1,
  cRecordEntry = 2,
};

// Bits of a record's first byte. cKnownFlags is all five ORed together (1+2+4+8+16 = 31); Decode
// refuses a flag byte with any other bit set.
enum : uint8_t {
  cIsFolder = 1,
  cHasPassword = 2,
  cIsLink = 4,
  cHasPages = 8,
  cHasInline = 16,
  cKnownFlags = 31,
};

// Decode fills KeyCheck, and ToElement and RecordFrom copy it into and out of Reserved2, so it
// must hold a key check and fit Reserved2.
static_assert(sizeof(TNameRecord::KeyCheck) >= cKeyCheckSize);
static_assert(sizeof(TNameRecord::KeyCheck) <= sizeof(TDirectoryElement::Reserved2));

// Appends Value as four bytes, most significant first (0x01020304 gives 01 02 03 04). Byte order
// of keys then matches numeric order of folder and item numbers.
void PutBigEndian(std::string& Out, uint32_t Value) {
  for (int shift = 24; shift >= 0; shift -= 8) Out += static_cast<char>((Value >> shift) & 0xFF);
}

// Reads four bytes starting at At. The caller must make sure they exist: IsRecordKey checks for 5
// bytes, and FindInFolder and ItemsIn check for a 4-byte value.
uint32_t BigEndianAt(std::string_view Bytes, size_t At) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(Bytes[At + i]);
  return v;
}

// Seven bits per byte, lowest first, with the high bit set on every byte but the last. For
// example, 300 (0x12C) becomes AC 02.
void PutVarint(std::string& Out, uint64_t Value) {
  while (Value >= 0x80) {
    Out += static_cast<char>((Value & 0x7F) | 0x80);
    Value >>= 7;
  }
  Out += static_cast<char>(Value);
}

// Reads the bytes of a record one field after the other; any read past the end, or a value out
// of its range, marks the whole record bad.
class TRecordReader {
 public:
  // Keeps only a view: the bytes must outlive the reader and the views it returns.
  explicit TRecordReader(std::string_view Bytes) : FBytes(Bytes) {}
  bool Good() const { return FGood; }
  bool AtEnd() const { return FAt == FBytes.size(); }

  // Reads at most ten bytes (shifts 0 to 63). Running out of input, or a continuation bit on the
  // tenth byte, marks the record bad. A value above Max also marks it bad, and every bad read
  // yields 0.
  uint64_t Varint(uint64_t Max) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (FAt >= FBytes.size()) break;
      const auto b = static_cast<uint8_t>(FBytes[FAt++]);
      v |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return Check(v <= Max) ? v : 0;
    }
    FGood = false;
    return 0;
  }
  // Written as Count <= size - position so that a huge Count cannot wrap around. Once the reader
  // is bad, every later call returns an empty view.
  std::string_view Bytes(size_t Count) {
    if (!Check(Count <= FBytes.size() - FAt)) return {};
    const std::string_view out = FBytes.substr(FAt, Count);
    FAt += Count;
    return out;
  }

 private:
  // Badness is sticky. After one failure, every later Varint gives 0 and every Bytes gives empty,
  // so Decode can read on without checks and judge once at the end.
  bool Check(bool Ok) {
    FGood = FGood && Ok;
    return FGood;
  }
  std::string_view FBytes;
  size_t FAt = 0;
  bool FGood = true;
};

}  // namespace

// ---- The nodes on pages
// --------------------------------------------------------------------------

int32_t TContainerTreePages::NodeSize() const { return FPFM.GetPageDataSize(); }

// One page from the free space manager. Running out throws EDirectoryFull, which AddRecord catches
// to rebuild the tree from the header's root.
int32_t TContainerTreePages::Allocate() {
  TIntegerArray pages;
  if (!FFSM.GetPages(1, FPFM.Header().HDRPageCount, pages, false))
    throw EDirectoryFull("TNameDirectory - the container is full.");
  return pages[0];
}

// FreePages takes a list, so the single page goes in a one-element array.
void TContainerTreePages::Free(int32_t PageNo) {
  TIntegerArray pages;
  pages.Append(PageNo);
  FFSM.FreePages(pages);
}

// Reads the page straight into the tree's node buffer. A page whose header type is not
// NameTreePage throws, so a wrong page number is never parsed as a node.
void TContainerTreePages::Read(int32_t PageNo, uint8_t* Node) {
  TFFPage page;
  page.pData = Node;
  if (!FPFM.ReadPage(page, PageNo, false, {}, -1) || page.PageHeader.PageType != NameTreePage)
    throw platform::Exception("TNameDirectory.Read - can not load name tree page, pageNo = " +
                              std::to_string(PageNo));
}

void TContainerTreePages::Write(int32_t PageNo, const uint8_t* Node) {
  // WritePage enciphers in place: the tree's node stays as it is.
  std::vector<uint8_t> copy(Node, Node + NodeSize());
  // Each node is one page on its own, with no next page, enciphered with the container's method
  // and checked with the fast CRC.
  TFFPage page;
  page.PageHeader.NextPageNo = -1;
  page.PageHeader.PageType = NameTreePage;
  page.PageHeader.EncType = FPFM.Header().EncMethod;
  page.PageHeader.CrcType = cCrcTypeFast;
  page.pData = copy.data();
  if (!FPFM.WritePage(page, PageNo, {}, -1))
    throw platform::Exception("TNameDirectory.Write - can not save name tree page, pageNo = " +
                              std::to_string(PageNo));
}

// ---- Records
// -------------------------------------------------------------------------------------

std::string TNameRecord::Encode() const {
  // Layout: flags, parent+1, name length and name, mode, uid, gid, 8 raw bytes of ModifiedNs,
  // size, then the optional page number, password header and key check, link, and inline content.
  // Decode must read them in this same order.
  std::string out;
  // Whether a record is a link comes from its mode's type bits, not from a field of its own.
  // Decode checks that the flag and the type agree.
  const bool link = (Attributes.Mode & cModeTypeMask) == cModeLink;
  out += static_cast<char>((IsFolder ? cIsFolder : 0) | (HasPassword ? cHasPassword : 0) |
                           (link ? cIsLink : 0) | (FirstMapPageNo != -1 ? cHasPages : 0) |
                           (!Inline.empty() ? cHasInline : 0));
  // Stored as Parent+1 so that a parent of -1 encodes as 0 and the varint stays unsigned. Decode
  // subtracts the 1 again.
  PutVarint(out, static_cast<uint32_t>(Parent + 1));
  PutVarint(out, Name.size());
  out += Name;
  PutVarint(out, Attributes.Mode);
  PutVarint(out, Attributes.Uid);
  PutVarint(out, Attributes.Gid);
  char ns[8];
  // ModifiedNs goes in as its 8 bytes in memory order, not as a varint. Decode copies it back the
  // same way.
  std::memcpy(ns, &Attributes.ModifiedNs, sizeof ns);
  out.append(ns, sizeof ns);
  PutVarint(out, static_cast<uint64_t>(Size));
  if (FirstMapPageNo != -1) PutVarint(out, static_cast<uint32_t>(FirstMapPageNo));
  if (HasPassword) {
    out.append(reinterpret_cast<const char*>(PasswordHeader), sizeof PasswordHeader);
    out.append(reinterpret_cast<const char*>(KeyCheck), sizeof KeyCheck);
  }
  if (link) {
    PutVarint(out, Link.size());
    out += Link;
  }
  if (!Inline.empty()) {
    PutVarint(out, Inline.size());
    out += Inline;
  }
  return out;
}

// On false, Record may hold a mix of decoded and old fields. Callers treat the whole record as
// damaged.
bool TNameRecord::Decode(std::string_view Bytes) {
  TRecordReader in(Bytes);
  const std::string_view flagByte = in.Bytes(1);
  // Empty input gives flags 0xFF, which has unknown bits, so the record is refused at once.
  const uint8_t flags = flagByte.empty() ? 0xFF : static_cast<uint8_t>(flagByte[0]);
  if ((flags & ~cKnownFlags) != 0) return false;
  IsFolder = flags & cIsFolder;
  HasPassword = flags & cHasPassword;
  // Up to INT32_MAX before the subtraction, so Parent ranges from -1 to INT32_MAX-1.
  Parent = static_cast<int32_t>(in.Varint(INT32_MAX)) - 1;
  // A length above cMaxNameBytes marks the reader bad and reads an empty name. Both the bad state
  // and the empty-name test at the end refuse it.
  Name = in.Bytes(in.Varint(cMaxNameBytes));
  Attributes.Mode = static_cast<uint32_t>(in.Varint(UINT32_MAX));
  Attributes.Uid = static_cast<uint32_t>(in.Varint(UINT32_MAX));
  Attributes.Gid = static_cast<uint32_t>(in.Varint(UINT32_MAX));
  const std::string_view ns = in.Bytes(8);
  // Copied only while good, since a failed Bytes call gives an empty view with no 8 bytes behind
  // it.
  if (in.Good()) std::memcpy(&Attributes.ModifiedNs, ns.data(), 8);
  Size = static_cast<int64_t>(in.Varint(INT64_MAX));
  // Present only with cHasPages. Its absence is stored as -1, which Encode never writes.
  FirstMapPageNo = flags & cHasPages ? static_cast<int32_t>(in.Varint(INT32_MAX)) : -1;
  if (HasPassword) {
    const std::string_view header = in.Bytes(sizeof PasswordHeader);
    const std::string_view check = in.Bytes(sizeof KeyCheck);
    if (in.Good()) {
      std::memcpy(PasswordHeader, header.data(), sizeof PasswordHeader);
      std::memcpy(KeyCheck, check.data(), sizeof KeyCheck);
    }
  }
  const bool link = flags & cIsLink;
  Link = link ? std::string(in.Bytes(in.Varint(cMaxLinkTargetBytes))) : std::string();
  const bool inlined = flags & cHasInline;
  Inline = inlined ? std::string(in.Bytes(in.Varint(cMaxInlineBytes))) : std::string();
  // The flags and the mode must agree. For example, a record with cIsLink but file type bits gives
  // typeFits false.
  const uint32_t type = Attributes.Mode & cModeTypeMask;
  const bool typeFits =
      IsFolder ? type == cModeFolder : (link ? type == cModeLink : type == cModeFile);
  // Content in the record is a plain file's whole content, and never empty.
  const bool inlineFits =
      !inlined || (type == cModeFile && !IsFolder && !HasPassword && FirstMapPageNo == -1 &&
                   !Inline.empty() && Size == static_cast<int64_t>(Inline.size()));
  // AtEnd refuses trailing bytes. A folder flagged as a link must be refused here, since typeFits
  // checks a folder only against the folder type.
  return in.Good() && in.AtEnd() && typeFits && inlineFits && !Name.empty() && !(IsFolder && link);
}

// ---- The directory
// -------------------------------------------------------------------------------

namespace {

// The tree's root page, height, node count and entry count, as the header last saved them.
TTreeRoot RootOf(const TFormat2Header& h) {
  return {h.TreeRootPage, h.TreeHeight, h.TreeNodeCount, h.TreeEntryCount};
}

}  // namespace

// FPages is declared before FTree in the header, so it is built first and the tree gets a
// constructed page source. Swapping those declarations would break this.
TNameDirectory::TNameDirectory(TPageFileManager& PFM, TFreeSpaceManager& FSM)
    : FPFM(PFM),
      FPages(PFM, FSM),
      FTree(std::make_unique<TNameTree>(FPages, RootOf(PFM.Format2Header()))) {}

TNameDirectory::~TNameDirectory() = default;

// For example, folder 0 and name "a" give 01 00 00 00 01 61. With an empty name the key is the
// 5-byte prefix shared by all of that folder's children, which HoldsAny and ItemsIn scan from.
std::string TNameDirectory::ChildKey(int32_t Folder, std::string_view Name) {
  std::string key(1, static_cast<char>(cChildEntry));
  PutBigEndian(key, static_cast<uint32_t>(Folder + 1));
  key += Name;
  return key;
}

// RecordKey(0) is the smallest record key. Negative numbers are kept out by FindRecord and IsLive,
// not here.
std::string TNameDirectory::RecordKey(int32_t ItemNo) {
  std::string key(1, static_cast<char>(cRecordEntry));
  PutBigEndian(key, static_cast<uint32_t>(ItemNo));
  return key;
}

bool TNameDirectory::IsRecordKey(std::string_view Key, int32_t& ItemNo) {
  if (Key.size() != 5 || Key[0] != static_cast<char>(cRecordEntry)) return false;
  ItemNo = static_cast<int32_t>(BigEndianAt(Key, 1));
  return true;
}

// More than 5 bytes, because a child key always carries a non-empty name.
bool TNameDirectory::IsChildKey(std::string_view Key) {
  return Key.size() > 5 && Key[0] == static_cast<char>(cChildEntry);
}

// "." and ".." are refused because FindByName treats them as steps, so no item could be reached
// under those names.
bool TNameDirectory::IsValidName(std::string_view Name) const {
  return !Name.empty() && Name.size() <= cMaxNameBytes && Name != "." && Name != ".." &&
         Name.find('/') == std::string_view::npos && Name.find('\0') == std::string_view::npos;
}

// Tells a missing record (false) apart from a damaged one (throws).
bool TNameDirectory::FindRecord(int32_t ItemNo, TNameRecord& Record) const {
  if (ItemNo < 0) return false;
  std::string value;
  if (!FTree->Find(RecordKey(ItemNo), value)) return false;
  if (!Record.Decode(value))
    throw platform::Exception("TNameDirectory.ReadItem - damaged record of item " +
                              std::to_string(ItemNo));
  return true;
}

TNameRecord TNameDirectory::RecordOf(int32_t ItemNo, const char* Method) const {
  TNameRecord record;
  if (!FindRecord(ItemNo, record))
    throw platform::Exception(std::string("TNameDirectory.") + Method +
                              " - invalid itemNo = " + std::to_string(ItemNo));
  return record;
}

// An invalid name returns erInvalidPath without a tree lookup. A child value must be exactly a
// 4-byte item number.
int32_t TNameDirectory::FindInFolder(std::string_view Name, int32_t Folder) const {
  if (!IsValidName(Name)) return erInvalidPath;
  std::string value;
  if (!FTree->Find(ChildKey(Folder, Name), value)) return erInvalidPath;
  if (value.size() != 4)
    throw platform::Exception("TNameDirectory.FindInFolder - damaged entry of \"" +
                              std::string(Name) + "\"");
  return static_cast<int32_t>(BigEndianAt(value, 0));
}

// Walks the path one component at a time. For example, "/a/../b" starts at rootID, skips the empty
// first component, finds "a", returns to its parent, then finds "b". A trailing "/" ends the loop,
// so "a/" is accepted.
int32_t TNameDirectory::FindByName(std::string_view Path) const {
  if (Path.empty()) return erInvalidPath;
  int32_t current = Path[0] == '/' ? rootID : CurrentDir();
  size_t start = 0;
  while (start < Path.size()) {
    size_t end = Path.find('/', start);
    if (end == std::string_view::npos) end = Path.size();
    const std::string_view comp = Path.substr(start, end - start);
    if (comp == "..") {
      // The root is its own parent.
      if (current != rootID && !ParentOf(current, current)) return erInvalidCurrentDir;
    } else if (!comp.empty() && comp != ".") {
      current = FindInFolder(comp, current);
      // Any result below rootID is taken as an error code from FindInFolder and returned as it is.
      if (current < rootID) return current;
    } else if (comp.empty() && start != 0) {
      return erInvalidPath;  // "a//b"
    }
    start = end + 1;
  }
  return current;
}

// Checks only that the record exists; it does not decode it.
bool TNameDirectory::IsLive(int32_t ItemNo) const {
  std::string value;
  return ItemNo >= 0 && FTree->Find(RecordKey(ItemNo), value);
}

// The record keeps one time, so creation and access times repeat the modified time. Reserved2
// carries the key check, which RecordFrom reads back.
void TNameDirectory::ToElement(const TNameRecord& Record, TDirectoryElement& Item) {
  InitDirectoryElement(Item);
  Item.FirstMapPageNo = Record.FirstMapPageNo;
  Item.FileSize = Record.Size;
  Item.LastModifiedTime = FileTimeFromNs(Record.Attributes.ModifiedNs);
  Item.CreationTime = Item.LastAccessTime = Item.LastModifiedTime;
  Item.Attributes = Record.Attributes.Mode;
  Item.ParentID = Record.Parent;
  Item.IsFolder = Record.IsFolder ? 1 : 0;
  if (Record.HasPassword) {
    Item.EncMethod = encRijndael;
    std::memcpy(Item.PasswordHeader, Record.PasswordHeader, sizeof Item.PasswordHeader);
    std::memcpy(Item.Reserved2, Record.KeyCheck, sizeof Record.KeyCheck);
  }
  SetFileName(Record.Name, Item);
}

void TNameDirectory::ReadItem(int32_t ItemNo, TDirectoryElement& Item) const {
  ToElement(RecordOf(ItemNo, "ReadItem"), Item);
}

bool TNameDirectory::ParentOf(int32_t ItemNo, int32_t& Parent) const {
  TNameRecord record;
  if (!FindRecord(ItemNo, record)) return false;
  Parent = record.Parent;
  return true;
}

// Stops at the first key at or after the folder's prefix. Children exist only if that key has the
// prefix; otherwise it belongs to a later folder or is a record.
bool TNameDirectory::HoldsAny(int32_t Folder) const {
  const std::string prefix = ChildKey(Folder, {});
  bool any = false;
  FTree->Scan(prefix, [&](std::string_view Key, std::string_view) {
    any = Key.starts_with(prefix);
    return false;
  });
  return any;
}

// Item numbers in name order. The scan stops at the first key outside the prefix, and a child
// value that is not 4 bytes is skipped.
std::vector<int32_t> TNameDirectory::ItemsIn(int32_t Folder) const {
  const std::string prefix = ChildKey(Folder, {});
  std::vector<int32_t> items;
  FTree->Scan(prefix, [&](std::string_view Key, std::string_view Value) {
    if (!Key.starts_with(prefix)) return false;
    if (Value.size() == 4) items.push_back(static_cast<int32_t>(BigEndianAt(Value, 0)));
    return true;
  });
  return items;
}

void TNameDirectory::VisitRecords(
    const std::function<void(int32_t ItemNo, const TNameRecord* Record)>& Visit) const {
  // Visit may look things up, which the tree's scan does not allow: records go out in batches
  // read between scans.
  constexpr size_t cBatch = 256;
  // For example, 600 records give batches of 256, 256 and 88; the short batch ends the loop. Each
  // new scan starts at the last item + 1.
  std::vector<std::pair<int32_t, std::optional<TNameRecord>>> batch;
  for (std::string from = RecordKey(0);;) {
    batch.clear();
    FTree->Scan(from, [&](std::string_view Key, std::string_view Value) {
      int32_t item = -1;
      if (!IsRecordKey(Key, item)) return false;
      auto& record = batch.emplace_back(item, TNameRecord{}).second;
      if (!record->Decode(Value)) record.reset();
      return batch.size() < cBatch;
    });
    for (const auto& [item, record] : batch) Visit(item, record ? &*record : nullptr);
    // Stopping at INT32_MAX keeps the +1 below from overflowing.
    if (batch.size() < cBatch || batch.back().first == INT32_MAX) return;
    from = RecordKey(batch.back().first + 1);
  }
}

void TNameDirectory::VisitItems(
    const std::function<void(int32_t ItemNo, const TDirectoryElement& Item)>& Visit) const {
  // One element is reused for every item, so the reference Visit gets is overwritten by the next
  // item. A damaged record throws after the items before it have been visited.
  TDirectoryElement e;
  VisitRecords([&](int32_t ItemNo, const TNameRecord* Record) {
    if (!Record)
      throw platform::Exception("TNameDirectory.VisitItems - damaged record of item " +
                                std::to_string(ItemNo));
    ToElement(*Record, e);
    Visit(ItemNo, e);
  });
}

// ---- Changes
// -------------------------------------------------------------------------------------

void TNameDirectory::SaveRoot(int32_t NextItemNo) {
  // Starts from the current header so its other fields stay as they are.
  TFormat2Header h = FPFM.Format2Header();
  const TTreeRoot& root = FTree->Root();
  h.TreeRootPage = root.RootPage;
  h.TreeHeight = root.Height;
  h.TreeNodeCount = root.NodeCount;
  h.TreeEntryCount = root.EntryCount;
  h.NextItemNo = NextItemNo;
  FPFM.SetFormat2Header(h);
  FPFM.SaveSFHeader();
}

bool TNameDirectory::AddRecord(const TNameRecord& Record, int32_t& ItemNo) {
  FLastError = erOk;
  // INT32_MAX is never given out, so next + 1 in SaveRoot cannot overflow.
  const int32_t next = FPFM.Format2Header().NextItemNo;
  if (next == INT32_MAX) {
    FLastError = erDiskFull;
    return false;
  }
  std::string number;
  PutBigEndian(number, static_cast<uint32_t>(next));
  // The child entry goes in before the record. Only EDirectoryFull is caught; any other failure
  // propagates, as the header describes.
  try {
    FTree->Put(ChildKey(Record.Parent, Record.Name), number);
    FTree->Put(RecordKey(next), Record.Encode());
  } catch (const EDirectoryFull&) {
    // What the tree holds in memory may be half changed; the pages as the header's root gives
    // them are what counts (the update rolls back whatever reached them).
    FTree = std::make_unique<TNameTree>(FPages, RootOf(FPFM.Format2Header()));
    FLastError = erDiskFull;
    return false;
  }
  // The counter advances only after both entries are in, so a failed add uses up no number.
  ItemNo = next;
  SaveRoot(next + 1);
  return true;
}

namespace {

// The record an element describes, keeping what the element does not carry from Old.
TNameRecord RecordFrom(const TDirectoryElement& Item, const TNameRecord& Old) {
  // Starting from Old keeps what the element has no field for: uid, gid, link target, mode and
  // inline content.
  TNameRecord r = Old;
  r.Parent = Item.ParentID;
  r.Name = std::string(ElementName(Item));
  r.IsFolder = Item.IsFolder != 0;
  r.Size = Item.FileSize;
  r.FirstMapPageNo = Item.FirstMapPageNo;
  r.HasPassword = Item.EncMethod != encNone;
  std::memcpy(r.PasswordHeader, Item.PasswordHeader, sizeof r.PasswordHeader);
  std::memcpy(r.KeyCheck, Item.Reserved2, sizeof r.KeyCheck);
  // The element counts in 100-ns steps: a time it still gives as stored keeps its nanoseconds.
  if (Item.LastModifiedTime != FileTimeFromNs(Old.Attributes.ModifiedNs))
    r.Attributes.ModifiedNs = NsFromFileTime(Item.LastModifiedTime);
  // A mode of 0 is replaced by the default for the element's kind. AddItem sets 0 when the
  // element's type bits do not match.
  if (r.Attributes.Mode == 0)
    r.Attributes.Mode = r.IsFolder ? cDefaultFolderMode : cDefaultFileMode;
  // Content kept in the record goes when the file takes pages or is emptied.
  if (r.FirstMapPageNo != -1 || r.Size == 0) r.Inline.clear();
  return r;
}

}  // namespace

bool TNameDirectory::AddItem(const TDirectoryElement& Item, int32_t& ItemNo) {
  TNameRecord fresh;
  // An element of this format carries its mode in Attributes.
  fresh.Attributes.Mode = Item.Attributes;
  if ((Item.Attributes & cModeTypeMask) != (Item.IsFolder ? cModeFolder : cModeFile))
    fresh.Attributes.Mode = 0;
  TNameRecord record = RecordFrom(Item, fresh);
  // Set again here because RecordFrom leaves the time alone when it matches the blank record's,
  // which would lose nanoseconds that NsFromFileTime gives.
  record.Attributes.ModifiedNs = NsFromFileTime(Item.LastModifiedTime);
  return AddRecord(record, ItemNo);
}

// A move or rename replaces the child entry under the new folder and name. A record that encodes
// exactly as before is not rewritten, and the header is not saved.
void TNameDirectory::PutRecord(int32_t ItemNo, const TNameRecord& Old, const TNameRecord& Record) {
  const std::string encoded = Record.Encode();
  if (Old.Parent != Record.Parent || Old.Name != Record.Name) {
    std::string number;
    PutBigEndian(number, static_cast<uint32_t>(ItemNo));
    FTree->Erase(ChildKey(Old.Parent, Old.Name));
    FTree->Put(ChildKey(Record.Parent, Record.Name), number);
  } else if (encoded == Old.Encode()) {
    return;
  }
  FTree->Put(RecordKey(ItemNo), encoded);
  SaveRoot(FPFM.Format2Header().NextItemNo);
}

void TNameDirectory::WriteItem(int32_t ItemNo, const TDirectoryElement& Item) {
  const TNameRecord old = RecordOf(ItemNo, "WriteItem");
  PutRecord(ItemNo, old, RecordFrom(Item, old));
}

// Both entries go, and the counter is left unchanged, so the number is never given again.
void TNameDirectory::EraseItem(int32_t ItemNo) {
  const TNameRecord old = RecordOf(ItemNo, "EraseItem");
  FTree->Erase(ChildKey(old.Parent, old.Name));
  FTree->Erase(RecordKey(ItemNo));
  SaveRoot(FPFM.Format2Header().NextItemNo);
}

TItemAttributes TNameDirectory::ReadAttributes(int32_t ItemNo) const {
  return RecordOf(ItemNo, "ReadAttributes").Attributes;
}

// Uid, gid and time come wholly from Attributes. The mode keeps its old type bits and takes only
// the permission bits, so a file cannot become a folder or link this way.
bool TNameDirectory::WriteAttributes(int32_t ItemNo, const TItemAttributes& Attributes) {
  FLastError = erOk;
  const TNameRecord old = RecordOf(ItemNo, "WriteAttributes");
  // The type of a record is what it is; only its permission bits change.
  TNameRecord record = old;
  record.Attributes = Attributes;
  record.Attributes.Mode =
      (old.Attributes.Mode & cModeTypeMask) | (Attributes.Mode & cModePermissionMask);
  PutRecord(ItemNo, old, record);
  return true;
}

bool TNameDirectory::AddLink(const TDirectoryElement& Item, std::string_view Target,
                             int32_t& ItemNo) {
  FLastError = erOk;
  // An empty target, one over cMaxLinkTargetBytes, or one holding NUL fails with erInvalidPath and
  // adds nothing.
  if (Target.empty() || Target.size() > cMaxLinkTargetBytes ||
      Target.find('\0') != std::string_view::npos) {
    FLastError = erInvalidPath;
    return false;
  }
  TNameRecord record;
  record.Parent = Item.ParentID;
  record.Name = std::string(ElementName(Item));
  // The link's type bits in this mode are what make Encode set cIsLink and write the target.
  record.Attributes.Mode = cDefaultLinkMode;
  record.Attributes.ModifiedNs = NsFromFileTime(Item.LastModifiedTime);
  record.Link = std::string(Target);
  return AddRecord(record, ItemNo);
}

bool TNameDirectory::ReadLink(int32_t ItemNo, std::string& Target) const {
  TNameRecord record;
  // False both for a missing item and for one that is not a link. A damaged record throws from
  // FindRecord.
  if (!FindRecord(ItemNo, record) || (record.Attributes.Mode & cModeTypeMask) != cModeLink)
    return false;
  Target = record.Link;
  return true;
}

int32_t TNameDirectory::InlineLimit(const TDirectoryElement& Item) const {
  // A file with a password of its own has its content enciphered with its own key: in pages.
  return Item.IsFolder || Item.EncMethod != encNone ? 0 : cMaxInlineBytes;
}

bool TNameDirectory::ReadInline(int32_t ItemNo, std::string& Content) const {
  TNameRecord record;
  // Decode never accepts empty inline content, so empty here means the content lives in pages or
  // the file is empty.
  if (!FindRecord(ItemNo, record) || record.Inline.empty()) return false;
  Content = std::move(record.Inline);
  return true;
}

void TNameDirectory::WriteInline(int32_t ItemNo, const TDirectoryElement& Item,
                                 std::string_view Content) {
  const TNameRecord old = RecordOf(ItemNo, "WriteInline");
  TNameRecord record = RecordFrom(Item, old);
  // The element must have no pages, and the content must fit InlineLimit, so folders and files
  // with their own password take none.
  platform::BDAssert(
      Item.FirstMapPageNo == -1 && static_cast<int64_t>(Content.size()) <= InlineLimit(Item),
      "TNameDirectory.WriteInline - the content does not fit the record");
  record.Inline = std::string(Content);
  // Size is set from the content, overriding the element, so Decode's check that Size equals the
  // inline length holds. Empty content stores no inline bytes.
  record.Size = static_cast<int64_t>(Content.size());
  PutRecord(ItemNo, old, record);
}

bool TNameDirectory::IsOpenable(int32_t ItemNo, const TDirectoryElement& Item) const {
  // Only plain files open. ReadAttributes throws for an item with no record.
  return !Item.IsFolder && (ReadAttributes(ItemNo).Mode & cModeTypeMask) == cModeFile;
}

}  // namespace brindel::sfs
