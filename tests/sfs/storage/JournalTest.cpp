// SPDX-License-Identifier: MIT
// The journal at open: it is rolled back only into the container it belongs to and only when
// what it claims can be true; any other journal is set aside and the container opens as it is.
// A reader that may not write rolls back in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brindel/platform/Exception.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/ContainerInternals.h"
#include "sfs/storage/JournalFormat.h"
#include "sfs/storage/PageFileManager.h"
#include "support/Bytes.h"
#include "support/Container.h"
#include "support/ContainerHeader.h"
#include "support/FaultFile.h"
#include "support/Files.h"
#include "support/Journals.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using namespace brindel::sfs;
using namespace bdtest;
namespace fs = std::filesystem;

namespace {

const std::string cName = "c.sfs";
const std::string cJournal = "c.sfs-journal";
const TBytes cA = RandomBytes(5000, 1), cA2 = RandomBytes(7000, 2);
const TBytes cBig = RandomBytes(300000, 3), cMore = RandomBytes(300000, 4);

// A container holding "a" and "big", "big" last, so that deleting it cuts the container.
void MakeContainer(const std::string& Path, const TSFSCreateOptions& Options = {}) {
  fs::create_directories(fs::path(Path).parent_path());
  TSingleFileSystem fs;
  fs.CreateContainer(Path, Options);
  ASSERT_TRUE(PutFile(fs, "a", cA));
  ASSERT_TRUE(PutFile(fs, "big", cBig));
}

// Updates that leave a hot journal behind while they run: the container cut (parts removed when
// it is split), or grown (parts created).
bool RewriteAndCut(TSingleFileSystem& fs) { return PutFile(fs, "a", cA2) && fs.DeleteFile("big"); }
bool RewriteAndGrow(TSingleFileSystem& fs) {
  return PutFile(fs, "a", cA2) && PutFile(fs, "more", cMore);
}

// The container holds what MakeContainer stored, and nothing else.
void ExpectAsMade(TSingleFileSystem& fs, const std::string& Where) {
  EXPECT_EQ(GetFile(fs, "a"), cA) << Where;
  EXPECT_EQ(GetFile(fs, "big"), cBig) << Where;
  EXPECT_EQ(fs.ListFiles().size(), 2u) << Where;
  EXPECT_EQ(fs.CheckIntegrity(), std::vector<std::string>()) << Where;
}

// Makes the container open in fs one without an identity, as another writer of the format
// leaves it (outside an update: the header is written as it stands).
void ForgetIdentity(TSingleFileSystem& fs) {
  RewriteHeader(fs, [](TSingleFileHeader& h) { SetContainerIdentity(h, 0); });
}

void MakeDurable(TSimulatedDisk& Disk) {
  for (auto& [name, file] : Disk.Files) {
    file.Durable = file.Data;
    file.Pending.clear();
    file.DurableExists = file.Exists;
  }
}

}  // namespace

// A journal copied beside another container of the same name (a backup restored over the one
// that was interrupted, a folder copied) is set aside and changes nothing; beside its own
// container, copied with its folder, it is rolled back.
TEST(Journal, AJournalIsAppliedOnlyToTheContainerItBelongsTo) {
  TTempDir dir;
  MakeContainer(dir / ("x/" + cName));
  const TFolderFiles interrupted = InterruptedUpdate(dir / ("x/" + cName), RewriteAndCut);
  ASSERT_EQ(interrupted.count(cJournal), 1u);
  const TBytes mine = RandomBytes(2000, 9);
  for (const bool readOnly : {false, true}) {
    const std::string label = readOnly ? "reader" : "writer";
    const fs::path own = dir.Path() / ("own-" + label);
    PlaceFiles(own, interrupted);
    {
      TSingleFileSystem fs;
      fs.OpenContainer(own / cName, {}, readOnly);
      EXPECT_EQ(fs.Recovery().Action, TSFSRecovery::raRolledBack) << label;
      ExpectAsMade(fs, label);
    }
    EXPECT_FALSE(fs::exists(own / cJournal)) << label;

    const fs::path other = dir.Path() / ("other-" + label);
    fs::create_directories(other);
    {
      TSingleFileSystem fs;
      fs.CreateContainer(other / cName);
      ASSERT_TRUE(PutFile(fs, "mine", mine));
    }
    const TBytes before = ReadFile<TBytes>(other / cName);
    // Set aside once, and again beside the first one kept.
    for (const std::string kept : {".foreign", ".foreign-2"}) {
      WriteFile(other / cJournal, interrupted.at(cJournal));
      TSingleFileSystem fs;
      fs.OpenContainer(other / cName, {}, readOnly);
      // Reads below would record access times once two seconds have passed, an update whose
      // journal stays until Close.
      fs.SetAccessTimes(false);
      EXPECT_EQ(ReadFile<TBytes>(other / cName), before) << label;
      const TSFSRecovery& r = fs.Recovery();
      EXPECT_EQ(r.Action, TSFSRecovery::raSetAside) << label;
      EXPECT_EQ(r.Journal, (other / cJournal).string());
      EXPECT_EQ(r.SetAsideAs, (other / cJournal).string() + kept);
      EXPECT_EQ(r.Reason, "it belongs to another container");
      EXPECT_FALSE(fs.RecoveredAtOpen());
      EXPECT_EQ(GetFile(fs, "mine"), mine) << label;
      EXPECT_EQ(fs.ListFiles().size(), 1u) << label;
      EXPECT_TRUE(fs.CheckIntegrity().empty()) << label;
      EXPECT_FALSE(fs::exists(other / cJournal)) << label;
      EXPECT_EQ(ReadFile<TBytes>(other / (cJournal + kept)), interrupted.at(cJournal)) << label;
    }
  }
}

// The journal of the first version names no container: it is never applied.
TEST(Journal, AJournalThatNamesNoContainerIsSetAside) {
  TTempDir dir;
  MakeContainer(dir / cName);
  const TBytes before = ReadFile<TBytes>(dir / cName);
  // A header alone, claiming a size no disk holds: applied, it would fail every later open.
  WriteFile(dir / cJournal, MakeJournal(0, {{cName, int64_t{1} << 62}}, {}, false));
  ASSERT_EQ(ReadFile<TBytes>(dir / cJournal).size(), 45u);
  TSingleFileSystem fs;
  fs.OpenContainer(dir / cName, {}, true);
  EXPECT_EQ(fs.Recovery().Action, TSFSRecovery::raSetAside);
  EXPECT_EQ(fs.Recovery().Reason, "it names no container (an older version wrote it)");
  EXPECT_TRUE(fs::exists(dir / (cJournal + ".foreign")));
  EXPECT_EQ(ReadFile<TBytes>(dir / cName), before);
  ExpectAsMade(fs, "first version");
}

// New containers have an identity; one written without gets one at its first change (not by
// being read), and keeps it.
TEST(Journal, AContainerWithoutIdentityGetsOneAtItsFirstChange) {
  TTempDir dir;
  const std::string path = dir / cName;
  {
    TSingleFileSystem fs, second;
    fs.CreateContainer(path);
    second.CreateContainer(dir / "second.sfs");
    EXPECT_NE(ContainerIdentity(TContainerInternals(fs).Header()), 0u);
    EXPECT_NE(ContainerIdentity(TContainerInternals(fs).Header()),
              ContainerIdentity(TContainerInternals(second).Header()));
    ASSERT_TRUE(PutFile(fs, "a", cA));
    ForgetIdentity(fs);
  }
  uint64_t given = 0;
  {
    TSingleFileSystem fs;
    fs.OpenContainer(path);
    fs.SetAccessTimes(false);
    EXPECT_EQ(GetFile(fs, "a"), cA);
    EXPECT_EQ(ContainerIdentity(TContainerInternals(fs).Header()), 0u);
    ASSERT_TRUE(PutFile(fs, "b", cA2));
    given = ContainerIdentity(TContainerInternals(fs).Header());
    EXPECT_NE(given, 0u);
    ASSERT_TRUE(fs.DeleteFile("b"));
    EXPECT_EQ(ContainerIdentity(TContainerInternals(fs).Header()), given);
  }
  TSingleFileSystem fs;
  fs.OpenContainer(path, {}, true);
  EXPECT_EQ(ContainerIdentity(TContainerInternals(fs).Header()), given);
  EXPECT_EQ(GetFile(fs, "a"), cA);
  EXPECT_TRUE(fs.CheckIntegrity().empty());
}

// The power goes at any point of the first change of a container without an identity: it opens
// whole with the file stored before, and the new one whole or not at all; its journal is never
// set aside. The journal left at that point, beside another identity-less container of the same
// name (laid out the same, or not), changes nothing there.
TEST(Journal, EveryCrashPointOfGivingAnIdentityLeavesTheContainerWhole) {
  const std::string box = "/disk/" + cName;
  // Twins: the same layout with other bytes, and another layout.
  const TBytes twinA[] = {RandomBytes(cA.size(), 5), RandomBytes(30000, 6)};
  auto made = [&](const TBytes& A) {
    auto disk = std::make_shared<TSimulatedDisk>();
    TSFSCreateOptions options;
    options.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), disk);
    TSingleFileSystem fs;
    fs.CreateContainer(box, options);
    EXPECT_TRUE(PutFile(fs, "a", A));
    ForgetIdentity(fs);
    fs.Close();
    MakeDurable(*disk);
    return disk;
  };
  auto open = [&](const std::shared_ptr<TSimulatedDisk>& disk,
                  const std::shared_ptr<TSFSFaultPlan>& plan, TSingleFileSystem& fs) {
    TSFSOpenOptions options;
    options.Files = FaultyFiles(plan, disk);
    fs.OpenContainer(box, options);
  };
  auto change = [&](const std::shared_ptr<TSimulatedDisk>& disk,
                    const std::shared_ptr<TSFSFaultPlan>& plan) {
    try {
      TSingleFileSystem fs;
      open(disk, plan, fs);
      fs.BeginUpdate();
      PutFile(fs, "b", cA2);
      fs.CommitUpdate();
    } catch (const brindel::platform::Exception&) {
      // The power went.
    }
  };
  const auto base = made(cA);
  const std::shared_ptr<TSimulatedDisk> twins[] = {made(twinA[0]), made(twinA[1])};
  auto counting = std::make_shared<TSFSFaultPlan>();
  change(std::make_shared<TSimulatedDisk>(*base), counting);
  int journalsLeft = 0;
  for (int64_t at = 1; at <= counting->Changes; ++at) {
    const std::string where = "crash at change " + std::to_string(at);
    auto disk = std::make_shared<TSimulatedDisk>(*base);
    auto plan = std::make_shared<TSFSFaultPlan>();
    plan->CrashAt = at;
    change(disk, plan);
    disk->Restart(disk->AfterPowerLoss(static_cast<TPowerLoss>(at % 3), static_cast<uint32_t>(at)));
    const bool left = disk->Exists(box + "-journal");
    journalsLeft += left ? 1 : 0;
    for (int t = 0; t < 2 && left; ++t) {
      auto beside = std::make_shared<TSimulatedDisk>(*twins[t]);
      beside->Files[box + "-journal"] = disk->Files.at(box + "-journal");
      const TBytes before = beside->Bytes(box);
      TSingleFileSystem fs;
      ASSERT_NO_THROW(open(beside, std::make_shared<TSFSFaultPlan>(), fs)) << where;
      EXPECT_EQ(beside->Bytes(box), before) << where << ", twin " << t;
      EXPECT_EQ(GetFile(fs, "a"), twinA[t]) << where << ", twin " << t;
      EXPECT_TRUE(fs.CheckIntegrity().empty()) << where << ", twin " << t;
    }
    TSingleFileSystem fs;
    ASSERT_NO_THROW(open(disk, std::make_shared<TSFSFaultPlan>(), fs)) << where;
    const uint64_t identity = ContainerIdentity(TContainerInternals(fs).Header());
    EXPECT_NE(fs.Recovery().Action, TSFSRecovery::raSetAside)
        << where << ": " << fs.Recovery().Reason;
    EXPECT_EQ(GetFile(fs, "a"), cA) << where;
    if (fs.FileExists("b")) {
      EXPECT_EQ(GetFile(fs, "b"), cA2) << where;
      EXPECT_NE(identity, 0u) << where;
    }
    EXPECT_TRUE(fs.CheckIntegrity().empty()) << where;
  }
  EXPECT_GT(journalsLeft, 0);
}

// A write, size change or sync that fails while a container is given its identity fails the
// change that needed it, and loses nothing: the object goes on with the container as it was.
TEST(Journal, AFailureWhileGivingAnIdentityLosesNothing) {
  const std::string box = "/disk/" + cName;
  auto base = std::make_shared<TSimulatedDisk>();
  {
    TSFSCreateOptions options;
    options.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), base);
    TSingleFileSystem fs;
    fs.CreateContainer(box, options);
    ASSERT_TRUE(PutFile(fs, "a", cA));
    ForgetIdentity(fs);
  }
  auto plan = std::make_shared<TSFSFaultPlan>();
  plan->Kinds = TSFSFaultPlan::fkWrite | TSFSFaultPlan::fkSize | TSFSFaultPlan::fkSync;
  plan->Sticky = false;
  auto open = [&](const std::shared_ptr<TSimulatedDisk>& disk, TSingleFileSystem& fs) {
    TSFSOpenOptions options;
    options.Files = FaultyFiles(plan, disk);
    fs.OpenContainer(box, options);
  };
  // The operations of giving the identity: those of the update begun for the change.
  int64_t giving = 0;
  {
    TSingleFileSystem fs;
    open(std::make_shared<TSimulatedDisk>(*base), fs);
    plan->FailAt = INT64_MAX;  // counts, never fails
    plan->Count = 0;
    fs.BeginUpdate();
    giving = plan->Count;
  }
  ASSERT_GT(giving, 3);
  for (int64_t n = 1; n <= giving; ++n) {
    const std::string where = "failure " + std::to_string(n);
    auto disk = std::make_shared<TSimulatedDisk>(*base);
    TSingleFileSystem fs;
    plan->FailAt = -1;
    open(disk, fs);
    plan->Count = 0;
    plan->FailAt = n;
    EXPECT_THROW(fs.BeginUpdate(), brindel::platform::Exception) << where;
    plan->FailAt = -1;
    ASSERT_TRUE(fs.IsOpen()) << where;
    EXPECT_FALSE(fs.InUpdate()) << where;
    EXPECT_EQ(GetFile(fs, "a"), cA) << where;
    EXPECT_TRUE(fs.CheckIntegrity().empty()) << where;
    EXPECT_TRUE(PutFile(fs, "b", cA2)) << where;
    EXPECT_NE(ContainerIdentity(TContainerInternals(fs).Header()), 0u) << where;
    fs.Close();
    TSingleFileSystem again;
    open(disk, again);
    EXPECT_EQ(GetFile(again, "b"), cA2) << where;
    EXPECT_TRUE(again.CheckIntegrity().empty()) << where;
  }
}

// On read-only media the interrupted update is rolled back in memory: the container reads as it
// was before the update, the files stay as they are, and a writer is refused.
TEST(Journal, OnReadOnlyMediaAnInterruptedUpdateIsRolledBackInMemory) {
  TSFSCreateOptions split;
  split.PartSize = 100000;
  const struct {
    std::string Name;
    TSFSCreateOptions Options;
    bool (*Update)(TSingleFileSystem&);
  } cases[] = {{"one part, cut", {}, RewriteAndCut},
               {"in parts, parts removed", split, RewriteAndCut},
               {"in parts, parts created", split, RewriteAndGrow}};
  TTempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    const fs::path made = dir.Path() / ("made" + std::to_string(n));
    MakeContainer(made / cName, c.Options);
    const TFolderFiles interrupted = InterruptedUpdate(made / cName, c.Update);
    ASSERT_EQ(interrupted.count(cJournal), 1u) << c.Name;
    const fs::path place = dir.Path() / ("ro" + std::to_string(n++));
    TReadOnlyFolder readOnly(place, interrupted);
    if (!readOnly.Ready()) GTEST_SKIP() << "no read-only place can be made here";
    {
      TSingleFileSystem fs;
      ASSERT_NO_THROW(fs.OpenContainer(place / cName, {}, true)) << c.Name;
      EXPECT_EQ(fs.Recovery().Action, TSFSRecovery::raInMemory) << c.Name;
      EXPECT_TRUE(fs.RecoveredAtOpen());
      ExpectAsMade(fs, c.Name);
    }
    EXPECT_EQ(FolderFiles(place), interrupted) << c.Name;
    TSingleFileSystem fs;
    EXPECT_THROW(fs.OpenContainer(place / cName), brindel::platform::Exception) << c.Name;
  }
}

// At every point where the power can go, a reader that may not write sees through the journal
// exactly what rolling it back on disk gives, and changes nothing.
TEST(Journal, AtEveryCrashPointAReaderThatMayNotWriteSeesWhatRecoveryGives) {
  const std::string box = "/disk/" + cName;
  TSFSCreateOptions options;
  options.PartSize = 100000;
  const std::vector<std::function<bool(TSingleFileSystem&)>> steps = {
      [](TSingleFileSystem& fs) { return PutFile(fs, "a", cA) && PutFile(fs, "big", cBig); },
      RewriteAndCut, RewriteAndGrow,
      [](TSingleFileSystem& fs) { return fs.DeleteFile("more") && PutFile(fs, "a", cA); }};
  auto run = [&](const std::shared_ptr<TSimulatedDisk>& disk,
                 const std::shared_ptr<TSFSFaultPlan>& plan) {
    try {
      TSingleFileSystem fs;
      TSFSCreateOptions o = options;
      o.Files = FaultyFiles(plan, disk);
      fs.CreateContainer(box, o);
      for (const auto& step : steps) {
        fs.BeginUpdate();
        const bool ran = step(fs);
        if (!fs.CommitUpdate() || !ran) break;
      }
    } catch (const brindel::platform::Exception&) {
      // The power went.
    }
  };
  // What a reader finds: every file with its bytes, and the check's findings.
  auto read = [&](std::shared_ptr<TSFSFileFactory> files, TSFSRecovery::TAction& action) {
    std::map<std::string, std::optional<TBytes>> seen;
    try {
      TSingleFileSystem fs;
      TSFSOpenOptions o;
      o.ReadOnly = true;
      o.Files = std::move(files);
      fs.OpenContainer(box, o);
      action = fs.Recovery().Action;
      for (const auto& e : fs.ListFiles()) seen[e.Path] = GetFile(fs, e.Path);
      for (const auto& problem : fs.CheckIntegrity()) seen["problem: " + problem];
    } catch (const brindel::platform::Exception&) {
      seen["does not open"];
    }
    return seen;
  };
  auto counting = std::make_shared<TSFSFaultPlan>();
  run(std::make_shared<TSimulatedDisk>(), counting);
  int inMemory = 0;
  for (int64_t at = 1; at <= counting->Changes; ++at) {
    const std::string where = "crash at change " + std::to_string(at);
    auto disk = std::make_shared<TSimulatedDisk>();
    auto plan = std::make_shared<TSFSFaultPlan>();
    plan->CrashAt = at;
    run(disk, plan);
    disk->Restart(disk->AfterPowerLoss(static_cast<TPowerLoss>(at % 3), static_cast<uint32_t>(at)));
    const auto before = disk->Files;
    TSFSRecovery::TAction action = TSFSRecovery::raNone, onDisk = TSFSRecovery::raNone;
    const auto seen = read(ReadOnlyMedia(disk), action);
    ASSERT_EQ(disk->Files.size(), before.size()) << where;
    for (const auto& [name, file] : before) EXPECT_EQ(disk->Bytes(name), file.Data) << where;
    if (action == TSFSRecovery::raInMemory) ++inMemory;
    EXPECT_EQ(seen, read(FaultyFiles(std::make_shared<TSFSFaultPlan>(), disk), onDisk)) << where;
    EXPECT_EQ(action == TSFSRecovery::raInMemory, onDisk == TSFSRecovery::raRolledBack) << where;
    EXPECT_NE(action, TSFSRecovery::raLeft) << where;
  }
  EXPECT_GT(inMemory, 10);
}

// A journal whose identity is right but whose claims cannot be true changes nothing, whatever
// it claims, and is set aside under a name that says so.
TEST(Journal, AJournalThatClaimsWhatCannotBeIsSetAside) {
  TTempDir dir;
  // Where mounting is allowed, on a small disk: a claimed size past its free space is what
  // filled disks.
  TSmallDisk small(dir.Path() / "small", 4 << 20);
  const fs::path folder = small.Ready() ? small.Path() : dir.Path();
  const std::string path = folder / cName;
  MakeContainer(path);
  uint64_t identity = 0;
  {
    TSingleFileSystem fs;
    fs.OpenContainer(path, {}, true);
    identity = ContainerIdentity(TContainerInternals(fs).Header());
  }
  const auto size = static_cast<int64_t>(fs::file_size(path));
  const std::string notes = "a file beside the container";
  WriteFile(folder / "notes.txt", notes);
  const TBytes four = {'X', 'X', 'X', 'X'};
  const std::string nameFile = "notes.txt";
  const TBytes name(nameFile.begin(), nameFile.end());
  const struct {
    std::string Name;
    std::vector<TJournalPart> Parts;
    std::vector<TJournalRecord> Records;
    std::string Reason;
  } cases[] = {
      {"a size no file can have",
       {{cName, int64_t{1} << 62}},
       {},
       "it claims that \"c.sfs\" was 4611686018427387904 bytes long, but holds not all of the "
       "bytes past its " +
           std::to_string(size) + " bytes now"},
      {"a size past the free space", {{cName, size + (64 << 20)}}, {}, ""},
      {"old bytes past the old size",
       {{cName, size}},
       {{cOldBytes, 0, size - 2, four}},
       "it holds old bytes of \"c.sfs\" past the size it had"},
      {"old bytes of a part it does not name",
       {{cName, size}},
       {{cOldBytes, 1, 0, four}},
       "it holds old bytes of a part it does not name"},
      {"another file as the first part",
       {{"notes.txt", 27}},
       {{cOldBytes, 0, 0, four}},
       "it belongs to a container named \"notes.txt\""},
      {"a part outside the folder", {{cName, size}, {"..", 0}}, {}, "it names \"..\" as a part"},
      {"another file as a part it created",
       {{cName, size}},
       {{cCreatedPart, -1, 0, name}},
       "it names \"notes.txt\" as a part the update created"},
      {"a record of an unknown kind",
       {{cName, size}},
       {{9, 0, 0, four}},
       "it holds a record of an unknown kind"},
      {"a part the container does not chain to",
       {{cName, size}, {cName + "1", 0}},
       {},
       "the parts it names are not the container's"},
  };
  const TBytes before = ReadFile<TBytes>(path);
  for (const auto& c : cases) {
    const TBytes journal = MakeJournal(identity, c.Parts, c.Records);
    WriteFile(folder / cJournal, journal);
    TSingleFileSystem fs;
    ASSERT_NO_THROW(fs.OpenContainer(path)) << c.Name;
    EXPECT_EQ(ReadFile<TBytes>(path), before) << c.Name;
    const TSFSRecovery& r = fs.Recovery();
    EXPECT_EQ(r.Action, TSFSRecovery::raSetAside) << c.Name;
    EXPECT_EQ(r.SetAsideAs, (folder / cJournal).string() + ".refused") << c.Name;
    if (!c.Reason.empty()) {
      EXPECT_EQ(r.Reason, c.Reason) << c.Name;
    }
    EXPECT_EQ(ReadFile<TBytes>(r.SetAsideAs), journal) << c.Name;
    EXPECT_EQ(ReadFile(folder / "notes.txt"), notes) << c.Name;
    EXPECT_FALSE(fs::exists(folder / (cName + "1"))) << c.Name;
    fs.SetAccessTimes(false);
    ExpectAsMade(fs, c.Name);
    fs.Close();
    fs::remove(r.SetAsideAs);
  }
  // What can be true is rolled back: bytes past the old end are growth, and go.
  WriteFile(folder / cJournal, MakeJournal(identity, {{cName, size}}, {}));
  fs::resize_file(path, static_cast<uintmax_t>(size + 5000));
  TSingleFileSystem fs;
  fs.OpenContainer(path);
  EXPECT_EQ(fs.Recovery().Action, TSFSRecovery::raRolledBack);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), size);
  EXPECT_FALSE(fs::exists(folder / cJournal));
}
