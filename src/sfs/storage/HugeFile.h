// SPDX-License-Identifier: MIT
// TSFSHugeFile: one 64-bit logical byte space spread over part files, optionally behind a stub.
//
// Every part starts with a 280-byte part header (after the StubSize stub bytes in part 0) that
// names the next part; the last part names none. A full part is exactly PartitionSize bytes and
// holds PartitionSize - 280 logical bytes (part 0 holds StubSize fewer). Part n > 0 is named after
// part 0 with a decimal number appended. The object owns its part files; one thread at a time.
//
// Part files come from the factory given at construction. A container on disk is locked through
// a handle of part 0 of its own (Lock), and, with a journal set (SetJournal), every change made
// between BeginUpdate and CommitUpdate / RollbackUpdate is atomic (see Journal.h). A new
// container on disk is built under a temporary name for part 0 and takes its name only when
// whole (PutInPlace); its part files are created exclusively, so that they are its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sfs/storage/AbstractFile.h"
#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/FileFactory.h"
#include "sfs/storage/Journal.h"

namespace brindel::sfs {

class TSFSHugeFile {
 public:
  // PartitionSize: physical size of a full part (cUnsplitPartitionSize: never split).
  // Files: where the parts of a container on disk come from (null: the operating system's).
  TSFSHugeFile(const std::string& FileName, bool ReadOnly, bool Exclusive, bool InMemory,
               int64_t PartitionSize, int64_t StubSize = 0,
               std::shared_ptr<TSFSFileFactory> Files = nullptr);
  ~TSFSHugeFile();
  TSFSHugeFile(const TSFSHugeFile&) = delete;
  TSFSHugeFile& operator=(const TSFSHugeFile&) = delete;

  // Takes the lock of an existing container: exclusive for a writer or an exclusive open, shared
  // for a reader, waiting up to WaitMs. False when another holder kept it. Memory containers
  // have no lock. The lock is held until the object goes. A container replaced while this waited
  // (ReplaceInPlace) leaves its lock on a file that lost the name: the new one is locked then.
  bool Lock(int32_t WaitMs);
  // Holding a shared lock, takes it exclusively for a while (to roll back a hot journal) or
  // back. False when the wait ran out.
  bool Relock(bool Exclusive, int32_t WaitMs);
  const std::shared_ptr<TSFSFileFactory>& FilesShared() const { return FFiles; }
  // A reader's parts come from Files from now on (a hot journal laid over them, Recovery.h);
  // the lock keeps its own file. Before OpenFilesChain.
  void ReadThrough(std::shared_ptr<TSFSFileFactory> Files) { FFiles = std::move(Files); }
  // Forces every part to the device.
  void SyncParts();

  // Creates part 0, writes Stub (StubSize bytes) and its header. On disk part 0 is a new file
  // under a temporary name, locked exclusively, until PutInPlace; files of a chain that never
  // got its name are removed with the object.
  bool CreateFilesChain(const std::vector<uint8_t>& Stub = {});
  // Gives the new chain on disk its name, never replacing a file of that name, and opens part 0
  // again under that name (the lock stays). A journal left beside the name by a container that is
  // gone is removed first (with the folder synced). False when a file of the name exists (the
  // new files are left for the object to remove); throws platform::Exception when the system
  // refuses otherwise. The caller has synced the parts.
  bool PutInPlace();
  // Gives the new chain on disk the name of the container it replaces, by one rename that takes
  // the name from the old first part (whose other parts the caller removes); the lock stays.
  // Throws platform::Exception when the system refuses, leaving the new files for the object to
  // remove. The caller has synced the parts, holds the old container's lock, and closes this
  // object afterwards (part 0 is not opened again under the name).
  void ReplaceInPlace();
  // Opens an existing chain from part 0: finds the stub, reads PartitionSize from the header and
  // follows NextFileName in the directory of part 0. Throws on a broken chain.
  void OpenFilesChain();
  // In-memory only: takes Image as the whole of part 0 and opens it as a chain of one part.
  void OpenFromImage(std::vector<uint8_t> Image);
  // Stub size of a file whose first bytes are Data: the first offset holding a part header that is
  // followed by ContainerSignature; -1 when there is none.
  static int64_t CalculateStubSize(TSFSAbstractFile& File, const char* ContainerSignature);

  void GetFileNoAndOffset(int64_t Position, int32_t& FileNo, int64_t& Offset) const;
  void InitPartHeader(TSFSHugeFilePartitionHeader& Header) const;
  bool AppendPartFile();
  void DeleteLastPartFile();

  int64_t GetPosition() { return Seek(0, 1); }
  void SetPosition(int64_t P) { Seek(P, 0); }
  int64_t GetSize() const { return FSize; }
  void SetSize(int64_t NewSize);
  int32_t Read(void* Buffer, int32_t Count);
  int64_t Seek(int64_t Offset, uint16_t Origin);
  int32_t Write(const void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // Scattered transfers at the current position, in one call to the part file when the range
  // lies in one part; otherwise piece by piece through Read / Write.
  int32_t ReadV(const iovec* Pieces, int32_t Count);
  int32_t WriteV(const iovec* Pieces, int32_t Count);
  // Reading without a copy (see TSFSAbstractFile::VisitBytes): the Count bytes from the current
  // position, when they lie in one part that holds them in memory, go to Visit and the position
  // moves past them. False, with the position unchanged, otherwise.
  bool VisitBytes(int64_t Count, const TBytesVisitor& Visit);
  void FlushBuffers();

  // Updates. Without a journal they only mark where syncing happens.
  void SetJournal(std::unique_ptr<TSFSJournal> Journal, bool Sync);
  // Identity: the container's (ContainerFormat.h), which the journal records.
  void BeginUpdate(uint64_t Identity);
  // The Length logical bytes from Pos on belong to pages that were free when the update began:
  // their old content needs no copy (see TSFSJournal::Discard).
  void DiscardOldBytes(int64_t Pos, int64_t Length);
  // Syncs the parts (when syncing) and passes the commit point. Throws platform::Exception when
  // that fails; the update is then still open and must be rolled back.
  void CommitUpdate();
  // Puts back the parts as BeginUpdate found them and opens the chain again.
  void RollbackUpdate();
  bool InUpdate() const { return FJournal && FJournal->Active(); }
  // Removes the journal file between updates; false when it could not be removed.
  bool CloseJournal() { return !FJournal || FJournal->Close(); }

  int64_t PartitionSize() const { return FPartitionSize; }
  int64_t StubSize() const { return FStubSize; }
  int32_t PartCount() const { return static_cast<int32_t>(PartFiles.size()); }
  TSFSAbstractFile& Part(int32_t i) { return *PartFiles[static_cast<size_t>(i)]; }
  const std::string& FileName() const { return FFileName; }
  bool InMemory() const { return FInMemory; }
  // In-memory only: the bytes of part 0.
  const std::vector<uint8_t>* MemoryImage() const;

 private:
  std::unique_ptr<TSFSAbstractFile> MakePart(const std::string& Name);
  // Part Index as a new file, opened; Name is the one it got. On disk the file is made
  // exclusively under the first free name (part 0: a temporary one). Null when that fails.
  std::unique_ptr<TSFSAbstractFile> NewPart(size_t Index, std::string& Name);
  // Removes the files of a chain that was never put in place.
  void RemoveUnplacedFiles();
  // Before Length bytes of part FileNo from the physical position Pos on are cut off.
  bool Protect(int32_t FileNo, int64_t Pos, int64_t Length);
  // Writes Count bytes to part FileNo at the physical position Pos: held by the journal below
  // the part's old end during an update, to the file past it. Returns the bytes taken.
  int32_t PutBytes(int32_t FileNo, int64_t Pos, const void* Data, int32_t Count);
  // Writes what the journal holds. False when that fails.
  bool Flush();
  // True when the journal holds bytes of the Length from the current position.
  bool Held(int64_t Length) const;
  // Held bytes are written out once they pass this, so that a large update needs no more memory.
  static constexpr int64_t cMaxHeldBytes = int64_t{16} << 20;
  // Writes the part header of part FileNo (naming NextName) in place.
  bool WritePartHeader(int32_t FileNo, const std::string& NextName);
  int64_t PartHeaderPos(int32_t FileNo) const { return FileNo == 0 ? FStubSize : 0; }
  int64_t PhysicalPos(int32_t FileNo, int64_t Offset) const {
    return Offset + HFPHeaderSize + PartHeaderPos(FileNo);
  }
  // The part holding all Length bytes from the current position, positioned at the first of
  // them; null when they span parts or lie past the last one.
  TSFSAbstractFile* PartHolding(int64_t Length);
  bool ReadPartHeader(TSFSAbstractFile& File, int64_t Pos, TSFSHugeFilePartitionHeader& Header);

  std::string FFileName;
  bool FExclusive;
  bool FReadOnly;
  bool FInMemory;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FPartitionSize;
  int64_t FPartitionDataSize;
  std::vector<std::unique_ptr<TSFSAbstractFile>> PartFiles;
  bool IsFileOpen = false;
  int64_t FStubSize;
  std::shared_ptr<TSFSFileFactory> FFiles;
  std::unique_ptr<TSFSAbstractFile> FLock;  // part 0 once more, holding the container's lock
  std::unique_ptr<TSFSJournal> FJournal;
  bool FSync = true;
  bool FFolderChanged = false;  // parts were created or removed in this update
  bool FWritten = false;   // bytes went to the parts outside the journal's Flush in this update
  bool FUnplaced = false;  // a new chain on disk that has not got its name yet
};

}  // namespace brindel::sfs
