// The folder commands: add stores files and folder trees from the disk, extract writes them back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Command.h"
#include "ContainerCommand.h"
#include "ContainerIO.h"
#include "Names.h"
#include "Tool.h"
#include "sfs/storage/DIRManager.h"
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
} gArgs;

TContainerOptions& gOpt = ContainerOptions();

void Warn(const std::string& Message) { std::fprintf(stderr, "sfs: %s\n", Message.c_str()); }

// The segments of a path as given, without empty and "." segments; TToolError for "..".
std::vector<std::string> Segments(const std::string& Path, const std::string& Shown) {
  std::vector<std::string> segments;
  size_t from = 0;
  while (from <= Path.size()) {
    const size_t to = std::min(Path.find_first_of("/\\", from), Path.size());
    const std::string segment = Path.substr(from, to - from);
    if (segment == "..") throw TToolError(Shown + ": a path with a .. segment is refused");
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    from = to + 1;
  }
  return segments;
}

std::string Joined(const std::vector<std::string>& Segments) {
  std::string path;
  for (const auto& s : Segments) path += (path.empty() ? "" : "/") + s;
  return path;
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

// The items of every PATH in the order they are stored: each folder before what it holds.
class TAddPlan {
 public:
  void AddPath(const std::string& Path, const std::vector<std::string>& Below) {
    std::vector<std::string> segments = Below;
    for (auto& s : Segments(Path, Path)) segments.push_back(s);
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
    for (const auto& segment : Segments)
      if (ContainerName(segment).size() > sfs::MaxFileNameLength)
        throw TToolError(Disk + ": a name in a container has at most " +
                         std::to_string(sfs::MaxFileNameLength) + " bytes");
    TAddItem item{Disk, ContainerName(Joined(Segments)), Folder, Folder ? 0 : St.st_size,
                  ModifiedNs(St)};
    // The container compares names without regard to case: two of them would be one file.
    std::string key;
    for (const char c : item.Stored)
      key += static_cast<char>(sfs::AnsiUpperChar(static_cast<uint8_t>(c)));
    const auto [at, fresh] = FSeen.emplace(key, FItems.size());
    if (!fresh) {
      const TAddItem& other = FItems[at->second];
      if (other.Folder && Folder) return;  // the same folder reached twice
      throw TToolError(other.Disk + " and " + Disk +
                       " would have the same name in the container (names there ignore case)");
    }
    FBytes += item.Size;
    FFiles += Folder ? 0 : 1;
    FItems.push_back(std::move(item));
  }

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
  if (!gArgs.To.empty()) below = Segments(gArgs.To, gArgs.To);
  TAddPlan plan;
  for (const auto& path : gArgs.Paths) plan.AddPath(path, below);
  TSingleFileSystem fs;
  OpenContainer(fs, false);
  TStoreOptions store;
  store.Level = LevelFor(fs);
  store.FilePassword = gOpt.FilePass ? ParsePassArgument(*gOpt.FilePass) : std::string();
  store.Threads = Threads();
  if (store.FilePassword.size() > 32)
    throw TToolError("the file password is longer than 32 characters");
  // One update: a failure anywhere leaves the container as it was.
  fs.BeginUpdate();
  if (!below.empty() && fs.ForceDirectories(ContainerName(Joined(below))) < -1)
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
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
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

void MakeFolder(const fs::path& Path) {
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

int RunExtract() {
  TSingleFileSystem fs;
  OpenContainer(fs, true);
  const std::vector<TExtractItem> items = ChooseItems(fs, fs.ListFiles());
  CheckTargets(items);
  std::string filePassword;
  if (std::any_of(items.begin(), items.end(), [](const auto& i) { return i.OwnPassword; }))
    filePassword = GetPassword(gOpt.FilePass, "--file-pass", "File password");

  MakeFolder(gArgs.Target);
  if (::access(gArgs.Target.c_str(), W_OK) != 0)
    throw TToolError("cannot write below " + gArgs.Target + ": " + ErrorReason(errno));
  TProgressBar bar("extract");
  if (bar.Active()) {
    int64_t bytes = 0, files = 0;
    for (const auto& item : items) {
      if (item.Folder) continue;
      sfs::TDirectoryElement e;
      const int64_t stored = fs.GetFileInfo(item.Stored, e) ? e.FileSize : 0;
      bytes += CompressedContentSize(fs, item.Stored).value_or(stored);
      ++files;
    }
    bar.SetTotals(bytes, files);
  }
  std::string made;  // the folder made last: files of one folder come one after another
  for (const auto& item : items) {
    const std::string folder = item.Folder ? item.Disk : fs::path(item.Disk).parent_path().string();
    if (folder != made) {
      MakeFolder(folder);
      made = folder;
    }
    if (item.Folder) continue;
    // Each file appears whole or not at all; one sync of the file system at the end stands for
    // a sync of every file.
    TOutputFile out(item.Disk, false);
    FetchFile(fs, item.Stored, item.OwnPassword ? filePassword : std::string(), Threads(), out,
              bar);
    out.Commit(UnixNsFromFileTime(item.Modified));
    bar.FileDone();
  }
  // Folder times last, deepest first: writing into a folder changes its time.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (it->Folder) SetModifiedTime(it->Disk, UnixNsFromFileTime(it->Modified));
  SyncFileSystem(gArgs.Target);
  return 0;
}

sfstool::TRegisterCommand gExtract({
    .Name = "extract",
    .Description = "Writes files and folders of a container below a folder of the disk",
    .Usage = "sfs extract CONTAINER [NAME...] [-C DIR] [--force] [--threads N] [--pass ARG] "
             "[--file-pass ARG] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          cmd.add_option("NAME", gArgs.Paths, "files and folders to write (default: all)");
          cmd.add_option("-C", gArgs.Target, "the folder to write below (default: the current)");
          cmd.add_flag("--force", gArgs.Force, "overwrite existing files");
          AddThreadsOption(cmd);
          AddPassOption(cmd);
          AddFilePassOption(cmd);
        },
    .Run = RunExtract,
});

}  // namespace
