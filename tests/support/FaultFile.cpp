// SPDX-License-Identifier: MIT
#include "support/FaultFile.h"

#include <algorithm>
#include <cstring>

#include "brindel/platform/Exception.h"

namespace bdtest {

namespace {

// A resize sets the length to Offset, cutting or zero-extending. A write first grows the data to
// its end, so a gap fills with zeros: 4 bytes at 12 on a 10-byte file give 16 bytes, with bytes 10
// and 11 zero.
void Apply(std::vector<uint8_t>& Data, const TSimulatedDisk::TChange& Change) {
  if (Change.Resize) {
    Data.resize(static_cast<size_t>(Change.Offset));
    return;
  }
  const size_t end = static_cast<size_t>(Change.Offset) + Change.Bytes.size();
  if (Data.size() < end) Data.resize(end);
  std::copy(Change.Bytes.begin(), Change.Bytes.end(), Data.begin() + Change.Offset);
}

// A file of a simulated disk.
class TSimFile : public brindel::sfs::TSFSAbstractFile {
 public:
  // RefuseWriting: read-only media, where an open for writing fails.
  TSimFile(std::shared_ptr<TSimulatedDisk> Disk, const std::string& Name, bool ReadOnly,
           bool RefuseWriting = false)
      : TSFSAbstractFile(Name, ReadOnly, false),
        FDisk(std::move(Disk)),
        FRefuseWriting(RefuseWriting) {}

  // Opening an existing file keeps its content and starts at position 0; read-only media refuse
  // any open for writing before the name is looked up.
  bool Open(bool bCreate) override {
    if (FRefuseWriting && !FReadOnly) return false;
    if (!FDisk->Exists(FFileName)) {
      if (!bCreate || FReadOnly) return false;
      FDisk->Files[FFileName] = TSimulatedDisk::TFile{};
    }
    FOpen = true;
    FPos = 0;
    return true;
  }
  bool OpenNew() override { return !FDisk->Exists(FFileName) && Open(true); }
  void Close() override { FOpen = false; }
  void FlushBuffers() override {}
  // Replays the queued changes onto the durable bytes in the order they were made, so a later
  // write to the same range wins, as it did on the live bytes.
  void Sync() override {
    TSimulatedDisk::TFile& f = File();
    for (const auto& change : f.Pending) Apply(f.Durable, change);
    f.Pending.clear();
  }
  // A failed sync: what it was to make durable never gets there.
  void LoseUnsynced() { File().Pending.clear(); }
  int64_t GetSize() override { return FOpen ? static_cast<int64_t>(File().Data.size()) : 0; }
  // As with Write, the live bytes change at once, and the resize waits in Pending until a sync.
  void SetSize(int64_t NewSize) override {
    if (FReadOnly) throw brindel::platform::Exception("TSimFile.SetSize - read-only");
    TSimulatedDisk::TFile& f = File();
    const TSimulatedDisk::TChange change{NewSize, {}, true};
    Apply(f.Data, change);
    f.Pending.push_back(change);
  }
  int64_t Seek(int64_t Offset, uint16_t Origin) override {
    FPos = SoughtPosition(FPos, Offset, Origin);
    return FPos;
  }
  // Reads stop at the end: with size 100, position 90 and Count 20, the read gives 10 bytes; at or
  // past the end it gives 0.
  int32_t Read(void* Buffer, int32_t Count) override {
    const auto& data = File().Data;
    if (Count <= 0 || FPos >= static_cast<int64_t>(data.size())) return 0;
    const auto n =
        static_cast<int32_t>(std::min<int64_t>(Count, static_cast<int64_t>(data.size()) - FPos));
    std::memcpy(Buffer, data.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  // A write may start past the end, and Apply fills the gap with zeros. Read-only files and counts
  // of 0 or less write nothing and report 0.
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (FReadOnly || Count <= 0) return 0;
    TSimulatedDisk::TFile& f = File();
    const auto* p = static_cast<const uint8_t*>(Buffer);
    TSimulatedDisk::TChange change{FPos, std::vector<uint8_t>(p, p + Count), false};
    Apply(f.Data, change);
    f.Pending.push_back(std::move(change));
    FPos += Count;
    return Count;
  }

 private:
  // at throws std::out_of_range when the name has no entry, as happens after SyncFolder has erased
  // a removed file.
  TSimulatedDisk::TFile& File() { return FDisk->Files.at(FFileName); }

  std::shared_ptr<TSimulatedDisk> FDisk;
  bool FRefuseWriting;
  bool FOpen = false;
  int64_t FPos = 0;
};

// The files of a simulated disk as read-only media shows them.
class TReadOnlyMedia : public brindel::sfs::TSFSFileFactory {
 public:
  explicit TReadOnlyMedia(std::shared_ptr<TSimulatedDisk> Disk) : FDisk(std::move(Disk)) {}

  // Every file it makes refuses to open for writing, and removing, moving and replacing are
  // refused as well.
  std::unique_ptr<brindel::sfs::TSFSAbstractFile> MakeFile(const std::string& Name,
                                                           bool ReadOnly) override {
    return std::make_unique<TSimFile>(FDisk, Name, ReadOnly, true);
  }
  bool FileExists(const std::string& Name) override { return FDisk->Exists(Name); }
  bool RemoveFile(const std::string&) override { return false; }
  void SyncFolder(const std::string&) override {}
  bool MoveIntoPlace(const std::string&, const std::string&) override { return false; }
  void Replace(const std::string&, const std::string& To) override {
    throw brindel::platform::Exception("TReadOnlyMedia.Replace - read-only: " + To);
  }

 private:
  std::shared_ptr<TSimulatedDisk> FDisk;
};

// One shared plan sits in front of every file this factory makes and every folder operation. The
// files live on the simulated disk when one is given, otherwise in the library's memory or disk
// factory.
class TFaultyFactory : public brindel::sfs::TSFSFileFactory {
 public:
  TFaultyFactory(std::shared_ptr<TSFSFaultPlan> Plan, std::shared_ptr<TSimulatedDisk> Disk,
                 bool InMemory = false)
      : FPlan(std::move(Plan)), FDisk(std::move(Disk)), FInMemory(InMemory) {}

  std::unique_ptr<brindel::sfs::TSFSAbstractFile> MakeFile(const std::string& Name,
                                                           bool ReadOnly) override {
    std::unique_ptr<brindel::sfs::TSFSAbstractFile> inner;
    if (FDisk)
      inner = std::make_unique<TSimFile>(FDisk, Name, ReadOnly);
    else
      inner = Inner()->MakeFile(Name, ReadOnly);
    return std::make_unique<TSFSFaultFile>(std::move(inner), FPlan);
  }
  bool FileExists(const std::string& Name) override {
    if (!FDisk) return Inner()->FileExists(Name);
    return FDisk->Exists(Name);
  }
  // The plan counts a removal as a write. On the simulated disk only Exists drops; the entry and
  // its durable existence stay until SyncFolder, and a name that is missing still reports success.
  bool RemoveFile(const std::string& Name) override {
    if (FPlan->Hit(TSFSFaultPlan::fkWrite, Name)) return false;
    if (!FDisk) return Inner()->RemoveFile(Name);
    auto it = FDisk->Files.find(Name);
    if (it != FDisk->Files.end()) it->second.Exists = false;
    return true;
  }
  bool MoveIntoPlace(const std::string& From, const std::string& To) override {
    if (FPlan->Hit(TSFSFaultPlan::fkWrite, To))
      throw brindel::platform::Exception("TSFSFaultFile.MoveIntoPlace - injected fault");
    if (!FDisk) return Inner()->MoveIntoPlace(From, To);
    // Unlike Replace, this refuses a target that exists.
    if (FDisk->Exists(To)) return false;
    // The new name holds what the old one held, durable as it was; both names change on the
    // device once the folder is synced.
    TSimulatedDisk::TFile& from = FDisk->Files.at(From);
    TSimulatedDisk::TFile moved = from;
    moved.DurableExists = false;
    from.Exists = false;
    FDisk->Files[To] = std::move(moved);
    return true;
  }
  void Replace(const std::string& From, const std::string& To) override {
    if (FPlan->Hit(TSFSFaultPlan::fkWrite, To))
      throw brindel::platform::Exception("TSFSFaultFile.Replace - injected fault");
    if (!FDisk) return Inner()->Replace(From, To);
    // Until the folder is synced, a restart finds the file the rename replaced under To.
    TSimulatedDisk::TFile& from = FDisk->Files.at(From);
    TSimulatedDisk::TFile moved = from;
    moved.DurableExists = false;
    // Only a target whose existence was durable is kept, so that AfterPowerLoss can bring its
    // durable bytes back when the rename does not survive.
    const auto old = FDisk->Files.find(To);
    if (old != FDisk->Files.end() && old->second.DurableExists)
      moved.Replaced = std::make_shared<const TSimulatedDisk::TFile>(old->second);
    from.Exists = false;
    FDisk->Files[To] = std::move(moved);
  }
  void SyncFolder(const std::string& Name) override {
    // The plan sees the folder, which is the name up to and including its last '/': "/tmp/t/c.sfs"
    // gives "/tmp/t/", and a name without '/' gives the empty string.
    if (FPlan->Hit(TSFSFaultPlan::fkSync, Name.substr(0, Name.find_last_of('/') + 1)))
      throw brindel::platform::Exception("TSFSFaultFile.SyncFolder - injected fault");
    if (!FDisk) return Inner()->SyncFolder(Name);
    // Every file's existence becomes durable: the tests keep their files in one folder.
    for (auto it = FDisk->Files.begin(); it != FDisk->Files.end();) {
      // Once the folder is synced, a later power loss no longer brings back a replaced file.
      it->second.Replaced.reset();
      it->second.DurableExists = it->second.Exists;
      if (!it->second.Exists) {
        it = FDisk->Files.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::shared_ptr<brindel::sfs::TSFSFileFactory> Inner() const {
    return FInMemory ? brindel::sfs::TSFSFileFactory::Memory()
                     : brindel::sfs::TSFSFileFactory::Disk();
  }

  std::shared_ptr<TSFSFaultPlan> FPlan;
  std::shared_ptr<TSimulatedDisk> FDisk;
  bool FInMemory;
};

}  // namespace

// Two schedules run here. Changes counts every write, size change and sync, whatever Kinds holds;
// change number CrashAt is the first to fail, and after it every call of any kind fails. For
// example, with CrashAt 3 the third change and everything after it fail. Count counts only the
// kinds in Kinds and fails the FailAt-th call, or, with Sticky, that call and every later one. A
// negative CrashAt or FailAt turns its schedule off. Every call is logged in Events, whether it
// failed or not.
bool TSFSFaultPlan::Hit(uint32_t Kind, const std::string& File, bool Creates) {
  const auto decide = [&] {
    if (Crashed) return true;
    if (Kind & (fkWrite | fkSize | fkSync)) {
      ++Changes;
      if (CrashAt >= 0 && Changes >= CrashAt) {
        Crashed = true;
        return true;
      }
    }
    if ((Kinds & Kind) == 0 || FailAt < 0) return false;
    ++Count;
    const bool fail = Sticky ? Count >= FailAt : Count == FailAt;
    if (fail) ++Failures;
    return fail;
  };
  const bool fail = decide();
  if (Events) Events->push_back({File, Kind, fail, Creates});
  return fail;
}

// Builds the file set that a restart would find. A file whose existence is settled, or any file
// under DropUnsynced, survives as durable; otherwise a coin decides. A survivor starts from its
// durable bytes and, except under DropUnsynced, takes each pending change on its own coin, so a
// later change can land without an earlier one. The same Seed gives the same image, because files
// are visited in name order.
std::map<std::string, TSimulatedDisk::TFile> TSimulatedDisk::AfterPowerLoss(TPowerLoss Mode,
                                                                            uint32_t Seed) const {
  std::mt19937 rng(Seed);
  std::map<std::string, TFile> image;
  bool torn = false;
  for (const auto& [name, f] : Files) {
    // A file whose creation or removal was not made durable may or may not survive; the
    // same goes for a rename that replaced a file.
    const bool survives = f.DurableExists == f.Exists || Mode == TPowerLoss::DropUnsynced
                              ? f.DurableExists
                              : rng() % 2 == 0;
    if (!survives) {
      if (f.Replaced) {
        TFile kept;
        kept.Data = kept.Durable = f.Replaced->Durable;
        kept.DurableExists = true;
        image[name] = std::move(kept);
      }
      continue;
    }
    TFile out;
    out.Data = f.Durable;
    if (Mode != TPowerLoss::DropUnsynced) {
      for (const TChange& change : f.Pending) {
        if (rng() % 2 != 0) continue;
        // TearOne tears at most one write on the whole disk: the first write over 512 bytes that
        // lands. It keeps a whole number of 512-byte sectors, so a 1300-byte write keeps 512 or
        // 1024 bytes.
        if (Mode == TPowerLoss::TearOne && !torn && !change.Resize && change.Bytes.size() > 512) {
          TChange part = change;
          part.Bytes.resize(512 * (1 + rng() % (change.Bytes.size() / 512)));
          Apply(out.Data, part);
          torn = true;
          continue;
        }
        Apply(out.Data, change);
      }
    }
    out.Durable = out.Data;
    out.DurableExists = true;
    image[name] = std::move(out);
  }
  return image;
}

// Open handles look up their name in the new set on each call, so they see the restarted disk.
void TSimulatedDisk::Restart(std::map<std::string, TFile> Image) { Files = std::move(Image); }

// A removed file keeps its entry until the folder is synced, so the entry alone does not show that
// the file exists.
bool TSimulatedDisk::Exists(const std::string& Name) const {
  const auto it = Files.find(Name);
  return it != Files.end() && it->second.Exists;
}

// These are the live bytes, including unsynced changes, not what a power loss would keep.
std::vector<uint8_t> TSimulatedDisk::Bytes(const std::string& Name) const {
  return Files.at(Name).Data;
}

std::shared_ptr<brindel::sfs::TSFSFileFactory> FaultyFiles(std::shared_ptr<TSFSFaultPlan> Plan,
                                                           std::shared_ptr<TSimulatedDisk> Disk) {
  return std::make_shared<TFaultyFactory>(std::move(Plan), std::move(Disk));
}

std::shared_ptr<brindel::sfs::TSFSFileFactory> ReadOnlyMedia(std::shared_ptr<TSimulatedDisk> Disk) {
  return std::make_shared<TReadOnlyMedia>(std::move(Disk));
}

std::shared_ptr<brindel::sfs::TSFSFileFactory> FaultyMemory(std::shared_ptr<TSFSFaultPlan> Plan) {
  return std::make_shared<TFaultyFactory>(std::move(Plan), nullptr, true);
}

// Every other option stays as passed; only Files is replaced.
brindel::sfs::TSFSCreateOptions InMemoryWith(std::shared_ptr<TSFSFaultPlan> Plan,
                                             brindel::sfs::TSFSCreateOptions Options) {
  Options.Files = FaultyMemory(std::move(Plan));
  return Options;
}

// The name, read-only flag and exclusive flag come from the wrapped file, so the base class
// answers as that file would.
TSFSFaultFile::TSFSFaultFile(std::unique_ptr<brindel::sfs::TSFSAbstractFile> Inner,
                             std::shared_ptr<TSFSFaultPlan> Plan)
    : TSFSAbstractFile(Inner->FileName(), Inner->ReadOnly(), Inner->Exclusive()),
      FInner(std::move(Inner)),
      FPlan(std::move(Plan)) {}

// An injected fault throws before the wrapped file changes its size.
void TSFSFaultFile::SetSize(int64_t NewSize) {
  if (FPlan->Hit(TSFSFaultPlan::fkSize, FFileName))
    throw brindel::platform::Exception("TSFSFaultFile.SetSize - injected fault");
  FInner->SetSize(NewSize);
}

// On a simulated file, a failed sync also drops the pending changes, so the live bytes keep them
// but no power loss can bring them back.
void TSFSFaultFile::Sync() {
  if (FPlan->Hit(TSFSFaultPlan::fkSync, FFileName)) {
    if (auto* sim = dynamic_cast<TSimFile*>(FInner.get())) sim->LoseUnsynced();
    throw brindel::platform::Exception("TSFSFaultFile.Sync - injected fault");
  }
  FInner->Sync();
}

bool TSFSFaultFile::Open(bool bCreate) {
  // Creates tells the plan whether this open may make the file; a fault shows up as a failed open.
  if (FPlan->Hit(TSFSFaultPlan::fkOpen, FFileName, bCreate)) return false;
  return FInner->Open(bCreate);
}

bool TSFSFaultFile::OpenNew() {
  if (FPlan->Hit(TSFSFaultPlan::fkOpen, FFileName, true)) return false;
  return FInner->OpenNew();
}

int32_t TSFSFaultFile::Read(void* Buffer, int32_t Count) {
  // Calls with nothing to read neither count nor fail; a fault shows up as a read of 0 bytes, not
  // as an exception.
  if (Count > 0 && FPlan->Hit(TSFSFaultPlan::fkRead, FFileName)) return 0;
  return FInner->Read(Buffer, Count);
}

int32_t TSFSFaultFile::ReadV(const iovec* Pieces, int32_t Count) {
  if (Count > 0 && FPlan->Hit(TSFSFaultPlan::fkRead, FFileName)) return 0;
  return FInner->ReadV(Pieces, Count);
}

int32_t TSFSFaultFile::WriteV(const iovec* Pieces, int32_t Count) {
  if (Count > 0 && FPlan->Hit(TSFSFaultPlan::fkWrite, FFileName)) return 0;
  return FInner->WriteV(Pieces, Count);
}

int32_t TSFSFaultFile::Write(const void* Buffer, int32_t Count) {
  // A write fault returns 0, a short write, rather than throwing as SetSize and Sync do.
  if (Count > 0 && FPlan->Hit(TSFSFaultPlan::fkWrite, FFileName)) return 0;
  return FInner->Write(Buffer, Count);
}

}  // namespace bdtest
