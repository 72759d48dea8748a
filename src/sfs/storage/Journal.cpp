#include "sfs/storage/Journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "platform/Exception.h"

namespace sfs {

namespace {

// The journal's bytes (little-endian; docs/container-format.md):
//   header:  magic[8] "SFSJRNL1", uint32 header size, uint32 part count, uint64 nonce,
//            per part: int64 old size, uint32 name length, name (the part's file name without
//            its folder), then uint32 CRC-32 of the header bytes before it;
//   records: uint32 kind, int32 part, int64 offset, uint32 length, uint32 CRC-32 of the nonce,
//            the four fields before it and the data; then the data.
constexpr char cMagic[8] = {'S', 'F', 'S', 'J', 'R', 'N', 'L', '1'};
constexpr uint32_t cRecordHeaderSize = 24;
constexpr uint32_t kOldBytes = 1;     // data: the old bytes of the part from the offset on
constexpr uint32_t kCreatedPart = 2;  // data: the file name of a part the update created
constexpr int64_t cMaxRecord = int64_t{1} << 20;

template <class T>
void Put(std::vector<uint8_t>& Out, T Value) {
  const size_t at = Out.size();
  Out.resize(at + sizeof(T));
  std::memcpy(Out.data() + at, &Value, sizeof(T));
}

template <class T>
bool Get(const std::vector<uint8_t>& In, size_t& Pos, T& Value) {
  if (Pos + sizeof(T) > In.size()) return false;
  std::memcpy(&Value, In.data() + Pos, sizeof(T));
  Pos += sizeof(T);
  return true;
}

uint32_t Crc(uint32_t Crc0, const void* Data, size_t Length) {
  return static_cast<uint32_t>(
      crc32(Crc0, static_cast<const Bytef*>(Data), static_cast<uInt>(Length)));
}

std::string FolderOf(const std::string& Name) {
  const auto slash = Name.find_last_of('/');
  return slash == std::string::npos ? std::string() : Name.substr(0, slash + 1);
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

// A journal as read back from its file.
struct TParsedJournal {
  uint64_t Nonce = 0;
  std::vector<TSFSJournalPart> Parts;
  int64_t RecordsAt = 0;
};

// The header of File, when it is a complete, valid one.
bool ParseHeader(TSFSAbstractFile& File, const std::string& Folder, TParsedJournal& J) {
  const int64_t size = File.GetSize();
  std::vector<uint8_t> head(20);
  if (size < 24 || !ReadAt(File, 0, head.data(), 20)) return false;
  if (std::memcmp(head.data(), cMagic, 8) != 0) return false;
  uint32_t headerSize = 0, partCount = 0;
  size_t pos = 8;
  Get(head, pos, headerSize);
  Get(head, pos, partCount);
  if (headerSize < 24 || headerSize > size || partCount == 0 || partCount > (1u << 20))
    return false;
  std::vector<uint8_t> all(headerSize);
  if (!ReadAt(File, 0, all.data(), headerSize)) return false;
  uint32_t stored = 0;
  std::memcpy(&stored, all.data() + headerSize - 4, 4);
  if (Crc(0, all.data(), headerSize - 4) != stored) return false;
  all.resize(headerSize - 4);
  pos = 16;
  Get(all, pos, J.Nonce);
  for (uint32_t i = 0; i < partCount; ++i) {
    TSFSJournalPart part;
    uint32_t nameLength = 0;
    if (!Get(all, pos, part.Size) || !Get(all, pos, nameLength) || pos + nameLength > all.size())
      return false;
    const std::string name(reinterpret_cast<const char*>(all.data() + pos), nameLength);
    pos += nameLength;
    if (name.empty() || name.find('/') != std::string::npos || part.Size < 0) return false;
    part.Name = Folder + name;
    J.Parts.push_back(std::move(part));
  }
  J.RecordsAt = headerSize;
  return true;
}

}  // namespace

TSFSJournal::TSFSJournal(std::shared_ptr<TSFSFileFactory> Files, const std::string& ContainerName,
                         bool Sync)
    : FFiles(std::move(Files)), FName(NameFor(ContainerName)), FSync(Sync) {}

TSFSJournal::~TSFSJournal() = default;

void TSFSJournal::Begin(std::vector<TSFSJournalPart> Parts) {
  FParts = std::move(Parts);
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
    std::vector<uint8_t> h(cMagic, cMagic + 8);
    Put<uint32_t>(h, 0);  // the header size, set below
    Put<uint32_t>(h, static_cast<uint32_t>(FParts.size()));
    Put<uint64_t>(h, FNonce);
    for (const auto& part : FParts) {
      const std::string name = BaseOf(part.Name);
      Put<int64_t>(h, part.Size);
      Put<uint32_t>(h, static_cast<uint32_t>(name.size()));
      h.insert(h.end(), name.begin(), name.end());
    }
    const auto size = static_cast<uint32_t>(h.size() + 4);
    std::memcpy(h.data() + 8, &size, 4);
    Put<uint32_t>(h, Crc(0, h.data(), h.size()));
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
  uint32_t crc = Crc(0, &FNonce, sizeof FNonce);
  crc = Crc(crc, head.data(), head.size());
  crc = Crc(crc, Data, Length);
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
    while (runEnd <= Last && !Saved(Part, runEnd) && (runEnd - chunk) * cChunk < cMaxRecord)
      ++runEnd;
    const int64_t from = chunk * cChunk;
    const int64_t to = std::min(runEnd * cChunk, oldSize);
    if (!Start()) return false;
    FBuffer.resize(static_cast<size_t>(to - from));
    if (!ReadAt(File, from, FBuffer.data(), to - from) ||
        !Append(kOldBytes, Part, from, FBuffer.data(), static_cast<uint32_t>(to - from)))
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
    if (!Append(kCreatedPart, -1, 0, reinterpret_cast<const uint8_t*>(base.data()),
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
    if (Recover(*FFiles, FName.substr(0, FName.size() - std::string("-journal").size()), FSync))
      return;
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

bool TSFSJournal::IsHot(TSFSFileFactory& Files, const std::string& ContainerName) {
  const std::string name = NameFor(ContainerName);
  if (!Files.FileExists(name)) return false;
  auto file = Files.MakeFile(name, true);
  if (!file->Open(false)) return false;
  TParsedJournal journal;
  return ParseHeader(*file, FolderOf(ContainerName), journal);
}

bool TSFSJournal::Recover(TSFSFileFactory& Files, const std::string& ContainerName, bool Sync) {
  const std::string name = NameFor(ContainerName);
  if (!Files.FileExists(name)) return false;
  TParsedJournal journal;
  {
    auto file = Files.MakeFile(name, false);
    if (!file->Open(false)) Fail("cannot open the journal \"" + name + "\"");
    if (!ParseHeader(*file, FolderOf(ContainerName), journal)) {
      file.reset();
      if (!Files.RemoveFile(name)) Fail("cannot remove the journal \"" + name + "\"");
      return false;
    }
    std::map<int32_t, std::unique_ptr<TSFSAbstractFile>> parts;
    auto part = [&](int32_t i) -> TSFSAbstractFile& {
      auto& slot = parts[i];
      if (!slot) {
        slot = Files.MakeFile(journal.Parts[static_cast<size_t>(i)].Name, false);
        if (!slot->Open(true))
          Fail("cannot open \"" + journal.Parts[static_cast<size_t>(i)].Name + "\"");
      }
      return *slot;
    };
    std::vector<std::string> created;
    // Every complete record is applied; the first incomplete one ends the journal (its overwrite
    // never happened: a record reaches the device before the bytes it protects are changed).
    const int64_t size = file->GetSize();
    int64_t pos = journal.RecordsAt;
    std::vector<uint8_t> record;
    while (pos + cRecordHeaderSize <= size) {
      record.resize(cRecordHeaderSize);
      if (!ReadAt(*file, pos, record.data(), cRecordHeaderSize)) break;
      uint32_t kind = 0, length = 0, crc = 0;
      int32_t partNo = 0;
      int64_t offset = 0;
      size_t p = 0;
      Get(record, p, kind);
      Get(record, p, partNo);
      Get(record, p, offset);
      Get(record, p, length);
      Get(record, p, crc);
      if (pos + cRecordHeaderSize + length > size) break;
      record.resize(cRecordHeaderSize + length);
      if (!ReadAt(*file, pos + cRecordHeaderSize, record.data() + cRecordHeaderSize, length)) break;
      uint32_t check = Crc(0, &journal.Nonce, sizeof journal.Nonce);
      check = Crc(check, record.data(), 20);
      check = Crc(check, record.data() + cRecordHeaderSize, length);
      if (check != crc) break;
      const uint8_t* data = record.data() + cRecordHeaderSize;
      if (kind == kOldBytes && partNo >= 0 && partNo < static_cast<int32_t>(journal.Parts.size()) &&
          offset >= 0) {
        if (!WriteAt(part(partNo), offset, data, length))
          Fail("cannot write \"" + journal.Parts[static_cast<size_t>(partNo)].Name + "\"");
      } else if (kind == kCreatedPart) {
        const std::string base(reinterpret_cast<const char*>(data), length);
        if (!base.empty() && base.find('/') == std::string::npos)
          created.push_back(FolderOf(ContainerName) + base);
      } else {
        break;
      }
      pos += cRecordHeaderSize + length;
    }
    for (size_t i = 0; i < journal.Parts.size(); ++i) {
      TSFSAbstractFile& f = part(static_cast<int32_t>(i));
      f.SetSize(journal.Parts[i].Size);
      if (Sync) f.Sync();
    }
    parts.clear();
    for (const auto& extra : created) {
      const bool isPart = std::any_of(journal.Parts.begin(), journal.Parts.end(),
                                      [&](const TSFSJournalPart& p) { return p.Name == extra; });
      if (!isPart && !Files.RemoveFile(extra)) Fail("cannot remove \"" + extra + "\"");
    }
    // The container is whole again: the journal goes.
    file->SetSize(0);
    if (Sync) file->Sync();
  }
  if (!Files.RemoveFile(name)) Fail("cannot remove the journal \"" + name + "\"");
  if (Sync) Files.SyncFolder(name);
  return true;
}

}  // namespace sfs
