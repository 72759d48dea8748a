// SPDX-License-Identifier: MIT
// The mounted file system's calls in process, as a program makes them, on a container whose files
// fail at each of their operations in turn (once, or for good from there on). A call that fails
// undoes only itself and the mount goes on; a failure that cannot be undone alone, and a commit
// that fails, stop the mount: every later call fails with EIO, one line says so, and the
// container holds what the last commit stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "mount/MountedFileSystem.h"
#include "support/Bytes.h"
#include "support/FaultFile.h"
#include "support/TempDir.h"

namespace {

using bdtest::RandomString;
using bdtest::TSFSFaultPlan;
using sfstool::mount::TMountedFileSystem;
using sfstool::mount::TMountNodes;
using sfstool::mount::TNode;

// What the container holds as the mount shows it: folders, and files with their content.
struct TState {
  std::set<std::string> Folders;
  std::map<std::string, std::string> Files;
  bool operator==(const TState&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TState& State) {
  for (const std::string& f : State.Folders) Out << f << "/ ";
  for (const auto& [name, content] : State.Files) Out << name << "(" << content.size() << ") ";
  return Out;
}

// The state a closed container holds; files set aside by a mount that stopped are left out.
TState StoredState(const std::string& Container) {
  brindel::sfs::TSingleFileSystem fs;
  fs.OpenContainer(Container);
  EXPECT_TRUE(fs.CheckIntegrity().empty());
  TState state;
  for (const brindel::sfs::TSFSListEntry& e : fs.ListFiles()) {
    const std::string path = "/" + e.Path;
    if (path.starts_with("/.sfs-unlinked-")) continue;
    if (e.Element.IsFolder) {
      state.Folders.insert(path);
      continue;
    }
    brindel::sfs::TSFSFileStream stream(&fs, path, brindel::platform::fmOpenRead, "", "", "",
                                        brindel::sfs::sfsNone);
    std::string content(static_cast<size_t>(stream.GetSize()), '\0');
    if (!content.empty()) stream.Read(content.data(), static_cast<int32_t>(content.size()));
    state.Files[path] = content;
  }
  return state;
}

// State with the folder From and everything below it moved to To.
void MoveFolder(TState& State, const std::string& From, const std::string& To) {
  TState moved;
  for (const std::string& f : State.Folders)
    moved.Folders.insert(f.starts_with(From) ? To + f.substr(From.size()) : f);
  for (const auto& [name, content] : State.Files)
    moved.Files[name.starts_with(From + "/") ? To + name.substr(From.size()) : name] = content;
  State = moved;
}

// A program's calls on the mount, each with what it does to the state.
struct TRun {
  explicit TRun(TMountedFileSystem& Mounted) : Fs(Mounted) {}

  TMountedFileSystem& Fs;
  TState Model;      // after the calls that succeeded
  TState Attempted;  // the model with the last call's change, whether it succeeded or not
  uint64_t File1 = 0, File2 = 0;  // handles
  std::string Path1, Path2;       // the files' paths in the model (empty: set aside)
  TMountedFileSystem::TEntryReply Entry;

  // The lookup that failed on the way to a call's node: the program sees its result, and the
  // call is never made.
  struct TLookupFailed {
    int Result;
  };
  // The node of Path ("/a/b"), looked up as the kernel would; TLookupFailed when a lookup fails.
  TNode Node(const std::string& Path) {
    TNode node = TMountNodes::Root;
    for (size_t at = 1; at < Path.size();) {
      const size_t end = std::min(Path.find('/', at), Path.size());
      const int result = Fs.Lookup(node, Path.substr(at, end - at), Entry);
      if (result != 0) throw TLookupFailed{result};
      if (Entry.Node == 0) throw TLookupFailed{-ENOENT};  // kept by the kernel as missing
      node = Entry.Node;
      at = end + 1;
    }
    return node;
  }
  // Result, the call's change applied to the model when it succeeded.
  int Done(int Result, const std::function<void(TState&)>& Change) {
    Attempted = Model;
    Change(Attempted);
    if (Result >= 0) Model = Attempted;
    return Result;
  }
  int Write(uint64_t Handle, const std::string& Path, const std::string& Bytes, size_t At) {
    const int result = Fs.Write(Handle, Bytes.data(), Bytes.size(), static_cast<int64_t>(At));
    return Done(result, [&](TState& State) {
      if (Path.empty()) return;  // the mount shows no file set aside
      std::string& content = State.Files[Path];
      if (content.size() < At + Bytes.size()) content.resize(At + Bytes.size(), '\0');
      content.replace(At, Bytes.size(), Bytes);
    });
  }
  int Unchanged(int Result) {
    return Done(Result, [](TState&) {});
  }
};

struct TStep {
  const char* What;
  bool CommitPoint;  // a call after which everything before it is stored (an fsync)
  std::function<int(TRun&)> Call;
};

const std::vector<TStep>& Steps() {
  static const std::vector<TStep> steps = {
      {"mkdir /a", false,
       [](TRun& r) {
         return r.Done(r.Fs.MakeDir(TMountNodes::Root, "a", r.Entry),
                       [](TState& S) { S.Folders.insert("/a"); });
       }},
      {"create /a/f", false,
       [](TRun& r) {
         const int result = r.Fs.Create(r.Node("/a"), "f", r.File1, r.Entry);
         if (result == 0) r.Path1 = "/a/f";
         return r.Done(result, [](TState& S) { S.Files["/a/f"] = ""; });
       }},
      {"write /a/f", false,
       [](TRun& r) { return r.Write(r.File1, r.Path1, RandomString(3000, 1), 0); }},
      {"rename /a/f to /g", false,
       [](TRun& r) {
         const int result = r.Fs.Rename(r.Node("/a"), "f", TMountNodes::Root, "g", 0);
         const std::string from = r.Path1;
         if (result == 0) r.Path1 = "/g";
         return r.Done(result, [&](TState& S) {
           S.Files["/g"] = S.Files[from];
           S.Files.erase(from);
         });
       }},
      {"mkdir /b", false,
       [](TRun& r) {
         return r.Done(r.Fs.MakeDir(TMountNodes::Root, "b", r.Entry),
                       [](TState& S) { S.Folders.insert("/b"); });
       }},
      {"write /g further", false,
       [](TRun& r) { return r.Write(r.File1, r.Path1, RandomString(2000, 2), 3000); }},
      {"set the time of /g", false,
       [](TRun& r) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
         return r.Unchanged(r.Fs.SetTimes(r.Node(r.Path1), times, 0));
       }},
      {"create /b/h", false,
       [](TRun& r) {
         const int result = r.Fs.Create(r.Node("/b"), "h", r.File2, r.Entry);
         if (result == 0) r.Path2 = "/b/h";
         return r.Done(result, [](TState& S) { S.Files["/b/h"] = ""; });
       }},
      {"write /b/h", false,
       [](TRun& r) { return r.Write(r.File2, r.Path2, RandomString(70000, 3), 0); }},
      {"truncate /g", false,
       [](TRun& r) {
         const std::string path = r.Path1;
         return r.Done(r.Fs.Truncate(r.Node(path), 1000, 0),
                       [&](TState& S) { S.Files[path].resize(1000); });
       }},
      {"unlink /b/h while open", false,
       [](TRun& r) {
         const int result = r.Fs.Unlink(r.Node("/b"), "h");
         if (result == 0) r.Path2.clear();
         return r.Done(result, [](TState& S) { S.Files.erase("/b/h"); });
       }},
      {"write the file set aside", false,
       [](TRun& r) { return r.Write(r.File2, r.Path2, RandomString(5000, 4), 70000); }},
      {"fsync /g", true, [](TRun& r) { return r.Unchanged(r.Fs.Fsync(r.File1)); }},
      {"release the file set aside", false,
       [](TRun& r) { return r.Unchanged(r.Fs.Release(r.File2)); }},
      {"rename /b to /c", false,
       [](TRun& r) {
         return r.Done(r.Fs.Rename(TMountNodes::Root, "b", TMountNodes::Root, "c", 0),
                       [](TState& S) { MoveFolder(S, "/b", "/c"); });
       }},
      {"mkdir /c/d", false,
       [](TRun& r) {
         return r.Done(r.Fs.MakeDir(r.Node("/c"), "d", r.Entry),
                       [](TState& S) { S.Folders.insert("/c/d"); });
       }},
      {"release /g", false, [](TRun& r) { return r.Unchanged(r.Fs.Release(r.File1)); }},
      {"mkdir /e", false,
       [](TRun& r) {
         return r.Done(r.Fs.MakeDir(TMountNodes::Root, "e", r.Entry),
                       [](TState& S) { S.Folders.insert("/e"); });
       }},
  };
  return steps;
}

// One run of the steps on Container, whose files fail as Plan says once it is open. Results: one
// per step, then the unmount's (0, or -EIO when the mount had stopped or its commit failed).
struct TOutcome {
  std::vector<int> Results;
  std::vector<TState> After;      // the model after each step (After[0]: before the first)
  std::vector<TState> Attempted;  // the model with each step's change, whether it succeeded
  std::string Log;                // what the mount wrote to standard error
};

TOutcome RunSteps(const std::string& Container, const std::shared_ptr<TSFSFaultPlan>& Plan,
                  int64_t FailAt) {
  Plan->FailAt = -1;
  auto fs = std::make_unique<brindel::sfs::TSingleFileSystem>();
  brindel::sfs::TSFSOpenOptions options;
  options.Files = bdtest::FaultyFiles(Plan);
  fs->OpenContainer(Container, options);
  fs->SetAccessTimes(false);  // as the tool mounts it
  Plan->Count = 0;
  Plan->Failures = 0;
  Plan->FailAt = FailAt;
  testing::internal::CaptureStderr();
  TOutcome outcome;
  {
    TMountedFileSystem mounted(std::move(fs), {});
    TRun run(mounted);
    outcome.After.push_back(run.Model);
    for (const TStep& step : Steps()) {
      try {
        outcome.Results.push_back(step.Call(run));
      } catch (const TRun::TLookupFailed& failed) {
        outcome.Results.push_back(run.Unchanged(failed.Result));
      }
      outcome.After.push_back(run.Model);
      outcome.Attempted.push_back(run.Attempted);
    }
    struct statvfs st {};
    const bool stopped = mounted.StatFs(st) == -EIO;
    mounted.Close();
    outcome.Results.push_back(stopped ? -EIO : 0);
  }
  outcome.Log = testing::internal::GetCapturedStderr();
  return outcome;
}

size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}

std::string Results(const TOutcome& Run) {
  std::string out;
  for (size_t i = 0; i < Run.Results.size(); ++i)
    out += (i < Steps().size() ? Steps()[i].What : "unmount") + std::string(": ") +
           std::to_string(Run.Results[i]) + "\n";
  return out + Run.Log;
}

// Checks one run against the container it left.
void CheckRun(const TOutcome& Run, const TState& Stored) {
  const std::vector<TStep>& steps = Steps();
  SCOPED_TRACE(Results(Run));
  size_t failed = 0;  // the first failing step
  while (failed < Run.Results.size() && Run.Results[failed] >= 0) ++failed;
  const bool stopped = Count(Run.Log, "the mount stops here") > 0;
  EXPECT_LE(Count(Run.Log, "the mount stops here"), 1u) << Run.Log;
  if (!stopped) {
    // Every call that failed is undone, every other one kept.
    EXPECT_EQ(Stored, Run.After.back()) << "failed first: " << failed;
    return;
  }
  // Stopped: every call from then on fails with EIO, and the container holds the state after
  // some call from the last commit point that succeeded to the last call before the stop, or,
  // when the stop came from the commit of a call, maybe that call's too (a crash in a commit
  // leaves the old state or the new). Calls that failed before it undid only themselves (a read
  // that fails before a call changes anything stops nothing), and the call that stopped it may
  // fail with another error than EIO.
  size_t stop = Run.Results.size();
  while (stop > failed && Run.Results[stop - 1] == -EIO) --stop;
  size_t committed = 0;  // calls whose changes a commit stored for sure
  for (size_t i = 0; i < std::min(stop, steps.size()); ++i)
    if (steps[i].CommitPoint && Run.Results[i] >= 0) committed = i + 1;
  bool found = false;
  for (const size_t stopper : {stop - 1, stop})
    found = found || (stopper >= failed && stopper < steps.size() && steps[stopper].CommitPoint &&
                      Run.Results[stopper] < 0 && Stored == Run.Attempted[stopper]);
  for (size_t i = committed; i <= std::min(stop, steps.size()) && !found; ++i)
    found = Stored == Run.After[i];
  EXPECT_TRUE(found) << "stopped at " << stop << ", stored " << Stored;
}

class MountUpdates : public ::testing::TestWithParam<bool> {};

TEST_P(MountUpdates, AFailureUndoesOnlyItsCallOrStopsTheMount) {
  const bool sticky = GetParam();
  // Every kind of operation fails, in a container of plain files and in one of compressed files.
  for (const brindel::sfs::TSFSCompressionLevel level :
       {brindel::sfs::sfsNone, brindel::sfs::zlibFastest}) {
    SCOPED_TRACE(level == brindel::sfs::sfsNone ? "plain" : "compressed");
    const bdtest::TTempDir dir;
    const std::string container = dir / "c.sfs";
    auto plan = std::make_shared<TSFSFaultPlan>();
    plan->Sticky = sticky;
    int64_t failAt = 1;
    for (;; ++failAt) {
      {
        std::filesystem::remove(container);  // creating never replaces a file
        brindel::sfs::TSingleFileSystem fresh;
        brindel::sfs::TSFSCreateOptions create;
        create.CompressionLevel = level;
        fresh.CreateContainer(container, create);
      }
      const TOutcome run = RunSteps(container, plan, failAt);
      if (plan->Failures == 0) break;  // the steps ran out of operations before failAt
      SCOPED_TRACE("failing operation " + std::to_string(failAt));
      CheckRun(run, StoredState(container));
      if (HasFailure()) return;
    }
    EXPECT_GT(failAt, 50) << "the steps reach the container's files: " << failAt;
  }
}

INSTANTIATE_TEST_SUITE_P(OnceOrForGood, MountUpdates, ::testing::Bool());

}  // namespace
