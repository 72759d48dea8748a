// SPDX-License-Identifier: MIT
// Physical files that fail and lose what a test tells them to, for the containers under test.
//
// TSFSFaultPlan counts the operations of the kinds it selects; the FailAt-th one fails (and, when
// Sticky, every later one). A failing read or write moves no bytes, a failing size change, sync
// or open fails as the real file's would. With Events set, every operation is written down
// there in order.
//
// TSimulatedDisk is a disk in memory that knows which bytes reached the device: a write lands
// in what the system holds, Sync makes it durable, and creating, renaming or removing a file is
// durable once its folder was synced. A sync that fails loses what it was to make durable, as
// the system may: those changes stay visible but never reach the device, whatever later syncs
// do. A plan with CrashAt set cuts the power at that operation: from then on every operation
// fails, and PowerLoss gives the disk as a restart would find it (only what was synced, or that
// plus a random part of what was not, or with one write torn).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/AbstractFile.h"
#include "sfs/storage/FileFactory.h"

namespace bdtest {

struct TSFSFaultPlan {
  enum : uint32_t { fkRead = 1, fkWrite = 2, fkSize = 4, fkOpen = 8, fkSync = 16, fkAll = 31 };
  // One operation: on which file (for a folder sync, the folder, ending in "/"), of which kind,
  // whether it failed, and for an open, whether it may create the file. Removing and renaming
  // files count as writes.
  struct TEvent {
    std::string File;
    uint32_t Kind;
    bool Failed;
    bool Creates = false;
  };
  uint32_t Kinds = fkAll;
  int64_t FailAt = -1;  // -1: never
  bool Sticky = true;
  int64_t CrashAt = -1;  // the operation (writes, size changes, syncs) the power is cut at
  int64_t Count = 0;     // operations of the selected kinds seen so far
  int64_t Failures = 0;
  int64_t Changes = 0;  // writes, size changes and syncs seen so far (what CrashAt counts)
  bool Crashed = false;
  std::vector<TEvent>* Events = nullptr;

  // True when the operation of Kind on File fails.
  bool Hit(uint32_t Kind, const std::string& File = {}, bool Creates = false);
};

// How a power loss treats what was not synced.
enum class TPowerLoss { DropUnsynced, KeepSome, TearOne };

class TSimulatedDisk {
 public:
  struct TChange {
    int64_t Offset;
    std::vector<uint8_t> Bytes;  // empty with Resize: the size changes to Offset
    bool Resize;
  };
  struct TFile {
    std::vector<uint8_t> Data;     // what the system holds
    std::vector<uint8_t> Durable;  // what reached the device
    std::vector<TChange> Pending;  // changes since the last sync, in order
    bool Exists = true;
    bool DurableExists = false;
    // The file a rename replaced under this name, as a restart finds it until the folder is
    // synced.
    std::shared_ptr<const TFile> Replaced;
  };

  std::map<std::string, TFile> Files;

  // The disk after a power loss: the files as a restart finds them.
  std::map<std::string, TFile> AfterPowerLoss(TPowerLoss Mode, uint32_t Seed) const;
  // Replaces the files with Image, everything durable.
  void Restart(std::map<std::string, TFile> Image);
  bool Exists(const std::string& Name) const;
  std::vector<uint8_t> Bytes(const std::string& Name) const;
};

// Files from Disk (or, without one, the operating system's) that fail as Plan says.
std::shared_ptr<brindel::sfs::TSFSFileFactory> FaultyFiles(
    std::shared_ptr<TSFSFaultPlan> Plan, std::shared_ptr<TSimulatedDisk> Disk = nullptr);
// The files of Disk as read-only media shows them: opening for writing, removing and renaming
// fail.
std::shared_ptr<brindel::sfs::TSFSFileFactory> ReadOnlyMedia(std::shared_ptr<TSimulatedDisk> Disk);
// Memory files (for containers in memory) that fail as Plan says.
std::shared_ptr<brindel::sfs::TSFSFileFactory> FaultyMemory(std::shared_ptr<TSFSFaultPlan> Plan);
// Options of a container in memory whose file fails as Plan says.
brindel::sfs::TSFSCreateOptions InMemoryWith(std::shared_ptr<TSFSFaultPlan> Plan,
                                             brindel::sfs::TSFSCreateOptions Options = {});

// One file under a plan.
class TSFSFaultFile : public brindel::sfs::TSFSAbstractFile {
 public:
  TSFSFaultFile(std::unique_ptr<brindel::sfs::TSFSAbstractFile> Inner,
                std::shared_ptr<TSFSFaultPlan> Plan);

  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override { return FInner->GetSize(); }
  void Close() override { FInner->Close(); }
  void FlushBuffers() override { FInner->FlushBuffers(); }
  void Sync() override;
  bool Lock(bool Exclusive, int32_t WaitMs) override { return FInner->Lock(Exclusive, WaitMs); }
  bool IsNamedFile() override { return FInner->IsNamedFile(); }
  bool Open(bool bCreate) override;
  bool OpenNew() override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override { return FInner->Seek(Offset, Origin); }
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t ReadV(const iovec* Pieces, int32_t Count) override;
  int32_t WriteV(const iovec* Pieces, int32_t Count) override;
  void SetGrowthLimit(int64_t Bytes) override { FInner->SetGrowthLimit(Bytes); }
  std::vector<uint8_t>* MemoryBytes() override { return FInner->MemoryBytes(); }

 private:
  std::unique_ptr<brindel::sfs::TSFSAbstractFile> FInner;
  std::shared_ptr<TSFSFaultPlan> FPlan;
};

}  // namespace bdtest
