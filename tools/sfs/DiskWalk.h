// SPDX-License-Identifier: MIT
// Folder trees of the disk, reached one level at a time. A folder is held open and its entries
// are named to the system relative to it, never by a whole path: a tree of any depth can be
// walked and written (the system takes paths of at most 4096 bytes), and each step costs the same
// however deep it lies. Paths are kept only for messages, one at a time.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sfstool {

// An open folder of the disk that moves into a folder inside it and back out, through a symbolic
// link only when asked to.
class TDiskFolder {
 public:
  // The folder Path as the user gave it. TToolError "cannot read <Path>: <reason>" when it cannot
  // be opened.
  explicit TDiskFolder(std::string Path);
  ~TDiskFolder();
  TDiskFolder(const TDiskFolder&) = delete;
  TDiskFolder& operator=(const TDiskFolder&) = delete;

  // The folder, for the *at calls of the system.
  int Fd() const { return FFd; }
  // Its path as the user reads it (the path given and the names entered since), and the path of
  // Name inside it (made for each call: for messages).
  const std::string& Path() const { return FPath; }
  std::string PathOf(std::string_view Name) const;
  // Folders entered and not left.
  size_t Depth() const { return FLevels.size(); }

  // Into the folder Name inside this one: 0, or the errno value of the failure (ELOOP or ENOTDIR
  // for a symbolic link or a file of that name), the folder unchanged. FollowLink: a symbolic
  // link to a folder is entered too.
  int Enter(const std::string& Name, bool FollowLink = false);
  // Back to the folder entered from, which must still be the one it was; returns the name of the
  // folder left. TToolError when it moved meanwhile.
  std::string Leave();

 private:
  struct TLevel {
    dev_t Device;  // of the folder entered from
    ino_t Inode;
    size_t PathLength;  // of its path
    int Outer;          // the folder entered from, kept open when a link led away from it; or -1
  };

  int FFd = -1;
  std::string FPath;
  std::vector<TLevel> FLevels;
};

// Which symbolic links a walk follows (looks at and enters what they point to); the others it
// gives as links.
enum class TFollowLinks {
  flNone,   // every link is given as a link
  flGiven,  // the path the walk starts from is followed, links inside it are given
  flAll,    // every link is followed; one that leads back to a folder on its way is given
};

// The files and folders of a path on the disk, the path first, then each folder before what it
// holds and the names of a folder in byte order. Symbolic links (those not followed) and special
// files are given, not entered.
class TDiskWalk {
 public:
  // TToolError "cannot read <Path>: <reason>" when Path cannot be looked at.
  explicit TDiskWalk(std::string Path, TFollowLinks Follow = TFollowLinks::flNone);

  // Moves to the next entry, first into the current one when it is a folder; false when none is
  // left. TToolError "cannot read <path>: <reason>" for an entry that cannot be looked at, or a
  // folder or file that cannot be read.
  bool Next();
  // Leaves out what the current entry holds.
  void SkipInside() { FSkip = true; }

  const struct stat& Stat() const { return FStat; }
  // The entry's path as the user reads it (made for each call: for messages), and its name in
  // its folder (the path itself at depth 0).
  std::string Path() const;
  const std::string& Name() const { return FName; }
  // 0 for the path itself, 1 for what it holds, and so on.
  size_t Depth() const { return FDepth; }
  // The folder that holds the entry, for the *at calls of the system (AT_FDCWD at depth 0).
  int FolderFd() const;
  // Whether the entry was reached through a symbolic link that was followed (Stat() describes
  // what it points to).
  bool Followed() const { return FFollowed; }
  // Whether the entry is a followed link to a folder on its own way, which is not entered.
  bool LoopsBack() const { return FLoopsBack; }

 private:
  struct TLevel {
    std::vector<std::string> Names;  // in byte order
    size_t Next = 0;
    dev_t Device = 0;  // of the folder
    ino_t Inode = 0;
  };
  void Enter();
  // Looks at the current entry (TToolError when it cannot be looked at or read).
  void Look();

  std::string FRoot;
  TFollowLinks FFollow;
  std::vector<TLevel> FLevels;
  std::unique_ptr<TDiskFolder> FFolder;
  struct stat FStat {};
  std::string FName;
  size_t FDepth = 0;
  bool FStarted = false;
  bool FSkip = false;
  bool FFollowed = false;
  bool FLoopsBack = false;
};

}  // namespace sfstool
