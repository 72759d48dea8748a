// SPDX-License-Identifier: MIT
// The bytes of a container's rollback journal, shared by its writer (Journal.cpp) and its reader
// (JournalImage.cpp); docs/container-format.md describes them in prose. Little-endian:
//
//   header:  magic[8], uint32 header size, uint32 part count, uint64 nonce, uint64 identity of
//            the container (ContainerFormat.h; 0 while it had none), per part: int64 old size,
//            uint32 name length, name (the part's file name without its folder), then uint32
//            CRC-32 of the header bytes before it;
//   records: TJournalRecordHeader, then Length bytes of data.
#pragma once

#include <zlib.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace brindel::sfs {

static_assert(std::endian::native == std::endian::little, "the journal is little-endian");

inline constexpr char cJournalMagic[8] = {'S', 'F', 'S', 'J', 'R', 'N', 'L', '2'};
// The first version's header had no identity: such a journal cannot say whose it is.
inline constexpr char cJournalMagicWithoutIdentity[8] = {'S', 'F', 'S', 'J', 'R', 'N', 'L', '1'};
inline constexpr uint32_t cJournalNonceOffset = 16;
inline constexpr uint32_t cJournalIdentityOffset = 24;
inline constexpr uint32_t cJournalMaxParts = 1u << 20;

inline constexpr uint32_t cOldBytes = 1;     // data: the old bytes of the part from the offset on
inline constexpr uint32_t cCreatedPart = 2;  // data: the file name of a part the update created
// No record holds more data than this: runs of old bytes are cut into records of at most it.
inline constexpr int64_t cJournalMaxRecord = int64_t{1} << 20;

#pragma pack(push, 1)
struct TJournalRecordHeader {
  uint32_t Kind;
  int32_t Part;  // the part the old bytes belong to, as numbered in the header; -1 for cCreatedPart
  int64_t Offset;
  uint32_t Length;
  uint32_t CRC;  // CRC-32 of the nonce, the four fields before it and the data
};
#pragma pack(pop)
static_assert(sizeof(TJournalRecordHeader) == 24);
static_assert(offsetof(TJournalRecordHeader, Kind) == 0);
static_assert(offsetof(TJournalRecordHeader, Part) == 4);
static_assert(offsetof(TJournalRecordHeader, Offset) == 8);
static_assert(offsetof(TJournalRecordHeader, Length) == 16);
static_assert(offsetof(TJournalRecordHeader, CRC) == 20);
inline constexpr uint32_t cRecordHeaderSize = sizeof(TJournalRecordHeader);
inline constexpr uint32_t cRecordCheckedFields = offsetof(TJournalRecordHeader, CRC);

inline uint32_t JournalCrc(uint32_t Crc0, const void* Data, size_t Length) {
  // zlib answers a null buffer with its initial value, whatever Crc0 is: no bytes change nothing.
  if (Length == 0) return Crc0;
  return static_cast<uint32_t>(
      crc32(Crc0, static_cast<const Bytef*>(Data), static_cast<uInt>(Length)));
}

}  // namespace brindel::sfs
