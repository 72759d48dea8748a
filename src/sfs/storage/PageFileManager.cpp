// SPDX-License-Identifier: MIT
#include "sfs/storage/PageFileManager.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "brindel/crypto/Rijndael.h"
#include "brindel/platform/Exception.h"
#include "sfs/codecs/Checksum.h"
#include "sfs/storage/PasswordLink.h"

namespace brindel::sfs {

namespace {

// The XOR of the whole 32-bit words of Size bytes from From (crcFast), on four independent
// 16-byte lanes so that the loop runs on vector registers without a carried dependency; folded
// to 32 bits at the end. With Copy, every byte also goes to To in the same pass.
template <bool Copy>
uint32_t XorWords(const uint8_t* From, uint8_t* To, int32_t Size) {
  using TLane = uint64_t __attribute__((vector_size(16)));
  // Four independent 16-byte accumulators, so no step waits on the one before it. XOR does not
  // care about order, so splitting the words over lanes and merging them later gives the same
  // result as one running XOR.
  TLane a{}, b{}, c{}, d{};
  int32_t i = 0;
  // The main loop takes 64 bytes per pass. Example with Size 100: one pass (bytes 0..63), then the
  // 8-byte loop takes bytes 64..95, then the 4-byte step takes 96..99.
  for (; i + 64 <= Size; i += 64) {
    TLane w, x, y, z;
    std::memcpy(&w, From + i, 16);
    std::memcpy(&x, From + i + 16, 16);
    std::memcpy(&y, From + i + 32, 16);
    std::memcpy(&z, From + i + 48, 16);
    if constexpr (Copy) {
      std::memcpy(To + i, &w, 16);
      std::memcpy(To + i + 16, &x, 16);
      std::memcpy(To + i + 32, &y, 16);
      std::memcpy(To + i + 48, &z, 16);
    }
    a ^= w;
    b ^= x;
    c ^= y;
    d ^= z;
  }
  // Merges the four lanes into one, then folds its two 64-bit halves into x64.
  a ^= b ^ c ^ d;
  uint64_t x64 = a[0] ^ a[1];
  for (; i + 8 <= Size; i += 8) {
    uint64_t w;
    std::memcpy(&w, From + i, 8);
    if constexpr (Copy) std::memcpy(To + i, &w, 8);
    x64 ^= w;
  }
  // Folding the halves XORs together the two 32-bit words that each 8-byte word holds, in the
  // host's byte order.
  uint32_t r = static_cast<uint32_t>(x64) ^ static_cast<uint32_t>(x64 >> 32);
  // Fewer than 8 bytes remain here, so at most one more whole word exists. Bytes past the last
  // whole word never enter the checksum.
  if (i + 4 <= Size) {
    uint32_t w;
    std::memcpy(&w, From + i, 4);
    r ^= w;
  }
  // i was not advanced past the word checksummed above, so this copy covers that word and the 0 to
  // 3 unchecked bytes after it (up to 7 bytes in all).
  if constexpr (Copy) std::memcpy(To + i, From + i, static_cast<size_t>(Size - i));
  return r;
}

}  // namespace

// Two 32-bit draws from std::random_device make one 64-bit value. Zero is drawn again, because an
// identity must never be zero.
uint64_t NewContainerIdentity() {
  std::random_device source;
  uint64_t identity = 0;
  while (identity == 0) identity = uint64_t{source()} << 32 | source();
  return identity;
}

uint32_t PageCRC(const void* Data, int32_t Size, uint8_t CrcType) {
  // Other checksum types, and empty or negative sizes, go to CountCRC. Only crcFast over a
  // positive size takes the vector path.
  if (CrcType != crcFast || Size <= 0) return CountCRC(Data, Size, static_cast<TCRCMode>(CrcType));
  return XorWords<false>(static_cast<const uint8_t*>(Data), nullptr, Size);
}

uint32_t CopyWithPageCRC(const void* From, void* To, int32_t Size, uint8_t CrcType) {
  // Outside the fast case this is two passes: the copy first, then the checksum of the copy. A
  // non-positive Size copies nothing.
  if (CrcType != crcFast || Size <= 0) {
    if (Size > 0) std::memcpy(To, From, static_cast<size_t>(Size));
    return PageCRC(To, Size, CrcType);
  }
  return XorWords<true>(static_cast<const uint8_t*>(From), static_cast<uint8_t*>(To), Size);
}

class TPageFileManager::TCipherCache {
 public:
  // Each cached cipher gets Protect called on it before the cache frees it.
  ~TCipherCache() {
    for (auto& e : FEntries) e.second->Protect();
  }
  // A linear search over at most four keys. A hit does not move its entry, so the entry evicted is
  // the one created first (first in, first out), not the one used least recently.
  crypto::TCipher_Rijndael& Get(const std::string& Key) {
    for (auto& e : FEntries)
      if (e.first == Key) return *e.second;
    if (FEntries.size() >= 4) {
      FEntries.front().second->Protect();
      FEntries.erase(FEntries.begin());
    }
    // The Rijndael key set-up runs only here, once per key kept in the cache.
    FEntries.emplace_back(Key, std::make_unique<crypto::TCipher_Rijndael>(Key));
    return *FEntries.back().second;
  }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<crypto::TCipher_Rijndael>>> FEntries;
};

namespace {

// The checksum covers the header from cHeaderCRCOffset to its end, always as crcFast, whatever the
// pages use. SaveSFHeader stores this value into FHeader.CRC, so the stored field can only match
// if it lies outside that range.
uint32_t HeaderCRC(const TSingleFileHeader& h) {
  return CountCRC(reinterpret_cast<const uint8_t*>(&h) + cHeaderCRCOffset,
                  SingleFileHeaderSize - cHeaderCRCOffset, crcFast);
}

uint32_t Format2CRC(const TFormat2Header& h) {
  return CountCRC(reinterpret_cast<const uint8_t*>(&h) + cFormat2CRCOffset,
                  Format2HeaderSize - cFormat2CRCOffset, crcFast);
}

// The major version of a header's format: 1 or 2; 0 for any other.
int32_t FormatOf(float Version) {
  // Half-open ranges: [FormatVersion, Format2Version) is format 1 and [Format2Version, 3.0) is
  // format 2.
  if (Version >= FormatVersion && Version < Format2Version) return 1;
  if (Version >= Format2Version && Version < 3.0f) return 2;
  return 0;
}

}  // namespace

TPageFileManager::TPageFileManager(std::unique_ptr<TSFSHugeFile> File, bool ReadOnly)
    : FSFSFile(std::move(File)), FReadOnly(ReadOnly), FCiphers(std::make_unique<TCipherCache>()) {}

TPageFileManager::~TPageFileManager() = default;

bool TPageFileManager::EncodePages(uint8_t* const* Pages, int32_t Count, int32_t Size,
                                   const std::string& Key, uint8_t EncType) {
  // This check sits outside the try, so an unknown type throws to the caller, while a failure
  // inside only returns false.
  if (EncType != encRijndael)
    throw platform::Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  try {
    // An empty key means the container is not enciphered or not yet unlocked.
    if (Key.empty()) return false;
    FCiphers->Get(Key).EncodeBuffers(Pages, Count, Size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TPageFileManager::Decipher(void* Buffer, int32_t Size, const std::string& Key,
                                const void* Upcoming) {
  try {
    if (Key.empty()) return false;
    crypto::TCipher_Rijndael& cipher = FCiphers->Get(Key);
    // Done restarts the cached cipher's chain. Each page therefore deciphers as if under a new
    // cipher, without repeating the key set-up.
    cipher.Done();
    cipher.DecodeBuffer(Buffer, Buffer, Size, Upcoming);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TPageFileManager::InitNewHeader(int32_t PageSize, int32_t ExtentPageCount,
                                     uint8_t CompressionLevel, int32_t Format) {
  // Zeroes every field, the password header and Reserved included, so a new container starts
  // unprotected.
  std::memset(&FHeader, 0, sizeof(FHeader));
  std::memcpy(FHeader.Signature, SingleFileSystemSignature, SignatureSize);
  FHeader.Version = Format == 2 ? Format2Version : FormatVersion;
  FFormat2 = TFormat2Header{};
  if (Format == 2) {
    std::memcpy(FFormat2.Signature, Format2Signature, SignatureSize);
    // -1 is the empty tree (TTreeRoot), which LoadFormat2Header accepts only with height 0 and
    // node count 0.
    FFormat2.TreeRootPage = -1;
  }
  FHeader.PageSize = PageSize;
  FHeader.ExtentPageCount = ExtentPageCount;
  FHeader.HDRPageCount = 1;
  // -1 with zero directory pages is what LoadFormat2Header demands of a format 2 header.
  FHeader.DIRFirstPageNo = -1;
  // Only page 0 exists; the maps raise this count through SetPageSpace.
  FHeader.TOTALPageCount = 1;
  FHeader.EncMethod = encNone;
  FHeader.CompressionLevel = CompressionLevel;
  SetContainerIdentity(FHeader, NewContainerIdentity());
  // Page 0 is a whole page, so the first page after it starts at PageSize.
  FSFSFile->SetSize(PageSize);
  // This writes the format 2 block too, because FHeader.Version was set above.
  SaveSFHeader();
}

void TPageFileManager::LoadSFHeader() {
  auto fail = [](const std::string& text) {
    throw platform::Exception("TPageFileManager.LoadSFHeader - " + text);
  };
  if (FSFSFile->GetSize() < SingleFileHeaderSize)
    fail("the file is too short for a container header.");
  FSFSFile->SetPosition(0);
  if (FSFSFile->Read(&FHeader, SingleFileHeaderSize) != SingleFileHeaderSize)
    fail("cannot read the container header.");
  // The copy is taken before any check, so HeaderSaved compares against what page 0 really holds,
  // even when a later check throws.
  FSavedHeader = FHeader;
  if (std::memcmp(FHeader.Signature, SingleFileSystemSignature, SignatureSize) != 0)
    fail("invalid signature.");
  if (FHeader.CRC != HeaderCRC(FHeader)) fail("header checksum error.");
  if (FormatOf(FHeader.Version) == 0) fail("unsupported format version.");
  if (!IsValidGeometry(FHeader.PageSize, FHeader.ExtentPageCount))
    fail("invalid page or extent size.");
  FFormat2 = TFormat2Header{};
  // For format 1, FFormat2 stays all zeros, and so does FSavedFormat2. HeaderSaved then compares
  // zeros with zeros.
  if (FormatMajor() == 2) LoadFormat2Header();
  FSavedFormat2 = FFormat2;
  const auto& h = FHeader;
  // Page 0 is the only header page. Negative counts and unknown encryption methods are refused.
  if (h.HDRPageCount != 1 || h.GAMPageCount < 0 || h.PFSPageCount < 0 || h.DIRPageCount < 0 ||
      h.DIRElementsCount < 0 || h.TOTALPageCount < 1 || h.EncMethod > encRijndael)
    fail("invalid page counts.");
  // The GAM pages are counted among the PFS pages, so there cannot be more of them.
  if (h.DIRPageCount > h.TOTALPageCount || h.PFSPageCount > h.TOTALPageCount ||
      h.GAMPageCount > h.PFSPageCount)
    fail("invalid page counts.");
  // Map and directory pages hold bytes: there cannot be more of them than the file has pages.
  const int64_t physicalPages = FSFSFile->GetSize() / h.PageSize + 1;
  // Works in 64 bits so that 2 * GAMPageCount cannot overflow.
  if (h.DIRPageCount > physicalPages ||
      int64_t{h.PFSPageCount} + 2 * int64_t{h.GAMPageCount} > physicalPages)
    fail("invalid page counts.");
  const TMapGeometry g = ComputeGeometry(h.PageSize, h.ExtentPageCount);
  // The element count must fill the last directory page by at least one. Example with 10 elements
  // per page and 3 pages: 21 to 30 pass. With 0 pages only 0 passes (above -10 and at most 0).
  if (int64_t{h.DIRElementsCount} > int64_t{h.DIRPageCount} * g.DIRElementsPerPage ||
      int64_t{h.DIRElementsCount} <= int64_t{h.DIRPageCount - 1} * g.DIRElementsPerPage)
    fail("invalid directory counts.");
  // A directory chain cannot start on page 0 or past the page space.
  if (h.DIRPageCount > 0 && (h.DIRFirstPageNo < 1 || h.DIRFirstPageNo >= h.TOTALPageCount))
    fail("invalid directory counts.");
}

void TPageFileManager::LoadFormat2Header() {
  auto fail = [](const std::string& text) {
    throw platform::Exception("TPageFileManager.LoadSFHeader - " + text);
  };
  const auto& h = FHeader;
  if (h.PageSize < cFormat2MinPageSize) fail("invalid page or extent size.");
  // Format 2 keeps no directory chain, so these fields must hold the values InitNewHeader gives
  // them.
  if (h.DIRPageCount != 0 || h.DIRElementsCount != 0 || h.DIRFirstPageNo != -1)
    fail("invalid directory counts.");
  FSFSFile->SetPosition(cFormat2HeaderOffset);
  if (FSFSFile->Read(&FFormat2, Format2HeaderSize) != Format2HeaderSize)
    fail("cannot read the directory header.");
  if (std::memcmp(FFormat2.Signature, Format2Signature, SignatureSize) != 0)
    fail("invalid directory header signature.");
  if (FFormat2.CRC != Format2CRC(FFormat2)) fail("directory header checksum error.");
  const auto& t = FFormat2;
  const bool empty = t.TreeRootPage == -1;
  // The root page is -1 exactly when height and node count are 0. A non-empty root must lie inside
  // the page space. Height cannot exceed the node count, since every level has at least one node.
  if (t.NextItemNo < 0 || t.TreeHeight < 0 || t.TreeNodeCount < 0 || t.TreeEntryCount < 0 ||
      empty != (t.TreeHeight == 0) || empty != (t.TreeNodeCount == 0) ||
      (!empty && (t.TreeRootPage < 1 || t.TreeRootPage >= h.TOTALPageCount)) ||
      t.TreeNodeCount > h.TOTALPageCount || t.TreeHeight > t.TreeNodeCount)
    fail("invalid directory counts.");
}

void TPageFileManager::SaveSFHeader() {
  // A read-only container writes nothing and does not advance FChanges.
  if (FReadOnly) return;
  // Counted before writing, so even a write that throws has raised the change count.
  ++FChanges;
  FHeader.CRC = HeaderCRC(FHeader);
  FSFSFile->SetPosition(0);
  FSFSFile->WriteBuffer(&FHeader, SingleFileHeaderSize);
  FSavedHeader = FHeader;
  if (FormatMajor() != 2) return;
  FFormat2.CRC = Format2CRC(FFormat2);
  // No SetPosition here: the block goes where the header write left the file position.
  FSFSFile->WriteBuffer(&FFormat2, Format2HeaderSize);
  FSavedFormat2 = FFormat2;
}

int32_t TPageFileManager::FormatMajor() const { return FormatOf(FHeader.Version); }

void TPageFileManager::SetFormat2Header(const TFormat2Header& Header) {
  // Only format 2 has this block; the assert guards against setting it on format 1.
  platform::BDAssert(FormatMajor() == 2, "TPageFileManager - no format 2 container");
  FFormat2 = Header;
}

bool TPageFileManager::HeaderSaved() const {
  // Compares both blocks byte for byte. After a SetPageSpace, SetDirectoryChain or
  // SetFormat2Header, this stays false until SaveSFHeader runs.
  return std::memcmp(&FHeader, &FSavedHeader, SingleFileHeaderSize) == 0 &&
         std::memcmp(&FFormat2, &FSavedFormat2, Format2HeaderSize) == 0;
}

TPageFileManager::TPageSpace TPageFileManager::PageSpace() const {
  return {FHeader.TOTALPageCount, FHeader.PFSPageCount, FHeader.GAMPageCount};
}

void TPageFileManager::SetPageSpace(const TPageSpace& Space) {
  // Changes memory only; the next SaveSFHeader writes it.
  FHeader.TOTALPageCount = Space.TotalPages;
  FHeader.PFSPageCount = Space.PFSPages;
  FHeader.GAMPageCount = Space.GAMPages;
}

void TPageFileManager::SetDirectoryChain(int32_t FirstPageNo, int32_t PageCount,
                                         int32_t RecordCount) {
  FHeader.DIRFirstPageNo = FirstPageNo;
  FHeader.DIRPageCount = PageCount;
  FHeader.DIRElementsCount = RecordCount;
}

void TPageFileManager::RenewIdentity() {
  // Unlike the setters above, the new identity reaches disk at once.
  SetContainerIdentity(FHeader, NewContainerIdentity());
  SaveSFHeader();
}

bool TPageFileManager::SetPassword(const std::string& Password, const std::string& Question,
                                   const std::string& Answer) {
  // Works on a copy, so a failure leaves FHeader and FKey as they were.
  TSingleFileHeader header = FHeader;
  MakePasswordHeader(header.PasswordHeader, Password, Question, Answer);
  header.EncMethod = encRijndael;
  crypto::TKeyString key;
  // Derives the key back from the fresh password header. That both proves the header and yields
  // the key.
  if (!CheckPasswordHeader(header.PasswordHeader, Password, key)) return false;
  // The key check goes into Reserved, where Unlock verifies it.
  MakeKeyCheck(key, header.Reserved);
  FHeader = header;
  FKey = key;
  SaveSFHeader();
  return true;
}

bool TPageFileManager::Unlock(const std::string& Password) {
  crypto::TKeyString key;
  // Both the password header and the key check must accept the key. On failure FKey stays as it
  // was.
  if (!CheckPasswordHeader(FHeader.PasswordHeader, Password, key) ||
      !VerifyKeyCheck(key, FHeader.Reserved))
    return false;
  FKey = key;
  return true;
}

void TPageFileManager::TakeProtectionOf(const TPageFileManager& Other) {
  std::memcpy(FHeader.PasswordHeader, Other.FHeader.PasswordHeader, sizeof FHeader.PasswordHeader);
  FHeader.EncMethod = Other.FHeader.EncMethod;
  // Only the first cKeyCheckSize bytes of Reserved are copied, so this container keeps its own
  // identity.
  std::memcpy(FHeader.Reserved, Other.FHeader.Reserved, cKeyCheckSize);  // not the identity
  FKey = Other.FKey;
  SaveSFHeader();
}

bool TPageFileManager::ReadPage(TFFPage& Page, int32_t PageNo, bool bIgnoreEncrypted,
                                const std::string& Key, int32_t DataSize) {
  FLastError = erOk;
  // An empty Key argument means the container's key.
  const std::string& key = Key.empty() ? FKey.Str() : Key;
  if (DataSize < 0) DataSize = GetPageDataSize();
  // Page 0 is the container header and nothing lies past the page space: refuse such numbers
  // (a damaged map or record may carry them).
  if (PageNo < FHeader.HDRPageCount || PageNo >= FHeader.TOTALPageCount) {
    FLastError = erReadPageHeaderError;
    return false;
  }
  if (DataSize > GetPageDataSize()) {
    FLastError = erReadPageError;
    return false;
  }
  // A missing buffer is a caller error and throws, rather than failing through LastError.
  if (DataSize > 0 && Page.pData == nullptr)
    throw platform::Exception("TPageFileManager.ReadPage - pData is nil.");
  FSFSFile->SetPosition(PageNoToOffset(PageNo));
  TPageHeader header;
  const iovec pieces[2] = {{&header, PageHeaderSize}, {Page.pData, static_cast<size_t>(DataSize)}};
  // One vectored read brings the header and the data. With DataSize 0 only the header is read.
  const int32_t got = FSFSFile->ReadV(pieces, DataSize > 0 ? 2 : 1);
  if (got < PageHeaderSize) {
    FLastError = erReadPageHeaderError;
    return false;
  }
  Page.PageHeader = header;
  // A header-only read skips the checksum and the deciphering.
  if (DataSize == 0) return true;
  if (got < PageHeaderSize + DataSize) {
    FLastError = erReadPageError;
    return false;
  }
  // Only CrcType values up to crcFull are checked. The checksum is of the bytes as stored, before
  // deciphering.
  if (Page.PageHeader.CrcType <= crcFull &&
      PageCRC(Page.pData, DataSize, Page.PageHeader.CrcType) != Page.PageHeader.CRC) {
    FLastError = erCRCError;
    return false;
  }
  // With bIgnoreEncrypted the data stays as stored, enciphered or not.
  if (!bIgnoreEncrypted && !DecodeBuffer(Page.pData, DataSize, key, Page.PageHeader.EncType)) {
    FLastError = erDecodeError;
    return false;
  }
  return true;
}

int32_t TPageFileManager::CheckWritable(int32_t PageNo, int32_t DataSize) const {
  // A read-only container refuses every write as erWritePageHeaderError.
  if (PageNo < FHeader.HDRPageCount || PageNo >= FHeader.TOTALPageCount || FReadOnly)
    return erWritePageHeaderError;
  return DataSize > GetPageDataSize() ? erWritePageError : erOk;
}

bool TPageFileManager::WritePage(TFFPage& Page, int32_t PageNo, const std::string& Key,
                                 int32_t DataSize) {
  const std::string& key = Key.empty() ? FKey.Str() : Key;
  if (DataSize < 0) DataSize = GetPageDataSize();
  FLastError = CheckWritable(PageNo, DataSize);
  if (FLastError != erOk) return false;
  const bool withData = Page.pData != nullptr && DataSize > 0;
  // The caller's data is enciphered in place and stays enciphered after the call. WritePageBatch
  // itself never enciphers.
  if (withData && !EncodeBuffer(Page.pData, DataSize, key, Page.PageHeader.EncType)) {
    FLastError = erEncodeError;
    return false;
  }
  FBatch.assign(1, TPageWrite{PageNo, Page.PageHeader, withData ? Page.pData : nullptr, DataSize});
  const bool ok = WritePageBatch(FBatch) == 1;
  // Hands the checksum WritePageBatch set back to the caller's header.
  Page.PageHeader.CRC = FBatch[0].Header.CRC;
  return ok;
}

int32_t TPageFileManager::WritePageBatch(std::vector<TPageWrite>& Pages) {
  FLastError = erOk;
  const int32_t pageSize = FHeader.PageSize;
  const auto count = static_cast<int32_t>(Pages.size());
  int32_t valid = 0;
  int32_t refusal = erOk;
  // Only the prefix of writable pages is written. Example: pages 5, 6, 7 with page 7 past
  // TOTALPageCount write 5 and 6, return 2, and leave erWritePageHeaderError in LastError.
  while (valid < count &&
         (refusal = CheckWritable(Pages[valid].PageNo, Pages[valid].DataSize)) == erOk)
    ++valid;
  if (valid == 0) {
    FLastError = refusal;
    return 0;
  }
  ++FChanges;
  // Each page goes out whole: header, data, and a zero tail, so that no stale bytes of an
  // earlier use of the page remain where no checksum covers them.
  const int32_t d = GetPageDataSize();
  // The zero buffer grows once to a whole data area and is shared by every short page.
  if (static_cast<int32_t>(FZeros.size()) < d) FZeros.assign(static_cast<size_t>(d), 0);
  for (int32_t done = 0, run; done < valid; done += run) {
    // A run ends at a gap in the numbers and after a page written without its data.
    run = 1;
    // A header-only page ends its run, because its data area is not part of the transfer. Example:
    // pages 10, 11, 12, 20 make runs [10..12] and [20].
    while (done + run < valid && Pages[static_cast<size_t>(done + run - 1)].Data != nullptr &&
           Pages[static_cast<size_t>(done + run)].PageNo ==
               Pages[static_cast<size_t>(done)].PageNo + run)
      ++run;
    FPieces.clear();
    int64_t length = 0;
    for (int32_t i = done; i < done + run; ++i) {
      TPageWrite& p = Pages[static_cast<size_t>(i)];
      FPieces.push_back({&p.Header, PageHeaderSize});
      length += PageHeaderSize;
      // A header-only page adds only its header to the transfer and keeps its checksum as given.
      if (p.Data == nullptr) continue;
      // The checksum covers DataSize bytes, not the zero tail.
      p.Header.CRC = PageCRC(p.Data, p.DataSize, p.Header.CrcType);
      if (p.DataSize > 0)
        FPieces.push_back({const_cast<uint8_t*>(p.Data), static_cast<size_t>(p.DataSize)});
      if (p.DataSize < d) FPieces.push_back({FZeros.data(), static_cast<size_t>(d - p.DataSize)});
      // Counts the whole data area: data plus zero tail.
      length += d;
    }
    const int64_t put = PutPieces(Pages[static_cast<size_t>(done)].PageNo, length);
    // A short transfer reports the pages fully written. Example: a run starting at done 2 that put
    // 1.5 pages returns 3.
    if (put < length) return done + static_cast<int32_t>(put / pageSize);
  }
  // erOk when every page was writable, or else why the first unwritable one was refused.
  FLastError = refusal;
  return valid;
}

bool TPageFileManager::ReadRawPage(int32_t PageNo, std::vector<uint8_t>& Bytes) {
  // Zero-filled first, so bytes past a short read stay zero.
  Bytes.assign(static_cast<size_t>(FHeader.PageSize), 0);
  if (PageNo < 0) return false;
  FSFSFile->SetPosition(PageNoToOffset(PageNo));
  return FSFSFile->Read(Bytes.data(), FHeader.PageSize) == FHeader.PageSize;
}

void TPageFileManager::DiscardOldPages(const TIntegerArray& Pages) {
  // Outside an update there is no journal, so there is nothing to discard.
  if (!FSFSFile->InUpdate()) return;
  for (int32_t i = 0, run; i < Pages.ItemCount(); i += run) {
    // Groups consecutive numbers into one call. Example: 4, 5, 6, 9 gives (4, three pages) and (9,
    // one page).
    for (run = 1; i + run < Pages.ItemCount() && Pages[i + run] == Pages[i] + run;) ++run;
    FSFSFile->DiscardOldBytes(PageNoToOffset(Pages[i]), int64_t{run} * FHeader.PageSize);
  }
}

bool TPageFileManager::EnsurePhysicalPages(int32_t LastPageNo) {
  // Page LastPageNo ends at (LastPageNo + 1) * PageSize. The file is only ever grown here, never
  // shrunk.
  const int64_t need = (int64_t{LastPageNo} + 1) * FHeader.PageSize;
  if (FSFSFile->GetSize() >= need) return true;
  ++FChanges;
  try {
    FSFSFile->SetSize(need);
    // Checks the size it got as well as catching a throw.
    return FSFSFile->GetSize() == need;
  } catch (const std::exception&) {
    return false;
  }
}

bool TPageFileManager::EncodeBuffer(void* Buffer, int32_t Size, const std::string& Key,
                                    uint8_t EncType) {
  if (EncType == encNone) return true;
  uint8_t* const page = static_cast<uint8_t*>(Buffer);
  return EncodePages(&page, 1, Size, Key, EncType);
}

bool TPageFileManager::DecodeBuffer(void* Buffer, int32_t Size, const std::string& Key,
                                    uint8_t EncType, const void* Upcoming) {
  if (EncType == encNone) return true;
  // Unlike EncodePages, an unknown type returns false instead of throwing.
  if (EncType != encRijndael) return false;
  return Decipher(Buffer, Size, Key, Upcoming);
}

int32_t TPageFileManager::FinishPage(uint8_t* Data, const TPageHeader& Header, uint32_t CRC,
                                     const std::string& Key, const uint8_t* Upcoming) {
  // The checksum, taken over the stored bytes, is checked before the deciphering, which always
  // runs over the whole data area.
  if (Header.CrcType <= crcFull && CRC != Header.CRC) return erCRCError;
  return DecodeBuffer(Data, GetPageDataSize(), Key, Header.EncType, Upcoming) ? erOk
                                                                              : erDecodeError;
}

int32_t TPageFileManager::ReadPages(int32_t FirstPageNo, int32_t Count, uint8_t* const* Dests,
                                    TPageHeader* Headers, const std::string& Key) {
  FLastError = erOk;
  const std::string& key = Key.empty() ? FKey.Str() : Key;
  const int32_t d = GetPageDataSize();
  const int32_t pageSize = FHeader.PageSize;
  if (Count <= 0) return 0;
  // Only pages inside the page space are read; a damaged map may name others.
  const int32_t inSpace =
      static_cast<int32_t>(std::min<int64_t>(Count, int64_t{FHeader.TOTALPageCount} - FirstPageNo));
  if (FirstPageNo < FHeader.HDRPageCount || inSpace <= 0) {
    FLastError = erReadPageHeaderError;
    return 0;
  }
  int32_t done = 0;
  int32_t error = erOk;
  // Where the file holds the pages in memory, each page is copied out and checksummed in one
  // pass, then deciphered while the next one is fetched. Only the copying touches the file's
  // bytes (the guard's rule); the deciphering works on the copy.
  const auto inPlace = [&](const uint8_t* Pages) {
    for (done = 0; done < inSpace; ++done) {
      const uint8_t* page = Pages + int64_t{done} * pageSize;
      // The header is copied out with memcpy, since the file's bytes need not be aligned for
      // TPageHeader.
      std::memcpy(&Headers[done], page, PageHeaderSize);
      const uint32_t crc =
          CopyWithPageCRC(page + PageHeaderSize, Dests[done], d, Headers[done].CrcType);
      // The next page's data, handed on as a prefetch hint; the last page has none.
      const uint8_t* upcoming = done + 1 < inSpace ? page + pageSize + PageHeaderSize : nullptr;
      error = FinishPage(Dests[done], Headers[done], crc, key, upcoming);
      if (error != erOk) return;
    }
  };
  FSFSFile->SetPosition(PageNoToOffset(FirstPageNo));
  // When the file cannot lend its bytes, one vectored read fills the headers and Dests instead.
  if (!FSFSFile->VisitBytes(int64_t{inSpace} * pageSize, inPlace)) {
    FPieces.resize(static_cast<size_t>(2 * inSpace));
    for (int32_t i = 0; i < inSpace; ++i) {
      FPieces[static_cast<size_t>(2 * i)] = {&Headers[i], PageHeaderSize};
      FPieces[static_cast<size_t>(2 * i + 1)] = {Dests[i], static_cast<size_t>(d)};
    }
    const int32_t got = FSFSFile->ReadV(FPieces.data(), 2 * inSpace);
    // Whole pages received. A partial page is an error.
    const int32_t whole = got / pageSize;
    error = erOk;
    for (done = 0; done < inSpace; ++done) {
      if (done >= whole) {
        // The partial page counts as a header error when its header did not arrive in full.
        error = got - int64_t{done} * pageSize < PageHeaderSize ? erReadPageHeaderError
                                                                : erReadPageError;
        break;
      }
      error = FinishPage(Dests[done], Headers[done], PageCRC(Dests[done], d, Headers[done].CrcType),
                         key, nullptr);
      if (error != erOk) break;
    }
  }
  if (error != erOk) {
    FLastError = error;
    // The pages before the failure stay valid in Dests and Headers.
    return done;
  }
  if (inSpace < Count) FLastError = erReadPageHeaderError;
  return inSpace;
}

int32_t TPageFileManager::WritePages(int32_t FirstPageNo, int32_t Count, const uint8_t* const* Srcs,
                                     const TPageHeader& Header, const std::string& Key) {
  FLastError = erOk;
  const std::string& key = Key.empty() ? FKey.Str() : Key;
  const int32_t d = GetPageDataSize();
  if (Count <= 0) return 0;
  // Unlike ReadPages, the whole range must lie in the page space, or nothing is written.
  if (FirstPageNo < FHeader.HDRPageCount || int64_t{FirstPageNo} + Count > FHeader.TOTALPageCount ||
      FReadOnly) {
    FLastError = erWritePageHeaderError;
    return 0;
  }
  ++FChanges;
  // One copy of Header per page, since each gets its own checksum.
  FHeaders.assign(static_cast<size_t>(Count), Header);
  FPieces.resize(static_cast<size_t>(2 * Count));
  const bool encode = Header.EncType != encNone;
  if (encode) {
    // Enciphering works in place: on copies, so that the caller's bytes stay as they are; the
    // pages' chains run side by side (see crypto::TCipher::EncodeBuffers).
    FScratch.resize(static_cast<size_t>(int64_t{Count} * d));
    FCopies.resize(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i) {
      FCopies[static_cast<size_t>(i)] = FScratch.data() + int64_t{i} * d;
      std::memcpy(FCopies[static_cast<size_t>(i)], Srcs[i], static_cast<size_t>(d));
    }
    // A failure here returns before any byte reaches the file.
    if (!EncodePages(FCopies.data(), Count, d, key, Header.EncType)) {
      FLastError = erEncodeError;
      return 0;
    }
  }
  for (int32_t i = 0; i < Count; ++i) {
    const uint8_t* data = encode ? FCopies[static_cast<size_t>(i)] : Srcs[i];
    // The checksum is of the bytes as stored, enciphered when encode is set.
    FHeaders[static_cast<size_t>(i)].CRC = PageCRC(data, d, Header.CrcType);
    FPieces[static_cast<size_t>(2 * i)] = {&FHeaders[static_cast<size_t>(i)], PageHeaderSize};
    FPieces[static_cast<size_t>(2 * i + 1)] = {const_cast<uint8_t*>(data), static_cast<size_t>(d)};
  }
  // A partly written last page is not counted.
  return static_cast<int32_t>(PutPieces(FirstPageNo, int64_t{Count} * FHeader.PageSize) /
                              FHeader.PageSize);
}

int64_t TPageFileManager::PutPieces(int32_t PageNo, int64_t Length) {
  FSFSFile->SetPosition(PageNoToOffset(PageNo));
  int64_t put = 0;
  try {
    put = FSFSFile->WriteV(FPieces.data(), static_cast<int32_t>(FPieces.size()));
  } catch (const platform::Exception&) {
    // A platform::Exception counts as nothing written, so the result and LastError report it like
    // a short transfer.
    put = 0;  // growing the file failed
  }
  if (put < Length) {
    // Where in its page the transfer stopped. Example with 4096-byte pages: put 8200 stops 8 bytes
    // into the third page, inside its 32-byte header, so erWritePageHeaderError.
    const int64_t inPage = put % FHeader.PageSize;
    FLastError = inPage < PageHeaderSize ? erWritePageHeaderError : erWritePageError;
  }
  return put;
}

}  // namespace brindel::sfs
