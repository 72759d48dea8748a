// SPDX-License-Identifier: MIT
#include "sfs/storage/JournalOverlay.h"

#include <algorithm>
#include <cstring>

#include "brindel/platform/Exception.h"

namespace brindel::sfs {

namespace {

// A part as the journal would restore it; with Part -1, a part the update created (missing).
class TOverlayFile : public TSFSAbstractFile {
 public:
  // Part is the journal's part number, or -1 for a part the update created; Below is null when the
  // part's file is missing now.
  TOverlayFile(const std::string& Name, std::shared_ptr<TSFSJournalImage> Journal, int32_t Part,
               std::unique_ptr<TSFSAbstractFile> Below)
      : TSFSAbstractFile(Name, true, false),
        FJournal(std::move(Journal)),
        FPart(Part),
        FBelow(std::move(Below)) {}

  // Create requests fail, and so do created parts, so those look missing.
  bool Open(bool bCreate) override {
    if (bCreate || FPart < 0) return false;
    // Without a file below (the update removed the part) every byte comes from the journal.
    if (FBelow && !FBelow->Open(false)) return false;
    FOpen = true;
    FPos = 0;
    return true;
  }
  void Close() override {
    if (FBelow) FBelow->Close();
    FOpen = false;
  }
  void FlushBuffers() override {}
  // The old size from the journal header, not the size of the file below.
  int64_t GetSize() override {
    return FOpen ? FJournal->Parts()[static_cast<size_t>(FPart)].Size : 0;
  }
  void SetSize(int64_t) override {
    throw platform::Exception("TSFSJournalOverlay.SetSize - the container cannot be written");
  }
  int64_t Seek(int64_t Offset, uint16_t Origin) override {
    FPos = SoughtPosition(FPos, Offset, Origin);
    return FPos;
  }
  // Nothing is written and no error is raised: the count is simply 0.
  int32_t Write(const void*, int32_t) override { return 0; }
  int32_t Read(void* Buffer, int32_t Count) override;

 private:
  // The part's own bytes from FPos on, Length of them, where it still has them; zeros past
  // its end (the journal holds those bytes). False when the file below fails.
  bool ReadBelow(uint8_t* Out, int64_t Length);

  std::shared_ptr<TSFSJournalImage> FJournal;
  int32_t FPart;
  std::unique_ptr<TSFSAbstractFile> FBelow;
  bool FOpen = false;
  int64_t FPos = 0;
};

// Example: the file below is 60 bytes long, FPos is 50 and Length is 20, so have is 10 and 10
// zeros follow. CheckSizes made sure the journal's runs cover such bytes.
bool TOverlayFile::ReadBelow(uint8_t* Out, int64_t Length) {
  const int64_t have = FBelow ? std::clamp<int64_t>(FBelow->GetSize() - FPos, 0, Length) : 0;
  if (have > 0) {
    FBelow->SetPosition(FPos);
    if (FBelow->Read(Out, static_cast<int32_t>(have)) != have) return false;
  }
  std::memset(Out + have, 0, static_cast<size_t>(Length - have));
  return true;
}

// The range is filled from the file below first, then the journal's runs overwrite the parts they
// hold, so old bytes win. Reads stop at the old size.
int32_t TOverlayFile::Read(void* Buffer, int32_t Count) {
  const int64_t size = GetSize();
  if (!FOpen || Count <= 0 || FPos < 0 || FPos >= size) return 0;
  const int64_t n = std::min<int64_t>(Count, size - FPos);
  auto* out = static_cast<uint8_t*>(Buffer);
  if (!ReadBelow(out, n)) return 0;
  const TSFSJournalImage::TRuns& runs = FJournal->Runs(FPart);
  // Starts at the last run keyed at or before FPos, which may reach into the range.
  auto it = runs.upper_bound(FPos);
  if (it != runs.begin()) --it;
  for (; it != runs.end() && it->first < FPos + n; ++it) {
    const int64_t from = std::max(FPos, it->first);
    const int64_t to = std::min(FPos + n, it->first + it->second.Length);
    if (to > from && !FJournal->ReadData(it->second.JournalPos + (from - it->first),
                                         out + (from - FPos), to - from))
      return 0;
  }
  // Only a full success moves the position; any failure returns 0 and leaves it.
  FPos += n;
  return static_cast<int32_t>(n);
}

}  // namespace

TSFSJournalOverlay::TSFSJournalOverlay(std::shared_ptr<TSFSJournalImage> Journal,
                                       std::shared_ptr<TSFSFileFactory> Files)
    : FJournal(std::move(Journal)), FFiles(std::move(Files)) {}

// A linear search comparing full names with those in the header.
int32_t TSFSJournalOverlay::PartNo(const std::string& Name) const {
  const auto& parts = FJournal->Parts();
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].Name == Name) return static_cast<int32_t>(i);
  return -1;
}

bool TSFSJournalOverlay::Created(const std::string& Name) const {
  const auto& created = FJournal->Created();
  return std::find(created.begin(), created.end(), Name) != created.end();
}

// ReadOnly is ignored: every file is opened read-only. Names the journal does not know pass
// straight through.
std::unique_ptr<TSFSAbstractFile> TSFSJournalOverlay::MakeFile(const std::string& Name, bool) {
  const int32_t part = PartNo(Name);
  if (part < 0 && !Created(Name)) return FFiles->MakeFile(Name, true);
  auto below = part >= 0 && FFiles->FileExists(Name) ? FFiles->MakeFile(Name, true) : nullptr;
  return std::make_unique<TOverlayFile>(Name, FJournal, part, std::move(below));
}

// A journal part exists even when its file is gone, while a created part is hidden even when its
// file is there.
bool TSFSJournalOverlay::FileExists(const std::string& Name) {
  if (PartNo(Name) >= 0) return true;
  return !Created(Name) && FFiles->FileExists(Name);
}

// Removing, moving and syncing do nothing; the first two report failure.
bool TSFSJournalOverlay::RemoveFile(const std::string&) { return false; }

void TSFSJournalOverlay::SyncFolder(const std::string&) {}

bool TSFSJournalOverlay::MoveIntoPlace(const std::string&, const std::string&) { return false; }

void TSFSJournalOverlay::Replace(const std::string&, const std::string& To) {
  throw platform::Exception(
      "TSFSJournalOverlay.Replace - the container is read through its "
      "journal: \"" +
      To + "\" cannot be replaced.");
}

}  // namespace brindel::sfs
