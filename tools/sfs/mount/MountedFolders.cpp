// SPDX-License-Identifier: MIT
// The requests on folders and names of TMountedFileSystem: reading folders, making and removing
// them, unlinking and renaming.
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "MountErrors.h"
#include "MountNames.h"
#include "MountedFileSystem.h"
#include "OpenFile.h"

namespace sfstool::mount {

// Fails with ENOTDIR unless Node is a folder. The reading is owned by FFolderReadings, and its
// address serves as the handle that HandleFolder turns back into the reading. The address stays
// the same while the vector grows, because each reading sits behind its own unique_ptr, and it
// holds until ReleaseFolder erases it.
int TMountedFileSystem::OpenFolder(TNode Node, uint64_t& Handle) {
  return Serve("opendir", [&](brindel::sfs::TSingleFileSystem& Fs) {
    if (!Find(Fs, PathOf(Node)).IsFolder()) throw TMountError(ENOTDIR);
    FFolderReadings.push_back(std::make_unique<TFolderReading>());
    FFolderReadings.back()->Node = Node;
    Handle = reinterpret_cast<uint64_t>(FFolderReadings.back().get());
    return 0;
  });
}

int TMountedFileSystem::ReadFolder(uint64_t Handle, int64_t From, bool WithEntries,
                                   const TAddEntry& Add) {
  return Serve("readdir", [&](brindel::sfs::TSingleFileSystem& Fs) {
    TFolderReading& folder = HandleFolder(Handle);
    const std::string path = PathOf(folder.Node);
    // The names are listed once per handle: at offset 0, or on the first read. Later reads go on
    // through the same list, so their offsets keep pointing at the same names even when the folder
    // changes in between.
    if (From == 0 || !folder.Listed) {
      folder.Names.clear();
      for (const brindel::sfs::TSFSListEntry& entry : Fs.ListFolder(path)) {
        // entry.Path is a full path, and the name is what follows its last '/'. With no '/' at
        // all, rfind gives npos, npos + 1 wraps to 0, and the whole path is taken.
        std::string name = entry.Path.substr(entry.Path.rfind('/') + 1);
        if (Listable(JoinPath(path, name))) folder.Names.push_back(std::move(name));
      }
      folder.Listed = true;
    }
    // Offsets: "." is 1, ".." is 2 and Names[at] is at + 3, and From is the offset of the last
    // entry already sent. For example, From 3 means name 0 went out, so the loop starts at 3 - 2 =
    // 1. A true from Add means the buffer is full and that entry was not sent.
    if (From <= 0 && Add(".", nullptr, 1)) return 0;
    if (From <= 1 && Add("..", nullptr, 2)) return 0;
    TEntryReply reply;
    for (int64_t at = std::max<int64_t>(From, 2) - 2;
         at < static_cast<int64_t>(folder.Names.size()); ++at) {
      const std::string& name = folder.Names[static_cast<size_t>(at)];
      if (WithEntries) {
        const std::string child = JoinPath(path, name);
        TEntry e;
        e.Item = Fs.FindByName(child);
        // The list is a snapshot, so a name may be gone by now; it is skipped and the offsets of
        // the others do not change.
        if (e.Item < 0 || !Fs.GetFileInfo(child, e.Element)) continue;  // removed since the listing
        Reply(Fs, folder.Node, child, e, reply);
      }
      if (Add(MountName(name, FNodes.Format()), WithEntries ? &reply : nullptr, at + 3)) {
        if (WithEntries) FNodes.Forget(reply.Node, 1);  // not sent: no lookup
        return 0;
      }
    }
    return 0;
  });
}

// Hides set-aside names and names whose mount form is longer than cMaxMountNameBytes.
// FLongNamesSaid keeps each long path, so its warning is printed only the first time.
bool TMountedFileSystem::Listable(const std::string& Path) {
  if (IsSetAside(Path)) return false;
  const std::string shown = MountName(Path.substr(Path.rfind('/') + 1), FNodes.Format());
  if (shown.size() <= cMaxMountNameBytes) return true;
  // Said once for each name: programs read folders again and again.
  if (FLongNamesSaid.insert(Path).second)
    std::fprintf(stderr,
                 "sfs mount: %s: the name is longer than %zu bytes, which programs cannot take; "
                 "the mount leaves it out (the sfs commands reach it)\n",
                 MountName(Path, FNodes.Format()).c_str(), cMaxMountNameBytes);
  return false;
}

// Erasing the unique_ptr destroys the reading, so the handle must not be used again after this.
int TMountedFileSystem::ReleaseFolder(uint64_t Handle) {
  return Serve("releasedir", [&](brindel::sfs::TSingleFileSystem&) {
    TFolderReading* folder = &HandleFolder(Handle);
    std::erase_if(FFolderReadings, [folder](const auto& f) { return f.get() == folder; });
    return 0;
  });
}

// The checks come before Join, so a call that fails them changes nothing. ForceDirectories gives a
// number below rootID on failure. Only after the folder exists is the node table told and Reply
// built from the new entry.
int TMountedFileSystem::MakeDir(TNode Parent, const std::string& Name, TEntryReply& Entry) {
  return Serve("mkdir", [&](brindel::sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    const std::string path = ChildPath(Parent, Name);
    if (Fs.FindByName(path) >= 0) throw TMountError(EEXIST);
    CheckFolder(Fs, FNodes.PathOf(Parent));
    FGroup.Join(0);
    if (Fs.ForceDirectories(path) < brindel::sfs::rootID)
      throw TMountError(WriteFailure(Fs, 0), "cannot make the folder");
    NamesGone(FNodes.Made(Parent, ToStoredName(Name, FNodes.Format())));
    Reply(Fs, Parent, path, Find(Fs, path), Entry);
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::RemoveDir(TNode Parent, const std::string& Name) {
  return Serve("rmdir", [&](brindel::sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    const std::string path = ChildPath(Parent, Name);
    const TEntry e = Find(Fs, path);
    if (!e.IsFolder()) throw TMountError(ENOTDIR);
    // Only an empty folder is removed; this check, too, comes before Join, so ENOTEMPTY leaves the
    // group untouched.
    if (!Fs.ListFolder(path).empty()) throw TMountError(ENOTEMPTY);
    FGroup.Join(0);
    if (!Fs.DeleteFile(path)) throw TMountError(WriteFailure(Fs, 0), "cannot delete the folder");
    NamesGone(FNodes.Removed(Parent, ToStoredName(Name, FNodes.Format())));
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::Unlink(TNode Parent, const std::string& Name) {
  return Serve("unlink", [&](brindel::sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    const std::string path = ChildPath(Parent, Name);
    const TEntry e = Find(Fs, path);
    if (e.IsFolder()) throw TMountError(EISDIR);
    FGroup.Join(0);
    // A file that is still open is not deleted. It moves to a set-aside name, its open file
    // follows the move and is marked Unlinked, and the node table moves the name under the root;
    // substr(1) drops the leading '/'. Otherwise the file is deleted and its cached size dropped.
    if (TOpenFile* f = OpenFileOf(e.Item)) {
      const std::string aside = SetAside(Fs, path);
      RenameOpen(path, aside);
      f->Unlinked = true;
      NamesGone(FNodes.Moved(Parent, ToStoredName(Name, FNodes.Format()), TMountNodes::Root,
                             aside.substr(1)));
    } else {
      if (!Fs.DeleteFile(path)) throw TMountError(WriteFailure(Fs, 0), "cannot delete the file");
      FContentSizes.erase(e.Item);
      NamesGone(FNodes.Removed(Parent, ToStoredName(Name, FNodes.Format())));
    }
    FGroup.CommitWhenDue();
    return 0;
  });
}

// Suspends every open file at or below From, since the container renames only closed ones. It
// reads From's time first, so that SetModifiedTime can put it back on To after the rename.
void TMountedFileSystem::RenameStored(brindel::sfs::TSingleFileSystem& Fs, const std::string& From,
                                      const std::string& To) {
  // The container renames only closed files: open ones close around it and open again when next
  // used.
  for (const auto& f : FOpenFiles)
    if (IsWithin(f->Name(), From, FNodes.Format())) f->Suspend();
  brindel::sfs::TDirectoryElement before{};
  Fs.GetFileInfo(From, before);
  // A rename keeps the time of what it moves (the container stamps the renamed record).
  if (!Fs.RenameFile(From, To) || !Fs.SetModifiedTime(To, before.LastModifiedTime))
    throw TMountError(WriteFailure(Fs, 0), "cannot rename " + From);
}

// Replaces the From prefix of each matching open name. For example, From "/a", To "/b" and open
// "/a/x" give "/b/x".
void TMountedFileSystem::RenameOpen(const std::string& From, const std::string& To) {
  for (const auto& f : FOpenFiles)
    if (IsWithin(f->Name(), From, FNodes.Format())) f->Renamed(To + f->Name().substr(From.size()));
}

int TMountedFileSystem::Rename(TNode Parent, const std::string& Name, TNode NewParent,
                               const std::string& NewName, unsigned Flags) {
  return Serve("rename", [&](brindel::sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    // Only RENAME_NOREPLACE is accepted; any other flag bit gives EINVAL.
    if ((Flags & ~unsigned{RENAME_NOREPLACE}) != 0) throw TMountError(EINVAL);
    const std::string to = ChildPath(NewParent, NewName), from = ChildPath(Parent, Name);
    const TEntry source = Find(Fs, from);
    CheckFolder(Fs, FNodes.PathOf(NewParent));
    // The size test lets a rename to the same path, or to another spelling of the same length,
    // pass this check; only a longer path inside the folder is refused.
    if (source.IsFolder() && IsWithin(to, from, FNodes.Format()) && to.size() > from.size())
      throw TMountError(EINVAL);  // a folder cannot move below itself
    const int32_t target = Fs.FindByName(to);
    // Same item and the same spelling: nothing changes.
    if (target == source.Item && from == to) return 0;
    std::optional<TEntry> old;
    // A target that is the source itself (another case of its name) is not replaced; only a
    // different item is checked and replaced.
    if (target >= 0 && target != source.Item) {
      if (Flags & RENAME_NOREPLACE) throw TMountError(EEXIST);
      old = Find(Fs, to);
      if (old->IsFolder() && !source.IsFolder()) throw TMountError(EISDIR);
      if (!old->IsFolder() && source.IsFolder()) throw TMountError(ENOTDIR);
      if (old->IsFolder() && !Fs.ListFolder(to).empty()) throw TMountError(ENOTEMPTY);
    }
    // The container's steps, one step of the group: the old target goes (aside while open) and
    // the source takes its name together. What the mount keeps follows once all of them are done.
    FGroup.Join(0);
    std::string oldAside;
    TOpenFile* oldOpen = old ? OpenFileOf(old->Item) : nullptr;
    if (oldOpen) {
      oldAside = SetAside(Fs, to);
    } else if (old && !Fs.DeleteFile(to)) {
      throw TMountError(WriteFailure(Fs, 0), "cannot replace " + to);
    }
    // The temporary name gets '~' added until no file has it, so no existing file is overwritten.
    if (target == source.Item) {
      // Another case of the same name: through a name of its own, as the container sees the
      // new name as taken.
      std::string aside = from + ".sfs-renaming";
      while (Fs.FileExists(aside)) aside += '~';
      RenameStored(Fs, from, aside);
      RenameStored(Fs, aside, to);
    } else {
      RenameStored(Fs, from, to);
    }
    const std::string newName = ToStoredName(NewName, FNodes.Format());
    // The node table is changed only after every container step has succeeded: first the replaced
    // target, then the source's move.
    if (oldOpen) {
      RenameOpen(to, oldAside);
      oldOpen->Unlinked = true;
      NamesGone(FNodes.Moved(NewParent, newName, TMountNodes::Root, oldAside.substr(1)));
    } else if (old) {
      FContentSizes.erase(old->Item);
      NamesGone(FNodes.Removed(NewParent, newName));
    }
    RenameOpen(from, to);
    NamesGone(FNodes.Moved(Parent, ToStoredName(Name, FNodes.Format()), NewParent, newName));
    NamesGone(FNodes.Made(NewParent, newName));
    FGroup.CommitWhenDue();
    return 0;
  });
}

// fsyncdir only commits; it changes no names.
int TMountedFileSystem::SyncFolder() {
  return Serve("fsyncdir", [&](brindel::sfs::TSingleFileSystem&) {
    CommitPoint();
    return 0;
  });
}

}  // namespace sfstool::mount
