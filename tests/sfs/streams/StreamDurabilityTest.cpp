// SPDX-License-Identifier: MIT
// A compressed file keeps either all of its old content or all of its new content when a write
// fails on the way: a file rewritten in the middle, where a grown block moves the ones after it,
// and an append of many blocks in one call, on one thread and on several, in both stream layouts.
// A read that fails while
// the stream opens or writes leaves the file refused or intact, never taken for plain bytes or a
// cut tail and overwritten.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>

#include "brindel/sfs/AdvancedFileStream.h"
#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "support/Bytes.h"
#include "support/FaultFile.h"
#include "support/StreamSupport.h"

using namespace brindel::sfs;

namespace {

// The file "f" of `fs` as a container of format `format` streams it: format 1 through the file
// stream, whose every write is an update of its own; format 2 (forced on the format 1 container,
// as the wide layout is tested before format 2 exists) through the block stream, whose changes
// the caller puts into an update as `sfs put` does.
std::unique_ptr<brindel::platform::TStream> OpenF(TSingleFileSystem& fs, uint16_t mode,
                                                  TSFSCompressionLevel level, int32_t format,
                                                  int32_t threads = 1) {
  if (format == 1) {
    auto s = std::make_unique<TSFSFileStream>(&fs, "f", mode, "", "", "", level);
    s->SetThreads(threads);
    return s;
  }
  auto s = std::make_unique<TSFSAdvancedFileStream>(&fs, "f", mode, "", "", "", level, format);
  s->SetThreads(threads);
  return s;
}

// Runs `change` on `stream`, inside an update of its own for format 2; false when it threw.
bool Changed(TSingleFileSystem& fs, int32_t format, brindel::platform::TStream& stream,
             const std::function<void(brindel::platform::TStream&)>& change) {
  try {
    if (format == 1) {
      change(stream);
      return true;
    }
    fs.BeginUpdate();
    change(stream);
    if (fs.CommitUpdate()) return true;
  } catch (const brindel::platform::Exception&) {
  }
  if (fs.InUpdate()) fs.RollbackUpdate();
  return false;
}

// Walks every failing operation of `kind` (once each) while the stream opens on a file that
// holds `before` at `level` and makes `change`; after each, the reopened container passes its
// check and holds `after` when the change returned, `before` when it threw.
void WalkFailures(uint32_t kind, int32_t threads, int32_t format, TSFSCompressionLevel level,
                  const bdtest::TBytes& before, const bdtest::TBytes& after,
                  const std::function<void(brindel::platform::TStream&)>& change) {
  int failures = 0;
  for (int64_t n = 1;; ++n) {
    auto disk = std::make_shared<bdtest::TSimulatedDisk>();
    auto plan = std::make_shared<bdtest::TSFSFaultPlan>();
    TSFSCreateOptions options;
    options.Files = bdtest::FaultyFiles(plan, disk);
    options.Sync = false;
    TSingleFileSystem fs;
    fs.CreateContainer("/disk/c.sfs", options);
    OpenF(fs, brindel::platform::fmCreate, level, format)
        ->WriteBuffer(before.data(), static_cast<int64_t>(before.size()));
    plan->Kinds = kind;
    plan->Sticky = false;
    plan->FailAt = n;
    bool threw = false;
    try {
      auto edit = OpenF(fs, brindel::platform::fmOpenReadWrite, sfsNone, format, threads);
      threw = !Changed(fs, format, *edit, change);
    } catch (const brindel::platform::Exception&) {
      threw = true;
    }
    plan->FailAt = -1;
    if (plan->Failures == 0) break;
    failures += threw;
    fs.Close();
    TSFSOpenOptions open;
    open.Files = bdtest::FaultyFiles(plan, disk);
    fs.OpenContainer("/disk/c.sfs", open);
    try {
      const auto back = bdtest::ReadAll(*OpenF(fs, brindel::platform::fmOpenRead, sfsNone, format));
      EXPECT_TRUE(back == (threw ? before : after))
          << "n = " << n << (threw ? ", threw" : ", returned") << ", " << back.size() << " bytes";
    } catch (const brindel::platform::Exception& e) {
      ADD_FAILURE() << "n = " << n << ": " << e.what();
    }
    for (auto& p : fs.CheckIntegrity()) ADD_FAILURE() << "n = " << n << " " << p;
  }
  EXPECT_GT(failures, 5);
}

// Threads and container format.
class StreamDurability : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(StreamDurability, AGrownMiddleBlockLosesNothingWhenAWriteFails) {
  const auto text = bdtest::TextBytes(600000, 1);
  const auto noise = bdtest::RandomBytes(300000, 2);  // packs worse: its blocks grow
  auto expectedNew = text;
  std::copy(noise.begin(), noise.end(), expectedNew.begin() + 150000);
  const auto [threads, format] = GetParam();
  WalkFailures(bdtest::TSFSFaultPlan::fkWrite, threads, format, zlibNormal, text, expectedNew,
               [&](brindel::platform::TStream& edit) { bdtest::WriteAt(edit, 150000, noise); });
}

TEST_P(StreamDurability, AnAppendOfManyBlocksInOneCallLosesNothingWhenAWriteFails) {
  const auto text = bdtest::TextBytes(600000, 3);  // a partial second block of 512 KiB
  const auto more = bdtest::TextBytes(3 * 512 * 1024 + 99, 4);
  auto expectedNew = text;
  expectedNew.insert(expectedNew.end(), more.begin(), more.end());
  const auto [threads, format] = GetParam();
  WalkFailures(bdtest::TSFSFaultPlan::fkWrite, threads, format, zlibFastest, text, expectedNew,
               [&](brindel::platform::TStream& edit) {
                 edit.Seek(0, brindel::platform::soEnd);
                 // One call (WriteBuffer would cut it into pieces of 1 MiB, each an update of
                 // its own).
                 ASSERT_EQ(edit.Write(more.data(), static_cast<int32_t>(more.size())),
                           static_cast<int32_t>(more.size()));
               });
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndFormat, StreamDurability,
                         ::testing::Combine(::testing::Values(1, 3), ::testing::Values(1, 2)));

// Reads fail in the stream header, in each block header, and in the block a write merges with.
TEST(StreamDurabilityReadFailures, AReadThatFailsWhileTheStreamOpensOrWritesDamagesNothing) {
  const auto text = bdtest::TextBytes(600000, 5);  // a partial second block of 512 KiB
  const auto patch = bdtest::RandomBytes(1000, 6);
  auto patched = text;
  std::copy(patch.begin(), patch.end(), patched.begin() + 550000);
  WalkFailures(bdtest::TSFSFaultPlan::fkRead, 1, 1, zlibFastest, text, patched,
               [&](brindel::platform::TStream& edit) { bdtest::WriteAt(edit, 550000, patch); });
  const auto more = bdtest::TextBytes(100000, 7);
  auto appended = text;
  appended.insert(appended.end(), more.begin(), more.end());
  WalkFailures(bdtest::TSFSFaultPlan::fkRead, 1, 1, zlibFastest, text, appended,
               [&](brindel::platform::TStream& edit) { bdtest::WriteAt(edit, 600000, more); });
}

}  // namespace
