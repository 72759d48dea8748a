// SPDX-License-Identifier: MIT
// Atomic updates: a walk over every point where the power can go during a scripted workload, and
// failed operations that must leave the container as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "brindel/platform/Stream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "support/Bytes.h"
#include "support/Container.h"
#include "support/FaultFile.h"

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
};

// Runs the workload on Disk until it ends or the power goes; returns the steps completed.
size_t RunWorkload(const std::vector<TStep>& steps, const std::shared_ptr<TSimulatedDisk>& disk,
                   const std::shared_ptr<TSFSFaultPlan>& plan, TSFSCreateOptions options,
                   const std::string& password) {
  size_t done = 0;
  try {
    TSingleFileSystem fs;
    options.Files = FaultyFiles(plan, disk);
    fs.CreateContainer(cBox, options);
    (void)password;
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

}  // namespace

// After a power loss at any write, size change or sync, the container opens, checks clean,
// holds every file as it was before or after the step that was running, and takes new files.
TEST(StorageDurability, EveryCrashPointLeavesTheStateBeforeOrAfterTheStep) {
  TSFSCreateOptions multi;
  multi.PartSize = 200000;
  multi.Password = "secret";
  const TWalkCase cases[] = {{"plain", {}}, {"enciphered in parts", multi}};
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
                          c.Options.Password),
              steps.size() + 1);
    const int64_t changes = counting->Changes;
    for (int64_t at = 1; at <= changes; ++at, ++walked) {
      auto disk = std::make_shared<TSimulatedDisk>();
      auto plan = std::make_shared<TSFSFaultPlan>();
      plan->CrashAt = at;
      const size_t done = RunWorkload(steps, disk, plan, c.Options, c.Options.Password);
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
TEST(StorageDurability, FailedUpdatesRollBackOnDiskAndInMemory) {
  for (bool grouped : {false, true}) {
    for (int64_t n = 1; n < 400; n += 7) {
      auto disk = std::make_shared<TSimulatedDisk>();
      auto plan = std::make_shared<TSFSFaultPlan>();
      TSFSCreateOptions options;
      options.Files = FaultyFiles(plan, disk);
      TSingleFileSystem fs;
      fs.CreateContainer(cBox, options);
      ASSERT_TRUE(PutFile(fs, "keep", RandomBytes(40000, 1)));
      const auto before = disk->Bytes(cBox);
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
            EXPECT_FALSE(committed) << "n = " << n;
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
        EXPECT_EQ(disk->Bytes(cBox), before) << "n = " << n;
      }
      EXPECT_TRUE(fs.CheckIntegrity().empty()) << "n = " << n;
      if (!fs.FileExists("new")) {
        EXPECT_TRUE(GetFile(fs, "keep")) << "n = " << n;
      }
      EXPECT_TRUE(PutFile(fs, "after", RandomBytes(7000, 3))) << "n = " << n;
      EXPECT_TRUE(fs.CheckIntegrity().empty()) << "n = " << n;
    }
  }
}

// A file replaced by a larger write than the update holds in memory: deleting it cuts the
// container, and the new bytes then land where the cut was. Rolled back, the container is as it
// was to the byte; committed, it holds the new file.
TEST(StorageDurability, ReplacingAFileBeyondTheHeldBytesInOneUpdate) {
  auto disk = std::make_shared<TSimulatedDisk>();
  TSFSCreateOptions options;
  options.Files = FaultyFiles(std::make_shared<TSFSFaultPlan>(), disk);
  TSingleFileSystem fs;
  fs.CreateContainer(cBox, options);
  const auto old = RandomBytes(40 << 20, 1), fresh = RandomBytes(40 << 20, 2);
  ASSERT_TRUE(PutFile(fs, "big", old, {}, 1 << 20));
  const auto before = disk->Bytes(cBox);
  for (const bool commit : {false, true}) {
    fs.BeginUpdate();
    ASSERT_TRUE(fs.DeleteFile("big"));
    ASSERT_TRUE(PutFile(fs, "big", fresh, {}, 1 << 20)) << "commit " << commit;
    if (!commit) {
      fs.RollbackUpdate();
      EXPECT_EQ(disk->Bytes(cBox), before);
      EXPECT_EQ(GetFile(fs, "big"), old);
      continue;
    }
    ASSERT_TRUE(fs.CommitUpdate());
    EXPECT_EQ(GetFile(fs, "big"), fresh);
    EXPECT_TRUE(fs.CheckIntegrity().empty());
  }
}
