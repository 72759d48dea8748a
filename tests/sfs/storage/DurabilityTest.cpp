// SPDX-License-Identifier: MIT
// Atomic updates: a walk over every point where the power can go during a scripted workload, and
// failed operations that must leave the container as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brindel/platform/Stream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/ContainerInternals.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/Journal.h"
#include "sfs/storage/PageFileManager.h"
#include "support/Bytes.h"
#include "support/Container.h"
#include "support/FaultFile.h"
#include "support/TempDir.h"

using namespace brindel::sfs;
using namespace bdtest;

namespace {

using TFiles = std::map<std::string, std::vector<uint8_t>>;

const std::string cBox = "/disk/box.sfs";

// One step of the workload: what it does, as one update, and the files it leaves.
struct TStep {
  std::string Name;
  std::function<bool(TSingleFileSystem&)> Run;
  std::function<void(TFiles&)> Expect;
};

std::vector<TStep> Workload() {
  const auto small = RandomBytes(1000, 1), small2 = RandomBytes(3000, 2);
  const auto large = RandomBytes(300000, 3), inner = RandomBytes(20000, 4);
  auto put = [](std::string name, std::vector<uint8_t> data) {
    return TStep{"put " + name, [=](TSingleFileSystem& fs) { return PutFile(fs, name, data); },
                 [=](TFiles& f) { f[name] = data; }};
  };
  std::vector<TStep> steps = {put("a", small), put("big", large), put("a", small2)};
  steps.push_back({"delete big", [](TSingleFileSystem& fs) { return fs.DeleteFile("big"); },
                   [](TFiles& f) { f.erase("big"); }});
  steps.push_back({"put d/e/f",
                   [=](TSingleFileSystem& fs) {
                     return fs.ForceDirectories("d/e") >= 0 && PutFile(fs, "d/e/f", inner);
                   },
                   [=](TFiles& f) { f["d/e/f"] = inner; }});
  steps.push_back({"rename", [](TSingleFileSystem& fs) { return fs.RenameFile("a", "d/a2"); },
                   [](TFiles& f) { f["d/a2"] = f["a"], f.erase("a"); }});
  steps.push_back(put("big2", large));
  return steps;
}

struct TWalkCase {
  std::string Name;
  TSFSCreateOptions Options;
  int32_t Format = 1;
};

// The bytes of a container of one part without a stub, the bytes of its free pages left out:
// they hold no one's data, and an update writes into them without keeping what they held.
std::vector<uint8_t> WithoutFreePages(std::vector<uint8_t> Bytes, TSingleFileSystem& Fs) {
  const auto pageSize = static_cast<size_t>(TContainerInternals(Fs).Header().PageSize);
  for (size_t at = HFPHeaderSize + pageSize, page = 1; at < Bytes.size(); at += pageSize, ++page)
    if (TContainerInternals(Fs).FSM().IsPageFree(static_cast<int32_t>(page)))
      std::fill_n(Bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  std::min(pageSize, Bytes.size() - at), uint8_t{0});
  return Bytes;
}

// Runs the workload on Disk until it ends or the power goes; returns the steps completed.
size_t RunWorkload(const std::vector<TStep>& steps, const std::shared_ptr<TSimulatedDisk>& disk,
                   const std::shared_ptr<TSFSFaultPlan>& plan, TSFSCreateOptions options,
                   const std::string& password, int32_t format) {
  size_t done = 0;
  try {
    TSingleFileSystem fs;
    options.Files = FaultyFiles(plan, disk);
    // A container whose folder could not be synced after it took its name may be gone after
    // the power loss: creating it counts only without that warning.
    bool warned = false;
    fs.FOnWarning = [&](TSingleFileSystem&, const std::string&, const std::string&) {
      warned = true;
    };
    fs.CreateContainer(cBox, options, format);
    (void)password;
    if (warned) return 0;
    done = 1;  // the empty container
    for (const TStep& step : steps) {
      fs.BeginUpdate();
      const bool ran = step.Run(fs);
      if (!fs.CommitUpdate() || !ran) break;
      ++done;
    }
  } catch (const brindel::platform::Exception&) {
    // The power went: what is on the disk is what counts.
  }
  return done;
}

// Creates cBox in Fs on Disk, where no call fails.
void CreateOnDisk(TSingleFileSystem& Fs, const std::shared_ptr<TSimulatedDisk>& Disk) {
  TSFSCreateOptions options;
  options.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), Disk);
  Fs.CreateContainer(cBox, options);
}

}  // namespace

// After a power loss at any write, size change or sync, the container opens, checks clean,
// holds every file as it was before or after the step that was running, and takes new files.
TEST(Durability, EveryCrashPointLeavesTheStateBeforeOrAfterTheStep) {
  TSFSCreateOptions multi;
  multi.PartSize = 200000;
  multi.Password = "secret";
  const TWalkCase cases[] = {{"plain", {}, 1},
                             {"enciphered in parts", multi, 1},
                             {"format 2, enciphered in parts", multi, 2}};
  const auto steps = Workload();
  std::vector<TFiles> states(1);
  for (const TStep& step : steps) {
    states.push_back(states.back());
    step.Expect(states.back());
  }
  int64_t walked = 0;
  for (const TWalkCase& c : cases) {
    // The whole workload once, to count its changes.
    auto counting = std::make_shared<TSFSFaultPlan>();
    ASSERT_EQ(RunWorkload(steps, std::make_shared<TSimulatedDisk>(), counting, c.Options,
                          c.Options.Password, c.Format),
              steps.size() + 1);
    const int64_t changes = counting->Changes;
    for (int64_t at = 1; at <= changes; ++at, ++walked) {
      auto disk = std::make_shared<TSimulatedDisk>();
      auto plan = std::make_shared<TSFSFaultPlan>();
      plan->CrashAt = at;
      const size_t done = RunWorkload(steps, disk, plan, c.Options, c.Options.Password, c.Format);
      const auto mode = static_cast<TPowerLoss>(at % 3);
      disk->Restart(disk->AfterPowerLoss(mode, static_cast<uint32_t>(at)));
      const std::string where = c.Name + ", crash at change " + std::to_string(at) + " of " +
                                std::to_string(changes) + ", mode " + std::to_string(at % 3) +
                                ", steps done " + std::to_string(done);
      TSingleFileSystem fs;
      TSFSOpenOptions open;
      open.Password = c.Options.Password;
      open.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), disk);
      if (done == 0) {
        // Creation itself was cut short: there may be no container yet, never a wrong one.
        try {
          fs.OpenContainer(cBox, open);
        } catch (const brindel::platform::Exception&) {
          continue;
        }
      } else {
        ASSERT_NO_THROW(fs.OpenContainer(cBox, open)) << where;
      }
      const auto problems = fs.CheckIntegrity();
      EXPECT_TRUE(problems.empty()) << where << ": " << problems.front();
      // The files of the last state reached, or of the one after it.
      const size_t before = done == 0 ? 0 : done - 1;
      bool matches[2] = {true, true};
      for (size_t k = 0; k < 2 && before + k < states.size(); ++k) {
        const TFiles& want = states[before + k];
        for (const auto& [name, data] : want) {
          if (GetFile(fs, name) != data) matches[k] = false;
        }
        int32_t count = 0;
        for (const auto& e : fs.ListFiles())
          if (!e.Element.IsFolder) ++count;
        if (count != static_cast<int32_t>(want.size())) matches[k] = false;
      }
      if (before + 1 >= states.size()) matches[1] = false;
      EXPECT_TRUE(matches[0] || matches[1]) << where;
      ASSERT_TRUE(PutFile(fs, "new", RandomBytes(5000, 9))) << where;
      EXPECT_TRUE(fs.CheckIntegrity().empty()) << where;
    }
  }
  std::cout << "crash points walked: " << walked << "\n";
  EXPECT_GT(walked, 100);
}

// A failed operation, in an update of its own or in a group, leaves the container on disk and
// in memory as it was, and the object goes on working.
TEST(Durability, FailedUpdatesRollBackOnDiskAndInMemory) {
  for (const auto& [format, grouped] : {std::pair{1, false}, {1, true}, {2, false}, {2, true}}) {
    for (int64_t n = 1; n < 400; n += 7) {
      auto disk = std::make_shared<TSimulatedDisk>();
      auto plan = std::make_shared<TSFSFaultPlan>();
      TSFSCreateOptions options;
      options.Files = FaultyFiles(plan, disk);
      TSingleFileSystem fs;
      fs.CreateContainer(cBox, options, format);
      ASSERT_TRUE(PutFile(fs, "keep", RandomBytes(40000, 1)));
      const auto before = WithoutFreePages(disk->Bytes(cBox), fs);
      plan->Kinds = TSFSFaultPlan::fkWrite | TSFSFaultPlan::fkSize;
      plan->Sticky = false;
      plan->Count = 0;
      plan->FailAt = n;
      bool ok = true;
      try {
        if (grouped) fs.BeginUpdate();
        ok = PutFile(fs, "new", RandomBytes(90000, 2)) && fs.DeleteFile("keep");
        if (grouped) {
          // An update a failure rolled back says so before it is ended, and cannot commit.
          const bool rolledBack = fs.UpdateRolledBack();
          const bool committed = fs.CommitUpdate();
          if (rolledBack) {
            EXPECT_FALSE(committed) << "format " << format << ", n = " << n;
          }
          ok = committed && ok;
        }
      } catch (const brindel::platform::Exception&) {
        ok = false;
      }
      if (plan->Failures == 0) break;
      plan->FailAt = -1;
      if (grouped && !ok) fs.RollbackUpdate();
      if (!ok && grouped) {
        EXPECT_EQ(WithoutFreePages(disk->Bytes(cBox), fs), before)
            << "format " << format << ", n = " << n;
      }
      EXPECT_TRUE(fs.CheckIntegrity().empty()) << "format " << format << ", n = " << n;
      if (!fs.FileExists("new")) {
        EXPECT_TRUE(GetFile(fs, "keep")) << "format " << format << ", n = " << n;
      }
      EXPECT_TRUE(PutFile(fs, "after", RandomBytes(7000, 3)))
          << "format " << format << ", n = " << n;
      EXPECT_TRUE(fs.CheckIntegrity().empty()) << "format " << format << ", n = " << n;
    }
  }
}

// A page count changed in memory but never written to the header would leave the disk's header
// describing fewer pages than the update used: the commit refuses the update and rolls it back.
TEST(Durability, ACommitRefusesAHeaderChangedOnlyInMemory) {
  auto disk = std::make_shared<TSimulatedDisk>();
  TSingleFileSystem fs;
  CreateOnDisk(fs, disk);
  const auto keep = RandomBytes(40000, 1);
  ASSERT_TRUE(PutFile(fs, "keep", keep));
  const auto before = WithoutFreePages(disk->Bytes(cBox), fs);
  fs.BeginUpdate();
  ASSERT_TRUE(PutFile(fs, "new", RandomBytes(9000, 2)));
  TPageFileManager& pfm = TContainerInternals(fs).PFM();
  TPageFileManager::TPageSpace space = pfm.PageSpace();
  space.TotalPages += 1;
  pfm.SetPageSpace(space);
  EXPECT_FALSE(fs.CommitUpdate());
  EXPECT_NE(fs.UpdateFailure().find("the container header was not written"), std::string::npos);
  EXPECT_EQ(WithoutFreePages(disk->Bytes(cBox), fs), before);
  EXPECT_FALSE(fs.FileExists("new"));
  EXPECT_EQ(GetFile(fs, "keep"), keep);
  EXPECT_TRUE(fs.CheckIntegrity().empty());
}

// A file replaced by a larger write than the update holds in memory: its pages are not reused
// before the update ends, so the new bytes land past them. Rolled back, the container is as it
// was to the byte (but for its free pages); committed, it holds the new file.
TEST(Durability, ReplacingAFileBeyondTheHeldBytesInOneUpdate) {
  auto disk = std::make_shared<TSimulatedDisk>();
  TSingleFileSystem fs;
  CreateOnDisk(fs, disk);
  const auto old = RandomBytes(40 << 20, 1), fresh = RandomBytes(40 << 20, 2);
  ASSERT_TRUE(PutFile(fs, "big", old, {}, 1 << 20));
  const auto before = WithoutFreePages(disk->Bytes(cBox), fs);
  for (const bool commit : {false, true}) {
    fs.BeginUpdate();
    ASSERT_TRUE(fs.DeleteFile("big"));
    ASSERT_TRUE(PutFile(fs, "big", fresh, {}, 1 << 20)) << "commit " << commit;
    if (!commit) {
      fs.RollbackUpdate();
      EXPECT_EQ(WithoutFreePages(disk->Bytes(cBox), fs), before);
      EXPECT_EQ(GetFile(fs, "big"), old);
      continue;
    }
    ASSERT_TRUE(fs.CommitUpdate());
    EXPECT_EQ(GetFile(fs, "big"), fresh);
    EXPECT_TRUE(fs.CheckIntegrity().empty());
  }
}

namespace {

// A container of five parts on a simulated disk: "keep", then "mid" and "tail", which ends it and
// fills its last parts.
const std::string cParts = "/disk/parts.sfs";

TFiles PartsFiles() {
  return {{"keep", RandomBytes(9000, 1)},
          {"mid", RandomBytes(6000, 2)},
          {"tail", RandomBytes(30000, 3)}};
}

std::map<std::string, TSimulatedDisk::TFile> PartsImage() {
  auto disk = std::make_shared<TSimulatedDisk>();
  TSFSCreateOptions o;
  o.PageSize = 1024;
  o.PartSize = 14000;
  o.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), disk);
  TSingleFileSystem fs;
  fs.CreateContainer(cParts, o);
  for (const auto& [name, data] : PartsFiles()) EXPECT_TRUE(PutFile(fs, name, data));
  fs.Close();
  EXPECT_TRUE(disk->Exists(cParts + "4") && !disk->Exists(cParts + "5"));
  return disk->Files;
}

// The files a container on Disk holds, opened as the next user would (a hot journal rolled
// back); Problems gets what the check finds, or why it did not open.
TFiles Reopened(std::map<std::string, TSimulatedDisk::TFile> Image, std::string& Problems) {
  auto disk = std::make_shared<TSimulatedDisk>();
  disk->Files = std::move(Image);
  TSingleFileSystem fs;
  TSFSOpenOptions o;
  o.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), disk);
  TFiles files;
  try {
    fs.OpenContainer(cParts, o);
    for (const auto& problem : fs.CheckIntegrity()) Problems += problem + "; ";
    for (const auto& e : fs.ListFiles()) files[e.Path] = GetFile(fs, e.Path).value_or(TBytes{});
  } catch (const brindel::platform::Exception& e) {
    Problems += e.what();
  }
  return files;
}

struct TRemoval {
  bool Committed = false;
  std::vector<std::string> Warnings;
};

// "mid" and "tail" removed in one update, as the tool's rm removes them; the container is closed
// after it.
TRemoval RemoveMidAndTail(const std::shared_ptr<TSimulatedDisk>& Disk,
                          const std::shared_ptr<TSFSFaultPlan>& Plan) {
  TRemoval r;
  try {
    TSingleFileSystem fs;
    fs.FOnWarning = [&r](TSingleFileSystem&, const std::string& Text, const std::string&) {
      r.Warnings.push_back(Text);
    };
    TSFSOpenOptions o;
    o.Files = FaultyFiles(Plan, Disk);
    fs.OpenContainer(cParts, o);
    fs.BeginUpdate();
    if (!fs.DeleteFile("mid") || !fs.DeleteFile("tail")) return r;  // rolled back as it closes
    r.Committed = fs.CommitUpdate();
    fs.Close();
  } catch (const brindel::platform::Exception&) {
    // What the disk holds is what counts.
  }
  return r;
}

// The first change to a part of cParts made while the journal held bytes that had not been
// synced, up to where a rollback reads the journal back; empty when there is none.
std::string ChangeBeforeTheJournalSync(const std::vector<TSFSFaultPlan::TEvent>& Events) {
  const std::string journal = cParts + "-journal";
  bool unsynced = false;
  for (size_t i = 0; i < Events.size(); ++i) {
    const TSFSFaultPlan::TEvent& e = Events[i];
    const bool change = e.Kind == TSFSFaultPlan::fkWrite || e.Kind == TSFSFaultPlan::fkSize;
    if (e.File == journal) {
      if (e.Kind == TSFSFaultPlan::fkOpen && !e.Creates) return {};
      if (change) unsynced = true;
      if (e.Kind == TSFSFaultPlan::fkSync && !e.Failed) unsynced = false;
    } else if (change && unsynced && e.File.rfind(cParts, 0) == 0) {
      return "operation " + std::to_string(i) + " changed " + e.File;
    }
  }
  return {};
}

}  // namespace

// Every operation of an update of a container in five parts fails in turn (an I/O error, once;
// a failed sync loses what it was to sync). The update then either reports that it did not
// commit, and the container holds what it held, or it committed before the failure, says so in
// a warning, and the container holds the change; so it stays after a power loss. No part is
// changed while the journal holds bytes the device may not have.
TEST(Durability, EveryFailureEndsTheUpdateOrComesAfterItsCommitAsAWarning) {
  const auto image = PartsImage();
  const TFiles before = PartsFiles();
  const TFiles after = {{"keep", before.at("keep")}};
  auto counting = std::make_shared<TSFSFaultPlan>();
  counting->FailAt = INT64_MAX;  // counts every operation, fails none
  auto disk = std::make_shared<TSimulatedDisk>();
  disk->Files = image;
  const TRemoval clean = RemoveMidAndTail(disk, counting);
  ASSERT_TRUE(clean.Committed);
  ASSERT_TRUE(clean.Warnings.empty());
  int warned = 0, failed = 0;
  for (int64_t n = 1; n <= counting->Count; ++n) {
    disk->Files = image;
    auto plan = std::make_shared<TSFSFaultPlan>();
    std::vector<TSFSFaultPlan::TEvent> events;
    plan->Events = &events;
    plan->FailAt = n;
    plan->Sticky = false;
    const TRemoval r = RemoveMidAndTail(disk, plan);
    ASSERT_EQ(plan->Failures, 1) << "n = " << n;
    const auto failure =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e.Failed; });
    const std::string where = "failing operation " + std::to_string(n) + " (kind " +
                              std::to_string(failure->Kind) + " on " + failure->File + ")";
    if (r.Committed) {
      EXPECT_FALSE(r.Warnings.empty()) << where << ": a failure passed in silence";
      ++warned;
    } else {
      ++failed;
    }
    EXPECT_EQ(ChangeBeforeTheJournalSync(events), "") << where;
    const TFiles& expected = r.Committed ? after : before;
    std::string problems;
    EXPECT_TRUE(Reopened(disk->Files, problems) == expected) << where << ", as it stands";
    EXPECT_EQ(problems, "") << where << ", as it stands";
    const auto mode = static_cast<TPowerLoss>(n % 3);
    EXPECT_TRUE(Reopened(disk->AfterPowerLoss(mode, static_cast<uint32_t>(n)), problems) ==
                expected)
        << where << ", after a power loss";
    EXPECT_EQ(problems, "") << where << ", after a power loss";
  }
  std::cout << "failures walked: " << counting->Count << ", " << failed << " ended the update, "
            << warned << " came after its commit\n";
  EXPECT_GT(failed, 20);
  EXPECT_GT(warned, 0);
}

// A sync of the journal that fails may have lost the copies it was to make durable: the journal
// refuses the rest of the update, though a later sync would pass, and nothing reaches the part.
// Rolled back, the part is as it was, and the next update journals afresh.
TEST(Durability, AJournalWhoseSyncFailedRefusesTheRestOfTheUpdate) {
  auto disk = std::make_shared<TSimulatedDisk>();
  auto plan = std::make_shared<TSFSFaultPlan>();
  plan->Kinds = TSFSFaultPlan::fkSync;
  plan->Sticky = false;
  const auto files = FaultyFiles(plan, disk);
  const std::string name = "/disk/part";
  const auto old = RandomBytes(3 * TSFSJournal::cChunk, 1), fresh = RandomBytes(100, 2);
  auto part = files->MakeFile(name, false);
  ASSERT_TRUE(part->Open(true));
  ASSERT_EQ(part->Write(old.data(), static_cast<int32_t>(old.size())),
            static_cast<int32_t>(old.size()));
  const auto partFile = [&](int32_t) -> TSFSAbstractFile& { return *part; };
  TSFSJournal journal(files, name, true);
  journal.Begin({{name, static_cast<int64_t>(old.size())}}, 1);
  ASSERT_TRUE(journal.Write(0, *part, 5000, fresh.data(), 100));  // held until the flush
  // The new journal's file and folder syncs pass; the sync of the copies fails.
  plan->Count = 0;
  plan->FailAt = 3;
  EXPECT_FALSE(journal.Flush(partFile));
  EXPECT_EQ(plan->Failures, 1);
  EXPECT_TRUE(journal.Failed());
  EXPECT_FALSE(journal.Flush(partFile));
  EXPECT_FALSE(journal.Write(0, *part, 9000, fresh.data(), 100));
  EXPECT_FALSE(journal.Protect(0, *part, 0, 100));
  EXPECT_THROW(journal.Commit(), brindel::platform::Exception);
  EXPECT_EQ(disk->Bytes(name), old);
  part.reset();
  journal.Rollback();
  EXPECT_EQ(disk->Bytes(name), old);
  // A new update starts a new journal, and commits.
  part = files->MakeFile(name, false);
  ASSERT_TRUE(part->Open(false));
  journal.Begin({{name, static_cast<int64_t>(old.size())}}, 1);
  ASSERT_TRUE(journal.Write(0, *part, 5000, fresh.data(), 100));
  ASSERT_TRUE(journal.Flush(partFile));
  ASSERT_NO_THROW(journal.Commit());
  auto now = old;
  std::copy(fresh.begin(), fresh.end(), now.begin() + 5000);
  EXPECT_EQ(disk->Bytes(name), now);
}

// Pages free when an update begins are written without copies of what they held; pages the
// update frees are reused only by a later update, which needs no copies of them either.
TEST(Durability, FreePagesAreWrittenWithoutCopies) {
  auto disk = std::make_shared<TSimulatedDisk>();
  TSFSCreateOptions o;
  o.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), disk);
  TSingleFileSystem fs;
  fs.CreateContainer(cBox, o);
  const auto a = RandomBytes(1 << 20, 1), b = RandomBytes(1 << 20, 2), c = RandomBytes(1 << 20, 3);
  ASSERT_TRUE(PutFile(fs, "a", a, {}, 1 << 16));
  ASSERT_TRUE(PutFile(fs, "z", RandomBytes(100, 4)));  // "a" does not end the container
  const auto journalSize = [&] { return disk->Bytes(cBox + "-journal").size(); };
  const auto size = [&] { return disk->Bytes(cBox).size(); };
  // Replaced in one update: the new pages lie past the old ones.
  const size_t withA = size();
  fs.BeginUpdate();
  ASSERT_TRUE(fs.DeleteFile("a"));
  ASSERT_TRUE(PutFile(fs, "b", b, {}, 1 << 16));
  ASSERT_TRUE(fs.CommitUpdate());
  EXPECT_GT(size(), withA + a.size());
  EXPECT_LT(journalSize(), 64u << 10);
  EXPECT_GE(fs.FreePageCount(), static_cast<int64_t>(a.size() / fs.PageDataSize()));
  // The next update takes the freed pages, and copies none of them.
  const size_t withB = size();
  ASSERT_TRUE(PutFile(fs, "c", c, {}, 1 << 16));
  EXPECT_EQ(size(), withB);
  EXPECT_LT(journalSize(), 64u << 10);
  // One that is rolled back leaves every file as it was.
  fs.BeginUpdate();
  ASSERT_TRUE(fs.DeleteFile("b"));
  ASSERT_TRUE(PutFile(fs, "c", RandomBytes(3 << 20, 5), {}, 1 << 16));
  fs.RollbackUpdate();
  EXPECT_EQ(GetFile(fs, "b"), b);
  EXPECT_EQ(GetFile(fs, "c"), c);
  EXPECT_EQ(size(), withB);
  EXPECT_TRUE(fs.CheckIntegrity().empty());
}

// A power loss at any point of a creation leaves no container under the name, or a whole one:
// never a file that blocks the next creation.
TEST(Durability, CreatingLeavesNoHalfContainerUnderTheName) {
  TSFSCreateOptions multi;
  multi.PageSize = 1024;
  multi.PartSize = 600;  // the header page alone spans four parts
  multi.Password = "secret";
  for (const TWalkCase& c : {TWalkCase{"one part", {}}, TWalkCase{"parts", multi}}) {
    auto counting = std::make_shared<TSFSFaultPlan>();
    {
      TSFSCreateOptions o = c.Options;
      o.Files = FaultyFiles(counting, std::make_shared<TSimulatedDisk>());
      TSingleFileSystem fs;
      fs.CreateContainer(cBox, o);
    }
    int whole = 0;
    for (int64_t at = 1; at <= counting->Changes; ++at) {
      auto disk = std::make_shared<TSimulatedDisk>();
      auto plan = std::make_shared<TSFSFaultPlan>();
      plan->CrashAt = at;
      TSFSCreateOptions o = c.Options;
      o.Files = FaultyFiles(plan, disk);
      try {
        TSingleFileSystem fs;
        fs.CreateContainer(cBox, o);
      } catch (const brindel::platform::Exception&) {
        // The power went.
      }
      disk->Restart(
          disk->AfterPowerLoss(static_cast<TPowerLoss>(at % 3), static_cast<uint32_t>(at)));
      const std::string where = c.Name + ", crash at change " + std::to_string(at);
      TSingleFileSystem fs;
      o.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), disk);
      if (disk->Exists(cBox)) {
        TSFSOpenOptions open;
        open.Password = c.Options.Password;
        open.Files = o.Files;
        ASSERT_NO_THROW(fs.OpenContainer(cBox, open)) << where;
        EXPECT_TRUE(fs.CheckIntegrity().empty()) << where;
        EXPECT_TRUE(fs.ListFiles().empty()) << where;
        ++whole;
      } else {
        ASSERT_NO_THROW(fs.CreateContainer(cBox, o)) << where;
      }
      EXPECT_TRUE(PutFile(fs, "f", RandomBytes(5000, 1))) << where;
    }
    EXPECT_GT(whole, 0) << c.Name;
  }
}

// Two creators of one name at the same moment: exactly one gets the container, the other hears
// that the name is taken, and the winner's container is whole.
TEST(Durability, OfTwoCreatorsOfANameOneWins) {
  TTempDir dir;
  const std::string name = dir / "race.sfs";
  for (int round = 0; round < 100; ++round) {
    std::filesystem::remove(name);
    std::latch start(2);
    int won = 0, refused = 0;
    std::mutex m;
    auto create = [&] {
      start.arrive_and_wait();
      try {
        TSingleFileSystem fs;
        fs.CreateContainer(name);
        std::lock_guard lock(m);
        ++won;
      } catch (const ESFSFileExists&) {
        std::lock_guard lock(m);
        ++refused;
      } catch (const brindel::platform::Exception&) {
      }
    };
    std::thread one(create), two(create);
    one.join();
    two.join();
    ASSERT_EQ(won, 1) << "round " << round;
    ASSERT_EQ(refused, 1) << "round " << round;
    TSingleFileSystem fs;
    ASSERT_NO_THROW(fs.OpenContainer(name)) << "round " << round;
    EXPECT_TRUE(fs.CheckIntegrity().empty());
  }
  // Nothing of the loser is left beside the container.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1u);
}
