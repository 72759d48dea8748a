// A compressed file rewritten in the middle, where a grown block moves the ones after it, keeps
// either all of its old content or all of its new content when a write fails on the way.
#include <gtest/gtest.h>

#include "sfs/storage/SingleFileSystem.h"
#include "sfs/streams/FileStream.h"
#include "support/Bytes.h"
#include "support/FaultFile.h"
#include "support/StreamSupport.h"

using namespace sfs;

TEST(StreamsDurability, AGrownMiddleBlockLosesNothingWhenAWriteFails) {
  const auto text = bdtest::TextBytes(600000, 1);
  const auto noise = bdtest::RandomBytes(300000, 2);  // packs worse: its blocks grow
  auto expectedNew = text;
  std::copy(noise.begin(), noise.end(), expectedNew.begin() + 150000);
  int failures = 0;
  for (int64_t n = 1;; ++n) {
    auto disk = std::make_shared<bdtest::TSimulatedDisk>();
    auto plan = std::make_shared<bdtest::TSFSFaultPlan>();
    TSFSCreateOptions options;
    options.Files = bdtest::FaultyFiles(plan, disk);
    options.Sync = false;
    TSingleFileSystem fs;
    fs.CreateContainer("/disk/c.sfs", options);
    {
      TSFSFileStream create(&fs, "f", platform::fmCreate, "", "", "", zlibNormal);
      create.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    }
    plan->Kinds = bdtest::TSFSFaultPlan::fkWrite;
    plan->Sticky = false;
    plan->FailAt = n;
    bool threw = false;
    try {
      TSFSFileStream edit(&fs, "f", platform::fmOpenReadWrite, "", "", "", sfsNone);
      bdtest::WriteAt(edit, 150000, noise);
    } catch (const platform::Exception&) {
      threw = true;
    }
    plan->FailAt = -1;
    if (plan->Failures == 0) break;
    failures += threw;
    fs.Close();
    TSFSOpenOptions open;
    open.Files = bdtest::FaultyFiles(plan, disk);
    fs.OpenContainer("/disk/c.sfs", open);
    TSFSFileStream read(&fs, "f", platform::fmOpenRead, "", "", "", sfsNone);
    const auto back = bdtest::ReadAll(read);
    EXPECT_TRUE(back == text || back == expectedNew) << "n = " << n << ", " << back.size();
    for (auto& p : fs.CheckIntegrity()) ADD_FAILURE() << "n = " << n << " " << p;
  }
  EXPECT_GT(failures, 5);
}
