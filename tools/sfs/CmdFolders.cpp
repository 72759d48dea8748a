// SPDX-License-Identifier: MIT
// The folder commands: add stores files and folder trees from the disk (or brings the container up
// to date with them), extract writes them back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Command.h"
#include "ContainerCommand.h"
#include "ContainerIO.h"
#include "ContainerWalk.h"
#include "DiskWalk.h"
#include "Names.h"
#include "Patterns.h"
#include "Selection.h"
#include "Tool.h"
#include "brindel/sfs/ContainerNames.h"

namespace {

namespace fs = std::filesystem;
using brindel::sfs::TSingleFileSystem;
using namespace sfstool;

// The options add and extract share: what to leave out, where to read more names, what to tell.
struct TTreeOptions : TContainerOptions {
  std::vector<std::string> Excludes;
  std::vector<std::string> ExcludeFiles;
  std::optional<std::string> NamesFile;
  TReport Report;
};

void AddTreeOptions(CLI::App& Cmd, TTreeOptions& Args, const std::string& NamesWhat) {
  Cmd.add_option("--exclude", Args.Excludes,
                 "leave out what matches PATTERN, a path or a trailing part of one (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  Cmd.add_option("--exclude-from", Args.ExcludeFiles,
                 "leave out what matches the patterns of FILE, one per line (repeatable)")
      ->type_name("FILE")
      ->allow_extra_args(false);
  Cmd.add_option("-T", Args.NamesFile, NamesWhat + " from FILE, one per line (- standard input)")
      ->type_name("FILE");
  Cmd.add_flag("-v", Args.Report.Verbose, "print each name as it is written");
  Cmd.add_flag("-q", Args.Report.Quiet, "print no warnings");
}

// The names given as arguments and those of -T.
std::vector<std::string> GivenNames(const std::vector<std::string>& Arguments,
                                    const TTreeOptions& Args) {
  std::vector<std::string> names = Arguments;
  if (Args.NamesFile) {
    const std::vector<std::string> listed = ReadLines(*Args.NamesFile);
    names.insert(names.end(), listed.begin(), listed.end());
  }
  return names;
}

// The patterns of --exclude and --exclude-from, for the names of Fs.
TExcludeList ExcludesFor(const TSingleFileSystem& Fs, const TTreeOptions& Args) {
  std::vector<std::string> patterns;
  for (const auto& pattern : Args.Excludes) patterns.push_back(ContainerName(pattern, Fs.Format()));
  for (const auto& file : Args.ExcludeFiles)
    for (const auto& pattern : ReadLines(file))
      patterns.push_back(ContainerName(pattern, Fs.Format()));
  return TExcludeList(patterns, NameRulesOf(Fs));
}

// The longest link target a container keeps.
constexpr size_t cMaxLinkTarget = 1024;

int64_t ModifiedNs(const struct stat& St) {
  return static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
}

// --- add ---

struct TAddArgs : TTreeOptions {
  std::vector<std::string> Paths;
  std::string To;
  bool Dereference = false;
  bool Update = false;
  bool Delete = false;
};

void SetupAdd(CLI::App& Cmd, TAddArgs& Args) {
  AddContainerArgument(Cmd, Args);
  Cmd.add_option("PATH", Args.Paths, "files and folders to store");
  Cmd.add_option("--to", Args.To, "store below this folder of the container")->type_name("FOLDER");
  AddTreeOptions(Cmd, Args, "paths to store");
  Cmd.add_flag("--dereference", Args.Dereference,
               "store what symbolic links point to, not the links (format 1 follows links "
               "named as PATH always and skips the others without it)");
  Cmd.add_flag("--update", Args.Update,
               "store only files whose size or modification time differs from the stored one");
  Cmd.add_flag("--delete", Args.Delete,
               "also delete stored files and folders below each PATH that are no longer on the "
               "disk (what --exclude leaves out is kept)");
  AddLevelOption(Cmd, Args, "compression level (default: the container's)");
  AddFormatOption(Cmd, Args,
                  "format of the container when add makes it (default 2; 1 for "
                  "readers of format 1 only)");
  AddThreadsOption(Cmd, Args);
  AddFilePassOption(Cmd, Args);
  AddPassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

// A name of a container of format Format (stored spelling) for Name, the last segment of the
// path Shown of the disk entry Disk (both worded only for a message). TToolError when it has no
// such spelling ("<Shown>: ..."), holds a separator of the format or is too long ("<Disk>: ...").
std::string StoredName(const std::string& Name, const std::function<std::string()>& Shown,
                       const std::function<std::string()>& Disk, int32_t Format) {
  // Only a name of the disk can hold one; in a format 1 container it would part two folders.
  if (Name.find_first_of(ContainerSeparators(Format)) != std::string::npos)
    throw TToolError(Disk() +
                     ": a name in a format 1 container cannot hold \"\\\" (it separates folders); "
                     "a container made with --format 2 can hold it");
  std::string stored;
  try {
    stored = ContainerName(Name, Format);
  } catch (const TToolError&) {
    ContainerName(Shown(), Format);  // the same failure, worded for the whole path
    throw;
  }
  if (stored.size() > MaxNameBytes(Format))
    throw TToolError(Disk() + ": a name in a container has at most " +
                     std::to_string(MaxNameBytes(Format)) + " bytes");
  return stored;
}

// The segments of Path in a container of format Format (below the segments Below), refused as a
// whole before anything is stored.
std::vector<std::string> StoredSegments(const std::string& Path,
                                        const std::vector<std::string>& Below, int32_t Format) {
  std::vector<std::string> all = Below;
  const std::vector<std::string> own = PathSegments(Path, cDiskSeparators);
  all.insert(all.end(), own.begin(), own.end());
  std::vector<std::string> stored;
  for (const auto& segment : all)
    stored.push_back(StoredName(
        segment, [&] { return JoinedPath(all); }, [&] { return Path; }, Format));
  return {stored.end() - static_cast<std::ptrdiff_t>(own.size()), stored.end()};
}

// The files an open container is made of, known by device and inode whatever name leads to
// them: its parts and its journal. The add's own update makes new parts and writes the journal
// while the paths are walked, so both are looked at again as entries come (a new part is looked
// at once, the journal, which may be made anew, every time).
class TContainerFiles {
 public:
  explicit TContainerFiles(const TSingleFileSystem& Fs) : FFs(Fs), FJournal(Fs.Info().Journal) {}

  // What the file of the disk with the status St is of the container, if anything.
  std::optional<std::string> Role(const struct stat& St) {
    if (!S_ISREG(St.st_mode)) return std::nullopt;
    const std::vector<std::string> parts = FFs.Info().Parts;
    FParts.resize(std::min(FParts.size(), parts.size()));
    for (size_t i = FParts.size(); i < parts.size(); ++i) {
      struct stat part {};
      if (::stat(parts[i].c_str(), &part) != 0) part = {};  // matches nothing
      FParts.emplace_back(part.st_dev, part.st_ino);
    }
    const auto part = std::find(FParts.begin(), FParts.end(), std::make_pair(St.st_dev, St.st_ino));
    if (part != FParts.end())
      return part == FParts.begin() ? "the container" : "a part of the container";
    struct stat journal {};
    if (::stat(FJournal.c_str(), &journal) == 0 && journal.st_dev == St.st_dev &&
        journal.st_ino == St.st_ino)
      return "the container's journal";
    return std::nullopt;
  }

 private:
  const TSingleFileSystem& FFs;
  const std::string FJournal;                   // its file name
  std::vector<std::pair<dev_t, ino_t>> FParts;  // by part number, as far as looked at
};

// Whether the entry the walk stands on is left out of a container of format Format (symbolic
// links not followed in format 1, links back to a folder they lie in, special files, the
// container's own files), with a warning.
bool PassedOver(const TDiskWalk& Walk, TContainerFiles& Container, int32_t Format,
                const TReport& Report) {
  const struct stat& st = Walk.Stat();
  if (Walk.LoopsBack()) {
    Report.Warning("skipped symbolic link " + Walk.Path() + ": it leads back to a folder it is in");
  } else if (S_ISLNK(st.st_mode)) {
    if (Format >= 2) return false;
    Report.Warning("skipped symbolic link " + Walk.Path() +
                   " (a format 1 container cannot hold links; one made with --format 2 can)");
  } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    Report.Warning("skipped special file " + Walk.Path());
  } else if (const auto role = Container.Role(st)) {
    // Storing the container in itself would read it while it grows, without end.
    Report.Warning(Walk.Path() + " is " + *role + "; not stored");
  } else {
    return false;
  }
  return true;
}

// How an add stores what it walks, beside how each file is stored.
struct TAddRules {
  TExcludeList Excludes;  // matched against the stored paths
  TFollowLinks Follow = TFollowLinks::flGiven;
  bool Update = false;  // an unchanged file (size and time) is left as stored
  TReport Report;
};

// Stores the disk entries of given paths in the container, each folder before what it holds. The
// disk is walked folder by folder and the container is addressed from the folder being filled,
// so that each entry costs the same however deep it lies; paths are worded only for messages.
class TAdder {
 public:
  // Entries go below the container folder Top, whose path is TopPath (stored spelling); the files
  // of Container are passed over.
  TAdder(TSingleFileSystem& Fs, TContainerFiles& Container, const TStoreOptions& Options,
         const TAddRules& Rules, TProgressBar& Bar, int32_t Top, const std::string& TopPath)
      : FFs(Fs),
        FContainer(Container),
        FOptions(Options),
        FRules(Rules),
        FBar(Bar),
        FTop{Top, TopPath.size(), cNoOrigin},
        FPath(TopPath),
        FFormat(Fs.Format()) {}

  // Stores Path (as given) as Stored, its segments below the top folder. Returns the container
  // folder it became; nothing when it is no folder or was left out.
  std::optional<int32_t> AddPath(const std::string& Path, const std::vector<std::string>& Stored) {
    std::optional<int32_t> root;
    std::vector<TLevel> levels;  // per depth of the walk, the folder that holds its entries
    for (TDiskWalk walk(Path, FRules.Follow); walk.Next();) {
      levels.resize(walk.Depth());
      const TLevel& parent = levels.empty() ? FTop : levels.back();
      const bool top = walk.Depth() == 0 && Stored.empty();  // a path such as "."
      if (!top && Excluded(walk, parent.PathLength, Stored)) {
        walk.SkipInside();
        continue;
      }
      if (PassedOver(walk, FContainer, FFormat, FRules.Report)) continue;
      FOrigins.push_back({parent.Origin, walk.Name()});
      TLevel here{parent.Item, parent.PathLength, FOrigins.size() - 1};
      const bool isFolder = S_ISDIR(walk.Stat().st_mode);
      if (top) {
        levels.push_back(here);  // what it holds goes to the top
        root = FTop.Item;
        continue;
      }
      FPath.resize(parent.PathLength);
      std::string leaf;
      if (walk.Depth() == 0) {
        for (const auto& segment : Stored) FPath += (FPath.empty() ? "" : "/") + segment;
        leaf = Stored.back();
        here.Item = PathFolder(Stored, isFolder);
      } else {
        const auto shown = [&] {
          return (FPath.empty() ? "" : UserName(FPath, FFormat) + "/") + walk.Name();
        };
        leaf = StoredName(
            walk.Name(), shown, [&] { return walk.Path(); }, FFormat);
        FPath += (FPath.empty() ? "" : "/") + leaf;
      }
      here.Item = Store(walk, here.Item, leaf);
      here.PathLength = FPath.size();
      if (walk.Depth() == 0 && isFolder) root = here.Item;
      levels.push_back(here);
    }
    return root;
  }

  // Deletes what the container folders Roots hold that this add did not reach: the files and
  // folders no longer on the disk. What the excludes match stays, with the folders that hold it.
  void DeleteMissing(const std::vector<int32_t>& Roots) {
    struct TGone {
      int32_t Item;
      size_t Depth;
    };
    std::vector<TGone> gone;
    for (const int32_t root : Roots) {
      const std::string rootPath =
          root == brindel::sfs::rootID ? std::string() : FFs.FullPath(root);
      for (TContainerWalk walk(FFs, root, rootPath); walk.Next();) {
        if (FRules.Excludes.Excludes(SplitStoredPath(walk.Path()))) {
          walk.SkipInside();
        } else if (!FStoredFrom.contains(walk.ItemNo())) {
          gone.push_back({walk.ItemNo(), walk.Depth()});
        }
      }
    }
    // Deepest first, so that each folder is empty when its turn comes.
    std::stable_sort(gone.begin(), gone.end(),
                     [](const TGone& A, const TGone& B) { return A.Depth > B.Depth; });
    for (const TGone& entry : gone) {
      brindel::sfs::TDirectoryElement e;
      if (!FFs.GetItemInfo(entry.Item, e)) continue;                     // under two roots
      if (e.IsFolder && !FFs.FolderItems(entry.Item).empty()) continue;  // holds what is kept
      const std::string shown = UserName(FFs.FullPath(entry.Item), FFormat);
      if (!FFs.DeleteItem(entry.Item))
        throw TToolError("cannot delete " + shown + ": " + ErrorCodeText(FFs.LastError()));
      FRules.Report.Name("deleted " + ListedName(shown + (e.IsFolder ? "/" : "")));
    }
  }

 private:
  static constexpr size_t cNoOrigin = SIZE_MAX;
  // Where an entry was found on the disk: the entry of its folder (cNoOrigin for a path given)
  // and its name there (the path itself).
  struct TOrigin {
    size_t Folder;
    std::string Name;
  };
  // A folder of the walk: its item in the container, the length of its path there, its origin.
  struct TLevel {
    int32_t Item;
    size_t PathLength;
    size_t Origin;
  };

  // Whether the excludes leave out the entry the walk stands on, inside the folder whose path is
  // FPath up to ParentLength (Stored: the segments of a given path). Its name is matched in the
  // container's spelling, or as it stands when it has none: a name the container could not take
  // can be left out.
  bool Excluded(const TDiskWalk& Walk, size_t ParentLength,
                const std::vector<std::string>& Stored) {
    if (FRules.Excludes.Empty()) return false;
    FPath.resize(ParentLength);
    if (Walk.Depth() == 0) {
      for (const auto& segment : Stored) FPath += (FPath.empty() ? "" : "/") + segment;
    } else {
      const std::string& name = Walk.Name();
      FPath += (FPath.empty() ? "" : "/") +
               (FFormat >= 2 ? name : brindel::sfs::Windows1252FromUtf8(name).value_or(name));
    }
    const bool excluded = FRules.Excludes.Excludes(SplitStoredPath(FPath));
    FPath.resize(ParentLength);
    return excluded;
  }

  // The container folder of a given path's entry, whose path is FPath: the folders of its
  // segments on the way, made as needed below the top.
  int32_t PathFolder(const std::vector<std::string>& Stored, bool Folder) {
    if (Stored.size() < 2) return FTop.Item;
    FFs.SetCurrentDir(FTop.Item);
    const int32_t folder = FFs.ForceDirectories(
        JoinedPath(std::vector<std::string>(Stored.begin(), Stored.end() - 1)));
    if (folder < brindel::sfs::rootID)
      throw TToolError((Folder ? "cannot make the folder " : "cannot make the folders of ") +
                       UserName(FPath, FFormat) + ": a file is in the way");
    return folder;
  }

  // Whether the stored item Item has the attributes the disk entry of status St gives it: its
  // time, in format 2 also its mode, owner and group.
  bool HasAttributesOf(int32_t Item, const struct stat& St) {
    brindel::sfs::TSFSItem stored;
    brindel::sfs::TDirectoryElement e;
    if (!FFs.GetItem(Item, stored) || !FFs.GetItemInfo(Item, e)) return false;
    if (FFormat < 2) return e.LastModifiedTime == FileTimeFromUnixNs(ModifiedNs(St));
    return stored.ModifiedNs == ModifiedNs(St) && (stored.Mode & 07777) == (St.st_mode & 07777) &&
           stored.Uid == St.st_uid && stored.Gid == St.st_gid;
  }

  // Whether the stored file or link Item, named Leaf in the current folder, is of the kind, size
  // and attributes of the disk's entry of status St.
  bool Unchanged(int32_t Item, const std::string& Leaf, const struct stat& St) {
    brindel::sfs::TSFSItem stored;
    if (!FFs.GetItem(Item, stored)) return false;
    const bool link = stored.Kind == brindel::sfs::TSFSItemKind::Link;
    if (link != S_ISLNK(St.st_mode) || !HasAttributesOf(Item, St)) return false;
    const int64_t size =
        link ? stored.Size : CompressedContentSize(FFs, Leaf).value_or(stored.Size);
    return size == St.st_size;
  }

  // Stores the entry the walk stands on as Leaf inside the container folder Folder, where its
  // path is FPath; returns its item.
  int32_t Store(const TDiskWalk& Walk, int32_t Folder, const std::string& Leaf) {
    const auto shown = [&] { return UserName(FPath, FFormat); };
    const bool isFolder = S_ISDIR(Walk.Stat().st_mode);
    FFs.SetCurrentDir(Folder);
    brindel::sfs::TDirectoryElement e;
    const bool exists = FFs.GetFileInfo(Leaf, e);
    int32_t item = exists ? FFs.FindByName(Leaf) : -1;
    if (exists) {
      // A format 1 container compares names without regard to case: two entries of this add
      // would be one file, unless both are the same folder reached twice (named twice, or inside
      // another path given). Two folders of the disk whose names differ in case only would be
      // merged.
      const auto earlier = FStoredFrom.find(item);
      if (earlier != FStoredFrom.end()) {
        if (isFolder && e.IsFolder && brindel::sfs::ElementName(e) == Leaf) return item;
        throw TToolError(DiskPathOf(earlier->second) + " and " + Walk.Path() +
                         " would have the same name in the container (names in format 1 ignore "
                         "case; a container made with --format 2 keeps both)");
      }
      if (isFolder != (e.IsFolder != 0))
        throw TToolError(
            shown() + (isFolder ? " is a file in the container" : " is a folder in the container"));
    }
    if (isFolder) {
      if (!exists) item = FFs.ForceDirectories(Leaf);
      if (item < 0)
        throw TToolError("cannot make the folder " + shown() + ": a file is in the way");
    } else if (exists && FRules.Update && Unchanged(item, Leaf, Walk.Stat())) {
      FStoredFrom.emplace(item, FOrigins.size() - 1);
      FBar.FileDone();
      return item;
    } else {
      if (exists && !FFs.DeleteItem(item))
        throw TToolError("cannot replace " + shown() + ": " + ErrorCodeText(FFs.LastError()));
      item = S_ISLNK(Walk.Stat().st_mode) ? StoreLink(Walk, Leaf) : StoreContent(Walk, Leaf);
    }
    FStoredFrom.emplace(item, FOrigins.size() - 1);
    // A folder that has its attributes already is left unwritten (and with --update, untold).
    const bool kept = isFolder && exists && HasAttributesOf(item, Walk.Stat());
    if (!kept) SetAttributes(Walk.Stat(), Leaf);
    if (!(kept && FRules.Update)) FRules.Report.Name(ListedName(shown() + (isFolder ? "/" : "")));
    return item;
  }

  // Stores the file the walk stands on as Leaf of the current folder; returns its item.
  int32_t StoreContent(const TDiskWalk& Walk, const std::string& Leaf) {
    TInputFile input(Walk.FolderFd(), Walk.Name(), Walk.Path(), Walk.Followed());
    StoreFile(FFs, Leaf, input, FOptions, FBar, FPath);
    FBar.FileDone();
    return FFs.FindByName(Leaf);
  }

  // Stores the symbolic link the walk stands on as a link Leaf of the current folder, its
  // target as the bytes it is; returns its item.
  int32_t StoreLink(const TDiskWalk& Walk, const std::string& Leaf) {
    std::string target(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t length =
        ::readlinkat(Walk.FolderFd(), Walk.Name().c_str(), target.data(), target.size());
    if (length < 0) throw TToolError("cannot read " + Walk.Path() + ": " + ErrorReason(errno));
    target.resize(static_cast<size_t>(length));
    const int32_t item = FFs.CreateLink(Leaf, target);
    if (item == brindel::sfs::erInvalidPath && !target.empty())
      throw TToolError("cannot store the link " + Walk.Path() + ": its target is longer than " +
                       std::to_string(cMaxLinkTarget) + " bytes");
    if (item < 0)
      throw TToolError("cannot store the link " + Walk.Path() + ": " + ErrorCodeText(item));
    return item;
  }

  // Gives Leaf of the current folder the time of the disk entry of status St; in format 2 also
  // its mode, owner and group.
  void SetAttributes(const struct stat& St, const std::string& Leaf) {
    const bool set = FFormat >= 2 ? FFs.SetAttributes(Leaf, St.st_mode & 07777, St.st_uid,
                                                      St.st_gid, ModifiedNs(St))
                                  : FFs.SetModifiedTime(Leaf, FileTimeFromUnixNs(ModifiedNs(St)));
    if (!set) throw TToolError("cannot set the time and mode of " + UserName(FPath, FFormat));
  }

  // The disk path of the entry of origin Index, for a message.
  std::string DiskPathOf(size_t Index) const {
    std::vector<const std::string*> names;
    for (size_t at = Index; at != cNoOrigin; at = FOrigins[at].Folder)
      names.push_back(&FOrigins[at].Name);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
      path += (path.empty() || path.ends_with('/') ? "" : "/") + **it;
    return path;
  }

  TSingleFileSystem& FFs;
  TContainerFiles& FContainer;
  const TStoreOptions& FOptions;
  const TAddRules& FRules;
  TProgressBar& FBar;
  const TLevel FTop;
  std::string FPath;              // of the entry being stored, in the container (stored spelling)
  std::vector<TOrigin> FOrigins;  // of every entry met
  // The items this add stored or found up to date: their origin.
  std::unordered_map<int32_t, size_t> FStoredFrom;
  const int32_t FFormat;  // of the container
};

// The bytes and files the bar counts down, when it draws: a walk of the Paths of its own.
void SetAddTotals(const std::vector<std::string>& Paths, TFollowLinks Follow,
                  TContainerFiles& Container, TProgressBar& Bar) {
  if (!Bar.Active()) return;
  int64_t bytes = 0, files = 0;
  for (const auto& path : Paths)
    for (TDiskWalk walk(path, Follow); walk.Next();)
      if (S_ISREG(walk.Stat().st_mode) && !Container.Role(walk.Stat())) {
        bytes += walk.Stat().st_size;
        ++files;
      }
  Bar.SetTotals(bytes, files);
}

// Makes the container of an add when it is missing, as create does with its defaults (of the
// format --format gives); true when this add made it.
bool CreateMissingContainer(const TAddArgs& Args) {
  if (std::filesystem::exists(Args.Container)) return false;
  brindel::sfs::TSFSCreateOptions options;
  if (Args.Pass) options.Password = ParsePassArgument(*Args.Pass);
  return CreateContainerFile(Args.Container, options, NewContainerFormat(Args));
}

// Which links an add into a container of format Format follows: with --dereference every one;
// else format 2 stores links as links, and format 1, which cannot, follows the paths given.
TFollowLinks FollowedLinks(const TAddArgs& Args, int32_t Format) {
  if (Args.Dereference) return TFollowLinks::flAll;
  return Format >= 2 ? TFollowLinks::flNone : TFollowLinks::flGiven;
}

// Stores the paths in the open container as one update. Names it cannot take are refused
// before anything is stored.
void AddPaths(TSingleFileSystem& Fs, const std::vector<std::string>& Paths, const TAddArgs& Args) {
  const int32_t format = Fs.Format();
  std::vector<std::string> below;
  if (!Args.To.empty()) below = PathSegments(Args.To, ContainerSeparators(format));
  std::vector<std::vector<std::string>> stored;
  for (const auto& path : Paths) stored.push_back(StoredSegments(path, below, format));
  TContainerFiles container(Fs);
  TStoreOptions store;
  store.Level = LevelFor(Fs, Args);
  store.FilePassword = Args.FilePass ? ParsePassArgument(*Args.FilePass) : std::string();
  store.Threads = Threads(Args);
  if (store.FilePassword.size() > 32)
    throw TToolError("the file password is longer than 32 characters");
  const TAddRules rules{ExcludesFor(Fs, Args), FollowedLinks(Args, format), Args.Update,
                        Args.Report};
  // Looking at a stored file's content size must not write its access time.
  Fs.SetAccessTimes(false);
  // One update: a failure anywhere leaves the container as it was.
  Fs.BeginUpdate();
  int32_t top = brindel::sfs::rootID;
  const std::string topPath =
      below.empty() ? std::string() : ContainerName(JoinedPath(below), format);
  if (!below.empty() && (top = Fs.ForceDirectories(topPath)) < brindel::sfs::rootID)
    throw TToolError("cannot make the folder " + Args.To + ": a file is in the way");
  TProgressBar bar("add");
  SetAddTotals(Paths, rules.Follow, container, bar);
  TAdder adder(Fs, container, store, rules, bar, top, topPath);
  std::vector<int32_t> roots;
  for (size_t i = 0; i < Paths.size(); ++i)
    if (const std::optional<int32_t> root = adder.AddPath(Paths[i], stored[i]))
      roots.push_back(*root);
  if (Args.Delete) adder.DeleteMissing(roots);
  if (!Fs.CommitUpdate()) throw TToolError("cannot store: " + CommitFailure(Fs));
}

int RunAdd(const TAddArgs& Args) {
  const std::vector<std::string> paths = GivenNames(Args.Paths, Args);
  if (paths.empty()) throw TUsageError("no PATH to store (give one, or -T FILE)");
  const bool created = CreateMissingContainer(Args);
  // Open before the paths are walked: the files of the container are known by then, and the
  // names it can take.
  TSingleFileSystem fs;
  try {
    OpenContainer(fs, Args, false);
    if (std::any_of(paths.begin(), paths.end(),
                    [](const std::string& Path) { return Path.starts_with('/'); }))
      Args.Report.Warning("removing leading '/' from stored names");
    AddPaths(fs, paths, Args);
  } catch (...) {
    // A container this add made goes with it: the command leaves nothing behind.
    if (created) {
      fs.Close();
      std::error_code ignored;
      std::filesystem::remove(Args.Container, ignored);
    }
    throw;
  }
  return 0;
}

// --- extract ---

struct TExtractArgs : TTreeOptions {
  std::vector<std::string> Names;
  std::string Target = ".";
  bool Literal = false;
  size_t StripComponents = 0;
  bool Force = false;
  bool Sync = false;
  bool KeepGoing = false;
};

void SetupExtract(CLI::App& Cmd, TExtractArgs& Args) {
  AddContainerArgument(Cmd, Args);
  Cmd.add_option("NAME", Args.Names,
                 "files and folders to write, or patterns of them (default: all)");
  Cmd.add_option("-C", Args.Target, "the folder to write below (default: the current)")
      ->type_name("DIR");
  Cmd.add_flag("--literal", Args.Literal, "take each NAME as it stands, wildcards or not");
  AddTreeOptions(Cmd, Args, "names to write");
  Cmd.add_option("--strip-components", Args.StripComponents,
                 "write each path without its first N folders (what lies no deeper is left out)")
      ->type_name("N");
  Cmd.add_flag("--force", Args.Force, "overwrite existing files");
  Cmd.add_flag("--sync", Args.Sync,
               "force each file written and the folders changed to the disk before ending "
               "(default: left to the system, as a copy does)");
  Cmd.add_flag("--keep-going", Args.KeepGoing,
               "report a damaged file and go on with the others (exit status 1 at the end)");
  AddThreadsOption(Cmd, Args);
  AddPassOption(Cmd, Args);
  AddFilePassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

// The records extract writes, and where: those chosen, less the leading folders that
// --strip-components takes away (a file no deeper than they is not written).
class TExtractPlan {
 public:
  TExtractPlan(const TRecordChoice& Choice, size_t Strip, int32_t Format)
      : FChoice(Choice), FStrip(Strip), FFormat(Format) {}

  // Moves Walk (over the whole container) to the next record written; false when none is left.
  bool Next(TContainerWalk& Walk) const {
    while (FChoice.Next(Walk))
      if (Walk.Depth() > FStrip) return true;
    return false;
  }
  // How deep the record goes below the target: 1 for a record written directly into it.
  size_t Depth(const TContainerWalk& Walk) const { return Walk.Depth() - FStrip; }
  // The path it is written as below the target, as the user reads it.
  std::string Path(const TContainerWalk& Walk) const {
    size_t at = 0;
    for (size_t i = 0; i < FStrip; ++i) at = Walk.Path().find('/', at) + 1;
    return UserName(std::string_view(Walk.Path()).substr(at), FFormat) +
           (Walk.IsFolder() ? "/" : "");
  }

 private:
  const TRecordChoice& FChoice;
  size_t FStrip;
  int32_t FFormat;  // of the container
};

// A stored name that could lead elsewhere on the disk (a separator, "." or "..", empty) is
// refused; Target is the folder written below.
void CheckStoredName(const TContainerWalk& Walk, int32_t Format, const std::string& Target) {
  if (!IsPlainDiskName(UserName(Walk.Name(), Format), Format))
    throw TToolError("refused: the stored name \"" + UserName(Walk.Path(), Format) +
                     "\" would be written outside " + Target);
}

// Checks everything that can be known before a byte is written: existing files, folders in the
// way, symbolic links that would lead out of the target.
void CheckTargets(TSingleFileSystem& Fs, const TExtractPlan& Plan, const TExtractArgs& Args) {
  struct stat st {};
  if (::stat(Args.Target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;  // nothing there
  TDiskFolder disk(Args.Target);
  for (TContainerWalk walk(Fs, brindel::sfs::rootID, {}); Plan.Next(walk);) {
    while (disk.Depth() >= Plan.Depth(walk)) disk.Leave();
    const std::string name = UserName(walk.Name(), Fs.Format());
    if (::fstatat(disk.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      walk.SkipInside();  // nothing below it exists either
      continue;
    }
    const bool folder = walk.IsFolder();
    if (S_ISLNK(st.st_mode))
      throw TToolError("refused: " + disk.PathOf(name) + " is a symbolic link");
    if (folder && !S_ISDIR(st.st_mode))
      throw TToolError("cannot make the folder " + disk.PathOf(name) + ": a file is in the way");
    if (!folder && S_ISDIR(st.st_mode))
      throw TToolError("cannot write " + disk.PathOf(name) + ": it is a folder");
    if (!folder && !Args.Force)
      throw TToolError(disk.PathOf(name) + " exists (use --force to overwrite it)");
    if (folder && disk.Enter(name) != 0) walk.SkipInside();
  }
}

// The password of the chosen files that have one of their own, checked against each of them
// before anything is written; empty when none has one.
std::string CheckedFilePassword(TSingleFileSystem& Fs, const TExtractPlan& Plan,
                                const TExtractArgs& Args) {
  std::optional<std::string> password;
  for (TContainerWalk walk(Fs, brindel::sfs::rootID, {}); Plan.Next(walk);) {
    if (walk.IsFolder() || walk.IsLink() || !walk.Element().EncMethod) continue;
    if (!password) password = GetPassword(Args.FilePass, "--file-pass", "File password");
    bool valid = false;
    try {
      Fs.SetCurrentDir(walk.Folder());  // named from its folder, not by its whole path
      valid = Fs.IsFilePasswordValid(std::string(walk.Name()), *password);
    } catch (const brindel::platform::Exception&) {
      continue;  // a damaged record: reported when its file is read
    }
    if (!valid) throw TToolError("wrong file password for " + UserName(walk.Path(), Fs.Format()));
  }
  return password.value_or(std::string());
}

// Makes the folder Path with the folders on the way that are missing; returns those it made,
// from the top down.
std::vector<fs::path> MakeFolders(const fs::path& Path) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path at = Path; !at.empty() && !fs::exists(at, ec); at = at.parent_path())
    missing.insert(missing.begin(), at);
  fs::create_directories(Path, ec);
  if (ec)
    throw TToolError("cannot make the folder " + Path.string() + ": " + ErrorReason(ec.value()));
  return missing;
}

// The bytes and files the bar counts down, when it draws.
void SetExtractTotals(TSingleFileSystem& Fs, const TExtractPlan& Plan, TProgressBar& Bar) {
  if (!Bar.Active()) return;
  int64_t bytes = 0, files = 0;
  for (TContainerWalk walk(Fs, brindel::sfs::rootID, {}); Plan.Next(walk);) {
    if (walk.IsFolder() || walk.IsLink()) continue;
    Fs.SetCurrentDir(walk.Folder());
    const int64_t stored = walk.Element().FileSize;
    bytes += CompressedContentSize(Fs, std::string(walk.Name())).value_or(stored);
    ++files;
  }
  Bar.SetTotals(bytes, files);
}

// What the record the walk stands on gives its entry of the disk beside its time: in format 2
// its mode, and its owner and group when the tool runs as root (as archivers do); setuid and
// setgid only together with them. Format 1 keeps no modes: the system's defaults stay.
TDiskAttributes StoredAttributes(const TContainerWalk& Walk, int32_t Format) {
  TDiskAttributes attributes;
  if (Format < 2) return attributes;
  const brindel::sfs::TSFSItem& item = Walk.Item();
  uint32_t mode = item.Mode & 07777;
  if (::geteuid() == 0)
    attributes.Owner = std::make_pair(item.Uid, item.Gid);
  else
    mode &= ~static_cast<uint32_t>(S_ISUID | S_ISGID);
  attributes.Mode = mode;
  return attributes;
}

// Writes the file the walk stands on into the folder Disk, named from its folder on both sides.
// False when its content does not read back and --keep-going passes over it.
bool ExtractFile(TSingleFileSystem& Fs, const TContainerWalk& Walk, const TDiskFolder& Disk,
                 const std::string& FilePassword, TProgressBar& Bar, const TExtractArgs& Args) {
  const std::string name = UserName(Walk.Name(), Fs.Format());
  try {
    // Each file appears whole or not at all; synced before it appears with --sync.
    TOutputFile out(Disk.Fd(), name, Disk.PathOf(name), Args.Sync);
    Fs.SetCurrentDir(Walk.Folder());
    FetchFile(Fs, std::string(Walk.Name()), Walk.Element().EncMethod ? FilePassword : std::string(),
              Threads(Args), &out, Bar, Walk.Path());
    out.Commit(Walk.Item().ModifiedNs, StoredAttributes(Walk, Fs.Format()));
  } catch (const TDamagedFile& e) {
    if (!Args.KeepGoing) throw;
    Bar.Clear();
    std::fprintf(stderr, "sfs: %s\n", e.what());
    return false;
  }
  Bar.FileDone();
  return true;
}

// Makes the link the walk stands on in the folder Disk, its target the stored bytes, never
// followed: the link is made (replacing a file there, which --force allowed), given its time and,
// as root, its owner, all without following it.
void ExtractLink(TSingleFileSystem& Fs, const TContainerWalk& Walk, const TDiskFolder& Disk) {
  const std::string name = UserName(Walk.Name(), Fs.Format());
  const auto fail = [&](int Error) {
    throw TToolError("cannot make the link " + Disk.PathOf(name) + ": " + ErrorReason(Error));
  };
  std::string target;
  Fs.SetCurrentDir(Walk.Folder());
  if (!Fs.ReadLink(std::string(Walk.Name()), target))
    throw TToolError("cannot read the link " + UserName(Walk.Path(), Fs.Format()) +
                     ": damaged container");
  if (::symlinkat(target.c_str(), Disk.Fd(), name.c_str()) != 0) {
    // What is there was checked before anything was written: a file --force replaces.
    if (errno != EEXIST || ::unlinkat(Disk.Fd(), name.c_str(), 0) != 0 ||
        ::symlinkat(target.c_str(), Disk.Fd(), name.c_str()) != 0)
      fail(errno);
  }
  const TDiskAttributes attributes = StoredAttributes(Walk, Fs.Format());
  if (attributes.Owner && ::fchownat(Disk.Fd(), name.c_str(), attributes.Owner->first,
                                     attributes.Owner->second, AT_SYMLINK_NOFOLLOW) != 0)
    fail(errno);
  if (const int error = SetModifiedTimeAt(Disk.Fd(), name, Walk.Item().ModifiedNs)) fail(error);
}

// Writes the chosen records below the target, which exists, and returns how many damaged files
// were passed over (--keep-going; without it the first one ends the command). The disk is
// walked folder by folder along with the container, never through a symbolic link: folders are
// entered without following one, files appear by a rename that replaces a name, links are made
// as links. With --sync each folder reaches the device when it is left, the target at the end.
int WriteChosen(TSingleFileSystem& Fs, const TExtractPlan& Plan, const std::string& FilePassword,
                TProgressBar& Bar, const TExtractArgs& Args) {
  TDiskFolder disk(Args.Target);
  // What the folders entered get when they are left, after what they hold: writing into a folder
  // changes its time, and a read-only mode would stop its own extraction.
  struct TFolderAttributes {
    int64_t ModifiedNs;
    TDiskAttributes Attributes;
  };
  std::vector<TFolderAttributes> entered;
  const auto leave = [&] {
    int error = SetAttributesOf(disk.Fd(), entered.back().Attributes);
    if (error == 0) error = SetModifiedTimeOf(disk.Fd(), entered.back().ModifiedNs);
    if (error != 0)
      throw TToolError("cannot set the time and mode of " + disk.Path() + ": " +
                       ErrorReason(error));
    entered.pop_back();
    if (Args.Sync) SyncFolder(disk.Fd(), disk.Path());
    disk.Leave();
  };
  int damaged = 0;
  for (TContainerWalk walk(Fs, brindel::sfs::rootID, {}); Plan.Next(walk);) {
    while (disk.Depth() >= Plan.Depth(walk)) leave();
    if (walk.IsLink()) {
      ExtractLink(Fs, walk, disk);
      Args.Report.Name(ListedName(Plan.Path(walk)));
      continue;
    }
    if (!walk.IsFolder()) {
      if (ExtractFile(Fs, walk, disk, FilePassword, Bar, Args))
        Args.Report.Name(ListedName(Plan.Path(walk)));
      else
        ++damaged;
      continue;
    }
    const std::string name = UserName(walk.Name(), Fs.Format());
    const TDiskAttributes attributes = StoredAttributes(walk, Fs.Format());
    // A folder that gets a stored mode is its writer's alone until it is left.
    const mode_t made = attributes.Mode ? 0700 : 0777;
    int error = ::mkdirat(disk.Fd(), name.c_str(), made) != 0 && errno != EEXIST ? errno : 0;
    if (error == 0) error = disk.Enter(name);
    if (error != 0)
      throw TToolError("cannot make the folder " + disk.PathOf(name) + ": " + ErrorReason(error));
    entered.push_back({walk.Item().ModifiedNs, attributes});
    Args.Report.Name(ListedName(Plan.Path(walk)));
  }
  while (disk.Depth() > 0) leave();
  if (Args.Sync) SyncFolder(disk.Fd(), disk.Path());
  return damaged;
}

int RunExtract(const TExtractArgs& Args) {
  TSingleFileSystem fs;
  OpenContainer(fs, Args, true);
  const TRecordChoice choice(fs, GivenNames(Args.Names, Args), Args.Literal, ExcludesFor(fs, Args));
  const TExtractPlan plan(choice, Args.StripComponents, fs.Format());
  for (TContainerWalk walk(fs, brindel::sfs::rootID, {}); plan.Next(walk);)
    CheckStoredName(walk, fs.Format(), Args.Target);
  CheckTargets(fs, plan, Args);
  const std::string filePassword = CheckedFilePassword(fs, plan, Args);

  const std::vector<fs::path> made = MakeFolders(Args.Target);
  if (::access(Args.Target.c_str(), W_OK) != 0)
    throw TToolError("cannot write below " + Args.Target + ": " + ErrorReason(errno));
  TProgressBar bar("extract");
  SetExtractTotals(fs, plan, bar);
  const int damaged = WriteChosen(fs, plan, filePassword, bar, Args);
  // The folders made on the way to the target appear in their parents.
  if (Args.Sync)
    for (const fs::path& folder : made) {
      const TDiskFolder parent(folder.has_parent_path() ? folder.parent_path().string() : ".");
      SyncFolder(parent.Fd(), parent.Path());
    }
  return damaged == 0 ? 0 : 1;
}

}  // namespace

void sfstool::AddFolderCommands(TCommandTable& Table) {
  Table.Add<TAddArgs>({
      .Name = "add",
      .Description = "Stores files and folder trees from the disk in a container",
      .Setup = SetupAdd,
      .Run = RunAdd,
  });
  Table.Add<TExtractArgs>({
      .Name = "extract",
      .Description = "Writes files and folders of a container below a folder of the disk",
      .Setup = SetupExtract,
      .Run = RunExtract,
  });
}
