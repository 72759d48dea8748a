// SPDX-License-Identifier: MIT
// The commands archiver users reach for beside add and extract: mv renames and moves files and
// folders inside a container, test reads files back without writing anything.
#include <cstdio>
#include <optional>
#include <string>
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

// --- mv ---

struct TMvArgs : TContainerOptions {
  std::vector<std::string> Paths;  // FROM... TO: a repeated positional cannot be followed by one
};

void SetupMv(CLI::App& Cmd, TMvArgs& Args) {
  AddContainerArgument(Cmd, Args);
  Cmd.add_option("FROM", Args.Paths,
                 "files and folders to move or rename, then TO: their new name, or an existing "
                 "folder to move them into (the only choice for several)")
      ->required()
      ->expected(2, CLI::detail::expected_max_vector_size)
      ->option_text("... TO");
  AddPassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

// The record Item of the container named Given by the user; TToolError when there is none.
int32_t GivenRecord(TSingleFileSystem& Fs, const std::string& Given) {
  brindel::sfs::TDirectoryElement e;
  const int32_t item = Fs.FindByName(ContainerName(Given, Fs.Format()));
  if (item < 0 || !Fs.GetItemInfo(item, e))
    throw TToolError("no such file or folder in the container: " + Given);
  return item;
}

// Whether the record Item lies inside the folder Folder, or is it.
bool Inside(TSingleFileSystem& Fs, int32_t Item, int32_t Folder) {
  brindel::sfs::TDirectoryElement e;
  for (int32_t at = Item; at >= brindel::sfs::rootID; at = e.ParentID) {
    if (at == Folder) return true;
    if (at == brindel::sfs::rootID || !Fs.GetItemInfo(at, e)) break;
  }
  return false;
}

// Moves the record Item (named From by the user) to the path To inside the folder Folder, whose
// stored path is FolderPath (empty: the root); Leaf is its name there.
void MoveRecord(TSingleFileSystem& Fs, int32_t Item, const std::string& From, int32_t Folder,
                const std::string& FolderPath, const std::string& Leaf) {
  const std::string to = FolderPath.empty() ? Leaf : FolderPath + "/" + Leaf;
  const std::string shownTo = UserName(to, Fs.Format());
  if (Inside(Fs, Folder, Item))
    throw TToolError("cannot move " + From + " into itself (" + shownTo + ")");
  if (Leaf.size() > MaxNameBytes(Fs.Format()))
    throw TToolError(shownTo + ": a name in the container has at most " +
                     std::to_string(MaxNameBytes(Fs.Format())) + " bytes");
  const int32_t there = Fs.FindByName(to);
  brindel::sfs::TSFSItem self;
  brindel::sfs::TDirectoryElement record;
  Fs.GetItem(Item, self);
  Fs.GetItemInfo(Item, record);
  // The record itself under another spelling of its name is a rename in case only.
  if (there >= 0 && (there != Item || self.Name == Leaf))
    throw TToolError("cannot move " + From + " to " + shownTo + ": " +
                     (there == Item ? "it is there already" : "that name exists"));
  // A new spelling of the same name goes by a name of its own first: the container refuses a
  // new name it finds already.
  const std::string aside = FolderPath.empty() ? std::string() : FolderPath + "/";
  const std::string between = aside + ".sfs-mv-" + std::to_string(Item);
  if ((there == Item && !Fs.RenameFile(Fs.FullPath(Item), between)) ||
      !Fs.RenameFile(Fs.FullPath(Item), to))
    throw TToolError("cannot move " + From + " to " + shownTo + ": " +
                     ErrorCodeText(Fs.LastError()));
  // A rename stamps the record with the time of the change; a move keeps the file's own time.
  // Format 1 keeps the record's time to 100 ns, which its attributes give in steps of 2 s only.
  const bool timed = Fs.Format() >= 2
                         ? Fs.SetAttributes(to, self.Mode, self.Uid, self.Gid, self.ModifiedNs)
                         : Fs.SetModifiedTime(to, record.LastModifiedTime);
  if (!timed) throw TToolError("cannot set the time of " + shownTo);
}

// The folder of the container that the path Segments names (no segments: the root); nothing when
// it names none, or a file.
std::optional<int32_t> FolderNamed(TSingleFileSystem& Fs,
                                   const std::vector<std::string>& Segments) {
  if (Segments.empty()) return brindel::sfs::rootID;
  brindel::sfs::TDirectoryElement e;
  const int32_t item = Fs.FindByName(ContainerName(JoinedPath(Segments), Fs.Format()));
  if (item < 0 || !Fs.GetItemInfo(item, e) || !e.IsFolder) return std::nullopt;
  return item;
}

std::string StoredPathOf(TSingleFileSystem& Fs, int32_t Folder) {
  return Folder == brindel::sfs::rootID ? std::string() : Fs.FullPath(Folder);
}

int RunMv(const TMvArgs& Args) {
  const std::vector<std::string> from(Args.Paths.begin(), Args.Paths.end() - 1);
  const std::string& given = Args.Paths.back();
  TSingleFileSystem fs;
  OpenContainer(fs, Args, false);
  const std::vector<std::string> to = PathSegments(given, ContainerSeparators(fs.Format()));
  // TO names an existing folder: the sources go into it. Else it is the new name of one source.
  const std::optional<int32_t> into = FolderNamed(fs, to);
  if (!into && from.size() > 1)
    throw TToolError(given + " is no folder of the container (several names move only into one)");
  std::vector<int32_t> items;
  for (const auto& name : from) items.push_back(GivenRecord(fs, name));
  // One update: every move happens, or none.
  fs.BeginUpdate();
  for (size_t i = 0; i < items.size(); ++i) {
    if (into) {
      brindel::sfs::TDirectoryElement e;
      fs.GetItemInfo(items[i], e);
      MoveRecord(fs, items[i], from[i], *into, StoredPathOf(fs, *into),
                 std::string(brindel::sfs::ElementName(e)));
      continue;
    }
    const std::vector<std::string> above(to.begin(), to.end() - 1);
    const std::optional<int32_t> parent = FolderNamed(fs, above);
    if (!parent)
      throw TToolError("cannot move " + from[i] + " to " + given + ": no folder " +
                       JoinedPath(above) + " in the container");
    MoveRecord(fs, items[i], from[i], *parent, StoredPathOf(fs, *parent),
               ContainerName(to.back(), fs.Format()));
  }
  if (!fs.CommitUpdate()) throw TToolError("cannot move: " + CommitFailure(fs));
  return 0;
}

// --- test ---

struct TTestArgs : TContainerOptions {
  std::vector<std::string> Names;
  bool Literal = false;
};

void SetupTest(CLI::App& Cmd, TTestArgs& Args) {
  AddContainerArgument(Cmd, Args);
  Cmd.add_option("NAME", Args.Names,
                 "files and folders to test, or patterns of them (default: all)");
  Cmd.add_flag("--literal", Args.Literal, "take each NAME as it stands, wildcards or not");
  AddThreadsOption(Cmd, Args);
  AddPassOption(Cmd, Args);
  AddFilePassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

// Reads the file the walk stands on through and checks it; what is wrong with it, or nothing.
std::optional<std::string> TestFile(TSingleFileSystem& Fs, const TContainerWalk& Walk,
                                    std::optional<std::string>& FilePassword, TProgressBar& Bar,
                                    const TTestArgs& Args) {
  try {
    if (Walk.Element().EncMethod && !FilePassword)
      FilePassword = GetPassword(Args.FilePass, "--file-pass", "File password");
    Fs.SetCurrentDir(Walk.Folder());  // named from its folder, not by its whole path
    FetchFile(Fs, std::string(Walk.Name()),
              Walk.Element().EncMethod ? *FilePassword : std::string(), Threads(Args), nullptr, Bar,
              Walk.Path());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

int RunTest(const TTestArgs& Args) {
  TSingleFileSystem fs;
  // Read-only: a journal left by an interrupted update is rolled back in memory, not on disk.
  OpenContainer(fs, Args, true);
  const TRecordChoice choice(fs, Args.Names, Args.Literal);
  const auto nextFile = [&choice](TContainerWalk& Walk) {
    while (choice.Next(Walk))
      if (!Walk.IsFolder() && choice.Chosen(Walk.ItemNo())) return true;
    return false;
  };
  int64_t files = 0, bytes = 0;
  for (TContainerWalk walk(fs, brindel::sfs::rootID, {}); nextFile(walk);) {
    ++files;
    bytes += walk.Element().FileSize;
  }
  std::string out;
  int64_t failed = 0;
  std::optional<std::string> filePassword;
  {
    TProgressBar bar("test", bytes, files);
    for (TContainerWalk walk(fs, brindel::sfs::rootID, {}); nextFile(walk);) {
      if (const auto problem = TestFile(fs, walk, filePassword, bar, Args)) {
        out += *problem + "\n";
        ++failed;
      }
      bar.FileDone();
    }
  }
  out += std::to_string(files) + (files == 1 ? " file" : " files") + " tested, " +
         (failed == 0 ? "all sound" : std::to_string(failed) + " failed") + "\n";
  WriteOutput("-", out);
  return failed == 0 ? 0 : 1;
}

}  // namespace

void sfstool::AddArchiveCommands(TCommandTable& Table) {
  Table.Add<TMvArgs>({
      .Name = "mv",
      .Description = "Renames or moves files and folders inside a container, as one update",
      .Setup = SetupMv,
      .Run = RunMv,
  });
  Table.Add<TTestArgs>({
      .Name = "test",
      .Description = "Reads files of a container back and checks them, writing nothing",
      .Setup = SetupTest,
      .Run = RunTest,
  });
}
