// SPDX-License-Identifier: MIT
// TSFSJournalImage: a hot journal read back from its file, for rolling back the update it
// protects.
//
// Reading checks the header and every record's checksum (the first record that fails ends the
// journal: its overwrite never happened) and keeps an index of the old bytes the records hold;
// the bytes themselves stay in the journal file, which the image keeps open. While reading, it
// also checks what the journal claims against what it can be: its records against its own
// length and the old part sizes, the old sizes against the parts as they are now (a part the
// update cut must have the bytes it lost in the journal), and the names it gives against the
// container's. A journal that fails (Problem) is not to be applied. Whether the journal belongs
// to the container beside it is the opener's question (Recovery.h).
//
// Apply puts the old bytes and sizes back on disk; TSFSJournalOverlay (JournalOverlay.h) shows
// the parts as Apply would leave them without changing anything. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sfs/storage/AbstractFile.h"
#include "sfs/storage/FileFactory.h"
#include "sfs/storage/Journal.h"

namespace brindel::sfs {

struct TJournalRecordHeader;

class TSFSJournalImage {
 public:
  // Old bytes the journal holds for a part: Length bytes from the part's offset (the key of
  // the run map) on, kept in the journal file from JournalPos on.
  struct TRun {
    int64_t Length;
    int64_t JournalPos;
  };
  using TRuns = std::map<int64_t, TRun>;

  // The hot journal of ContainerName, read through Files; null when there is none (no file, or
  // one without a valid header: such a journal protects nothing). Throws platform::Exception
  // when the file cannot be opened.
  static std::shared_ptr<TSFSJournalImage> Read(std::shared_ptr<TSFSFileFactory> Files,
                                                const std::string& ContainerName);
  // True when ContainerName has a hot journal; reads its header only.
  static bool IsHot(TSFSFileFactory& Files, const std::string& ContainerName);

  const std::string& Name() const { return FName; }
  // False for a journal whose header names no container (one of the first version).
  bool NamesContainer() const { return FNamesContainer; }
  // The identity of the container it was written for; 0 while that container had none.
  uint64_t Identity() const { return FIdentity; }
  // The parts when the update began, by full name, with their sizes then.
  const std::vector<TSFSJournalPart>& Parts() const { return FParts; }
  // Full names of the parts the update created.
  const std::vector<std::string>& Created() const { return FCreated; }
  // The old bytes of part Part: the last record wins where records overlap.
  const TRuns& Runs(int32_t Part) const { return FRuns[static_cast<size_t>(Part)]; }
  // The size of part Part now; 0 when its file is missing.
  int64_t SizeNow(int32_t Part) const { return FSizesNow[static_cast<size_t>(Part)]; }
  // Why the journal cannot be what it claims ("it claims ..."); empty when it can.
  const std::string& Problem() const { return FProblem; }

  // Length bytes of the journal file from Pos on into Buffer; false when they cannot be read.
  bool ReadData(int64_t Pos, void* Buffer, int64_t Length);
  // Puts the old bytes and sizes back, removes the parts the update created, syncs (with Sync),
  // then empties and removes the journal. Throws platform::Exception when any of it fails: the
  // journal then stays hot, and applying it again later does no harm.
  void Apply(bool Sync);

 private:
  TSFSJournalImage() = default;
  bool ParseHeader(const std::string& Folder, const std::string& ContainerBase);
  void ParseRecords(const std::string& Folder, const std::string& ContainerBase);
  bool TakeRecord(const TJournalRecordHeader& Record, const uint8_t* Data, int64_t DataPos,
                  const std::string& Folder, const std::string& ContainerBase);
  // Notes the first problem found.
  void Refuse(const std::string& Text);
  void CheckSizes();
  void RestorePart(int32_t Part, bool Sync, std::vector<uint8_t>& Buffer);

  std::shared_ptr<TSFSFileFactory> FFiles;
  std::string FName;
  std::unique_ptr<TSFSAbstractFile> FFile;
  bool FNamesContainer = true;
  uint64_t FNonce = 0;
  uint64_t FIdentity = 0;
  int64_t FRecordsAt = 0;
  std::vector<TSFSJournalPart> FParts;
  std::vector<TRuns> FRuns;
  std::vector<int64_t> FSizesNow;
  std::vector<std::string> FCreated;
  std::string FProblem;
};

}  // namespace brindel::sfs
