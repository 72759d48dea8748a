// SPDX-License-Identifier: MIT
// What the container object's interface speaks in: the sizes a container may have, the error
// codes of its file operations and the directory record it reports files and folders by.
//
// The record is the container's own 512-byte record, little-endian and packed as stored; the
// static_asserts pin every offset (docs/container-format.md describes it in prose).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace brindel::sfs {

static_assert(std::endian::native == std::endian::little, "the container format is little-endian");

// ---- Sizes and defaults --------------------------------------------------------------------
inline constexpr int32_t DEFAULT_PAGE_SIZE = 4096;
inline constexpr int32_t DEFAULT_EXTENT_PAGE_COUNT = 8;
// Page sizes a container may use: powers of two in this range (a directory page must hold at
// least one 512-byte record).
inline constexpr int32_t cMinPageSize = 1024;
inline constexpr int32_t cMaxPageSize = 65536;
inline constexpr int32_t cMaxExtentPageCount = 64;
// Each part file of a container starts with a header of this size.
inline constexpr int32_t HFPHeaderSize = 280;

// True for a page size and extent size this library can read and write.
constexpr bool IsValidGeometry(int32_t PageSize, int32_t ExtentPageCount) {
  return PageSize >= cMinPageSize && PageSize <= cMaxPageSize && (PageSize & (PageSize - 1)) == 0 &&
         ExtentPageCount >= 1 && ExtentPageCount <= cMaxExtentPageCount;
}

// ---- Error codes -------------------------------------------------------------------------------
enum : int32_t {
  erOk = 0,
  erInvalidPath = -2,
  erInvalidCurrentDir = -3,
  erInvalidSearchRec = -4,
  erFileNotFound = -5,
  erInvalidHandle = -6,
  erReadPageHeaderError = -7,
  erWritePageHeaderError = -8,
  erReadPageError = -9,
  erWritePageError = -10,
  erCRCError = -11,
  erDecodeError = -12,
  erEncodeError = -13,
  erNoMemory = -14,
  erRenameFileError = -15,
  erFileNotDeleted = -16,
  erDiskFull = -17,
  erInvalidUFMap = -18,
  erReadPageFailed = -19,
  // The container's format cannot hold what was asked (a mode, an owner, a link, a name with no
  // Windows-1252 spelling or one that differs from another only by case): format 2 can.
  erNeedsFormat2 = -20,
};

// ---- The directory record ----------------------------------------------------------------------
inline constexpr int32_t DirElementSize = 512;
inline constexpr int32_t PasswordHeaderSize = 172;
inline constexpr int32_t MaxFileNameLength = 259;  // FileName holds 260 bytes with its NUL
// The item number of the root folder, the ParentID of what lies directly in it.
inline constexpr int32_t rootID = -1;

#pragma pack(push, 1)

// One directory record: a file or a folder.
struct TDirectoryElement {
  int32_t FirstMapPageNo;
  int64_t FileSize;
  uint64_t CreationTime;  // 100-ns units since 1601-01-01 UTC
  uint64_t LastModifiedTime;
  uint64_t LastAccessTime;
  uint32_t Attributes;
  int32_t ParentID;
  uint32_t FileCRC;
  uint8_t PasswordHeader[PasswordHeaderSize];
  uint8_t IsFolder;
  uint8_t IsDeleted;
  uint8_t EncMethod;
  uint8_t Reserved1;
  char FileName[260];
  uint32_t Reserved2[7];
};
static_assert(sizeof(TDirectoryElement) == DirElementSize);
static_assert(offsetof(TDirectoryElement, FirstMapPageNo) == 0);
static_assert(offsetof(TDirectoryElement, FileSize) == 4);
static_assert(offsetof(TDirectoryElement, CreationTime) == 12);
static_assert(offsetof(TDirectoryElement, LastModifiedTime) == 20);
static_assert(offsetof(TDirectoryElement, LastAccessTime) == 28);
static_assert(offsetof(TDirectoryElement, Attributes) == 36);
static_assert(offsetof(TDirectoryElement, ParentID) == 40);
static_assert(offsetof(TDirectoryElement, FileCRC) == 44);
static_assert(offsetof(TDirectoryElement, PasswordHeader) == 48);
static_assert(offsetof(TDirectoryElement, IsFolder) == 220);
static_assert(offsetof(TDirectoryElement, IsDeleted) == 221);
static_assert(offsetof(TDirectoryElement, EncMethod) == 222);
static_assert(offsetof(TDirectoryElement, Reserved1) == 223);
static_assert(offsetof(TDirectoryElement, FileName) == 224);
static_assert(offsetof(TDirectoryElement, Reserved2) == 484);

#pragma pack(pop)

}  // namespace brindel::sfs
