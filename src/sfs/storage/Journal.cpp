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

[[noreturn]] void Fail(const std::string& Text) {
  throw platform::Exception("TSFSJournal.Rollback - " + Text);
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
  FDiscarded.assign(FParts.size(), {});
  FHeld.clear();
  FActive = true;
  FStarted = false;
  FFailed = false;
  FEnd = 0;
}

bool TSFSJournal::Start() {
  if (FStarted) return true;
  if (FFailed) return false;
  try {
    if (!FFile) {
      FFile = FFiles->MakeFile(FName, false);
      if (!FFile->Open(true)) {
        FFile.reset();
        return MarkFailed();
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
    if (!WriteAt(*FFile, 0, h.data(), static_cast<int64_t>(h.size()))) return MarkFailed();
    FHeader = std::move(h);
    const bool fresh = FEnd < 0;
    FEnd = static_cast<int64_t>(FHeader.size());
    // The header is synced with the first records, before anything they protect is changed;
    // the journal's name reaches the disk once, when the file is made.
    if (FSync && fresh) {
      if (!SyncJournal()) return false;
      FFiles->SyncFolder(FName);
    }
  } catch (const platform::Exception&) {
    return MarkFailed();
  }
  FStarted = true;
  return true;
}

bool TSFSJournal::SyncJournal() {
  if (!FSync) return true;
  try {
    FFile->Sync();
  } catch (const platform::Exception&) {
    return MarkFailed();
  }
  return true;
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

bool TSFSJournal::Discarded(int32_t Part, int64_t From, int64_t To) const {
  const auto& ranges = FDiscarded[static_cast<size_t>(Part)];
  auto it = ranges.upper_bound(From);
  if (it == ranges.begin()) return false;
  --it;
  return it->second >= To;
}

void TSFSJournal::Discard(int32_t Part, int64_t Offset, int64_t Length) {
  if (!FActive || Part < 0 || Part >= static_cast<int32_t>(FParts.size())) return;
  const int64_t oldSize = FParts[static_cast<size_t>(Part)].Size;
  const int64_t end = std::min(Offset + Length, oldSize);
  if (Offset >= end) return;  // growth needs no copy anyway
  // Merged with the ranges it meets, so that a run of pages is one range.
  auto& ranges = FDiscarded[static_cast<size_t>(Part)];
  int64_t from = Offset, to = end;
  auto it = ranges.upper_bound(from);
  if (it != ranges.begin() && std::prev(it)->second >= from) --it;
  while (it != ranges.end() && it->first <= to) {
    from = std::min(from, it->first);
    to = std::max(to, it->second);
    it = ranges.erase(it);
  }
  ranges.emplace(from, to);
  // Chunks now wholly discarded are as good as copied.
  for (int64_t chunk = Offset / cChunk; chunk <= (end - 1) / cChunk; ++chunk)
    if (chunk * cChunk >= from && std::min((chunk + 1) * cChunk, oldSize) <= to)
      MarkSaved(Part, chunk);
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
    if (!ReadAt(File, from, FBuffer.data(), to - from) ||
        !Append(cOldBytes, Part, from, FBuffer.data(), static_cast<uint32_t>(to - from)))
      return MarkFailed();
    for (int64_t c = chunk; c < runEnd; ++c) MarkSaved(Part, c);
    Wrote = true;
    chunk = runEnd;
  }
  return true;
}

bool TSFSJournal::Protect(int32_t Part, TSFSAbstractFile& File, int64_t Offset, int64_t Length) {
  if (!FActive || Part < 0 || Part >= static_cast<int32_t>(FParts.size()) || Length <= 0)
    return true;
  if (FFailed) return false;
  const int64_t end = std::min(Offset + Length, FParts[static_cast<size_t>(Part)].Size);
  if (Offset >= end) return true;  // growth past the old end
  bool wrote = false;
  try {
    if (!SaveChunks(Part, File, Offset / cChunk, (end - 1) / cChunk, wrote)) return false;
  } catch (const platform::Exception&) {
    return MarkFailed();
  }
  return !wrote || SyncJournal();
}

int64_t TSFSJournal::OldSize(int32_t Part) const {
  return Part >= 0 && Part < static_cast<int32_t>(FParts.size())
             ? FParts[static_cast<size_t>(Part)].Size
             : 0;
}

bool TSFSJournal::Write(int32_t Part, TSFSAbstractFile& File, int64_t Offset, const uint8_t* Data,
                        int64_t Length) {
  if (FFailed) return false;
  // Below the old size and below the size now: a chunk never reaches past the end of a part
  // that the update cut shorter.
  const int64_t oldSize = std::min(OldSize(Part), File.GetSize());
  const int64_t end = Offset + Length;
  int64_t direct = Offset;  // the bytes from here to the chunk at hand go to the part at once
  const auto writeDirect = [&](int64_t To) {
    return To == direct || WriteAt(File, direct, Data + (direct - Offset), To - direct);
  };
  for (int64_t pos = Offset; pos < end;) {
    const int64_t chunk = pos / cChunk;
    const int64_t to = std::min(end, (chunk + 1) * cChunk);
    // A held chunk takes every write to it: Flush would put its copy over a direct one.
    if (FHeld.count({Part, chunk}) == 0 && NeedsNoCopy(Part, chunk, pos, to)) {
      pos = to;
      continue;
    }
    if (!writeDirect(pos) ||
        !HoldChunk(Part, File, chunk, oldSize, pos, Data + (pos - Offset), to - pos))
      return false;
    pos = direct = to;
  }
  return writeDirect(end);
}

bool TSFSJournal::HoldChunk(int32_t Part, TSFSAbstractFile& File, int64_t Chunk, int64_t OldSize,
                            int64_t Pos, const uint8_t* Data, int64_t Length) {
  const int64_t start = Chunk * cChunk;
  auto [it, fresh] = FHeld.try_emplace({Part, Chunk});
  // A chunk is read when first held, and read on when the part has grown into it since (it was
  // held while the part ended inside it).
  const auto want = static_cast<size_t>(std::min(cChunk, OldSize - start));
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
  std::memcpy(it->second.data() + (Pos - start), Data, static_cast<size_t>(Length));
  return true;
}

bool TSFSJournal::WritesThrough(int32_t Part, int64_t Offset, int64_t Length) const {
  if (FFailed || Holds(Part, Offset, Length)) return false;
  const int64_t end = std::min(Offset + Length, OldSize(Part));
  if (Offset >= end || Discarded(Part, Offset, end)) return true;
  for (int64_t pos = Offset; pos < end;) {
    const int64_t chunk = pos / cChunk;
    const int64_t to = std::min(end, (chunk + 1) * cChunk);
    if (!NeedsNoCopy(Part, chunk, pos, to)) return false;
    pos = to;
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
  if (FHeld.empty()) return !FFailed;
  if (FFailed) return false;
  try {
    // First the old bytes, durable, then the new ones over them.
    bool wrote = false;
    for (const auto& [key, bytes] : FHeld)
      if (!SaveChunks(key.first, PartFile(key.first), key.second, key.second, wrote)) return false;
    if (wrote && !SyncJournal()) return false;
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
    if (!Start()) return false;
    if (!Append(cCreatedPart, -1, 0, reinterpret_cast<const uint8_t*>(base.data()),
                static_cast<uint32_t>(base.size())))
      return MarkFailed();
  } catch (const platform::Exception&) {
    return MarkFailed();
  }
  return SyncJournal();
}

void TSFSJournal::Commit() {
  if (FFailed)
    throw platform::Exception("TSFSJournal.Commit - the journal failed earlier in this update.");
  if (FStarted) {
    // A header that no longer checks is the commit point: the journal is not hot any more.
    static constexpr uint8_t cZeros[8] = {};
    const bool written = WriteAt(*FFile, 0, cZeros, sizeof cZeros);
    if (!written || !SyncJournal()) {
      // Not committed: the header goes back, so that the rollback finds the journal whole.
      WriteAt(*FFile, 0, FHeader.data(), static_cast<int64_t>(FHeader.size()));
      throw platform::Exception(written ? "TSFSJournal.Commit - cannot make the journal durable."
                                        : "TSFSJournal.Commit - cannot write the journal.");
    }
  }
  FActive = false;
  FStarted = false;
}

void TSFSJournal::Rollback() {
  FActive = false;
  FHeld.clear();
  const bool started = FStarted, written = FStarted || FFailed;
  FStarted = false;
  FFailed = false;
  if (written) {
    // The records on disk are what counts, read back as another process would; the journal goes
    // with them, and the next update makes a fresh one.
    FFile.reset();
    if (const auto journal = TSFSJournalImage::Read(
            FFiles, FName.substr(0, FName.size() - std::string("-journal").size()))) {
      journal->Apply(FSync);
      return;
    }
    if (started) Fail("the journal of the update cannot be read back");
  }
  // Nothing old was overwritten; growth is undone by the old sizes.
  for (const auto& part : FParts) {
    auto file = FFiles->MakeFile(part.Name, false);
    if (!file->Open(false)) Fail("cannot open \"" + part.Name + "\"");
    file->SetSize(part.Size);
  }
}

bool TSFSJournal::Close() {
  if (!FFile) return true;
  FFile.reset();
  return FFiles->RemoveFile(FName);
}

}  // namespace brindel::sfs
