// SPDX-License-Identifier: MIT
#include "sfs/storage/HugeFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>

#include "brindel/platform/Exception.h"

namespace brindel::sfs {

namespace {

// Returns the text after the last '/', or the whole name when it has none: "d/box" gives "box".
// OpenFilesChain compares and stores part names in this form.
std::string BaseName(const std::string& Name) {
  const auto slash = Name.find_last_of('/');
  return slash == std::string::npos ? Name : Name.substr(slash + 1);
}

// Keeps the trailing slash, so that DirName(n) + BaseName(n) gives back n; it is empty for a bare
// name.
std::string DirName(const std::string& Name) {
  const auto slash = Name.find_last_of('/');
  return slash == std::string::npos ? std::string() : Name.substr(0, slash + 1);
}

// Upper bound on the number of parts OpenFilesChain will follow through the NextFileName links.
constexpr int32_t cMaxPartCount = 1 << 20;
constexpr int32_t cNameTries = 1000;  // names tried for a new part file before giving up

// A name beside Name that no one else picks: ".<name>-<random>.new".
std::string TemporaryName(const std::string& Name) {
  // Seeded once per thread, so names made by different threads do not share one generator.
  thread_local std::mt19937_64 random{std::random_device{}()};
  char tag[17];
  // Sixteen hex digits of one 64-bit draw; the buffer holds them plus the terminator.
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
  // "d/box" becomes "d/.box-<16 hex digits>.new", in the container's own folder, so that
  // MoveIntoPlace can later rename it to the container's name.
  return DirName(Name) + "." + BaseName(Name) + "-" + tag + ".new";
}

}  // namespace

// FPartitionDataSize is what a part holds after its header. A factory that is passed in wins;
// otherwise memory or disk files are chosen by InMemory.
TSFSHugeFile::TSFSHugeFile(const std::string& FileName, bool ReadOnly, bool Exclusive,
                           bool InMemory, int64_t PartitionSize, int64_t StubSize,
                           std::shared_ptr<TSFSFileFactory> Files)
    : FFileName(FileName),
      FExclusive(Exclusive),
      FReadOnly(ReadOnly),
      FInMemory(InMemory),
      FPartitionSize(PartitionSize),
      FPartitionDataSize(PartitionSize - HFPHeaderSize),
      FStubSize(StubSize),
      FFiles(Files      ? std::move(Files)
             : InMemory ? TSFSFileFactory::Memory()
                        : TSFSFileFactory::Disk()) {
  // A partition must hold more than its header: otherwise FPartitionDataSize is zero or negative,
  // and GetFileNoAndOffset divides by it.
  platform::BDAssert(PartitionSize > HFPHeaderSize,
                     "TSFSHugeFile.Create - partition size too small");
}

// An open update is rolled back first, while the journal is still open. A failure is swallowed
// because a destructor must not throw. Then any new chain that never got its name is removed, and
// the parts are closed before the journal is closed.
TSFSHugeFile::~TSFSHugeFile() {
  if (InUpdate()) {
    try {
      RollbackUpdate();
    } catch (const platform::Exception&) {
      // The journal stays hot; the next opener restores the container.
    }
  }
  if (FUnplaced) RemoveUnplacedFiles();
  PartFiles.clear();
  if (FJournal) FJournal->Close();
}

// The names are taken before PartFiles and FLock are released, so that no file object still has a
// file open when that file is removed. The results of RemoveFile are ignored.
void TSFSHugeFile::RemoveUnplacedFiles() {
  std::vector<std::string> names;
  for (const auto& part : PartFiles) names.push_back(part->FileName());
  PartFiles.clear();
  FLock.reset();
  // Files no one else knows of: one that stays is litter, not damage.
  for (const auto& name : names) FFiles->RemoveFile(name);
  FUnplaced = false;
}

// A part opens with the container's read-only flag.
std::unique_ptr<TSFSAbstractFile> TSFSHugeFile::MakePart(const std::string& Name) {
  auto part = FFiles->MakeFile(Name, FReadOnly);
  part->SetGrowthLimit(FPartitionSize);  // a part never grows past a full one
  return part;
}

// Null on disk or before any part exists. In memory, part 0 holds the whole image.
const std::vector<uint8_t>* TSFSHugeFile::MemoryImage() const {
  if (!FInMemory || PartFiles.empty()) return nullptr;
  return PartFiles[0]->MemoryBytes();
}

// Nothing to lock in memory. The lock is exclusive for a writer or for an exclusive reader, and
// shared otherwise. When IsNamedFile reports false after locking, the name is opened and locked
// again with whatever is left of WaitMs, clamped so it is never negative. A failed open throws; a
// lock that is not granted in time returns false.
bool TSFSHugeFile::Lock(int32_t WaitMs) {
  if (FInMemory) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  for (;;) {
    FLock = FFiles->MakeFile(FFileName, true);
    if (!FLock->Open(false)) {
      FLock.reset();
      throw platform::Exception("TSFSHugeFile.OpenFilesChain - cannot open file \"" + FFileName +
                                "\"");
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!FLock->Lock(!FReadOnly || FExclusive,
                     static_cast<int32_t>(std::max<int64_t>(0, left.count())))) {
      FLock.reset();
      return false;
    }
    if (FLock->IsNamedFile()) return true;
  }
}

// True when there is no lock file, as in memory, or after a creation whose lock is gone.
bool TSFSHugeFile::Relock(bool Exclusive, int32_t WaitMs) {
  return FLock == nullptr || FLock->Lock(Exclusive, WaitMs);
}

void TSFSHugeFile::SetJournal(std::unique_ptr<TSFSJournal> Journal, bool Sync) {
  FJournal = std::move(Journal);
  FSync = Sync;
}

// Does nothing without a journal or when an update is already active. Each part's name and current
// size go to the journal; PutBytes later reads them back as OldSize. The two flags reset here
// decide whether CommitUpdate has anything to sync.
void TSFSHugeFile::BeginUpdate(uint64_t Identity) {
  if (!FJournal || FJournal->Active()) return;
  std::vector<TSFSJournalPart> parts;
  for (const auto& part : PartFiles) parts.push_back({part->FileName(), part->GetSize()});
  FJournal->Begin(std::move(parts), Identity);
  FFolderChanged = false;
  FWritten = false;
}

// Splits the logical range at part ends and reports each piece to the journal by part and physical
// position. With a data size of 1000 and a stub of 100, Pos 850 lies in part 0 at offset 850 with
// room 1000 - 850 - 100 = 50. The next piece starts in part 1 at offset 0.
void TSFSHugeFile::DiscardOldBytes(int64_t Pos, int64_t Length) {
  if (!InUpdate()) return;
  for (int64_t done = 0; done < Length;) {
    int32_t fileNo = 0;
    int64_t offset = 0;
    GetFileNoAndOffset(Pos + done, fileNo, offset);
    int64_t room = FPartitionDataSize - offset;
    if (fileNo == 0) room -= FStubSize;
    const int64_t n = std::min(Length - done, room);
    FJournal->Discard(fileNo, PhysicalPos(fileNo, offset), n);
    done += n;
  }
}

// Parts first, then the folder entry, which exists only on disk.
void TSFSHugeFile::SyncParts() {
  for (const auto& part : PartFiles) part->Sync();
  if (!FInMemory) FFiles->SyncFolder(FFileName);
}

// Held bytes are written to the parts first. If that fails, the journal is not committed and the
// update stays open for a rollback. The parts reach the device before the journal commits, and the
// folder is synced too when parts were created or removed.
void TSFSHugeFile::CommitUpdate() {
  if (!InUpdate()) return;
  if (!Flush()) throw platform::Exception("TSFSHugeFile.CommitUpdate - cannot write the update.");
  // Bytes that needed no copy reach the device too, though they needed no journal.
  if ((FJournal->Started() || FWritten || FFolderChanged) && FSync) {
    for (const auto& part : PartFiles) part->Sync();
    if (FFolderChanged) FFiles->SyncFolder(FFileName);
  }
  FJournal->Commit();
}

// The parts are closed before the journal puts their old bytes and sizes back. The chain is then
// opened again from disk, which reads FSize and the part list anew; OpenFilesChain may throw.
void TSFSHugeFile::RollbackUpdate() {
  if (!InUpdate()) return;
  PartFiles.clear();
  IsFileOpen = false;
  FJournal->Rollback();
  OpenFilesChain();
}

// Outside an update there is nothing to copy. Inside one, the journal copies bytes Pos .. Pos +
// Length of part FileNo before they are cut or removed.
bool TSFSHugeFile::Protect(int32_t FileNo, int64_t Pos, int64_t Length) {
  if (!InUpdate()) return true;
  // Held bytes are written first: bytes cut off must be copied as they stand.
  return Flush() && FJournal->Protect(FileNo, *PartFiles[static_cast<size_t>(FileNo)], Pos, Length);
}

// The callback maps a part number to the part's file object, for the journal to write its held
// bytes into.
bool TSFSHugeFile::Flush() {
  return !InUpdate() || FJournal->Flush([this](int32_t No) -> TSFSAbstractFile& {
    return *PartFiles[static_cast<size_t>(No)];
  });
}

// Returns how many bytes reached the part or the journal; 0 when the journal refuses them.
int32_t TSFSHugeFile::PutBytes(int32_t FileNo, int64_t Pos, const void* Data, int32_t Count) {
  TSFSAbstractFile& part = *PartFiles[static_cast<size_t>(FileNo)];
  const auto* bytes = static_cast<const uint8_t*>(Data);
  int32_t below = 0;
  if (InUpdate()) {
    // Bytes below the part's old end go through the journal, which holds those whose old
    // content it must copy first. A part that the update cut shorter takes the bytes past its
    // new end directly: the cut copied the old ones into the journal already.
    FWritten = true;
    // Bytes beyond both the size at update start and the current size have no old content to save.
    const int64_t old = std::min(FJournal->OldSize(FileNo), part.GetSize());
    if (Pos < old) {
      // Example: old = 4096, Pos = 4000, Count = 200 gives below = 96. Those 96 bytes go to the
      // journal and the other 104 are written directly at 4096.
      below = static_cast<int32_t>(std::min<int64_t>(Count, old - Pos));
      if (!FJournal->Write(FileNo, part, Pos, bytes, below)) return 0;
      // Held bytes are written out once they pass cMaxHeldBytes, which bounds the memory the
      // journal keeps.
      if (FJournal->HeldBytes() > cMaxHeldBytes && !Flush()) return 0;
    }
  }
  if (below == Count) return Count;
  part.SetPosition(Pos + below);
  // A negative result from the part counts as zero bytes written.
  return below + std::max(0, part.Write(bytes + below, Count - below));
}

// The header is built from zero, so a name of at least the field's size is cut one byte short and
// keeps a terminating zero. An empty name ends the chain. Writing through PutBytes lets an update
// save the old header first.
bool TSFSHugeFile::WritePartHeader(int32_t FileNo, const std::string& NextName) {
  TSFSHugeFilePartitionHeader header;
  InitPartHeader(header);
  std::memcpy(header.NextFileName, NextName.data(),
              std::min<size_t>(NextName.size(), sizeof(header.NextFileName) - 1));
  return PutBytes(FileNo, PartHeaderPos(FileNo), &header, HFPHeaderSize) == HFPHeaderSize;
}

void TSFSHugeFile::GetFileNoAndOffset(int64_t Position, int32_t& FileNo, int64_t& Offset) const {
  const int64_t t = Position + FStubSize;
  const int64_t no = t / FPartitionDataSize;
  Offset = t - no * FPartitionDataSize;
  FileNo = static_cast<int32_t>(no);
  if (FileNo == 0) Offset -= FStubSize;
}

// Zero-filled, so NextFileName is empty and a new part ends the chain until a later part is linked
// after it.
void TSFSHugeFile::InitPartHeader(TSFSHugeFilePartitionHeader& Header) const {
  std::memset(&Header, 0, sizeof(Header));
  std::memcpy(Header.Signature, HFSignature, HFSignatureSize);
  Header.PartitionSize = FPartitionSize;
}

// In memory, names are fixed and the file is opened in place. On disk, part 0 gets a temporary
// name, and part n tries FFileName + n, then n + 1 and so on while the name is taken. Example:
// with "box" and Index 2, it tries "box2", then "box3". The name actually used comes back in Name.
std::unique_ptr<TSFSAbstractFile> TSFSHugeFile::NewPart(size_t Index, std::string& Name) {
  if (FInMemory) {
    Name = Index == 0 ? FFileName : FFileName + std::to_string(Index);
    auto part = MakePart(Name);
    return part->Open(true) ? std::move(part) : nullptr;
  }
  for (int32_t i = 0; i < cNameTries; ++i) {
    Name = Index == 0 ? TemporaryName(FFileName) : FFileName + std::to_string(Index + i);
    auto part = MakePart(Name);
    // OpenNew is what makes the file the caller's own, as the comment in AppendPartFile notes; its
    // failure on a taken name moves on to the next name.
    if (part->OpenNew()) return part;
    if (!FFiles->FileExists(Name)) return nullptr;  // refused for another reason
  }
  return nullptr;
}

// Returns false and leaves PartFiles as it was whenever the new part cannot be made whole and
// linked.
bool TSFSHugeFile::AppendPartFile() {
  const size_t count = PartFiles.size();
  std::string name;
  auto file = NewPart(count, name);
  if (!file) return false;
  PartFiles.push_back(std::move(file));
  TSFSAbstractFile& part = *PartFiles.back();
  // The chain names the new part only once the part is whole, so that a failure on the way
  // leaves the chain as it was. The file is this container's own: it was made exclusively.
  const auto undo = [&] {
    PartFiles.pop_back();
    if (!FInMemory) FFiles->RemoveFile(name);
    return false;
  };
  if (count > 0) {
    // Named in the journal before anything is written to it, so that a rollback removes it.
    if (InUpdate() && !FJournal->NoteCreated(name)) return undo();
    FFolderChanged = true;
  }
  TSFSHugeFilePartitionHeader header;
  InitPartHeader(header);
  // Part 0 keeps its first FStubSize bytes for the stub, which CreateFilesChain writes afterwards;
  // later parts have their header at offset 0.
  if (count == 0) part.SetPosition(FStubSize);
  if (part.Write(&header, HFPHeaderSize) != HFPHeaderSize) return undo();
  // The previous part's header is rewritten only now, with the base name, because OpenFilesChain
  // looks the name up in part 0's folder.
  if (count > 0 && !WritePartHeader(static_cast<int32_t>(count - 1), BaseName(name))) return undo();
  IsFileOpen = true;
  return true;
}

void TSFSHugeFile::DeleteLastPartFile() {
  if (PartFiles.size() <= 1)
    throw platform::Exception("TSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  // There must be at least two parts, since part 0 is never removed. The journal copies the whole
  // last part, and the previous part's header drops its link, before the file goes.
  const auto last = static_cast<int32_t>(PartFiles.size() - 1);
  // The part's bytes go to the journal first; then the chain ends before it, and only then is
  // the file removed: at every step the chain names only whole parts.
  if (!Protect(last, 0, PartFiles.back()->GetSize()) || !WritePartHeader(last - 1, {}))
    throw platform::Exception("TSFSHugeFile.DeleteLastPartFile - cannot write the part header.");
  // Outside an update no journal undoes the header: it reaches the device before the part it
  // no longer names goes.
  if (!InUpdate() && FSync && !FInMemory) PartFiles[static_cast<size_t>(last - 1)]->Sync();
  // The name is read before pop_back destroys the file object, which also closes the file before
  // it is removed.
  const std::string name = PartFiles.back()->FileName();
  PartFiles.pop_back();
  // A memory part is gone once its object is.
  if (FInMemory) return;
  FFolderChanged = true;
  if (!FFiles->RemoveFile(name))
    throw platform::Exception("TSFSHugeFile.DeleteLastPartFile - cannot remove \"" + name + "\".");
}

// Any earlier parts are dropped and size and position are reset.
bool TSFSHugeFile::CreateFilesChain(const std::vector<uint8_t>& Stub) {
  PartFiles.clear();
  FSize = 0;
  FPosition = 0;
  // The stub must be exactly as long as the StubSize given at construction; nothing is created
  // otherwise.
  if (static_cast<int64_t>(Stub.size()) != FStubSize) return false;
  if (!AppendPartFile()) return false;
  if (!FInMemory) {
    // Set before the lock is taken, so that any failure from here on leaves the temporary file for
    // the destructor to remove.
    FUnplaced = true;
    // Locked before it has its name, so that an opener that finds the name waits for the
    // creator to finish.
    FLock = FFiles->MakeFile(PartFiles[0]->FileName(), true);
    // Shared lock-free opens of the final name cannot see this file yet. A Lock with zero wait
    // either succeeds at once or fails the creation.
    if (!FLock->Open(false) || !FLock->Lock(true, 0)) return false;
  }
  // The stub fills the FStubSize bytes that AppendPartFile skipped before part 0's header.
  if (!Stub.empty()) {
    TSFSAbstractFile& part = *PartFiles[0];
    part.SetPosition(0);
    if (part.Write(Stub.data(), static_cast<int32_t>(Stub.size())) !=
        static_cast<int32_t>(Stub.size()))
      return false;
  }
  IsFileOpen = true;
  return true;
}

// Gives the new chain's part 0 its final name.
bool TSFSHugeFile::PutInPlace() {
  platform::BDAssert(FUnplaced, "TSFSHugeFile.PutInPlace - no new chain on disk");
  // A journal whose container is gone belongs to none: the new container must not inherit it.
  const std::string journal = TSFSJournal::NameFor(FFileName);
  // Only a journal left with no container is removed; a journal beside an existing container is
  // not touched here.
  if (!FFiles->FileExists(FFileName) && FFiles->FileExists(journal)) {
    if (!FFiles->RemoveFile(journal))
      throw platform::Exception("TSFSHugeFile.PutInPlace - cannot remove the journal \"" + journal +
                                "\" of an earlier container");
    // Makes the removal durable before the new container appears under the name.
    if (FSync) FFiles->SyncFolder(journal);
  }
  // On failure FUnplaced stays set, and the destructor removes the temporary file.
  if (!FFiles->MoveIntoPlace(PartFiles[0]->FileName(), FFileName)) return false;
  FUnplaced = false;
  // Part 0 is opened again under its name (the old object goes first, giving back what it
  // held in reserve): a file object works with the name it was made with.
  PartFiles[0] = MakePart(FFileName);
  if (!PartFiles[0]->Open(false))
    throw platform::Exception("TSFSHugeFile.PutInPlace - cannot open \"" + FFileName + "\"");
  return true;
}

// Like PutInPlace, but hands the temporary part 0 and the existing name to the factory's Replace,
// without the journal check or reopening.
void TSFSHugeFile::ReplaceInPlace() {
  platform::BDAssert(FUnplaced, "TSFSHugeFile.ReplaceInPlace - no new chain on disk");
  FFiles->Replace(PartFiles[0]->FileName(), FFileName);
  FUnplaced = false;
}

// False on a short read or a wrong signature; the rest of the header is not checked here.
bool TSFSHugeFile::ReadPartHeader(TSFSAbstractFile& File, int64_t Pos,
                                  TSFSHugeFilePartitionHeader& Header) {
  File.SetPosition(Pos);
  if (File.Read(&Header, HFPHeaderSize) != HFPHeaderSize) return false;
  return std::memcmp(Header.Signature, HFSignature, HFSignatureSize) == 0;
}

// Finds the stub length, which is the offset of the first part header that is directly followed by
// ContainerSignature. The file is read in 1 MiB chunks, each extended by `need` bytes. Each chunk
// tests start offsets below cChunk only, so a match that straddles two chunks is found once.
// Returns -1 when there is no match or a read is short.
int64_t TSFSHugeFile::CalculateStubSize(TSFSAbstractFile& File, const char* ContainerSignature) {
  const int64_t size = File.GetSize();
  constexpr int64_t cChunk = 1 << 20;
  const int64_t need = HFPHeaderSize + SignatureSize;
  std::vector<uint8_t> buf;
  for (int64_t start = 0; start + need <= size; start += cChunk) {
    const int64_t len = std::min<int64_t>(cChunk + need, size - start);
    buf.resize(static_cast<size_t>(len));
    File.SetPosition(start);
    if (File.Read(buf.data(), static_cast<int32_t>(len)) != len) return -1;
    for (int64_t i = 0; i + need <= len && i < cChunk; ++i) {
      const uint8_t* p = buf.data() + i;
      // The first-byte test is a cheap filter before the two full compares.
      if (p[0] == 'A' && std::memcmp(p, HFSignature, HFSignatureSize) == 0 &&
          std::memcmp(p + HFPHeaderSize, ContainerSignature, SignatureSize) == 0)
        return start + i;
    }
  }
  return -1;
}

void TSFSHugeFile::OpenFilesChain() {
  PartFiles.clear();
  IsFileOpen = false;
  PartFiles.push_back(MakePart(FFileName));
  if (!PartFiles[0]->Open(false))
    throw platform::Exception("TSFSHugeFile.OpenFilesChain - cannot open file \"" + FFileName +
                              "\"");
  // Part 0's stub size comes from the file itself, not from the constructor.
  const int64_t stub = CalculateStubSize(*PartFiles[0], SingleFileSystemSignature);
  if (stub < 0)
    throw platform::Exception("TSFSHugeFile.OpenFilesChain - not a container file: \"" + FFileName +
                              "\"");
  FStubSize = stub;
  TSFSHugeFilePartitionHeader header;
  if (!ReadPartHeader(*PartFiles[0], FStubSize, header))
    throw platform::Exception("TSFSHugeFile.OpenFilesChain - invalid part header");
  // Part 0 must have room for data after its stub and header.
  if (header.PartitionSize <= HFPHeaderSize + FStubSize)
    throw platform::Exception("TSFSHugeFile.OpenFilesChain - invalid part size");
  FPartitionSize = header.PartitionSize;
  FPartitionDataSize = FPartitionSize - HFPHeaderSize;
  PartFiles[0]->SetGrowthLimit(FPartitionSize);
  const std::string dir = DirName(FFileName);
  // Part 0's own name counts as seen, so a chain that loops back to any earlier part is rejected.
  std::set<std::string> seen{BaseName(FFileName)};
  for (;;) {
    // A name field with no terminating zero is rejected before it is read as a string.
    if (memchr(header.NextFileName, 0, sizeof(header.NextFileName)) == nullptr)
      throw platform::Exception("TSFSHugeFile.OpenFilesChain - invalid next part name");
    const std::string next(header.NextFileName);
    if (next.empty()) break;
    // Only bare names in part 0's folder are accepted, never a path or "." or "..", each at most
    // once, up to cMaxPartCount parts.
    if (next.find('/') != std::string::npos || next == "." || next == ".." ||
        !seen.insert(next).second || PartFiles.size() >= static_cast<size_t>(cMaxPartCount))
      throw platform::Exception("TSFSHugeFile.OpenFilesChain - invalid next part name \"" + next +
                                "\"");
    if (FInMemory)
      throw platform::Exception("TSFSHugeFile.OpenFilesChain - a memory image has one part only");
    PartFiles.push_back(MakePart(dir + next));
    if (!PartFiles.back()->Open(false))
      throw platform::Exception("TSFSHugeFile.OpenFilesChain - cannot open part file \"" + dir +
                                next + "\"");
    // Later parts have no stub, so their header is at offset 0; all parts share part 0's partition
    // size.
    if (!ReadPartHeader(*PartFiles.back(), 0, header) || header.PartitionSize != FPartitionSize)
      throw platform::Exception("TSFSHugeFile.OpenFilesChain - invalid part header in \"" + dir +
                                next + "\"");
  }
  // Every part but the last is full; the logical size is what the parts hold.
  FSize = 0;
  for (size_t i = 0; i < PartFiles.size(); ++i) {
    const int64_t phys = PartFiles[i]->GetSize();
    const int64_t hdr = PartHeaderPos(static_cast<int32_t>(i)) + HFPHeaderSize;
    // Only the last part may be short. Each part must hold at least its header and at most a
    // partition, and FSize adds up each part's bytes after its header.
    if (i + 1 < PartFiles.size() && phys != FPartitionSize)
      throw platform::Exception("TSFSHugeFile.OpenFilesChain - part file has a wrong size: \"" +
                                PartFiles[i]->FileName() + "\"");
    if (phys < hdr || phys > FPartitionSize)
      throw platform::Exception("TSFSHugeFile.OpenFilesChain - part file has a wrong size: \"" +
                                PartFiles[i]->FileName() + "\"");
    FSize += phys - hdr;
  }
  FPosition = 0;
  IsFileOpen = true;
}

// Loads a whole image into a memory part and checks it as OpenFilesChain does.
void TSFSHugeFile::OpenFromImage(std::vector<uint8_t> Image) {
  platform::BDAssert(FInMemory, "TSFSHugeFile.OpenFromImage - not in memory");
  PartFiles.clear();
  auto part = MakePart(FFileName);
  if (!part->Open(true) || part->MemoryBytes() == nullptr)
    throw platform::Exception("TSFSHugeFile.OpenFilesChain - cannot open file \"" + FFileName +
                              "\"");
  *part->MemoryBytes() = std::move(Image);
  PartFiles.push_back(std::move(part));
  // Same checks as for a chain on disk, with the memory part already in place.
  const int64_t stub = CalculateStubSize(*PartFiles[0], SingleFileSystemSignature);
  if (stub < 0)
    throw platform::Exception("TSFSHugeFile.OpenFilesChain - not a container file: \"" + FFileName +
                              "\"");
  FStubSize = stub;
  TSFSHugeFilePartitionHeader header;
  if (!ReadPartHeader(*PartFiles[0], FStubSize, header) ||
      header.PartitionSize <= HFPHeaderSize + FStubSize)
    throw platform::Exception("TSFSHugeFile.OpenFilesChain - invalid part header");
  // The next-name field must be terminated and empty, since an image has no second part.
  if (memchr(header.NextFileName, 0, sizeof(header.NextFileName)) == nullptr ||
      header.NextFileName[0] != 0)
    throw platform::Exception("TSFSHugeFile.OpenFilesChain - a memory image has one part only");
  FPartitionSize = header.PartitionSize;
  FPartitionDataSize = FPartitionSize - HFPHeaderSize;
  const int64_t phys = PartFiles[0]->GetSize();
  if (phys > FPartitionSize)
    throw platform::Exception("TSFSHugeFile.OpenFilesChain - part file has a wrong size");
  // This is never negative: the stub search matched a header plus a signature inside these bytes.
  FSize = phys - FStubSize - HFPHeaderSize;
  FPosition = 0;
  IsFileOpen = true;
}

// Example: with data size 1000 and stub 100, NewSize 2500 maps to part 2, offset 600. Growing
// fills parts 0 and 1 to FPartitionSize, appends parts as needed and sizes part 2. Shrinking
// removes the parts after the target part, lets the journal copy the bytes after the cut, then
// cuts. Both leave the position at the new end.
void TSFSHugeFile::SetSize(int64_t NewSize) {
  int32_t fileNo = 0;
  int64_t offset = 0;
  GetFileNoAndOffset(NewSize, fileNo, offset);
  if (NewSize > FSize) {
    FWritten = true;
    while (PartCount() - 1 < fileNo) {
      PartFiles.back()->SetSize(FPartitionSize);
      if (!AppendPartFile())
        throw platform::Exception("TSFSHugeFile.SetSize - cannot create part file");
    }
    PartFiles[static_cast<size_t>(fileNo)]->SetSize(PhysicalPos(fileNo, offset));
  } else if (NewSize < FSize) {
    while (PartCount() - 1 > fileNo) DeleteLastPartFile();
    TSFSAbstractFile& part = *PartFiles[static_cast<size_t>(fileNo)];
    const int64_t cut = PhysicalPos(fileNo, offset);
    if (!Protect(fileNo, cut, part.GetSize() - cut))
      throw platform::Exception("TSFSHugeFile.SetSize - cannot write the journal.");
    part.SetSize(cut);
  }
  FSize = NewSize;
  FPosition = NewSize;
}

// Origin 0 counts from the start, 1 from the position, and any other value from the end. Only
// origin 0 rejects a negative result; Read and Write stop at a negative position.
int64_t TSFSHugeFile::Seek(int64_t Offset, uint16_t Origin) {
  switch (Origin) {
    case 0:
      if (Offset < 0)
        throw platform::Exception("TSFSHugeFile.Seek - Offset < 0 from file beginning.");
      FPosition = Offset;
      break;
    case 1:
      FPosition += Offset;
      break;
    default:
      FPosition = FSize + Offset;
      break;
  }
  return FPosition;
}

// Reading past the end throws; reading at the end returns 0, because the part yields no bytes. A
// read never crosses a part end in one call to the part.
int32_t TSFSHugeFile::Read(void* Buffer, int32_t Count) {
  if (FPosition > FSize) throw platform::Exception("TSFSHugeFile.Read - Stream read error.");
  int32_t done = 0;
  while (Count > 0 && done < Count) {
    int32_t fileNo = 0;
    int64_t offset = 0;
    GetFileNoAndOffset(FPosition, fileNo, offset);
    if (FPosition < 0 || fileNo >= PartCount()) break;
    int64_t room = FPartitionDataSize - offset;
    if (fileNo == 0) room -= FStubSize;
    const int32_t portion = static_cast<int32_t>(std::min<int64_t>(Count - done, room));
    TSFSAbstractFile& part = *PartFiles[static_cast<size_t>(fileNo)];
    part.SetPosition(PhysicalPos(fileNo, offset));
    auto* to = static_cast<uint8_t*>(Buffer) + done;
    const int32_t got = std::max(0, part.Read(to, portion));
    // Bytes that the journal still holds for the update are not in the part yet, so the journal
    // patches them into what was just read.
    if (InUpdate()) FJournal->Patch(fileNo, PhysicalPos(fileNo, offset), to, got);
    done += got;
    FPosition += got;
    if (got != portion) break;
  }
  return done;
}

// Writing past the end first extends the file with SetSize up to the position, and gives up when
// the position did not land there.
int32_t TSFSHugeFile::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  if (FPosition > FSize) {
    const int64_t p = FPosition;
    SetPosition(0);
    SetSize(p);
    SetPosition(p);
    if (GetPosition() != p) return 0;
  }
  int32_t done = 0;
  while (done < Count) {
    int32_t fileNo = 0;
    int64_t offset = 0;
    GetFileNoAndOffset(FPosition, fileNo, offset);
    if (FPosition < 0) break;
    if (fileNo >= PartCount()) {
      // A new part is added only when the position is exactly at the next part's start; a gap of a
      // whole part stops the write short.
      if (fileNo > PartCount() || !AppendPartFile()) break;
    }
    int64_t room = FPartitionDataSize - offset;
    if (fileNo == 0) room -= FStubSize;
    const int32_t portion = static_cast<int32_t>(std::min<int64_t>(Count - done, room));
    const int32_t got = PutBytes(fileNo, PhysicalPos(fileNo, offset),
                                 static_cast<const char*>(Buffer) + done, portion);
    done += got;
    FPosition += got;
    if (FPosition > FSize) FSize = FPosition;
    if (got != portion) break;
  }
  return done;
}

namespace {
int64_t TotalLength(const iovec* Pieces, int32_t Count) {
  int64_t n = 0;
  for (int32_t i = 0; i < Count; ++i) n += static_cast<int64_t>(Pieces[i].iov_len);
  return n;
}
}  // namespace

// True when the journal holds any byte of the Length bytes at the position. Each part is asked for
// its own slice: the first part from the position, later parts from after their header, and the
// last part up to the range's last byte.
bool TSFSHugeFile::Held(int64_t Length) const {
  if (!InUpdate() || Length <= 0) return false;
  int32_t f0 = 0, f1 = 0;
  int64_t o0 = 0, o1 = 0;
  GetFileNoAndOffset(FPosition, f0, o0);
  GetFileNoAndOffset(FPosition + Length - 1, f1, o1);
  for (int32_t f = f0; f <= f1; ++f) {
    const int64_t from = f == f0 ? PhysicalPos(f, o0) : PartHeaderPos(f) + HFPHeaderSize;
    const int64_t to = f == f1 ? PhysicalPos(f, o1) + 1 : FPartitionSize;
    if (FJournal->Holds(f, from, to - from)) return true;
  }
  return false;
}

// Returns the part positioned at the range's start only when the whole range lies in one existing
// part; otherwise null, and callers move the bytes piece by piece.
TSFSAbstractFile* TSFSHugeFile::PartHolding(int64_t Length) {
  int32_t f0 = 0, f1 = 0;
  int64_t o0 = 0, o1 = 0;
  GetFileNoAndOffset(FPosition, f0, o0);
  GetFileNoAndOffset(FPosition + Length - 1, f1, o1);
  if (Length <= 0 || f0 != f1 || f0 >= PartCount() || FPosition < 0) return nullptr;
  TSFSAbstractFile& part = *PartFiles[static_cast<size_t>(f0)];
  part.SetPosition(PhysicalPos(f0, o0));
  return &part;
}

// One vectored read into a single part is used only when no byte is held; otherwise Read handles
// each piece and patches in the held bytes.
int32_t TSFSHugeFile::ReadV(const iovec* Pieces, int32_t Count) {
  if (FPosition > FSize) throw platform::Exception("TSFSHugeFile.Read - Stream read error.");
  const int64_t length = TotalLength(Pieces, Count);
  TSFSAbstractFile* part = Held(length) ? nullptr : PartHolding(length);
  if (part == nullptr) {
    return MovePieceByPiece(Pieces, Count,
                            [this](void* Base, int32_t Length) { return Read(Base, Length); });
  }
  const int32_t got = std::max(0, part->ReadV(Pieces, Count));
  FPosition += got;
  return got;
}

// Succeeds only when the range lies within FSize, holds no journal bytes and sits in one part; the
// position advances only on success.
bool TSFSHugeFile::VisitBytes(int64_t Count, const TBytesVisitor& Visit) {
  if (FPosition + Count > FSize || Held(Count)) return false;
  TSFSAbstractFile* part = PartHolding(Count);
  if (part == nullptr || !part->VisitBytes(Count, Visit)) return false;
  FPosition += Count;
  return true;
}

// Goes through Write piece by piece when the position is past the end, the range spans parts, or
// the journal reports the range does not write through.
int32_t TSFSHugeFile::WriteV(const iovec* Pieces, int32_t Count) {
  const int64_t length = TotalLength(Pieces, Count);
  TSFSAbstractFile* part = FPosition > FSize ? nullptr : PartHolding(length);
  if (part != nullptr && InUpdate()) {
    // Pieces whose old bytes the journal must copy first go through Write and the journal.
    int32_t fileNo = 0;
    int64_t offset = 0;
    GetFileNoAndOffset(FPosition, fileNo, offset);
    if (!FJournal->WritesThrough(fileNo, PhysicalPos(fileNo, offset), length)) part = nullptr;
    if (part != nullptr) FWritten = true;
  }
  if (part == nullptr) {
    return MovePieceByPiece(
        Pieces, Count, [this](const void* Base, int32_t Length) { return Write(Base, Length); });
  }
  const int32_t put = std::max(0, part->WriteV(Pieces, Count));
  FPosition += put;
  if (FPosition > FSize) FSize = FPosition;
  return put;
}

// Throws unless every byte was written; a zero count writes nothing.
void TSFSHugeFile::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) < Count)
    throw platform::Exception("TSFSHugeFile.WriteBuffer - Stream write error");
}

void TSFSHugeFile::FlushBuffers() {
  for (auto& part : PartFiles) part->FlushBuffers();
}

}  // namespace brindel::sfs
