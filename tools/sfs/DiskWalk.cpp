// SPDX-License-Identifier: MIT
#include "DiskWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Tool.h"

namespace sfstool {

namespace {

// Every failure of the walk ends here as "cannot read <path>: <reason>"; callers pass the errno
// value they captured before any other call could change it.
[[noreturn]] void CannotRead(const std::string& Path, int Error) {
  throw TToolError("cannot read " + Path + ": " + ErrorReason(Error));
}

// The names in the folder Fd other than "." and "..", in byte order.
std::vector<std::string> NamesIn(int Fd, const std::string& Path) {
  // A descriptor of its own: the listing moves its position.
  const int own = ::openat(Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the DIR stream owns own and closedir releases it; when fdopendir fails own is still
  // open, so it is closed here before the throw.
  DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
  if (dir == nullptr) {
    const int error = errno;
    if (own >= 0) ::close(own);
    CannotRead(Path, error);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, so errno is cleared before each call and
  // read after the loop to tell the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) CannotRead(Path, error);
  // std::string compares by bytes, which gives the walk its byte order: "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// --- TDiskFolder ---

TDiskFolder::TDiskFolder(std::string Path) : FPath(std::move(Path)) {
  FFd = ::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFd < 0) CannotRead(FPath, errno);
}

TDiskFolder::~TDiskFolder() {
  ::close(FFd);
  for (const TLevel& level : FLevels)
    if (level.Outer >= 0) ::close(level.Outer);
}

std::string TDiskFolder::PathOf(std::string_view Name) const {
  std::string path = FPath;
  // A path that already ends with '/' gets no second one: "/" and "x" give "/x".
  if (!path.ends_with('/')) path += '/';
  return path.append(Name);
}

int TDiskFolder::Enter(const std::string& Name, bool FollowLink) {
  struct stat here {};
  // The identity of the folder being left, recorded so Leave can check that ".." still leads back
  // to it.
  if (::fstat(FFd, &here) != 0) return errno;
  struct stat entry {};
  const bool link = FollowLink && ::fstatat(FFd, Name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(entry.st_mode);
  const int inner =
      ::openat(FFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
  if (inner < 0) return errno;
  // The ".." of a folder reached through a link is not the folder the link is in.
  int outer = -1;
  // Through a link, ".." of the new folder leads elsewhere, so the folder above stays open;
  // otherwise it is closed and Leave reopens it through "..".
  if (link)
    outer = FFd;
  else
    ::close(FFd);
  FFd = inner;
  FLevels.push_back({here.st_dev, here.st_ino, FPath.size(), outer});
  if (!FPath.ends_with('/')) FPath += '/';
  FPath += Name;
  return 0;
}

std::string TDiskFolder::Leave() {
  const TLevel level = FLevels.back();
  int outer = level.Outer;
  if (outer < 0) {
    // The folder above is reached through "..", which leads to where this folder now is: it
    // must still be the folder it was entered from.
    outer = ::openat(FFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat there {};
    if (outer < 0 || ::fstat(outer, &there) != 0 || there.st_dev != level.Device ||
        there.st_ino != level.Inode) {
      if (outer >= 0) ::close(outer);
      throw TToolError("cannot read " + FPath.substr(0, level.PathLength) +
                       ": a folder in it moved while it was in use");
    }
  }
  ::close(FFd);
  FFd = outer;
  FLevels.pop_back();
  // When the folder's path ended with '/', Enter added no separator: "/" entered into "a" gives
  // "/a", and the name starts at PathLength 1; "x" gives "x/a", and it starts at 2.
  const bool separated = FPath[level.PathLength] == '/';
  std::string name = FPath.substr(level.PathLength + (separated ? 1 : 0));
  FPath.resize(level.PathLength);
  return name;
}

// --- TDiskWalk ---

TDiskWalk::TDiskWalk(std::string Path, TFollowLinks Follow)
    : FRoot(std::move(Path)), FFollow(Follow) {}

int TDiskWalk::FolderFd() const { return FDepth == 0 ? AT_FDCWD : FFolder->Fd(); }

std::string TDiskWalk::Path() const { return FDepth == 0 ? FRoot : FFolder->PathOf(FName); }

void TDiskWalk::Look() {
  FFollowed = FLoopsBack = false;
  if (::fstatat(FolderFd(), FName.c_str(), &FStat, AT_SYMLINK_NOFOLLOW) != 0)
    CannotRead(Path(), errno);
  const bool follow =
      FFollow == TFollowLinks::flAll || (FFollow == TFollowLinks::flGiven && FDepth == 0);
  struct stat target {};
  // A link that leads nowhere is given as a link.
  if (follow && S_ISLNK(FStat.st_mode) && ::fstatat(FolderFd(), FName.c_str(), &target, 0) == 0) {
    FStat = target;
    FFollowed = true;
    // Each level holds the device and inode of a folder on the way, so a followed link to one of
    // them would walk the same folders again; it is marked, and Next does not enter it.
    FLoopsBack = std::any_of(FLevels.begin(), FLevels.end(), [&](const TLevel& Level) {
      return S_ISDIR(target.st_mode) && Level.Device == target.st_dev &&
             Level.Inode == target.st_ino;
    });
  }
  const bool folder = S_ISDIR(FStat.st_mode);
  // A folder needs read and search permission to be listed and entered, a file needs read
  // permission; checking here reports the entry when it is reached.
  if ((folder || S_ISREG(FStat.st_mode)) &&
      ::faccessat(FolderFd(), FName.c_str(), folder ? R_OK | X_OK : R_OK, 0) != 0)
    CannotRead(Path(), errno);
}

void TDiskWalk::Enter() {
  if (FDepth == 0) {
    // At depth 0 the start path itself is opened; every deeper folder is entered by name from the
    // one above.
    FFolder = std::make_unique<TDiskFolder>(FRoot);
  } else if (const int error = FFolder->Enter(FName, FFollowed)) {
    CannotRead(Path(), error);
  }
  // When a link was followed, FStat describes its target, so the loop check compares against the
  // folder actually entered.
  FLevels.push_back({NamesIn(FFolder->Fd(), FFolder->Path()), 0, FStat.st_dev, FStat.st_ino});
}

bool TDiskWalk::Next() {
  if (!FStarted) {
    FStarted = true;
    FName = FRoot;
    Look();
    return true;
  }
  if (S_ISDIR(FStat.st_mode) && !FSkip && !FLoopsBack) Enter();
  FSkip = false;
  FStat = {};  // nothing is entered twice
  while (!FLevels.empty()) {
    TLevel& level = FLevels.back();
    if (level.Next < level.Names.size()) {
      FName = std::move(level.Names[level.Next++]);
      FDepth = FLevels.size();
      Look();
      return true;
    }
    FLevels.pop_back();
    // The start folder has no folder above it inside the walk, so only the inner levels are left.
    if (!FLevels.empty()) FFolder->Leave();
  }
  return false;
}

}  // namespace sfstool
