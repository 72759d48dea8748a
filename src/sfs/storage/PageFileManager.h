// SPDX-License-Identifier: MIT
// TPageFileManager: the page space of a container on top of its huge file.
//
// Page 0 holds the container header; every other page is a 32-byte page header and a data area
// of PageSize - 32 bytes. ReadPage and WritePage check and set the checksum of the data bytes as
// stored and decipher / encipher them (a fresh cipher per page, keyed from the key string).
//
// The manager owns the container header and its key. The header in memory is the single source
// of the page counts: the free-space maps and the directory change their counts through
// SetPageSpace and SetDirectoryChain (which bound the pages that may be read and written at
// once) and write the header with SaveSFHeader after their own pages, so that the header on disk
// never names pages whose content has not reached it. HeaderSaved tells the commit whether the
// header in memory is the one on disk. Page operations report by a false result and LastError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brindel/crypto/KeyString.h"
#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/HugeFile.h"
#include "sfs/storage/IntegerArray.h"

namespace brindel::sfs {

// A page buffer that owns its data bytes (PageDataSize of them, zero-filled).
class TPageBuffer : public TFFPage {
 public:
  explicit TPageBuffer(int32_t DataSize) : FData(static_cast<size_t>(DataSize), 0) {
    PageHeader.NextPageNo = -1;
    pData = FData.data();
  }
  TPageBuffer(const TPageBuffer&) = delete;
  TPageBuffer& operator=(const TPageBuffer&) = delete;
  void Zero() { std::fill(FData.begin(), FData.end(), uint8_t{0}); }
  int32_t Size() const { return static_cast<int32_t>(FData.size()); }

 private:
  std::vector<uint8_t> FData;
};

// The checksum of a page's data: CountCRC, with crcFast worked out sixteen bytes at a time (the
// same value: the XOR of all whole 32-bit words).
uint32_t PageCRC(const void* Data, int32_t Size, uint8_t CrcType);
// Copies Size bytes from From to To and returns PageCRC of them, in one pass for crcFast.
uint32_t CopyWithPageCRC(const void* From, void* To, int32_t Size, uint8_t CrcType);

// A new container identity (ContainerFormat.h): random, never zero.
uint64_t NewContainerIdentity();

// One page of a batch written by TPageFileManager::WritePageBatch.
struct TPageWrite {
  int32_t PageNo = -1;
  TPageHeader Header{};           // written with the checksum of Data, which is set here
  const uint8_t* Data = nullptr;  // null: the header alone is written
  int32_t DataSize = 0;           // the rest of the data area is written as zeros
};

class TPageFileManager {
 public:
  // Takes ownership of the huge file, which must be open (created or with its chain opened).
  TPageFileManager(std::unique_ptr<TSFSHugeFile> File, bool ReadOnly);
  ~TPageFileManager();

  // Writes a fresh header for a new container of Format (1 or 2): HDRPageCount 1, TOTALPageCount
  // 1, no maps, a new identity; format 2 with its directory block (an empty name tree).
  void InitNewHeader(int32_t PageSize, int32_t ExtentPageCount, uint8_t CompressionLevel,
                     int32_t Format = 1);
  // Reads page 0 and checks signature, checksum and the layout fields; throws
  // "TPageFileManager.LoadSFHeader - <what is wrong>".
  void LoadSFHeader();
  // Writes the header in memory to page 0 (nothing in a read-only container), with the directory
  // block of format 2.
  void SaveSFHeader();
  // The major version of the container's format: 1 or 2.
  int32_t FormatMajor() const;
  // Format 2: the directory block as it stands in memory; SetFormat2Header changes it there, the
  // next SaveSFHeader writes it.
  const TFormat2Header& Format2Header() const { return FFormat2; }
  void SetFormat2Header(const TFormat2Header& Header);
  // The container header as it stands in memory: what the next SaveSFHeader writes.
  const TSingleFileHeader& Header() const { return FHeader; }
  // True when the header in memory is the one last read from or written to page 0.
  bool HeaderSaved() const;

  // The page counts the free-space maps keep in the header.
  struct TPageSpace {
    int32_t TotalPages;  // TOTALPageCount: pages 0 .. TotalPages - 1 may be used
    int32_t PFSPages;
    int32_t GAMPages;
  };
  TPageSpace PageSpace() const;
  // The maps grew (or a failed allocation shrank them back): pages below Space.TotalPages may
  // be read and written from now on.
  void SetPageSpace(const TPageSpace& Space);
  // The directory's chain starts at FirstPageNo and has PageCount pages holding RecordCount
  // records.
  void SetDirectoryChain(int32_t FirstPageNo, int32_t PageCount, int32_t RecordCount);
  // Gives a container a new identity (ContainerFormat.h) and writes the header.
  void RenewIdentity();
  // Protects a new container with Password: its password header (with the control question
  // and answer), the key check, and the key its pages are enciphered with; writes the header.
  // False, changing nothing, when the new password header does not give the key back.
  bool SetPassword(const std::string& Password, const std::string& Question,
                   const std::string& Answer);
  // Takes the key of an enciphered container from its password; false, changing nothing, when
  // the password is wrong.
  bool Unlock(const std::string& Password);
  // Takes over the protection of the unlocked container Other (its password header with the
  // control question, its key check and the key its pages are enciphered with), so that pages
  // copied from it as stored stay readable; writes the header.
  void TakeProtectionOf(const TPageFileManager& Other);
  bool Enciphered() const { return FHeader.EncMethod != encNone; }
  // The container key (empty when the container is not enciphered or not unlocked).
  const crypto::TKeyString& Key() const { return FKey; }
  // Why the last page operation failed (erOk when it did not).
  int32_t LastError() const { return FLastError; }

  int64_t PageNoToOffset(int32_t PageNo) const { return int64_t{PageNo} * FHeader.PageSize; }
  int32_t GetPageDataSize() const { return FHeader.PageSize - PageHeaderSize; }

  // The bytes of page PageNo as stored, its header included, unchecked; false when the file
  // does not hold all of them.
  bool ReadRawPage(int32_t PageNo, std::vector<uint8_t>& Bytes);
  bool ReadPage(TFFPage& Page, int32_t PageNo, bool bIgnoreEncrypted, const std::string& Key = {},
                int32_t DataSize = -1);
  bool WritePage(TFFPage& Page, int32_t PageNo, const std::string& Key = {}, int32_t DataSize = -1);
  // Count consecutive whole pages from FirstPageNo, as Count ReadPage calls of the full data size
  // would read them, in one transfer: the data of page i lands at Dests[i], its header in
  // Headers[i]. Returns the number of pages read, checked and deciphered before the first
  // failure (LastError then says why); pages past the page space fail with
  // erReadPageHeaderError after the ones before them were read.
  int32_t ReadPages(int32_t FirstPageNo, int32_t Count, uint8_t* const* Dests, TPageHeader* Headers,
                    const std::string& Key);
  // Count consecutive whole pages from FirstPageNo under the header Header, as Count WritePage
  // calls would write them, in one transfer; the data of page i is Srcs[i] (several entries may
  // name the same bytes), which stay unchanged. Returns the number of pages written.
  int32_t WritePages(int32_t FirstPageNo, int32_t Count, const uint8_t* const* Srcs,
                     const TPageHeader& Header, const std::string& Key);
  // The pages, as WritePage calls in this order would write them without a key (each header
  // gets its checksum), those whose numbers follow one another in one transfer. Returns how many
  // of them, from the first, were written (LastError says why the next was not).
  int32_t WritePageBatch(std::vector<TPageWrite>& Pages);
  // The pages were free when the update began: their old bytes need no copy in the journal.
  void DiscardOldPages(const TIntegerArray& Pages);
  // Grows the file, when it is shorter, so that page LastPageNo has bytes on disk.
  bool EnsurePhysicalPages(int32_t LastPageNo);

  bool EncodeBuffer(void* Buffer, int32_t Size, const std::string& Key, uint8_t EncType);
  // Upcoming: bytes read next, fetched into the cache while deciphering (see crypto::TCipher).
  bool DecodeBuffer(void* Buffer, int32_t Size, const std::string& Key, uint8_t EncType,
                    const void* Upcoming = nullptr);

  // Counts the calls that may have changed bytes of the page space (page writes, header saves,
  // growth): a copy of a page read while this number stayed the same is still what the page holds.
  uint64_t ChangeCount() const { return FChanges; }

  TSFSHugeFile& SFSFile() { return *FSFSFile; }
  bool ReadOnly() const { return FReadOnly; }

 private:
  std::unique_ptr<TSFSHugeFile> FSFSFile;
  bool FReadOnly;
  // The packed header's fields are used in place: they need their natural alignment.
  alignas(8) TSingleFileHeader FHeader{};
  alignas(8) TSingleFileHeader FSavedHeader{};  // as page 0 holds it
  alignas(8) TFormat2Header FFormat2{};         // format 2 only; zeros for format 1
  alignas(8) TFormat2Header FSavedFormat2{};
  crypto::TKeyString FKey;
  int32_t FLastError = 0;
  // Reads and checks the directory block of a format 2 header (LoadSFHeader's failures).
  void LoadFormat2Header();
  // A keyed cipher per key, restarted for every page: the same bytes as a fresh cipher per page
  // without repeating the key set-up.
  class TCipherCache;
  // One page deciphered in place under Key (see DecodeBuffer); false without a key or on failure.
  bool Decipher(void* Buffer, int32_t Size, const std::string& Key, const void* Upcoming);
  // Count pages of Size bytes enciphered in place under Key, each from a fresh chain, the chains
  // side by side where the cipher can (EncType not encNone; any other than encRijndael throws
  // "TPageFileManager.EncodeBuffer - Unknown encryption type").
  bool EncodePages(uint8_t* const* Pages, int32_t Count, int32_t Size, const std::string& Key,
                   uint8_t EncType);
  // The last step of reading a page whose data is at Data and checksums to CRC: the check, then
  // the deciphering in place. erOk or the error.
  int32_t FinishPage(uint8_t* Data, const TPageHeader& Header, uint32_t CRC, const std::string& Key,
                     const uint8_t* Upcoming);
  // erOk when page PageNo may be written with DataSize bytes of data; else the error.
  int32_t CheckWritable(int32_t PageNo, int32_t DataSize) const;
  // Writes FPieces, Length bytes of pages from page PageNo on, in one transfer; returns the bytes
  // written, FLastError saying which part of a page a short transfer ended in.
  int64_t PutPieces(int32_t PageNo, int64_t Length);

  uint64_t FChanges = 0;
  std::vector<uint8_t> FScratch;  // the enciphered copies of a run
  std::vector<uint8_t*> FCopies;  // where each page of the run is in FScratch
  std::vector<TPageHeader> FHeaders;
  std::vector<TPageWrite> FBatch;  // WritePage's one page
  std::vector<uint8_t> FZeros;     // the zero tail of pages written with less data than they hold
  std::vector<iovec> FPieces;
  std::unique_ptr<TCipherCache> FCiphers;
};

}  // namespace brindel::sfs
