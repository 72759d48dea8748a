// SPDX-License-Identifier: MIT
#include "sfs/storage/Journal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "brindel/platform/Exception.h"
#include "sfs/storage/JournalFormat.h"
#include "sfs/storage/JournalImage.h"

namespace brindel::sfs {

namespace {

template <class T>
void Put(std::vector<uint8_t>& Out, T Value) {
  const size_t at = Out.size();
  Out.resize(at + sizeof(T));
  std::memcpy(Out.data() + at, &Value, sizeof(T));
}

std::string BaseOf(const std::string& Name) {
  const auto slash = Name.find_last_of('/');
  return slash == std::string::npos ? Name : Name.substr(slash + 1);
}

bool ReadAt(TSFSAbstractFile& File, int64_t Pos, void* Buffer, int64_t Length) {
  File.SetPosition(Pos);
  return File.Read(Buffer, static_cast<int32_t>(Length)) == Length;
}

bool WriteAt(TSFSAbstractFile& File, int64_t Pos, const void* Buffer, int64_t Length) {
  File.SetPosition(Pos);
  return File.Write(Buffer, static_cast<int32_t>(Length)) == Length;
}

}  // namespace

TSFSJournal::TSFSJournal(std::shared_ptr<TSFSFileFactory> Files, const std::string& ContainerName,
                         bool Sync)
    : FFiles(std::move(Files)), FName(NameFor(ContainerName)), FSync(Sync) {}

TSFSJournal::~TSFSJournal() = default;

void TSFSJournal::Begin(std::vector<TSFSJournalPart> Parts, uint64_t Identity) {
  FParts = std::move(Parts);
  FIdentity = Identity;
  FSaved.assign(FParts.size(), {});
  FHeld.clear();
  FActive = true;
  FStarted = false;
  FEnd = 0;
}

bool TSFSJournal::Start() {
  if (FStarted) return true;
  try {
    if (!FFile) {
      FFile = FFiles->MakeFile(FName, false);
      if (!FFile->Open(true)) {
        FFile.reset();
        return false;
      }
      FEnd = -1;  // made now: its name is not on the disk yet
    }
    // Any value this container's earlier journals did not use; seeded once per thread (containers
    // of other threads start journals at the same time).
    thread_local std::mt19937_64 nonces{std::random_device{}()};
    FNonce = nonces();
    std::vector<uint8_t> h(cJournalMagic, cJournalMagic + 8);
    Put<uint32_t>(h, 0);  // the header size, set below
    Put<uint32_t>(h, static_cast<uint32_t>(FParts.size()));
    Put<uint64_t>(h, FNonce);
    Put<uint64_t>(h, FIdentity);
    for (const auto& part : FParts) {
      const std::string name = BaseOf(part.Name);
      Put<int64_t>(h, part.Size);
      Put<uint32_t>(h, static_cast<uint32_t>(name.size()));
      h.insert(h.end(), name.begin(), name.end());
    }
    const auto size = static_cast<uint32_t>(h.size() + 4);
    std::memcpy(h.data() + 8, &size, 4);
    Put<uint32_t>(h, JournalCrc(0, h.data(), h.size()));
    // Records an earlier update left behind this header fail their checksum: the nonce differs.
    if (!WriteAt(*FFile, 0, h.data(), static_cast<int64_t>(h.size()))) return false;
    const bool fresh = FEnd < 0;
    FEnd = static_cast<int64_t>(h.size());
    // The header is synced with the first records, before anything they protect is changed;
    // the journal's name reaches the disk once, when the file is made.
    if (FSync && fresh) {
      SyncJournal();
      FFiles->SyncFolder(FName);
    }
  } catch (const platform::Exception&) {
    return false;
  }
  FStarted = true;
  return true;
}

void TSFSJournal::SyncJournal() {
  if (FSync) FFile->Sync();
}

bool TSFSJournal::Append(uint32_t Kind, int32_t Part, int64_t Offset, const uint8_t* Data,
                         uint32_t Length) {
  std::vector<uint8_t> head;
  Put(head, Kind);
  Put(head, Part);
  Put(head, Offset);
  Put(head, Length);
  uint32_t crc = JournalCrc(0, &FNonce, sizeof FNonce);
  crc = JournalCrc(crc, head.data(), head.size());
  crc = JournalCrc(crc, Data, Length);
  Put(head, crc);
  iovec pieces[2] = {{head.data(), head.size()}, {const_cast<uint8_t*>(Data), Length}};
  FFile->SetPosition(FEnd);
  const int64_t total = cRecordHeaderSize + int64_t{Length};
  if (FFile->WriteV(pieces, Length > 0 ? 2 : 1) != total) return false;
  FEnd += total;
  return true;
}

bool TSFSJournal::Saved(int32_t Part, int64_t Chunk) const {
  const auto& bits = FSaved[static_cast<size_t>(Part)];
  return Chunk < static_cast<int64_t>(bits.size()) && bits[static_cast<size_t>(Chunk)];
}

void TSFSJournal::MarkSaved(int32_t Part, int64_t Chunk) {
  auto& bits = FSaved[static_cast<size_t>(Part)];
  if (Chunk >= static_cast<int64_t>(bits.size())) bits.resize(static_cast<size_t>(Chunk) + 1);
  bits[static_cast<size_t>(Chunk)] = true;
}

bool TSFSJournal::SaveChunks(int32_t Part, TSFSAbstractFile& File, int64_t First, int64_t Last,
                             bool& Wrote) {
  const int64_t oldSize = FParts[static_cast<size_t>(Part)].Size;
  for (int64_t chunk = First; chunk <= Last;) {
    if (Saved(Part, chunk)) {
      ++chunk;
      continue;
    }
    // A run of chunks not copied yet, read and written as one record.
    int64_t runEnd = chunk + 1;
    while (runEnd <= Last && !Saved(Part, runEnd) && (runEnd - chunk) * cChunk < cJournalMaxRecord)
      ++runEnd;
    const int64_t from = chunk * cChunk;
    const int64_t to = std::min(runEnd * cChunk, oldSize);
    if (!Start()) return false;
    FBuffer.resize(static_cast<size_t>(to - from));
    if (!ReadAt(File, from, FBuffer.data(), to - from)) return false;
    if (!Append(kOldBytes, Part, from, FBuffer.data(), static_cast<uint32_t>(to - from)))
      return false;
    for (int64_t c = chunk; c < runEnd; ++c) MarkSaved(Part, c);
    Wrote = true;
    chunk = runEnd;
  }
  return true;
}

bool TSFSJournal::Protect(int32_t Part, TSFSAbstractFile& File, int64_t Offset, int64_t Length) {
  if (!FActive || Part < 0 || Part >= static_cast<int32_t>(FParts.size()) || Length <= 0)
    return true;
  const int64_t end = std::min(Offset + Length, FParts[static_cast<size_t>(Part)].Size);
  if (Offset >= end) return true;  // growth past the old end
  bool wrote = false;
  try {
    if (!SaveChunks(Part, File, Offset / cChunk, (end - 1) / cChunk, wrote)) return false;
    if (wrote) SyncJournal();
  } catch (const platform::Exception&) {
    return false;
  }
  return true;
}

int64_t TSFSJournal::OldSize(int32_t Part) const {
  return Part >= 0 && Part < static_cast<int32_t>(FParts.size())
             ? FParts[static_cast<size_t>(Part)].Size
             : 0;
}

bool TSFSJournal::Hold(int32_t Part, TSFSAbstractFile& File, int64_t Offset, const uint8_t* Data,
                       int64_t Length) {
  // Below the old size and below the size now: a chunk never reaches past the end of a part
  // that the update cut shorter.
  const int64_t oldSize = std::min(OldSize(Part), File.GetSize());
  for (int64_t pos = Offset; pos < Offset + Length;) {
    const int64_t chunk = pos / cChunk;
    const int64_t start = chunk * cChunk;
    auto [it, fresh] = FHeld.try_emplace({Part, chunk});
    // A chunk is read when first held, and read on when the part has grown into it since (it was
    // held while the part ended inside it).
    const auto want = static_cast<size_t>(std::min(cChunk, oldSize - start));
    if (it->second.size() < want) {
      const size_t have = it->second.size();
      it->second.resize(want);
      if (!ReadAt(File, start + static_cast<int64_t>(have), it->second.data() + have,
                  static_cast<int64_t>(want - have))) {
        if (fresh)
          FHeld.erase(it);
        else
          it->second.resize(have);
        return false;
      }
    }
    const int64_t n =
        std::min(Offset + Length, start + static_cast<int64_t>(it->second.size())) - pos;
    std::memcpy(it->second.data() + (pos - start), Data + (pos - Offset), static_cast<size_t>(n));
    pos += n;
  }
  return true;
}

bool TSFSJournal::Holds(int32_t Part, int64_t Offset, int64_t Length) const {
  if (FHeld.empty() || Length <= 0) return false;
  const auto it = FHeld.lower_bound({Part, Offset / cChunk});
  return it != FHeld.end() && it->first.first == Part &&
         it->first.second * cChunk < Offset + Length;
}

void TSFSJournal::Patch(int32_t Part, int64_t Offset, uint8_t* Buffer, int64_t Length) const {
  for (auto it = FHeld.lower_bound({Part, Offset / cChunk});
       it != FHeld.end() && it->first.first == Part && it->first.second * cChunk < Offset + Length;
       ++it) {
    const int64_t start = it->first.second * cChunk;
    const int64_t from = std::max(start, Offset);
    const int64_t to = std::min(start + static_cast<int64_t>(it->second.size()), Offset + Length);
    if (to > from)
      std::memcpy(Buffer + (from - Offset), it->second.data() + (from - start),
                  static_cast<size_t>(to - from));
  }
}

bool TSFSJournal::Flush(const std::function<TSFSAbstractFile&(int32_t)>& PartFile) {
  if (FHeld.empty()) return true;
  try {
    // First the old bytes, durable, then the new ones over them.
    bool wrote = false;
    for (const auto& [key, bytes] : FHeld)
      if (!SaveChunks(key.first, PartFile(key.first), key.second, key.second, wrote)) return false;
    if (wrote) SyncJournal();
    for (const auto& [key, bytes] : FHeld)
      if (!WriteAt(PartFile(key.first), key.second * cChunk, bytes.data(),
                   static_cast<int64_t>(bytes.size())))
        return false;
  } catch (const platform::Exception&) {
    return false;
  }
  FHeld.clear();
  return true;
}

bool TSFSJournal::NoteCreated(const std::string& Name) {
  if (!FActive) return true;
  const std::string base = BaseOf(Name);
  try {
    if (!Start() || !Append(kCreatedPart, -1, 0, reinterpret_cast<const uint8_t*>(base.data()),
                            static_cast<uint32_t>(base.size())))
      return false;
    SyncJournal();
  } catch (const platform::Exception&) {
    return false;
  }
  return true;
}

void TSFSJournal::Commit() {
  if (FStarted) {
    // A header that no longer checks is the commit point: the journal is not hot any more.
    static constexpr uint8_t cZeros[8] = {};
    if (!WriteAt(*FFile, 0, cZeros, sizeof cZeros))
      throw platform::Exception("TSFSJournal.Commit - cannot write the journal.");
    SyncJournal();
  }
  FActive = false;
  FStarted = false;
}

void TSFSJournal::Rollback() {
  FActive = false;
  FHeld.clear();
  if (!FStarted) {
    // Nothing old was overwritten; growth is undone by the old sizes.
    for (const auto& part : FParts) {
      auto file = FFiles->MakeFile(part.Name, false);
      if (!file->Open(false))
        throw platform::Exception("TSFSJournal.Rollback - cannot open \"" + part.Name + "\"");
      file->SetSize(part.Size);
    }
    return;
  }
  FStarted = false;
  // The records on disk are what counts, read back as another process would.
  FFile.reset();
  const auto journal = TSFSJournalImage::Read(
      FFiles, FName.substr(0, FName.size() - std::string("-journal").size()));
  // A journal whose header no longer checks protects nothing (the update was committed).
  if (journal)
    journal->Apply(FSync);
  else if (!FFiles->RemoveFile(FName))
    throw platform::Exception("TSFSJournal.Rollback - cannot remove the journal \"" + FName + "\"");
}

void TSFSJournal::Close() {
  if (FFile) {
    FFile.reset();
    FFiles->RemoveFile(FName);
  }
}

}  // namespace brindel::sfs
