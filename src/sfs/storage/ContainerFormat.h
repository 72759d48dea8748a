// SPDX-License-Identifier: MIT
// On-disk layout of a container: constants, page types and the packed records.
//
// Everything that knows a byte offset of the container format lives here and in the installed
// brindel/sfs/ContainerTypes.h, which holds what the container object hands out (the directory
// record, the error codes, the page sizes); the managers share these definitions and nothing
// else. docs/container-format.md describes the same layout in prose. All records are
// little-endian and packed; the static_asserts pin every offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "brindel/sfs/ContainerTypes.h"

namespace brindel::sfs {

// ---- Sizes and defaults --------------------------------------------------------------------
inline constexpr int32_t SingleFileHeaderSize = 256;
inline constexpr int32_t PageHeaderSize = 32;
inline constexpr int32_t SFSPageHeaderSize = PageHeaderSize;
inline constexpr int32_t SFSDirectoryElementSize = DirElementSize;
inline constexpr int32_t UserFileHandleSize = 20;
inline constexpr int32_t SignatureSize = 8;
inline constexpr float SFSCurrentVersion = 2.6f;
inline constexpr float FormatVersion = 1.0f;
inline constexpr float Format2Version = 2.0f;
inline constexpr int32_t UNIFORM_MIN_PAGE_COUNT = 8;

// The eight bytes that open page 0 of every container.
inline constexpr char SingleFileSystemSignature[SignatureSize + 1] = "BDSFSCT1";

// ---- Part files ------------------------------------------------------------------------------
inline constexpr char HFSignature[9] = "AAMVHFSS";
inline constexpr int32_t HFSignatureSize = 8;
// Part size written for a container that is not split: large enough that no logical position
// ever reaches a second part.
inline constexpr int64_t cUnsplitPartitionSize = int64_t{1} << 60;

// ---- Page types, encryption and checksum types -----------------------------------------------
enum TPageType : uint8_t {
  DIRPage = 1,
  GAMPage = 2,
  SGAMPage = 3,
  PFSPage = 4,
  UFPMPage = 5,
  UFPage = 6,
  NameTreePage = 7  // format 2: a node of the directory's name tree
};
enum TEncType : uint8_t { encNone = 0, encRijndael = 1 };
inline constexpr uint8_t cCrcTypeFast = 0;  // crcFast
inline constexpr uint8_t cCrcTypeFull = 1;  // crcFull

#pragma pack(push, 1)

// Starts every part file (after the stub in part 0).
struct TSFSHugeFilePartitionHeader {
  char Signature[8];
  int64_t PartitionSize;
  char NextFileName[261];
  uint8_t Padding[3];
};
static_assert(sizeof(TSFSHugeFilePartitionHeader) == HFPHeaderSize);
static_assert(offsetof(TSFSHugeFilePartitionHeader, Signature) == 0);
static_assert(offsetof(TSFSHugeFilePartitionHeader, PartitionSize) == 8);
static_assert(offsetof(TSFSHugeFilePartitionHeader, NextFileName) == 16);
static_assert(offsetof(TSFSHugeFilePartitionHeader, Padding) == 277);

// Page 0: the container header (raw bytes, no page header).
struct TSingleFileHeader {
  char Signature[8];
  uint32_t CRC;  // crcFast of bytes 12 .. 255
  float Version;
  int32_t PageSize;
  int32_t ExtentPageCount;
  int32_t HDRPageCount;
  int32_t GAMPageCount;
  int32_t PFSPageCount;
  int32_t DIRPageCount;
  int32_t DIRFirstPageNo;
  int32_t DIRElementsCount;
  int32_t TOTALPageCount;
  uint8_t PasswordHeader[PasswordHeaderSize];
  uint8_t EncMethod;
  uint8_t CompressionLevel;
  uint8_t Reserved[30];
};
static_assert(sizeof(TSingleFileHeader) == SingleFileHeaderSize);
static_assert(offsetof(TSingleFileHeader, Signature) == 0);
static_assert(offsetof(TSingleFileHeader, CRC) == 8);
static_assert(offsetof(TSingleFileHeader, Version) == 12);
static_assert(offsetof(TSingleFileHeader, PageSize) == 16);
static_assert(offsetof(TSingleFileHeader, ExtentPageCount) == 20);
static_assert(offsetof(TSingleFileHeader, HDRPageCount) == 24);
static_assert(offsetof(TSingleFileHeader, GAMPageCount) == 28);
static_assert(offsetof(TSingleFileHeader, PFSPageCount) == 32);
static_assert(offsetof(TSingleFileHeader, DIRPageCount) == 36);
static_assert(offsetof(TSingleFileHeader, DIRFirstPageNo) == 40);
static_assert(offsetof(TSingleFileHeader, DIRElementsCount) == 44);
static_assert(offsetof(TSingleFileHeader, TOTALPageCount) == 48);
static_assert(offsetof(TSingleFileHeader, PasswordHeader) == 52);
static_assert(offsetof(TSingleFileHeader, EncMethod) == 224);
static_assert(offsetof(TSingleFileHeader, CompressionLevel) == 225);
static_assert(offsetof(TSingleFileHeader, Reserved) == 226);
inline constexpr int32_t cHeaderCRCOffset = 12;  // the header checksum covers bytes 12 .. 255

// The header's reserved bytes hold, in this order, the key check of an enciphered container
// (PasswordLink.h), the container's identity and zeros. Readers of the format ignore them.
//
// The identity is a random number, never zero, given at create (or at the first update of a
// container written without one) and never changed after. The journal repeats it, so that a
// journal is never applied to another container.
inline constexpr int32_t cIdentityOffset = offsetof(TSingleFileHeader, Reserved) + 16;
inline constexpr int32_t cIdentitySize = 8;
static_assert(cIdentityOffset == 242);
static_assert(cIdentityOffset + cIdentitySize <= SingleFileHeaderSize);

inline uint64_t ContainerIdentity(const TSingleFileHeader& Header) {
  uint64_t identity = 0;
  std::memcpy(&identity, reinterpret_cast<const uint8_t*>(&Header) + cIdentityOffset,
              cIdentitySize);
  return identity;
}

inline void SetContainerIdentity(TSingleFileHeader& Header, uint64_t Identity) {
  std::memcpy(reinterpret_cast<uint8_t*>(&Header) + cIdentityOffset, &Identity, cIdentitySize);
}

// Format 2 keeps what describes its directory in a block of its own right after the header in
// page 0 (format 1 leaves those bytes zero). Its checksum covers its bytes from Reserved0 on.
// The directory is a name tree (NameTree.h) whose root the block holds; item numbers come from
// NextItemNo and are never given twice.
inline constexpr int32_t cFormat2HeaderOffset = SingleFileHeaderSize;
inline constexpr int32_t Format2HeaderSize = 64;
inline constexpr char Format2Signature[SignatureSize + 1] = "BDSFSDR2";
// The smallest page of a format 2 container: a node must hold the longest record.
inline constexpr int32_t cFormat2MinPageSize = 4096;

struct TFormat2Header {
  char Signature[SignatureSize];
  uint32_t CRC;
  uint32_t Reserved0;
  int32_t TreeRootPage;  // -1: the empty tree
  int32_t TreeHeight;
  int64_t TreeNodeCount;
  int64_t TreeEntryCount;
  int32_t NextItemNo;
  uint8_t Reserved[20];
};
static_assert(sizeof(TFormat2Header) == Format2HeaderSize);
static_assert(offsetof(TFormat2Header, Signature) == 0);
static_assert(offsetof(TFormat2Header, CRC) == 8);
static_assert(offsetof(TFormat2Header, Reserved0) == 12);
static_assert(offsetof(TFormat2Header, TreeRootPage) == 16);
static_assert(offsetof(TFormat2Header, TreeHeight) == 20);
static_assert(offsetof(TFormat2Header, TreeNodeCount) == 24);
static_assert(offsetof(TFormat2Header, TreeEntryCount) == 32);
static_assert(offsetof(TFormat2Header, NextItemNo) == 40);
static_assert(offsetof(TFormat2Header, Reserved) == 44);
inline constexpr int32_t cFormat2CRCOffset = 12;
static_assert(cFormat2HeaderOffset + Format2HeaderSize <= cMinPageSize);

// Starts every page except page 0.
struct TPageHeader {
  int32_t NextPageNo;
  uint32_t CRC;
  uint8_t PageType;
  uint8_t EncType;
  uint8_t CrcType;
  uint8_t reserved1;
  uint8_t reserved2[20];
};
static_assert(sizeof(TPageHeader) == PageHeaderSize);
static_assert(offsetof(TPageHeader, NextPageNo) == 0);
static_assert(offsetof(TPageHeader, CRC) == 4);
static_assert(offsetof(TPageHeader, PageType) == 8);
static_assert(offsetof(TPageHeader, EncType) == 9);
static_assert(offsetof(TPageHeader, CrcType) == 10);
static_assert(offsetof(TPageHeader, reserved1) == 11);
static_assert(offsetof(TPageHeader, reserved2) == 12);

#pragma pack(pop)

// In-memory page buffer: the header and a pointer to the data bytes (owned by its allocator).
struct TFFPage {
  TPageHeader PageHeader{};
  uint8_t* pData = nullptr;
};

// Map geometry derived from the page size and the extent size. Fixed for a container: every
// reader computes the same values from the two header fields.
struct TMapGeometry {
  int32_t PageDataSize = 0;
  int32_t PFSExtentsPerPage = 0;  // extents covered by one PFS page
  int32_t PFSPageSize = 0;        // bitmap bytes per PFS page
  int32_t GAMExtentsPerPage = 0;  // extents covered by one GAM (and SGAM) page
  int32_t GAMPageSize = 0;        // bitmap bytes per GAM page
  int32_t DIRElementsPerPage = 0;
  int32_t DIRPageSize = 0;
  int32_t PagesPerMapPage = 0;
};

constexpr TMapGeometry ComputeGeometry(int32_t PageSize, int32_t ExtentPageCount) {
  TMapGeometry g;
  g.PageDataSize = PageSize - PageHeaderSize;
  const int32_t bits = 8 * g.PageDataSize;
  // A PFS page holds one bit per page of the extents it covers.
  g.PFSExtentsPerPage = bits / ExtentPageCount;
  g.PFSPageSize = (g.PFSExtentsPerPage * ExtentPageCount + 7) / 8;
  // A GAM page covers a whole number of PFS ranges, so a new GAM page always starts together
  // with a new PFS page.
  g.GAMExtentsPerPage = (bits / g.PFSExtentsPerPage) * g.PFSExtentsPerPage;
  g.GAMPageSize = (g.GAMExtentsPerPage + 7) / 8;
  g.DIRElementsPerPage = g.PageDataSize / DirElementSize;
  g.DIRPageSize = g.DIRElementsPerPage * DirElementSize;
  g.PagesPerMapPage = g.PageDataSize / 4;
  return g;
}

static_assert(ComputeGeometry(4096, 8).PFSExtentsPerPage == 4064);
static_assert(ComputeGeometry(4096, 8).PFSPageSize == 4064);
static_assert(ComputeGeometry(4096, 8).GAMExtentsPerPage == 32512);
static_assert(ComputeGeometry(4096, 8).GAMPageSize == 4064);
static_assert(ComputeGeometry(4096, 8).DIRElementsPerPage == 7);
static_assert(ComputeGeometry(4096, 8).PagesPerMapPage == 1016);

}  // namespace brindel::sfs
