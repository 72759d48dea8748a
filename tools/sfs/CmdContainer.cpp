// SPDX-License-Identifier: MIT
// The container commands: create, put, get, ls, rm, info, check.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Command.h"
#include "ContainerCommand.h"
#include "ContainerIO.h"
#include "ContainerWalk.h"
#include "Names.h"
#include "Tool.h"
#include "brindel/sfs/ContainerNames.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace {

using brindel::sfs::TSingleFileSystem;
using namespace sfstool;

// The arguments of the command being run beside the shared container options.
struct TCommandArgs {
  std::string Name;
  std::vector<std::string> Names;
  std::string File = "-";
  int32_t PageSize = brindel::sfs::DEFAULT_PAGE_SIZE;
  int64_t PartSize = 0;
  bool Long = false;
  bool Recursive = false;
} gArgs;

TContainerOptions& gOpt = ContainerOptions();

// True when the file system of Path has less room left than Bytes and a margin.
bool DiskFull(const std::string& Path, int64_t Bytes) {
  struct statvfs st {};
  const std::string folder = std::filesystem::path(Path).parent_path().string();
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize) <
         Bytes + (int64_t{1} << 20);
}

// --- create ---

int RunCreate() {
  // Checked again when the new container takes its name, which never replaces a file.
  if (std::filesystem::exists(gOpt.Container)) throw TToolError(gOpt.Container + " already exists");
  brindel::sfs::TSFSCreateOptions o;
  o.PageSize = gArgs.PageSize;
  o.PartSize = gArgs.PartSize;
  if (gOpt.Level) o.CompressionLevel = ParseLevel(*gOpt.Level);
  if (gOpt.Pass) o.Password = ParsePassArgument(*gOpt.Pass);
  if (!brindel::sfs::IsValidGeometry(o.PageSize, o.ExtentPageCount))
    throw TUsageError("the page size must be a power of two from 1024 to 65536");
  if (o.PartSize != 0 && o.PartSize < 2 * brindel::sfs::HFPHeaderSize)
    throw TUsageError("the part size must be at least " +
                      std::to_string(2 * brindel::sfs::HFPHeaderSize));
  if (o.Password.size() > 32) throw TToolError("the password is longer than 32 characters");
  TSingleFileSystem fs;
  WarnAfterCommits(fs);
  try {
    // The files of a container that failed on the way are removed with it; a file of the name
    // that another process made meanwhile is left alone.
    fs.CreateContainer(gOpt.Container, o);
    fs.Close();
  } catch (const brindel::sfs::ESFSFileExists&) {
    throw TToolError(gOpt.Container + " already exists");
  } catch (const std::exception& e) {
    const int error = errno;
    throw TToolError("cannot create " + gOpt.Container + ": " +
                     (error ? ErrorReason(error) : FailureText(e)));
  }
  return 0;
}

sfstool::TRegisterCommand gCreate({
    .Name = "create",
    .Description = "Creates a new, empty container",
    .Usage =
        "sfs create CONTAINER [--pass ARG] [--level LEVEL] [--page-size N] [--part-size BYTES] "
        "[--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          AddPassOption(cmd);
          AddLevelOption(cmd, "default compression level (default sfsNone)");
          cmd.add_option("--page-size", gArgs.PageSize, "bytes per page (default 4096)");
          cmd.add_option("--part-size", gArgs.PartSize,
                         "spread the container over part files of this size");
        },
    .Run = RunCreate,
});

// --- put ---

int RunPut() {
  // The input first: a missing one fails before the container is touched.
  TInputFile input(gArgs.File);
  const std::string name = ContainerName(gArgs.Name);
  TSingleFileSystem fs;
  OpenContainer(fs, false);
  TStoreOptions store;
  store.Level = LevelFor(fs);
  store.FilePassword = FilePasswordFor(fs, name, false);
  store.Threads = Threads();
  if (store.FilePassword.size() > 32)
    throw TToolError("the file password is longer than 32 characters");
  // One update: the container shows the old file or the new one, whatever happens on the way.
  // Leaving without committing (an error, a signal) leaves it as it was.
  fs.BeginUpdate();
  std::string path, leaf;
  const bool inFolder = brindel::sfs::ExtractPathAndPattern(name, path, leaf);
  if (inFolder && fs.ForceDirectories(path) < -1)
    throw TToolError("cannot make the folders of " + gArgs.Name + ": a file is in the way");
  if ((inFolder ? leaf : name).size() > brindel::sfs::MaxFileNameLength)
    throw TToolError(gArgs.Name + ": a name in a container has at most " +
                     std::to_string(brindel::sfs::MaxFileNameLength) + " bytes");
  brindel::sfs::TDirectoryElement e;
  if (fs.GetFileInfo(name, e) && e.IsFolder) throw TToolError(gArgs.Name + " is a folder");
  bool diskFull = false;
  fs.FOnDiskFull = [&diskFull](TSingleFileSystem&) { diskFull = true; };
  if (fs.FileExists(name) && !fs.DeleteFile(name))
    throw TToolError("cannot replace " + gArgs.Name + ": " + ErrorCodeText(fs.LastError()));
  try {
    TProgressBar bar("put", std::max<int64_t>(input.Size(), 0));
    StoreFile(fs, name, input, store, bar);
    if (!fs.CommitUpdate())
      throw TToolError("cannot store " + gArgs.Name + ": " + CommitFailure(fs));
  } catch (const TToolError&) {
    // The journal's copies need room too: a disk that filled up shows as a failed page write.
    if (diskFull || DiskFull(gOpt.Container, std::max<int64_t>(input.Size(), 0)))
      throw TToolError("cannot write " + gArgs.Name + ": disk full");
    throw;
  }
  return 0;
}

sfstool::TRegisterCommand gPut({
    .Name = "put",
    .Description = "Stores the input as a file of the container",
    .Usage = "sfs put CONTAINER NAME [FILE] [--level LEVEL] [--threads N] [--file-pass ARG] "
             "[--pass ARG] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          cmd.add_option("NAME", gArgs.Name, "path inside the container")->required();
          cmd.add_option("FILE", gArgs.File, "input file, - for standard input (default)");
          AddLevelOption(cmd, "compression level (default: the container's)");
          AddThreadsOption(cmd);
          AddFilePassOption(cmd);
          AddPassOption(cmd);
        },
    .Run = RunPut,
});

// --- get ---

int RunGet() {
  const std::string name = ContainerName(gArgs.Name);
  TSingleFileSystem fs;
  OpenContainer(fs, true);
  const std::string password = FilePasswordFor(fs, name, true);
  // Like a copy: the file appears whole or not at all, without waiting for the device.
  TOutputFile out(gArgs.File, false);
  brindel::sfs::TDirectoryElement e;
  const int64_t size =
      CompressedContentSize(fs, name).value_or(fs.GetFileInfo(name, e) ? e.FileSize : 0);
  TProgressBar bar("get", size);
  FetchFile(fs, name, password, Threads(), out, bar);
  out.Commit();
  return 0;
}

sfstool::TRegisterCommand gGet({
    .Name = "get",
    .Description = "Writes the content of a file of the container",
    .Usage = "sfs get CONTAINER NAME [FILE] [--threads N] [--pass ARG] [--file-pass ARG] "
             "[--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          cmd.add_option("NAME", gArgs.Name, "path inside the container")->required();
          cmd.add_option("FILE", gArgs.File, "output file, - for standard output (default)");
          AddThreadsOption(cmd);
          AddPassOption(cmd);
          AddFilePassOption(cmd);
        },
    .Run = RunGet,
});

// --- ls ---

// The line of ls for the record E, whose path is Path, inside the folder Folder.
std::string ListingLine(TSingleFileSystem& Fs, int32_t Folder, std::string_view Path,
                        const brindel::sfs::TDirectoryElement& E) {
  std::string line;
  if (gArgs.Long) {
    // A compressed file shows the size of its content, not of its packed blocks. It is named
    // from its folder: a lookup of the whole path would cost every line its depth again.
    Fs.SetCurrentDir(Folder);
    const std::optional<int64_t> content =
        CompressedContentSize(Fs, std::string(brindel::sfs::ElementName(E)));
    const int64_t storedSize = E.FileSize;  // a copy: the record is packed
    std::string flags;
    flags += E.IsFolder ? 'd' : '-';
    flags += E.EncMethod ? 'p' : '-';
    flags += content ? 'c' : '-';
    char text[96];
    std::snprintf(text, sizeof text, "%12lld  %s  %s  ",
                  static_cast<long long>(content.value_or(storedSize)),
                  IsoTime(E.LastModifiedTime).c_str(), flags.c_str());
    line = text;
  }
  return line + ListedName(UserName(Path) + (E.IsFolder ? "/" : "")) + "\n";
}

int RunLs() {
  const std::string folder = gArgs.Name.empty() ? std::string() : ContainerName(gArgs.Name);
  TSingleFileSystem fs;
  OpenContainer(fs, true);
  TOutputFile out("-");
  int32_t item = brindel::sfs::rootID;
  std::string path;
  if (!folder.empty()) {
    brindel::sfs::TDirectoryElement e;
    item = fs.FindByName(folder);
    if (item < 0 || !fs.GetItemInfo(item, e))
      throw TToolError("no such file or folder in the container: " + gArgs.Name);
    path = fs.FullPath(item);
    if (!e.IsFolder) {
      out.Write(ListingLine(fs, e.ParentID, path, e));
      out.Commit();
      return 0;
    }
  }
  // Walked in the order of the paths: the listing is sorted without holding it.
  for (TContainerWalk walk(fs, item, path); walk.Next();)
    out.Write(ListingLine(fs, walk.Folder(), walk.Path(), walk.Element()));
  out.Commit();
  return 0;
}

sfstool::TRegisterCommand gLs({
    .Name = "ls",
    .Description = "Lists the files and folders of a container",
    .Usage = "sfs ls CONTAINER [FOLDER] [-l] [--pass ARG] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          cmd.add_option("FOLDER", gArgs.Name, "list only what is below this folder");
          cmd.add_flag(
              "-l", gArgs.Long,
              "size, modification time (UTC) and flags (d folder, p password, c compressed)");
          // Shown before the container commands' note, which the footer text holds.
          cmd.footer([] {
            return std::string(
                "A name holding a control character (a line end, a tab, an escape) is printed\n"
                "quoted as a shell reads it back: 'a'$'\\n''b' for a, a line end and b.\n");
          });
          AddPassOption(cmd);
        },
    .Run = RunLs,
});

// --- rm ---

int RunRm() {
  TSingleFileSystem fs;
  OpenContainer(fs, false);
  // Every name is found before anything goes: a missing one changes nothing.
  struct TDoomed {
    int32_t Item;
    size_t Depth;
    int32_t Given;  // the index of the name given for it, -1 for what a tree holds
  };
  std::vector<TDoomed> doomed;
  for (size_t i = 0; i < gArgs.Names.size(); ++i) {
    const std::string& given = gArgs.Names[i];
    brindel::sfs::TDirectoryElement e;
    const int32_t item = fs.FindByName(ContainerName(given));
    if (item < 0 || !fs.GetItemInfo(item, e))
      throw TToolError("no such file or folder in the container: " + given);
    const std::string path = fs.FullPath(item);
    const auto depth = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
    if (e.IsFolder && gArgs.Recursive)
      for (TContainerWalk walk(fs, item, path); walk.Next();)
        doomed.push_back({walk.ItemNo(), depth + walk.Depth(), -1});
    doomed.push_back({item, depth, static_cast<int32_t>(i)});
  }
  // Deepest first, so that each folder is empty when its turn comes.
  std::stable_sort(doomed.begin(), doomed.end(),
                   [](const auto& a, const auto& b) { return a.Depth > b.Depth; });
  fs.BeginUpdate();
  for (const auto& entry : doomed) {
    brindel::sfs::TDirectoryElement e;
    if (!fs.GetItemInfo(entry.Item, e)) continue;  // named twice, or inside a tree already gone
    if (!fs.DeleteItem(entry.Item)) {
      const std::string shown = entry.Given >= 0 ? gArgs.Names[static_cast<size_t>(entry.Given)]
                                                 : UserName(fs.FullPath(entry.Item));
      throw TToolError("cannot delete " + shown +
                       (e.IsFolder ? ": the folder is not empty (use -r)"
                                   : ": " + ErrorCodeText(fs.LastError())));
    }
  }
  if (!fs.CommitUpdate()) throw TToolError("cannot delete: " + CommitFailure(fs));
  return 0;
}

sfstool::TRegisterCommand gRm({
    .Name = "rm",
    .Description = "Deletes files, empty folders, or with -r whole folders of a container",
    .Usage = "sfs rm CONTAINER NAME... [-r] [--pass ARG] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          cmd.add_option("NAME", gArgs.Names, "paths inside the container")->required();
          cmd.add_flag("-r", gArgs.Recursive, "delete folders with everything in them");
          AddPassOption(cmd);
        },
    .Run = RunRm,
});

// --- info ---

int RunInfo() {
  CheckContainerPath(gOpt.Container);
  brindel::sfs::TSFSRecovery recovery;
  brindel::sfs::TSFSContainerInfo info;
  try {
    brindel::sfs::TSFSOpenOptions options;
    options.LockWaitMs = WaitMs();
    info = TSingleFileSystem::ReadInfo(gOpt.Container, options, recovery);
  } catch (const brindel::sfs::ESFSLockTimeout&) {
    ContainerInUse();
  } catch (const brindel::platform::Exception& e) {
    throw OpenFailure(gOpt.Container, e);
  }
  ReportJournalNotApplied(recovery);
  char buf[1024];
  std::snprintf(
      buf, sizeof buf,
      "format version: %.1f\npage size: %d\npages per extent: %d\ntotal pages: %d\nheader pages: "
      "%d\n"
      "PFS pages: %d\nGAM pages: %d\ndirectory pages: %d\ndirectory records: %d\nencryption: %s\n"
      "default level: %s\nparts: %zu\n",
      static_cast<double>(info.FormatVersion), info.PageSize, info.ExtentPageCount, info.TotalPages,
      info.HeaderPages, info.PFSPages, info.GAMPages, info.DirectoryPages, info.DirectoryRecords,
      info.Enciphered ? "rijndael" : "none",
      std::string(brindel::sfs::SFSCompressionLevelName(info.CompressionLevel)).c_str(),
      info.Parts.size());
  std::string out = buf;
  if (info.PartSize) out += "part size: " + std::to_string(info.PartSize) + "\n";
  if (info.StubSize) out += "stub size: " + std::to_string(info.StubSize) + "\n";
  out += "free pages: " + std::to_string(info.FreePages) + " (" +
         std::to_string(info.FreePages * info.PageSize) + " bytes)\n";
  out += RecoveredLine(recovery);
  WriteOutput("-", out);
  return 0;
}

sfstool::TRegisterCommand gInfo({
    .Name = "info",
    .Description = "Describes the container header",
    .Usage = "sfs info CONTAINER [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          AddWaitOption(cmd);
        },
    .Run = RunInfo,
});

// --- check ---

int RunCheck() {
  TSingleFileSystem fs;
  std::vector<std::string> problems;
  try {
    OpenContainer(fs, true);
  } catch (const TDamagedContainer& e) {
    problems.push_back(e.what());  // a container that does not open is a finding
  }
  if (fs.IsOpen()) {
    if (fs.RecoveredAtOpen()) WriteOutput("-", RecoveredLine(fs.Recovery()));
    try {
      problems = fs.CheckIntegrity();
      // The files with content to check: neither folders nor files that cannot be looked into.
      const auto nextFile = [](TContainerWalk& walk) {
        while (walk.Next())
          if (!walk.IsFolder() && !walk.Element().EncMethod) return true;
        return false;
      };
      int64_t files = 0, bytes = 0;
      for (TContainerWalk walk(fs, brindel::sfs::rootID, ""); nextFile(walk);) {
        ++files;
        bytes += walk.Element().FileSize;
      }
      TProgressBar bar("check", bytes, files);
      for (TContainerWalk walk(fs, brindel::sfs::rootID, ""); nextFile(walk);) {
        // Named from its folder, not by its whole path.
        fs.SetCurrentDir(walk.Folder());
        for (auto& p : CheckContainerFileContent(fs, std::string(walk.Name()), Threads()))
          problems.push_back(UserName(walk.Path()) + ": " + p);
        bar.AddBytes(walk.Element().FileSize);
        bar.FileDone();
      }
    } catch (const std::exception& e) {
      problems.push_back(FailureText(e));
    }
  }
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  if (problems.empty()) out = "ok\n";
  WriteOutput("-", out);
  return problems.empty() ? 0 : 1;
}

sfstool::TRegisterCommand gCheck({
    .Name = "check",
    .Description = "Verifies the whole container; prints ok or one line per problem",
    .Usage = "sfs check CONTAINER [--threads N] [--pass ARG] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          AddThreadsOption(cmd);
          AddPassOption(cmd);
        },
    .Run = RunCheck,
});

}  // namespace
