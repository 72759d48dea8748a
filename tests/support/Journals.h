// SPDX-License-Identifier: MIT
// Journals made by hand, laid out as the writer lays them (sfs/storage/JournalFormat.h) with
// valid checksums, for tests of what a journal may claim.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sfs/storage/JournalFormat.h"
#include "support/Bytes.h"

namespace bdtest {

struct TJournalPart {
  std::string Name;  // without the folder
  int64_t Size;
};

struct TJournalRecord {
  uint32_t Kind;
  int32_t Part;
  int64_t Offset;
  TBytes Data;
};

template <class T>
void AppendValue(TBytes& Out, T Value) {
  const size_t at = Out.size();
  Out.resize(at + sizeof(T));
  std::memcpy(Out.data() + at, &Value, sizeof(T));
}

// A journal of the container with the identity Identity, the parts it had and the records.
// WithIdentity false: the first version's header, which has no identity.
inline TBytes MakeJournal(uint64_t Identity, const std::vector<TJournalPart>& Parts,
                          const std::vector<TJournalRecord>& Records, bool WithIdentity = true) {
  constexpr uint64_t cNonce = 0x1234567890abcdefull;
  const char* magic =
      WithIdentity ? brindel::sfs::cJournalMagic : brindel::sfs::cJournalMagicWithoutIdentity;
  TBytes out(magic, magic + 8);
  AppendValue<uint32_t>(out, 0);  // the header size, set below
  AppendValue<uint32_t>(out, static_cast<uint32_t>(Parts.size()));
  AppendValue<uint64_t>(out, cNonce);
  if (WithIdentity) AppendValue<uint64_t>(out, Identity);
  for (const TJournalPart& part : Parts) {
    AppendValue<int64_t>(out, part.Size);
    AppendValue<uint32_t>(out, static_cast<uint32_t>(part.Name.size()));
    out.insert(out.end(), part.Name.begin(), part.Name.end());
  }
  const auto headerSize = static_cast<uint32_t>(out.size() + 4);
  std::memcpy(out.data() + 8, &headerSize, 4);
  AppendValue<uint32_t>(out, brindel::sfs::JournalCrc(0, out.data(), out.size()));
  for (const TJournalRecord& r : Records) {
    brindel::sfs::TJournalRecordHeader head{r.Kind, r.Part, r.Offset,
                                            static_cast<uint32_t>(r.Data.size()), 0};
    uint32_t crc = brindel::sfs::JournalCrc(0, &cNonce, sizeof cNonce);
    crc = brindel::sfs::JournalCrc(crc, &head, brindel::sfs::cRecordCheckedFields);
    head.CRC = brindel::sfs::JournalCrc(crc, r.Data.data(), r.Data.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&head);
    out.insert(out.end(), bytes, bytes + sizeof head);
    out.insert(out.end(), r.Data.begin(), r.Data.end());
  }
  return out;
}

}  // namespace bdtest
