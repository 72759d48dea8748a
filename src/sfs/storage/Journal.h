// SPDX-License-Identifier: MIT
// TSFSJournal: the rollback journal that makes an update of a container atomic.
//
// The journal is the file "<container>-journal" beside the container's first part. While an
// update runs, the bytes it writes below a part's old end whose old content is needed wait in
// memory (Write; reads see them through Patch); Flush copies the old bytes they replace into the
// journal, makes the journal durable, and only then writes them, so that a whole update costs one
// journal sync however many times it writes a page. Bytes whose old content nobody needs go to
// the part at once: growth past a part's old end (only the old sizes are kept), bytes of pages
// that were free when the update began (Discard), and bytes whose old content is in the journal
// already. Bytes cut off are copied first (Protect). A journal with a valid header is hot: the
// container on disk may hold half an update, and the next opener puts the old bytes and sizes
// back (Recovery.h) before it reads anything. Committing invalidates the journal's header, which
// is the commit point; the caller syncs the parts before that. The header names the container by
// its identity (ContainerFormat.h). The bytes are described in JournalFormat.h and
// docs/container-format.md.
//
// A write or sync of the journal that fails fails the journal for the rest of the update: a
// failed sync may have dropped what it was to make durable, so every later call refuses (nothing
// is written to a part on the strength of copies that may not be on the device, and no later sync
// passes for the one that failed) until the update is rolled back.
//
// The object belongs to one open container and is used by one thread at a time. It keeps its
// file open between updates (a journal without a valid header is not hot) and removes it in
// Close.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sfs/storage/AbstractFile.h"
#include "sfs/storage/FileFactory.h"

namespace brindel::sfs {

// One part file as an update found it.
struct TSFSJournalPart {
  std::string Name;  // full path
  int64_t Size = 0;
};

class TSFSJournal {
 public:
  TSFSJournal(std::shared_ptr<TSFSFileFactory> Files, const std::string& ContainerName, bool Sync);
  ~TSFSJournal();
  TSFSJournal(const TSFSJournal&) = delete;
  TSFSJournal& operator=(const TSFSJournal&) = delete;

  static std::string NameFor(const std::string& ContainerName) {
    return ContainerName + "-journal";
  }

  // Starts an update over Parts of the container with the identity Identity (0 for the update
  // that gives a container its first one). The journal file is written at the first change.
  void Begin(std::vector<TSFSJournalPart> Parts, uint64_t Identity);
  bool Active() const { return FActive; }
  // True once the update has written to the journal (something on disk may have changed).
  bool Started() const { return FStarted; }
  // True once a write or sync of the journal failed in this update: it can only be rolled back.
  bool Failed() const { return FFailed; }

  // Before Length bytes of part Part (as numbered at Begin; later parts need nothing) from
  // Offset on are overwritten or cut off: copies those of them that lay inside the part when
  // the update began and are not copied yet, reading them from File (its position moves), and
  // makes the copies durable. False when the journal cannot be written: the caller must then
  // not change the bytes.
  bool Protect(int32_t Part, TSFSAbstractFile& File, int64_t Offset, int64_t Length);
  // A new part file is about to be created under Name: a rollback removes it. False when the
  // journal cannot be written.
  bool NoteCreated(const std::string& Name);

  // The old bytes of Length bytes of part Part from Offset on are needed by no one (they belong
  // to pages that were free when the update began): they are not copied, and writes to them go
  // to the part at once.
  void Discard(int32_t Part, int64_t Offset, int64_t Length);

  // The size part Part had when the update began (0 for a part it created).
  int64_t OldSize(int32_t Part) const;
  // Takes Length bytes for part Part from Offset on, all below its old size and its size now:
  // bytes whose old content must be copied first are held until Flush (a chunk held for the
  // first time is read from File first), the others go to File at once (its position moves).
  // False when a read or write fails or the journal failed.
  bool Write(int32_t Part, TSFSAbstractFile& File, int64_t Offset, const uint8_t* Data,
             int64_t Length);
  // True when Write would send all Length bytes of part Part from Offset on to the part at
  // once (bytes past the old end included), so that the caller may write them itself.
  bool WritesThrough(int32_t Part, int64_t Offset, int64_t Length) const;
  // Lays the bytes held for part Part over Buffer, which holds Length bytes from Offset on.
  void Patch(int32_t Part, int64_t Offset, uint8_t* Buffer, int64_t Length) const;
  bool Holds(int32_t Part, int64_t Offset, int64_t Length) const;
  int64_t HeldBytes() const { return static_cast<int64_t>(FHeld.size()) * cChunk; }
  // Journals the old bytes under what is held, syncs the journal and writes the held bytes to
  // the parts PartFile gives. False when any of it fails.
  bool Flush(const std::function<TSFSAbstractFile&(int32_t)>& PartFile);

  static constexpr int64_t cChunk = 4096;  // bytes are copied and held in aligned chunks

  // Ends the update as it stands: invalidates the journal and syncs it (the commit point).
  // Throws platform::Exception when the journal failed or cannot be invalidated durably (the
  // update then counts as not committed, its journal is as it was: roll it back).
  void Commit();
  // Ends the update by putting back what the journal holds; the caller has closed its part
  // files. The journal file goes with it (the next update makes a fresh one). Throws
  // platform::Exception when the container cannot be restored (the journal stays hot for the
  // next opener).
  void Rollback();
  // Removes the journal file; the update must have ended. False when it could not be removed
  // (it is not hot: its header is invalid).
  bool Close();

 private:
  bool Start();
  // Copies the old bytes of the chunks from First to Last (inclusive) of part Part not copied
  // yet into the journal, reading them from File. Syncs nothing.
  bool SaveChunks(int32_t Part, TSFSAbstractFile& File, int64_t First, int64_t Last, bool& Wrote);
  bool Append(uint32_t Kind, int32_t Part, int64_t Offset, const uint8_t* Data, uint32_t Length);
  // Copied (durable once the journal is synced), or needing no copy.
  bool Saved(int32_t Part, int64_t Chunk) const;
  void MarkSaved(int32_t Part, int64_t Chunk);
  // True when every byte from From to To (below the old size) lies in a discarded range.
  bool Discarded(int32_t Part, int64_t From, int64_t To) const;
  // True when the bytes From to To of chunk Chunk may be overwritten without a copy.
  bool NeedsNoCopy(int32_t Part, int64_t Chunk, int64_t From, int64_t To) const {
    return Saved(Part, Chunk) || Discarded(Part, From, To);
  }
  // Puts Length bytes for part Part from Pos on, all inside chunk Chunk, into that chunk's held
  // copy (read from File when it is held for the first time). False when that read fails.
  bool HoldChunk(int32_t Part, TSFSAbstractFile& File, int64_t Chunk, int64_t OldSize, int64_t Pos,
                 const uint8_t* Data, int64_t Length);
  // Syncs the journal; false (the journal failed) when the system refuses.
  bool SyncJournal();
  // Marks the journal failed for the rest of the update; returns false for the caller to pass on.
  bool MarkFailed() {
    FFailed = true;
    return false;
  }

  std::shared_ptr<TSFSFileFactory> FFiles;
  std::string FName;
  bool FSync;
  std::unique_ptr<TSFSAbstractFile> FFile;
  std::vector<TSFSJournalPart> FParts;
  std::vector<std::vector<bool>> FSaved;  // per part, per chunk of the old bytes: copied yet
  // Per part, the ranges whose old bytes no one needs, merged: start to end.
  std::vector<std::map<int64_t, int64_t>> FDiscarded;
  std::vector<uint8_t> FHeader;  // the journal's header as this update wrote it
  uint64_t FNonce = 0;
  uint64_t FIdentity = 0;
  int64_t FEnd = 0;  // bytes of the journal written so far
  bool FActive = false;
  bool FStarted = false;
  bool FFailed = false;
  std::vector<uint8_t> FBuffer;
  std::map<std::pair<int32_t, int64_t>, std::vector<uint8_t>> FHeld;  // by part and chunk
};

}  // namespace brindel::sfs
