// SPDX-License-Identifier: MIT
// Physical files under a container: the abstract random-access file, the operating-system file and
// the memory file.
//
// Positions and sizes are 64-bit. Read and Write return the bytes moved (a failure counts as a
// short transfer); size changes the system refuses throw platform::Exception. A file object is
// used by one thread at a time.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sfs/storage/MappingGuard.h"

namespace brindel::sfs {

class TSFSAbstractFile {
 public:
  TSFSAbstractFile(const std::string& FileName, bool ReadOnly, bool Exclusive);
  virtual ~TSFSAbstractFile() = default;
  TSFSAbstractFile(const TSFSAbstractFile&) = delete;
  TSFSAbstractFile& operator=(const TSFSAbstractFile&) = delete;

  virtual void SetExclusive(bool Value) { FExclusive = Value; }
  virtual void SetPosition(int64_t Pos) { Seek(Pos, 0); }
  virtual int64_t GetPosition() { return Seek(0, 1); }
  virtual void SetReadOnly(bool Value) { FReadOnly = Value; }
  virtual void SetSize(int64_t NewSize) = 0;
  virtual int64_t GetSize();
  virtual void Close() = 0;
  virtual void FlushBuffers() = 0;
  virtual bool Open(bool bCreate) = 0;
  // Creates the file and opens it, failing when a file of its name exists already (the base,
  // for files that have no name on a disk: Open(true)).
  virtual bool OpenNew() { return Open(true); }
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // Origin 0 = from the beginning, 1 = from the current position, 2 = from the end.
  virtual int64_t Seek(int64_t Offset, uint16_t Origin) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Scattered transfers at the current position: the pieces in order, as one Read / Write of
  // their total length (at most 2 GiB) would. The base loops over Read / Write.
  virtual int32_t ReadV(const iovec* Pieces, int32_t Count);
  virtual int32_t WriteV(const iovec* Pieces, int32_t Count);
  // Reading without a copy: when the Count bytes from the current position lie in memory (the
  // bytes of a memory file, the mapping of a disk file), Visit gets the first of them and the
  // position moves past them. False, with the position unchanged, when the file cannot offer
  // them so (the base never does) or a disk file's bytes vanished during the visit; the caller
  // then reads them with Read / ReadV, which says what happened. Visit must keep to what
  // MappingGuard.h allows.
  virtual bool VisitBytes(int64_t Count, const TBytesVisitor& Visit);
  // Forces the bytes written so far to the device (the base has nothing to force).
  virtual void Sync() {}
  // Takes the advisory lock of the file: shared (readers) or exclusive (a writer), waiting up to
  // WaitMs milliseconds while another open file holds a lock that conflicts. False when the wait
  // ran out. A lock already held is converted. The lock goes with Close (and with the process).
  // Files without locks (the base) always succeed.
  virtual bool Lock(bool Exclusive, int32_t WaitMs);
  // True when the file's name still leads to this open file; false once another file took the
  // name (a replaced container) or it was removed. Files without names on a disk (the base):
  // always true.
  virtual bool IsNamedFile() { return true; }
  // Growing may hold bytes in reserve past the size, never past Bytes in all (see TSFSDiskFile);
  // the size callers see is unchanged by it. The base holds none.
  virtual void SetGrowthLimit(int64_t /*Bytes*/) {}
  // The bytes of a file held in memory (null for any other file); wrappers pass theirs on.
  virtual std::vector<uint8_t>* MemoryBytes() { return nullptr; }

  bool Exclusive() const { return FExclusive; }
  bool ReadOnly() const { return FReadOnly; }
  const std::string& FileName() const { return FFileName; }

 protected:
  // The position a Seek from Current by Offset reaches (Origin as for Seek).
  int64_t SoughtPosition(int64_t Current, int64_t Offset, uint16_t Origin) {
    return (Origin == 0 ? 0 : Origin == 1 ? Current : GetSize()) + Offset;
  }

  std::string FFileName;
  bool FExclusive = false;
  bool FReadOnly = false;
};

// Scattered transfers done piece by piece: each piece in order through Move(Base, Length), a Read
// or Write of one buffer, until one moves less than its length (a failure, below 0, moves
// nothing). The bytes moved. Empty pieces are passed over: a Write of nothing cuts a disk file.
template <typename TMove>
int32_t MovePieceByPiece(const iovec* Pieces, int32_t Count, TMove&& Move) {
  int32_t done = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t want = static_cast<int32_t>(Pieces[i].iov_len);
    if (want == 0) continue;
    const int32_t moved = Move(Pieces[i].iov_base, want);
    if (moved > 0) done += moved;
    if (moved != want) break;
  }
  return done;
}

// A POSIX file. Locks are flock() locks of the open file. Growing the file on a nearly full file
// system reserves its blocks, so that a full disk shows at the size change rather than at a later
// write. Reads copy out of a read-only mapping of the file (one copy, no call into the system once
// the pages are mapped), widened as the file grows, and visits hand out the mapped bytes
// themselves, under the guard of MappingGuard.h; a read the mapping cannot serve is an ordinary
// positional read.
//
// With a growth limit set and room to spare, growing takes the file a step past the size asked
// for and holds the bytes in between in reserve: later growth inside the reserve changes no
// size on disk (each such change costs as much as writing several pages). The reserve is
// invisible to callers (sizes, reads and seeks from the end stop at the size they set or wrote)
// and Close gives it back; a file left open by a crash keeps zero bytes past its end.
class TSFSDiskFile : public TSFSAbstractFile {
 public:
  TSFSDiskFile(const std::string& FileName, bool ReadOnly, bool Exclusive);
  ~TSFSDiskFile() override;

  void SetExclusive(bool Value) override;
  void SetReadOnly(bool Value) override;
  void SetSize(int64_t NewSize) override;  // throws "TSFSDiskFile.SetSize - <system error>"
  int64_t GetSize() override;
  void Close() override;
  void FlushBuffers() override;
  void Sync() override;  // throws "TSFSDiskFile.Sync - <system error>"
  bool Lock(bool Exclusive, int32_t WaitMs) override;
  bool IsNamedFile() override;
  // bCreate creates a missing file; an existing one keeps its bytes (the caller cuts them once it
  // holds the lock).
  bool Open(bool bCreate) override;
  bool OpenNew() override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  // Count 0 truncates the file at the current position.
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t ReadV(const iovec* Pieces, int32_t Count) override;
  int32_t WriteV(const iovec* Pieces, int32_t Count) override;
  bool VisitBytes(int64_t Count, const TBytesVisitor& Visit) override;
  void SetGrowthLimit(int64_t Bytes) override { FGrowthLimit = Bytes; }

  // Flags: O_CREAT and O_EXCL as the caller needs, beside the access mode.
  bool InternalOpen(const std::string& FileName, int Flags);
  void Reopen();
  const std::string& Directory() const { return FDirectory; }

 private:
  // The mapped bytes from Pos on, Count of them, when all lie inside the file; else null.
  const uint8_t* View(int64_t Pos, int64_t Count);
  void DropView();
  // True when the file system keeps more than the margin free after Grow more bytes.
  bool Roomy(int64_t Grow);
  // Grows the file to NewSize and a step past it where the limit allows. 0 or the system error.
  int GrowWithReserve(int64_t NewSize);
  // Cuts the file to the size callers see. 0 or the system error.
  int GiveBackReserve();
  // A write ended at End: the size grows with it, into or past the reserve.
  void Written(int64_t End);

  // Counts what a visit of Count bytes from From may have mapped in, and lets go of the mapped
  // pages once that reaches cReleaseMappedEvery.
  void CountMapped(const uint8_t* From, int64_t Count);

  // Bytes mapped in through visits after which the mapping's pages are let go.
  static constexpr int64_t cReleaseMappedEvery = int64_t{16} << 20;
  // The most a fault maps around the faulting page: the system's default window, aligned to its
  // size in the address space.
  static constexpr uintptr_t cFaultAroundBytes = 64 << 10;

  int32_t FHandle = -1;
  std::string FDirectory;
  int64_t FMappedSinceRelease = 0;
  uintptr_t FMappedWindow = 0;  // the window the last visit ended in (0: none counted yet)
  uint8_t* FView = nullptr;
  int64_t FViewLength = 0;      // bytes mapped (may reach past the end of the file)
  int64_t FViewBytes = 0;       // of those, the ones known to lie inside the file
  int64_t FPos = 0;             // reads and writes are positional; the position lives here
  int64_t FRoomAtLook = 0;      // free bytes of the file system when last looked up
  int64_t FGrownSinceLook = 0;  // bytes this file grew by since then
  int64_t FGrowthLimit = 0;   // the size on disk growth may reach with its reserve (0: no reserve)
  int64_t FUsedSize = -1;     // while bytes are held in reserve: the size callers see; else -1
  int64_t FReservedSize = 0;  // while bytes are held in reserve: the size on disk
};

// A file held in memory. It can only be created empty (or from an image, see Load).
class TSFSMemoryFile : public TSFSAbstractFile {
 public:
  using TSFSAbstractFile::TSFSAbstractFile;

  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override;
  void Close() override { FStream.reset(); }
  void FlushBuffers() override {}
  // bCreate false throws "TSFSMemoryFile.Open - File cannot be open, only creation is available."
  bool Open(bool bCreate) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  bool VisitBytes(int64_t Count, const TBytesVisitor& Visit) override;

  std::vector<uint8_t>* MemoryBytes() override { return FStream.get(); }

 private:
  std::unique_ptr<std::vector<uint8_t>> FStream;
  int64_t FPos = 0;
};

}  // namespace brindel::sfs
