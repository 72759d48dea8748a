// SPDX-License-Identifier: MIT
// The folder commands: add stores files and folder trees from the disk, extract writes them back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Command.h"
#include "ContainerCommand.h"
#include "ContainerIO.h"
#include "Names.h"
#include "Tool.h"
#include "sfs/storage/DIRManager.h"
#include "sfs/storage/HugeFile.h"
#include "sfs/storage/PageFileManager.h"
#include "sfs/storage/StrFunc.h"

namespace {

namespace fs = std::filesystem;
using sfs::TSingleFileSystem;
using namespace sfstool;

struct TFolderArgs {
  std::vector<std::string> Paths;
  std::string To;
  std::string Target = ".";
  bool Force = false;
  bool Sync = false;
  bool KeepGoing = false;
} gArgs;

TContainerOptions& gOpt = ContainerOptions();

void Warn(const std::string& Message) {
  std::fprintf(stderr, "sfs: warning: %s\n", Message.c_str());
}

int64_t ModifiedNs(const struct stat& St) {
  return static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
}

// --- add ---

// One file or folder of the disk to store.
struct TAddItem {
  std::string Disk;    // the path on the disk
  std::string Stored;  // the path in the container (Windows-1252)
  bool Folder = false;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
};

// The files an open container is made of, known by device and inode whatever name leads to
// them. Its journal is never met on the disk: opening the container has rolled back and removed
// any journal left, and the update writes a new one only after the paths are read.
class TContainerFiles {
 public:
  explicit TContainerFiles(TSingleFileSystem& Fs) {
    sfs::TSFSHugeFile& parts = Fs.PFM().SFSFile();
    for (int32_t i = 0; i < parts.PartCount(); ++i) {
      struct stat st {};
      if (::stat(parts.Part(i).FileName().c_str(), &st) == 0) FParts[{st.st_dev, st.st_ino}] = i;
    }
  }

  // What the file of the disk with the status St is of the container, if anything.
  std::optional<std::string> Role(const struct stat& St) const {
    const auto found = FParts.find({St.st_dev, St.st_ino});
    if (found == FParts.end()) return std::nullopt;
    return found->second == 0 ? "the container" : "a part of the container";
  }

 private:
  std::map<std::pair<dev_t, ino_t>, int32_t> FParts;  // part number by device and inode
};

// The items of every PATH in the order they are stored: each folder before what it holds.
class TAddPlan {
 public:
  explicit TAddPlan(const TContainerFiles& Container) : FContainer(Container) {}

  void AddPath(const std::string& Path, const std::vector<std::string>& Below) {
    std::vector<std::string> segments = Below;
    for (auto& s : PathSegments(Path, cDiskSeparators)) segments.push_back(s);
    Visit(Path, segments);
  }

  const std::vector<TAddItem>& Items() const { return FItems; }
  int64_t Bytes() const { return FBytes; }
  int64_t Files() const { return FFiles; }

 private:
  void Visit(const std::string& Disk, const std::vector<std::string>& Segments) {
    struct stat st {};
    if (::lstat(Disk.c_str(), &st) != 0)
      throw TToolError("cannot read " + Disk + ": " + ErrorReason(errno));
    if (S_ISLNK(st.st_mode)) return Warn("skipped symbolic link " + Disk);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Warn("skipped special file " + Disk);
    // Storing the container in itself would read it while it grows, without end.
    if (const auto role = FContainer.Role(st)) return Warn(Disk + " is " + *role + "; not stored");
    const bool folder = S_ISDIR(st.st_mode);
    if (::access(Disk.c_str(), folder ? R_OK | X_OK : R_OK) != 0)
      throw TToolError("cannot read " + Disk + ": " + ErrorReason(errno));
    if (!Segments.empty()) Record(Disk, Segments, folder, st);
    if (!folder) return;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(Disk, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) throw TToolError("cannot read " + Disk + ": " + ErrorReason(ec.value()));
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::vector<std::string> inner = Segments;
      inner.push_back(name);
      Visit(Disk + (Disk.ends_with('/') ? "" : "/") + name, inner);
    }
  }

  void Record(const std::string& Disk, const std::vector<std::string>& Segments, bool Folder,
              const struct stat& St) {
    for (const auto& segment : Segments) {
      // Only a name of the disk can hold one; in the container it would part two folders.
      if (segment.find('\\') != std::string::npos)
        throw TToolError(Disk +
                         ": a name in a container cannot hold \"\\\" (it separates folders)");
      if (ContainerName(segment).size() > sfs::MaxFileNameLength)
        throw TToolError(Disk + ": a name in a container has at most " +
                         std::to_string(sfs::MaxFileNameLength) + " bytes");
    }
    TAddItem item{Disk, ContainerName(JoinedPath(Segments)), Folder, Folder ? 0 : St.st_size,
                  ModifiedNs(St)};
    // The container compares names without regard to case: two of them would be one file.
    std::string key;
    for (const char c : item.Stored)
      key += static_cast<char>(sfs::AnsiUpperChar(static_cast<uint8_t>(c)));
    const auto [at, fresh] = FSeen.emplace(key, FItems.size());
    if (!fresh) {
      const TAddItem& other = FItems[at->second];
      // The same folder reached twice (named twice, or inside another path given). Two folders
      // of the disk whose names differ in case only would be merged into one.
      if (other.Folder && Folder && other.Stored == item.Stored) return;
      throw TToolError(other.Disk + " and " + Disk +
                       " would have the same name in the container (names there ignore case)");
    }
    FBytes += item.Size;
    FFiles += Folder ? 0 : 1;
    FItems.push_back(std::move(item));
  }

  const TContainerFiles& FContainer;
  std::vector<TAddItem> FItems;
  std::unordered_map<std::string, size_t> FSeen;
  int64_t FBytes = 0;
  int64_t FFiles = 0;
};

void StoreItem(TSingleFileSystem& Fs, const TAddItem& Item, const TStoreOptions& Options,
               TProgressBar& Bar) {
  const std::string shown = UserName(Item.Stored);
  sfs::TDirectoryElement e;
  const bool exists = Fs.GetFileInfo(Item.Stored, e);
  if (Item.Folder) {
    if (exists && !e.IsFolder) throw TToolError(shown + " is a file in the container");
    if (!exists && Fs.ForceDirectories(Item.Stored) < -1)
      throw TToolError("cannot make the folder " + shown + ": a file is in the way");
    return;
  }
  std::string path, leaf;
  if (sfs::ExtractPathAndPattern(Item.Stored, path, leaf) && Fs.ForceDirectories(path) < -1)
    throw TToolError("cannot make the folders of " + shown + ": a file is in the way");
  if (exists && e.IsFolder) throw TToolError(shown + " is a folder in the container");
  if (exists && !Fs.DeleteFile(Item.Stored))
    throw TToolError("cannot replace " + shown + ": " + ErrorCodeText(Fs.LastError()));
  TInputFile input(Item.Disk);
  StoreFile(Fs, Item.Stored, input, Options, Bar);
  Bar.FileDone();
}

int RunAdd() {
  std::vector<std::string> below;
  if (!gArgs.To.empty()) below = PathSegments(gArgs.To, cContainerSeparators);
  // Open before the paths are read: the files of the container are then known and cannot change.
  TSingleFileSystem fs;
  OpenContainer(fs, false);
  const TContainerFiles container(fs);
  if (std::any_of(gArgs.Paths.begin(), gArgs.Paths.end(),
                  [](const std::string& Path) { return Path.starts_with('/'); }))
    Warn("removing leading '/' from stored names");
  TAddPlan plan(container);
  for (const auto& path : gArgs.Paths) plan.AddPath(path, below);
  TStoreOptions store;
  store.Level = LevelFor(fs);
  store.FilePassword = gOpt.FilePass ? ParsePassArgument(*gOpt.FilePass) : std::string();
  store.Threads = Threads();
  if (store.FilePassword.size() > 32)
    throw TToolError("the file password is longer than 32 characters");
  // One update: a failure anywhere leaves the container as it was.
  fs.BeginUpdate();
  if (!below.empty() && fs.ForceDirectories(ContainerName(JoinedPath(below))) < -1)
    throw TToolError("cannot make the folder " + gArgs.To + ": a file is in the way");
  TProgressBar bar("add", plan.Bytes(), plan.Files());
  for (const auto& item : plan.Items()) StoreItem(fs, item, store, bar);
  // Times last: storing a file changes the time of nothing else, but folders are made on the way.
  for (const auto& item : plan.Items())
    if (!fs.SetModifiedTime(item.Stored, FileTimeFromUnixNs(item.ModifiedNs)))
      throw TToolError("cannot set the time of " + UserName(item.Stored));
  if (!fs.CommitUpdate()) throw TToolError("cannot store: " + CommitFailure(fs));
  return 0;
}

sfstool::TRegisterCommand gAdd({
    .Name = "add",
    .Description = "Stores files and folder trees from the disk in a container",
    .Usage = "sfs add CONTAINER PATH... [--to FOLDER] [--level LEVEL] [--threads N] "
             "[--file-pass ARG] [--pass ARG] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          cmd.add_option("PATH", gArgs.Paths, "files and folders to store")->required();
          cmd.add_option("--to", gArgs.To, "store below this folder of the container");
          AddLevelOption(cmd, "compression level (default: the container's)");
          AddThreadsOption(cmd);
          AddFilePassOption(cmd);
          AddPassOption(cmd);
        },
    .Run = RunAdd,
});

// --- extract ---

// One record to write below the target folder.
struct TExtractItem {
  std::string Stored;  // the path in the container
  std::string Disk;    // where it goes
  bool Folder = false;
  bool OwnPassword = false;
  uint64_t Modified = 0;
};

// The disk path of a record below Target, built from the record names along its parents. A
// name that could lead elsewhere (a separator, "." or "..", empty) is refused.
std::string DiskPathOf(const sfs::TSFSListEntry& Entry,
                       const std::unordered_map<int32_t, const sfs::TSFSListEntry*>& ByItem) {
  std::vector<std::string> names;
  for (const sfs::TSFSListEntry* at = &Entry; at != nullptr && names.size() <= ByItem.size();) {
    const std::string name = UserName(sfs::ElementName(at->Element));
    if (!IsPlainDiskName(name))
      throw TToolError("refused: the stored name \"" + UserName(Entry.Path) +
                       "\" would be written outside " + gArgs.Target);
    names.push_back(name);
    const auto parent = ByItem.find(at->Element.ParentID);
    at = parent == ByItem.end() ? nullptr : parent->second;
  }
  std::string path = gArgs.Target;
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    path += (path.ends_with('/') ? "" : "/") + *it;
  return path;
}

// Checks everything that can be known before a byte is written: existing files, folders in the
// way, symbolic links that would lead out of the target.
void CheckTargets(const std::vector<TExtractItem>& Items) {
  for (const auto& item : Items) {
    struct stat st {};
    if (::lstat(item.Disk.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) throw TToolError("refused: " + item.Disk + " is a symbolic link");
    if (item.Folder && !S_ISDIR(st.st_mode))
      throw TToolError("cannot make the folder " + item.Disk + ": a file is in the way");
    if (!item.Folder && S_ISDIR(st.st_mode))
      throw TToolError("cannot write " + item.Disk + ": it is a folder");
    if (!item.Folder && !gArgs.Force)
      throw TToolError(item.Disk + " exists (use --force to overwrite it)");
  }
}

// The folders an extract changes, for --sync: those it makes, writes files into or sets the time
// of, and those the folders it makes appear in. Each is synced once, at the end.
class TChangedFolders {
 public:
  explicit TChangedFolders(bool On) : FOn(On) {}

  void Note(const fs::path& Folder) {
    if (FOn) FFolders.insert(Folder.empty() ? "." : Folder.string());
  }
  // Notes the folders of Path that are missing, before they are made.
  void NoteMissing(fs::path Path) {
    std::error_code ec;
    for (; FOn && !Path.empty() && !fs::exists(Path, ec); Path = Path.parent_path()) {
      Note(Path);
      Note(Path.parent_path());
    }
  }
  void SyncAll() const {
    for (const auto& folder : FFolders) SyncFolder(folder);
  }

 private:
  bool FOn;
  std::set<std::string> FFolders;
};

void MakeFolder(const fs::path& Path, TChangedFolders& Changed) {
  Changed.NoteMissing(Path);
  std::error_code ec;
  fs::create_directories(Path, ec);
  if (ec)
    throw TToolError("cannot make the folder " + Path.string() + ": " + ErrorReason(ec.value()));
}

// The items of the records named (all when none is), folders before what they hold.
std::vector<TExtractItem> ChooseItems(TSingleFileSystem& Fs,
                                      const std::vector<sfs::TSFSListEntry>& All) {
  std::unordered_map<int32_t, const sfs::TSFSListEntry*> byItem;
  for (const auto& entry : All) byItem[entry.ItemNo] = &entry;
  std::unordered_set<int32_t> chosen;
  for (const auto& given : gArgs.Paths) {
    const std::string name = ContainerName(given);
    for (const auto& entry : EntriesBelow(Fs, name, given)) chosen.insert(entry.ItemNo);
    // The folders on the way down (and a named folder itself), for their times and empty ones.
    int32_t item = Fs.FindByName(name);
    for (size_t steps = 0; item >= 0 && steps <= All.size(); ++steps) {
      const auto it = byItem.find(item);
      if (it == byItem.end() || !it->second->Element.IsFolder) break;
      chosen.insert(item);
      item = it->second->Element.ParentID;
    }
  }
  std::vector<TExtractItem> items;
  for (const auto& entry : All) {
    if (!gArgs.Paths.empty() && !chosen.contains(entry.ItemNo)) continue;
    items.push_back({entry.Path, DiskPathOf(entry, byItem), entry.Element.IsFolder != 0,
                     entry.Element.EncMethod != 0, entry.Element.LastModifiedTime});
  }
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.Disk < b.Disk; });
  return items;
}

// The password of the files that have one of their own, checked against each of them before
// anything is written; empty when none has one.
std::string CheckedFilePassword(TSingleFileSystem& Fs, const std::vector<TExtractItem>& Items) {
  std::optional<std::string> password;
  for (const auto& item : Items) {
    if (!item.OwnPassword) continue;
    if (!password) password = GetPassword(gOpt.FilePass, "--file-pass", "File password");
    bool valid = false;
    try {
      valid = Fs.DM().IsPasswordValid(item.Stored, *password);
    } catch (const platform::Exception&) {
      continue;  // a damaged record: reported when its file is read
    }
    if (!valid) throw TToolError("wrong file password for " + UserName(item.Stored));
  }
  return password.value_or(std::string());
}

// The bytes and files the bar counts down, when it draws.
void SetTotals(TSingleFileSystem& Fs, const std::vector<TExtractItem>& Items, TProgressBar& Bar) {
  if (!Bar.Active()) return;
  int64_t bytes = 0, files = 0;
  for (const auto& item : Items) {
    if (item.Folder) continue;
    sfs::TDirectoryElement e;
    const int64_t stored = Fs.GetFileInfo(item.Stored, e) ? e.FileSize : 0;
    bytes += CompressedContentSize(Fs, item.Stored).value_or(stored);
    ++files;
  }
  Bar.SetTotals(bytes, files);
}

// Makes the folders and writes the files of Items; returns how many damaged files were passed
// over (--keep-going; without it the first one ends the command).
int WriteItems(TSingleFileSystem& Fs, const std::vector<TExtractItem>& Items,
               const std::string& FilePassword, TProgressBar& Bar, TChangedFolders& Changed) {
  int damaged = 0;
  std::string made;  // the folder made last: files of one folder come one after another
  for (const auto& item : Items) {
    const std::string folder = item.Folder ? item.Disk : fs::path(item.Disk).parent_path().string();
    if (folder != made) {
      MakeFolder(folder, Changed);
      made = folder;
    }
    if (item.Folder) continue;
    try {
      // Each file appears whole or not at all; synced before it appears with --sync.
      TOutputFile out(item.Disk, gArgs.Sync);
      FetchFile(Fs, item.Stored, item.OwnPassword ? FilePassword : std::string(), Threads(), out,
                Bar);
      out.Commit(UnixNsFromFileTime(item.Modified));
    } catch (const TDamagedFile& e) {
      if (!gArgs.KeepGoing) throw;
      Bar.Clear();
      std::fprintf(stderr, "sfs: %s\n", e.what());
      ++damaged;
      continue;
    }
    Changed.Note(folder);
    Bar.FileDone();
  }
  return damaged;
}

int RunExtract() {
  TSingleFileSystem fs;
  OpenContainer(fs, true);
  const std::vector<TExtractItem> items = ChooseItems(fs, fs.ListFiles());
  CheckTargets(items);
  const std::string filePassword = CheckedFilePassword(fs, items);

  TChangedFolders changed(gArgs.Sync);
  MakeFolder(gArgs.Target, changed);
  if (::access(gArgs.Target.c_str(), W_OK) != 0)
    throw TToolError("cannot write below " + gArgs.Target + ": " + ErrorReason(errno));
  TProgressBar bar("extract");
  SetTotals(fs, items, bar);
  const int damaged = WriteItems(fs, items, filePassword, bar, changed);
  // Folder times last, deepest first: writing into a folder changes its time.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (it->Folder) {
      SetModifiedTime(it->Disk, UnixNsFromFileTime(it->Modified));
      changed.Note(it->Disk);
    }
  changed.SyncAll();
  return damaged == 0 ? 0 : 1;
}

sfstool::TRegisterCommand gExtract({
    .Name = "extract",
    .Description = "Writes files and folders of a container below a folder of the disk",
    .Usage = "sfs extract CONTAINER [NAME...] [-C DIR] [--force] [--sync] [--keep-going] "
             "[--threads N] [--pass ARG] [--file-pass ARG] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          cmd.add_option("NAME", gArgs.Paths, "files and folders to write (default: all)");
          cmd.add_option("-C", gArgs.Target, "the folder to write below (default: the current)");
          cmd.add_flag("--force", gArgs.Force, "overwrite existing files");
          cmd.add_flag("--sync", gArgs.Sync,
                       "force each file written and the folders changed to the disk before "
                       "ending (default: left to the system, as a copy does)");
          cmd.add_flag("--keep-going", gArgs.KeepGoing,
                       "report a damaged file and go on with the others (exit status 1 at the "
                       "end)");
          AddThreadsOption(cmd);
          AddPassOption(cmd);
          AddFilePassOption(cmd);
        },
    .Run = RunExtract,
});

}  // namespace
