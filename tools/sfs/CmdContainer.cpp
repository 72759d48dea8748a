// SPDX-License-Identifier: MIT
// The container commands: create, put, get, ls, rm, info, check.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Command.h"
#include "ContainerCommand.h"
#include "ContainerIO.h"
#include "ContainerWalk.h"
#include "Names.h"
#include "Selection.h"
#include "Tool.h"
#include "brindel/sfs/ContainerNames.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace {

using brindel::sfs::TSingleFileSystem;
using namespace sfstool;

// True when the file system of Path has less room left than Bytes and a margin.
bool DiskFull(const std::string& Path, int64_t Bytes) {
  struct statvfs st {};
  const std::string folder = std::filesystem::path(Path).parent_path().string();
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize) <
         Bytes + (int64_t{1} << 20);
}

// --- create ---

constexpr int32_t cFormat2MinPageSize = 4096;

struct TCreateArgs : TContainerOptions {
  int32_t PageSize = brindel::sfs::DEFAULT_PAGE_SIZE;
  int64_t PartSize = 0;
};

void SetupCreate(CLI::App& Cmd, TCreateArgs& Args) {
  AddContainerArgument(Cmd, Args);
  AddPassOption(Cmd, Args);
  AddLevelOption(Cmd, Args, "default compression level (default sfsNone)");
  AddFormatOption(Cmd, Args,
                  "container format (default 2: UTF-8 names with case, modes, owners, links; "
                  "1 only for the educational programs' loaders and other readers of format 1)");
  Cmd.add_option("--page-size", Args.PageSize, "bytes per page (default 4096)")->type_name("N");
  Cmd.add_option("--part-size", Args.PartSize, "spread the container over part files of this size")
      ->type_name("BYTES");
  AddWaitOption(Cmd, Args);
}

int RunCreate(const TCreateArgs& Args) {
  // Checked again when the new container takes its name, which never replaces a file.
  if (std::filesystem::exists(Args.Container)) throw TToolError(Args.Container + " already exists");
  brindel::sfs::TSFSCreateOptions o;
  o.PageSize = Args.PageSize;
  o.PartSize = Args.PartSize;
  if (Args.Level) o.CompressionLevel = ParseLevel(*Args.Level);
  if (Args.Pass) o.Password = ParsePassArgument(*Args.Pass);
  if (!brindel::sfs::IsValidGeometry(o.PageSize, o.ExtentPageCount))
    throw TUsageError("the page size must be a power of two from 1024 to 65536");
  if (NewContainerFormat(Args) >= 2 && o.PageSize < cFormat2MinPageSize)
    throw TUsageError("a format 2 container has pages of at least " +
                      std::to_string(cFormat2MinPageSize) + " bytes (--format 1 takes smaller)");
  if (o.PartSize != 0 && o.PartSize < 2 * brindel::sfs::HFPHeaderSize)
    throw TUsageError("the part size must be at least " +
                      std::to_string(2 * brindel::sfs::HFPHeaderSize));
  if (!CreateContainerFile(Args.Container, o, NewContainerFormat(Args)))
    throw TToolError(Args.Container + " already exists");
  return 0;
}

// --- put and get ---

// A file of the container and one of the disk.
struct TFileArgs : TContainerOptions {
  std::string Name;
  std::string File = "-";
};

void SetupPut(CLI::App& Cmd, TFileArgs& Args) {
  AddContainerArgument(Cmd, Args);
  Cmd.add_option("NAME", Args.Name, "path inside the container")->required();
  Cmd.add_option("FILE", Args.File, "input file, - for standard input (default)");
  AddLevelOption(Cmd, Args, "compression level (default: the container's)");
  AddThreadsOption(Cmd, Args);
  AddFilePassOption(Cmd, Args);
  AddPassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

int RunPut(const TFileArgs& Args) {
  // The input first: a missing one fails before the container is touched.
  TInputFile input(Args.File);
  TSingleFileSystem fs;
  OpenContainer(fs, Args, false);
  const int32_t format = fs.Format();
  const std::string name = ContainerName(Args.Name, format);
  // The folders on the way and the file's own name, split as the format separates them.
  const size_t cut = name.find_last_of(ContainerSeparators(format));
  const std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
  TStoreOptions store;
  store.Level = LevelFor(fs, Args);
  store.FilePassword = FilePasswordFor(fs, Args, name, false);
  store.Threads = Threads(Args);
  if (store.FilePassword.size() > 32)
    throw TToolError("the file password is longer than 32 characters");
  // One update: the container shows the old file or the new one, whatever happens on the way.
  // Leaving without committing (an error, a signal) leaves it as it was.
  fs.BeginUpdate();
  if (cut != std::string::npos && cut > 0 && fs.ForceDirectories(name.substr(0, cut)) < -1)
    throw TToolError("cannot make the folders of " + Args.Name + ": a file is in the way");
  if (leaf.size() > MaxNameBytes(format))
    throw TToolError(Args.Name + ": a name in a container has at most " +
                     std::to_string(MaxNameBytes(format)) + " bytes");
  brindel::sfs::TDirectoryElement e;
  if (fs.GetFileInfo(name, e) && e.IsFolder) throw TToolError(Args.Name + " is a folder");
  bool diskFull = false;
  fs.FOnDiskFull = [&diskFull](TSingleFileSystem&) { diskFull = true; };
  if (fs.FileExists(name) && !fs.DeleteFile(name))
    throw TToolError("cannot replace " + Args.Name + ": " + ErrorCodeText(fs.LastError()));
  try {
    TProgressBar bar("put", std::max<int64_t>(input.Size(), 0));
    StoreFile(fs, name, input, store, bar);
    if (!fs.CommitUpdate())
      throw TToolError("cannot store " + Args.Name + ": " + CommitFailure(fs));
  } catch (const TToolError&) {
    // The journal's copies need room too: a disk that filled up shows as a failed page write.
    if (diskFull || DiskFull(Args.Container, std::max<int64_t>(input.Size(), 0)))
      throw TToolError("cannot write " + Args.Name + ": disk full");
    throw;
  }
  return 0;
}

void SetupGet(CLI::App& Cmd, TFileArgs& Args) {
  AddContainerArgument(Cmd, Args);
  Cmd.add_option("NAME", Args.Name, "path inside the container")->required();
  Cmd.add_option("FILE", Args.File, "output file, - for standard output (default)");
  AddThreadsOption(Cmd, Args);
  AddPassOption(Cmd, Args);
  AddFilePassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

int RunGet(const TFileArgs& Args) {
  TSingleFileSystem fs;
  OpenContainer(fs, Args, true);
  const std::string name = ContainerName(Args.Name, fs.Format());
  if (brindel::sfs::TSFSItem item;
      fs.GetItem(name, item) && item.Kind == brindel::sfs::TSFSItemKind::Link) {
    std::string target;
    fs.ReadLink(name, target);
    throw TToolError(Args.Name + " is a symbolic link to " + ListedName(target) +
                     " (extract restores it as one)");
  }
  const std::string password = FilePasswordFor(fs, Args, name, true);
  // Like a copy: the file appears whole or not at all, without waiting for the device.
  TOutputFile out(Args.File, false);
  brindel::sfs::TDirectoryElement e;
  const int64_t size =
      CompressedContentSize(fs, name).value_or(fs.GetFileInfo(name, e) ? e.FileSize : 0);
  TProgressBar bar("get", size);
  FetchFile(fs, name, password, Threads(Args), &out, bar);
  out.Commit();
  return 0;
}

// --- ls ---

struct TLsArgs : TContainerOptions {
  std::vector<std::string> Names;
  bool Literal = false;
  bool Long = false;
  bool Json = false;
};

void SetupLs(CLI::App& Cmd, TLsArgs& Args) {
  AddContainerArgument(Cmd, Args);
  Cmd.add_option("NAME", Args.Names,
                 "list these files and what these folders hold, or what patterns match");
  Cmd.add_flag("--literal", Args.Literal, "take each NAME as it stands, wildcards or not");
  Cmd.add_flag("-l", Args.Long,
               "size, packed size (the bytes stored) and its share of the size, modification "
               "time (UTC) and flags (d folder, p password, c compressed); in format 2 also the "
               "mode, owner/group ids and link targets");
  Cmd.add_flag("--json", Args.Json,
               "one JSON object per line for scripts instead, one per file, folder and link, with "
               "path, type, size, packed_size, mtime (ISO 8601), mtime_seconds, compressed, level "
               "and password");
  // Shown before the container commands' note, which the footer text holds.
  Cmd.footer([] {
    return std::string(
        "A name holding a control character (a line end, a tab, an escape) is printed\n"
        "quoted as a shell reads it back: 'a'$'\\n''b' for a, a line end and b.\n");
  });
  AddPassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

// What a listing tells of a record beside its name.
struct TRecordFacts {
  int64_t Size;    // of its content (a link: of its target)
  int64_t Packed;  // the bytes stored
  std::optional<TCompressedContent> Compressed;
};

// The facts of the record E (Item as either format describes it) inside the folder Folder. A
// compressed file is named from its folder: a lookup of the whole path would cost every record
// its depth again.
TRecordFacts FactsOf(TSingleFileSystem& Fs, int32_t Folder,
                     const brindel::sfs::TDirectoryElement& E, const brindel::sfs::TSFSItem& Item) {
  std::optional<TCompressedContent> compressed;
  if (Item.Kind == brindel::sfs::TSFSItemKind::File) {
    Fs.SetCurrentDir(Folder);
    compressed = CompressedContent(Fs, std::string(brindel::sfs::ElementName(E)));
  }
  const int64_t stored = E.FileSize;  // a copy: the record is packed
  return {compressed ? compressed->Size : Item.Size, stored, compressed};
}

// A POSIX mode as ls -l spells it: "drwxr-sr-x", "lrwxrwxrwx".
std::string ModeText(uint32_t Mode) {
  std::string text = "?rwxrwxrwx";
  switch (Mode & S_IFMT) {
    case S_IFDIR:
      text[0] = 'd';
      break;
    case S_IFLNK:
      text[0] = 'l';
      break;
    case S_IFREG:
      text[0] = '-';
      break;
    default:
      break;
  }
  for (int bit = 0; bit < 9; ++bit)
    if ((Mode & (0400u >> bit)) == 0) text[1 + bit] = '-';
  // setuid, setgid and sticky take the place of an execute bit.
  const auto special = [&](uint32_t Bit, size_t At, char Set) {
    if ((Mode & Bit) != 0) text[At] = text[At] == '-' ? static_cast<char>(Set - 'a' + 'A') : Set;
  };
  special(S_ISUID, 3, 's');
  special(S_ISGID, 6, 's');
  special(S_ISVTX, 9, 't');
  return text;
}

// The columns of ls -l before the name of the record E (Item as either format describes it)
// inside the folder Folder: the sizes, time and flags, in format 2 also the mode, owner and group
// and the time to the nanosecond.
std::string LongColumns(TSingleFileSystem& Fs, int32_t Folder,
                        const brindel::sfs::TDirectoryElement& E,
                        const brindel::sfs::TSFSItem& Item) {
  const TRecordFacts facts = FactsOf(Fs, Folder, E, Item);
  std::string flags;
  flags += E.IsFolder ? 'd' : '-';
  flags += E.EncMethod ? 'p' : '-';
  flags += facts.Compressed ? 'c' : '-';
  const std::string ratio =
      facts.Size > 0 ? std::to_string(facts.Packed * 100 / facts.Size) + "%" : "-";
  char text[192];
  if (Fs.Format() >= 2)
    std::snprintf(text, sizeof text, "%12lld  %12lld  %5s  %s  %s  %u/%u  %s  ",
                  static_cast<long long>(facts.Size), static_cast<long long>(facts.Packed),
                  ratio.c_str(), IsoTimeNs(Item.ModifiedNs).c_str(), ModeText(Item.Mode).c_str(),
                  Item.Uid, Item.Gid, flags.c_str());
  else
    std::snprintf(text, sizeof text, "%12lld  %12lld  %5s  %s  %s  ",
                  static_cast<long long>(facts.Size), static_cast<long long>(facts.Packed),
                  ratio.c_str(), IsoTime(E.LastModifiedTime).c_str(), flags.c_str());
  return text;
}

// The line of ls for the record E (Item as either format describes it), whose path is Path,
// inside the folder Folder; with the columns of LongColumns and a link's target for Long.
std::string ListingLine(TSingleFileSystem& Fs, int32_t Folder, std::string_view Path,
                        const brindel::sfs::TDirectoryElement& E,
                        const brindel::sfs::TSFSItem& Item, bool Long) {
  std::string line = Long ? LongColumns(Fs, Folder, E, Item) : std::string();
  line += ListedName(UserName(Path, Fs.Format()) + (E.IsFolder ? "/" : ""));
  std::string target;
  if (Long && Item.Kind == brindel::sfs::TSFSItemKind::Link) {
    Fs.SetCurrentDir(Folder);
    if (Fs.ReadLink(std::string(brindel::sfs::ElementName(E)), target))
      line += " -> " + ListedName(target);
  }
  return line + "\n";
}

// The JSON object of ls --json for the record E, whose path is Path, inside the folder Folder.
std::string JsonRecord(TSingleFileSystem& Fs, int32_t Folder, std::string_view Path,
                       const brindel::sfs::TDirectoryElement& E,
                       const brindel::sfs::TSFSItem& Item) {
  const TRecordFacts facts = FactsOf(Fs, Folder, E, Item);
  const int64_t seconds = UnixNsFromFileTime(E.LastModifiedTime) / 1000000000;
  const std::string level =
      facts.Compressed ? JsonString(brindel::sfs::SFSCompressionLevelName(facts.Compressed->Level))
                       : "null";
  const char* type = E.IsFolder                                      ? "folder"
                     : Item.Kind == brindel::sfs::TSFSItemKind::Link ? "link"
                                                                     : "file";
  return "{\"path\": " + JsonString(UserName(Path, Fs.Format())) + ", \"type\": \"" + type +
         "\", \"size\": " + std::to_string(facts.Size) +
         ", \"packed_size\": " + std::to_string(facts.Packed) + ", \"mtime\": \"" +
         IsoTime(E.LastModifiedTime) + "\", \"mtime_seconds\": " + std::to_string(seconds) +
         ", \"compressed\": " + (facts.Compressed ? "true" : "false") + ", \"level\": " + level +
         ", \"password\": " + (E.EncMethod ? "true" : "false") + "}";
}

int RunLs(const TLsArgs& Args) {
  if (Args.Long && Args.Json) throw TUsageError("-l and --json exclude each other");
  TSingleFileSystem fs;
  OpenContainer(fs, Args, true);
  const TRecordChoice choice(fs, Args.Names, Args.Literal);
  // A folder named lists what it holds, not itself.
  std::unordered_set<int32_t> namedFolders;
  for (const TRecordChoice::TMatch& match : choice.Matches()) {
    brindel::sfs::TDirectoryElement e;
    if (fs.GetItemInfo(match.Item, e) && e.IsFolder) namedFolders.insert(match.Item);
  }
  TOutputFile out("-");
  // Walked in the order of the paths: the listing is sorted without holding it.
  for (TContainerWalk walk(fs, brindel::sfs::rootID, {}); choice.Next(walk);) {
    if (!choice.Chosen(walk.ItemNo()) || namedFolders.contains(walk.ItemNo())) continue;
    if (Args.Json)
      out.Write(JsonRecord(fs, walk.Folder(), walk.Path(), walk.Element(), walk.Item()) + "\n");
    else
      out.Write(
          ListingLine(fs, walk.Folder(), walk.Path(), walk.Element(), walk.Item(), Args.Long));
  }
  out.Commit();
  return 0;
}

// --- rm ---

struct TRmArgs : TContainerOptions {
  std::vector<std::string> Names;
  bool Recursive = false;
  bool Literal = false;
};

void SetupRm(CLI::App& Cmd, TRmArgs& Args) {
  AddContainerArgument(Cmd, Args);
  Cmd.add_option("NAME", Args.Names, "paths inside the container, or patterns of them")->required();
  Cmd.add_flag("-r", Args.Recursive, "delete folders with everything in them");
  Cmd.add_flag("--literal", Args.Literal, "take each NAME as it stands, wildcards or not");
  AddPassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

int RunRm(const TRmArgs& Args) {
  TSingleFileSystem fs;
  OpenContainer(fs, Args, false);
  // Every name is found before anything goes: a missing one changes nothing.
  const TRecordChoice choice(fs, Args.Names, Args.Literal);
  struct TDoomed {
    int32_t Item;
    size_t Depth;
    // The index of the name that gave it as it stands; -1 for what a pattern found or a tree holds.
    int32_t Given;
  };
  std::vector<TDoomed> doomed;
  for (const TRecordChoice::TMatch& match : choice.Matches()) {
    brindel::sfs::TDirectoryElement e;
    if (!fs.GetItemInfo(match.Item, e)) continue;
    const std::string path = fs.FullPath(match.Item);
    const auto depth = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
    if (e.IsFolder && Args.Recursive)
      for (TContainerWalk walk(fs, match.Item, path); walk.Next();)
        doomed.push_back({walk.ItemNo(), depth + walk.Depth(), -1});
    const bool asItStands = Args.Literal || !HasWildcards(Args.Names[match.Name]);
    doomed.push_back({match.Item, depth, asItStands ? static_cast<int32_t>(match.Name) : -1});
  }
  // Deepest first, so that each folder is empty when its turn comes.
  std::stable_sort(doomed.begin(), doomed.end(),
                   [](const auto& a, const auto& b) { return a.Depth > b.Depth; });
  fs.BeginUpdate();
  for (const auto& entry : doomed) {
    brindel::sfs::TDirectoryElement e;
    if (!fs.GetItemInfo(entry.Item, e)) continue;  // named twice, or inside a tree already gone
    if (!fs.DeleteItem(entry.Item)) {
      const std::string shown = entry.Given >= 0 ? Args.Names[static_cast<size_t>(entry.Given)]
                                                 : UserName(fs.FullPath(entry.Item), fs.Format());
      throw TToolError("cannot delete " + shown +
                       (e.IsFolder ? ": the folder is not empty (use -r)"
                                   : ": " + ErrorCodeText(fs.LastError())));
    }
  }
  if (!fs.CommitUpdate()) throw TToolError("cannot delete: " + CommitFailure(fs));
  return 0;
}

// --- info ---

void SetupInfo(CLI::App& Cmd, TContainerOptions& Args) {
  AddContainerArgument(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

int RunInfo(const TContainerOptions& Args) {
  CheckContainerPath(Args.Container);
  brindel::sfs::TSFSRecovery recovery;
  brindel::sfs::TSFSContainerInfo info;
  try {
    brindel::sfs::TSFSOpenOptions options;
    options.LockWaitMs = WaitMs(Args);
    info = TSingleFileSystem::ReadInfo(Args.Container, options, recovery);
  } catch (const brindel::sfs::ESFSLockTimeout&) {
    ContainerInUse(Args.Container);
  } catch (const brindel::platform::Exception& e) {
    throw OpenFailure(Args.Container, e);
  }
  ReportJournalNotApplied(recovery);
  char buf[1024];
  std::snprintf(
      buf, sizeof buf,
      "format: %d\nformat version: %.1f\npage size: %d\npages per extent: %d\ntotal pages: "
      "%d\nheader pages: "
      "%d\n"
      "PFS pages: %d\nGAM pages: %d\ndirectory pages: %d\ndirectory records: %d\nencryption: %s\n"
      "default level: %s\nparts: %zu\n",
      static_cast<int>(info.FormatVersion), static_cast<double>(info.FormatVersion), info.PageSize,
      info.ExtentPageCount, info.TotalPages, info.HeaderPages, info.PFSPages, info.GAMPages,
      info.DirectoryPages, info.DirectoryRecords, info.Enciphered ? "rijndael" : "none",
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

// --- check ---

void SetupCheck(CLI::App& Cmd, TContainerOptions& Args) {
  AddContainerArgument(Cmd, Args);
  AddThreadsOption(Cmd, Args);
  AddPassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

int RunCheck(const TContainerOptions& Args) {
  TSingleFileSystem fs;
  std::vector<std::string> problems;
  try {
    OpenContainer(fs, Args, true);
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
          if (!walk.IsFolder() && !walk.IsLink() && !walk.Element().EncMethod) return true;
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
        for (auto& p : CheckContainerFileContent(fs, std::string(walk.Name()), Threads(Args)))
          problems.push_back(UserName(walk.Path(), fs.Format()) + ": " + p);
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

}  // namespace

void sfstool::AddContainerCommands(TCommandTable& Table) {
  Table.Add<TCreateArgs>({
      .Name = "create",
      .Description = "Creates a new, empty container",
      .Setup = SetupCreate,
      .Run = RunCreate,
  });
  Table.Add<TFileArgs>({
      .Name = "put",
      .Description = "Stores the input as a file of the container",
      .Setup = SetupPut,
      .Run = RunPut,
  });
  Table.Add<TFileArgs>({
      .Name = "get",
      .Description = "Writes the content of a file of the container",
      .Setup = SetupGet,
      .Run = RunGet,
  });
  Table.Add<TLsArgs>({
      .Name = "ls",
      .Description = "Lists the files and folders of a container",
      .Setup = SetupLs,
      .Run = RunLs,
  });
  Table.Add<TRmArgs>({
      .Name = "rm",
      .Description = "Deletes files, empty folders, or with -r whole folders of a container",
      .Setup = SetupRm,
      .Run = RunRm,
  });
  Table.Add<TContainerOptions>({
      .Name = "info",
      .Description = "Describes the container header",
      .Setup = SetupInfo,
      .Run = RunInfo,
  });
  Table.Add<TContainerOptions>({
      .Name = "check",
      .Description = "Verifies the whole container; prints ok or one line per problem",
      .Setup = SetupCheck,
      .Run = RunCheck,
  });
}
