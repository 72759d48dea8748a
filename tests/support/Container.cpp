// SPDX-License-Identifier: MIT
#include "support/Container.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "brindel/platform/Exception.h"
#include "sfs/storage/Journal.h"
#include "support/FaultFile.h"
#include "support/TempDir.h"

namespace bdtest {
namespace {

// Runs Update on the container Name under Plan; true when Update said it succeeded.
bool RunUpdate(const std::string& Name, const std::shared_ptr<TSFSFaultPlan>& Plan,
               const std::function<bool(brindel::sfs::TSingleFileSystem&)>& Update) {
  brindel::sfs::TSFSOpenOptions options;
  options.Files = FaultyFiles(Plan);
  brindel::sfs::TSingleFileSystem fs;
  fs.OpenContainer(Name, options);
  bool done = false;
  try {
    fs.BeginUpdate();
    done = Update(fs);
    fs.CommitUpdate();
  } catch (const brindel::platform::Exception&) {
    // the crash the plan made
  }
  return done;
}

// The change (as TSFSFaultPlan::Changes counts them) that is the first write to a part after
// the journal's first sync; 0 when there is none.
int64_t FirstOverwriteAfterJournal(const std::vector<TSFSFaultPlan::TEvent>& Events,
                                   const std::string& Journal) {
  int64_t change = 0;
  bool journalDurable = false;
  for (const auto& e : Events) {
    if ((e.Kind & (TSFSFaultPlan::fkWrite | TSFSFaultPlan::fkSize | TSFSFaultPlan::fkSync)) == 0)
      continue;
    ++change;
    if (e.Kind == TSFSFaultPlan::fkSync && e.File == Journal) journalDurable = true;
    if (journalDurable && e.Kind == TSFSFaultPlan::fkWrite && e.File != Journal) return change;
  }
  return 0;
}

}  // namespace

TFolderFiles InterruptedUpdate(
    const std::string& Path, const std::function<bool(brindel::sfs::TSingleFileSystem&)>& Update) {
  const std::filesystem::path folder = std::filesystem::path(Path).parent_path();
  const std::string name = std::filesystem::path(Path).filename().string();
  const TFolderFiles before = FolderFiles(folder);

  // A first run finds where the commit starts overwriting the container; a second, on a fresh
  // copy, stops there.
  TTempDir dryRun;
  PlaceFiles(dryRun.Path(), before);
  std::vector<TSFSFaultPlan::TEvent> events;
  auto watch = std::make_shared<TSFSFaultPlan>();
  watch->Events = &events;
  if (!RunUpdate(dryRun / name, watch, Update)) return {};
  const int64_t overwrite =
      FirstOverwriteAfterJournal(events, brindel::sfs::TSFSJournal::NameFor(dryRun / name));
  if (overwrite == 0) return {};

  TTempDir killed;
  PlaceFiles(killed.Path(), before);
  auto crash = std::make_shared<TSFSFaultPlan>();
  crash->CrashAt = overwrite + 1;
  RunUpdate(killed / name, crash, Update);
  return FolderFiles(killed.Path());
}

}  // namespace bdtest
