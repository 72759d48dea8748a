// SPDX-License-Identifier: MIT
#include "sfs/storage/Recovery.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "brindel/platform/Exception.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/HugeFile.h"
#include "sfs/storage/JournalImage.h"
#include "sfs/storage/JournalOverlay.h"

namespace brindel::sfs {

namespace {

using TFiles = std::shared_ptr<TSFSFileFactory>;

// Why a journal is not applied, and the suffix of the name it is set aside under.
struct TVerdict {
  std::string Reason;
  const char* Suffix = "";
};

const char* const cForeign = "foreign";
const char* const cRefused = "refused";

// The container's header bytes as they are now (unchecked: an update may have torn them) and
// where they lie in part 0. False when part 0 holds no header.
bool ReadHeaderNow(TSFSFileFactory& Files, const std::string& Name, TSingleFileHeader& Header,
                   int64_t& At) {
  auto part = Files.MakeFile(Name, true);
  if (!part->Open(false)) return false;
  const int64_t stub = TSFSHugeFile::CalculateStubSize(*part, SingleFileSystemSignature);
  if (stub < 0) return false;
  At = stub + HFPHeaderSize;
  part->SetPosition(At);
  return part->Read(&Header, SingleFileHeaderSize) == SingleFileHeaderSize;
}

// True when every old byte the journal holds is the byte there now, but for the header's
// checksum and identity, and no part changed its size: rolling it back changes nothing else.
bool ChangesOnlyTheIdentity(TSFSJournalImage& Journal, TSFSFileFactory& Files, int64_t HeaderAt) {
  if (!Journal.Created().empty()) return false;
  const std::pair<int64_t, int64_t> free[] = {{HeaderAt + offsetof(TSingleFileHeader, CRC), 4},
                                              {HeaderAt + cIdentityOffset, cIdentitySize}};
  std::vector<uint8_t> old, now;
  for (int32_t i = 0; i < static_cast<int32_t>(Journal.Parts().size()); ++i) {
    const TSFSJournalPart& part = Journal.Parts()[static_cast<size_t>(i)];
    if (part.Size != Journal.SizeNow(i)) return false;
    if (Journal.Runs(i).empty()) continue;
    auto file = Files.MakeFile(part.Name, true);
    if (!file->Open(false)) return false;
    for (const auto& [offset, run] : Journal.Runs(i)) {
      old.resize(static_cast<size_t>(run.Length));
      now.resize(old.size());
      file->SetPosition(offset);
      if (!Journal.ReadData(run.JournalPos, old.data(), run.Length) ||
          file->Read(now.data(), static_cast<int32_t>(run.Length)) != run.Length)
        return false;
      // The free bytes lie in part 0, which holds the header.
      for (const auto& [at, length] : free) {
        const int64_t from = std::max(at, offset), to = std::min(at + length, offset + run.Length);
        for (int64_t p = from; i == 0 && p < to; ++p)
          now[static_cast<size_t>(p - offset)] = old[static_cast<size_t>(p - offset)];
      }
      if (old != now) return false;
    }
  }
  return true;
}

// Why the parts the journal restores do not form the container it is beside; empty when they do.
std::string ChainProblem(const std::shared_ptr<TSFSJournalImage>& Journal, const TFiles& Files,
                         const std::string& Name) {
  TSFSHugeFile restored(Name, true, false, false, cUnsplitPartitionSize, 0,
                        std::make_shared<TSFSJournalOverlay>(Journal, Files));
  try {
    restored.OpenFilesChain();
  } catch (const platform::Exception&) {
    return "the container it would restore is not whole";
  }
  const auto& parts = Journal->Parts();
  bool same = restored.PartCount() == static_cast<int32_t>(parts.size());
  for (int32_t i = 0; same && i < restored.PartCount(); ++i)
    same = restored.Part(i).FileName() == parts[static_cast<size_t>(i)].Name;
  return same ? std::string() : "the parts it names are not the container's";
}

TVerdict Judge(const std::shared_ptr<TSFSJournalImage>& Journal, const TFiles& Files,
               const std::string& Name) {
  if (!Journal->NamesContainer())
    return {"it names no container (an older version wrote it)", cForeign};
  TSingleFileHeader now{};
  int64_t at = 0;
  const uint64_t identity = Journal->Identity();
  if (!ReadHeaderNow(*Files, Name, now, at) ||
      (identity != 0 && ContainerIdentity(now) != identity))
    return {"it belongs to another container", cForeign};
  if (!Journal->Problem().empty()) return {Journal->Problem(), cRefused};
  if (identity == 0 && !ChangesOnlyTheIdentity(*Journal, *Files, at))
    return {"it belongs to another container", cForeign};
  if (std::string chain = ChainProblem(Journal, Files, Name); !chain.empty())
    return {chain, cRefused};
  return {};
}

// Moves the journal to "<journal>.<Suffix>" (or "-2", "-3", ... after that when it is taken);
// its new name, or empty when it cannot be moved.
std::string SetAside(TSFSFileFactory& Files, const std::string& Journal, const char* Suffix) {
  for (int i = 1; i <= 100; ++i) {
    const std::string name =
        Journal + "." + Suffix + (i > 1 ? "-" + std::to_string(i) : std::string());
    if (Files.FileExists(name)) continue;
    try {
      if (Files.MoveIntoPlace(Journal, name)) return name;
    } catch (const platform::Exception&) {
      break;  // the folder cannot be written
    }
    if (!Files.FileExists(name)) break;  // not taken meanwhile: the folder cannot be written
  }
  return {};
}

// True when the opener may change the container and its journal.
bool MayWrite(TSFSFileFactory& Files, const std::string& Name) {
  for (const std::string& file : {Name, TSFSJournal::NameFor(Name)})
    if (!Files.MakeFile(file, false)->Open(false)) return false;
  return true;
}

TSFSRecovery Settle(TSFSHugeFile& Container, const TFiles& Files, const std::string& Name,
                    bool Writable, const TSFSRecoveryOptions& Options) {
  TSFSRecovery result;
  // Read under the lock that was taken for it: another opener may have rolled it back meanwhile.
  const auto journal = TSFSJournalImage::Read(Files, Name);
  if (!journal) return result;
  result.Journal = journal->Name();
  const TVerdict verdict = Judge(journal, Files, Name);
  if (!verdict.Reason.empty()) {
    result.Reason = verdict.Reason;
    if (Writable) result.SetAsideAs = SetAside(*Files, result.Journal, verdict.Suffix);
    result.Action = result.SetAsideAs.empty() ? TSFSRecovery::raLeft : TSFSRecovery::raSetAside;
    if (result.Action == TSFSRecovery::raLeft && !Options.ReadOnly)
      throw platform::Exception("TSingleFileSystem.Open - the journal \"" + result.Journal +
                                "\" is not applied (" + result.Reason + ") and cannot be moved.");
    return result;
  }
  if (Writable) {
    journal->Apply(Options.Sync);
    result.Action = TSFSRecovery::raRolledBack;
    return result;
  }
  if (!Options.ReadOnly)
    throw platform::Exception(
        "TSingleFileSystem.Open - the container cannot be written, and an interrupted update must "
        "be rolled back first.");
  Container.ReadThrough(std::make_shared<TSFSJournalOverlay>(journal, Files));
  result.Action = TSFSRecovery::raInMemory;
  return result;
}

}  // namespace

TSFSRecovery RecoverAtOpen(TSFSHugeFile& Container, const std::string& ContainerName,
                           const TSFSRecoveryOptions& Options) {
  const TFiles files = Container.FilesShared();
  if (!TSFSJournalImage::IsHot(*files, ContainerName)) return {};
  const bool writable = MayWrite(*files, ContainerName);
  // A reader that is going to change files takes the lock a writer would for that while.
  const bool relock = writable && Options.ReadOnly && !Options.Exclusive;
  if (relock && !Container.Relock(true, Options.LockWaitMs))
    throw ESFSLockTimeout("TSingleFileSystem.Open - the container is in use.");
  TSFSRecovery result = Settle(Container, files, ContainerName, writable, Options);
  if (relock) Container.Relock(false, 0);
  return result;
}

}  // namespace brindel::sfs
