// The requests on folders and names of TMountedFileSystem: reading folders, making and removing
// them, unlinking and renaming.
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>

#include "MountErrors.h"
#include "MountNames.h"
#include "MountedFileSystem.h"
#include "OpenFile.h"

namespace sfstool::mount {

int TMountedFileSystem::OpenFolder(const std::string& Path, uint64_t& Handle) {
  return Serve("opendir", Path, [&](sfs::TSingleFileSystem& Fs) {
    const std::string name = ToName(Path);
    if (!Find(Fs, name).IsFolder()) throw TMountError(ENOTDIR);
    FFolderReadings.push_back(std::make_unique<TFolderReading>());
    FFolderReadings.back()->Name = name;
    Handle = reinterpret_cast<uint64_t>(FFolderReadings.back().get());
    return 0;
  });
}

int TMountedFileSystem::ReadFolder(uint64_t Handle, int64_t From, bool WithAttributes,
                                   const TAddEntry& Add) {
  return Serve("readdir", "", [&](sfs::TSingleFileSystem& Fs) {
    TFolderReading& folder = HandleFolder(Handle);
    if (From == 0 || !folder.Listed) {
      folder.Names.clear();
      for (sfs::TSFSListEntry& entry : Fs.ListFolder(folder.Name))
        folder.Names.push_back(std::move(entry.Path));
      folder.Listed = true;
    }
    if (From <= 0 && Add(".", nullptr, 1)) return 0;
    if (From <= 1 && Add("..", nullptr, 2)) return 0;
    struct stat st {};
    for (int64_t at = std::max<int64_t>(From, 2) - 2;
         at < static_cast<int64_t>(folder.Names.size()); ++at) {
      const std::string& name = folder.Names[static_cast<size_t>(at)];
      if (WithAttributes) {
        const int32_t item = Fs.FindByName(name);
        sfs::TDirectoryElement e{};
        if (item < 0 || !Fs.GetFileInfo(name, e)) continue;  // removed since the listing
        FillStat(st, e, e.IsFolder ? 0 : ContentSize(Fs, name, item, e));
      }
      if (Add(MountName(name.substr(name.rfind('/') + 1)), WithAttributes ? &st : nullptr, at + 3))
        return 0;
    }
    return 0;
  });
}

int TMountedFileSystem::ReleaseFolder(uint64_t Handle) {
  return Serve("releasedir", "", [&](sfs::TSingleFileSystem&) {
    TFolderReading* folder = &HandleFolder(Handle);
    std::erase_if(FFolderReadings, [folder](const auto& f) { return f.get() == folder; });
    return 0;
  });
}

int TMountedFileSystem::MakeDir(const std::string& Path) {
  return Serve("mkdir", Path, [&](sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    const std::string name = ToName(Path);
    if (name == "/" || Fs.FindByName(name) >= 0) throw TMountError(EEXIST);
    CheckParentFolder(Fs, name);
    FGroup.Join();
    if (Fs.ForceDirectories(name) < sfs::rootID)
      throw TMountError(WriteFailure(Fs, 0), "cannot make the folder " + name);
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::RemoveDir(const std::string& Path) {
  return Serve("rmdir", Path, [&](sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    const std::string name = ToName(Path);
    const TEntry e = Find(Fs, name);
    if (e.Item == sfs::rootID) throw TMountError(EBUSY);
    if (!e.IsFolder()) throw TMountError(ENOTDIR);
    if (!Fs.ListFolder(name).empty()) throw TMountError(ENOTEMPTY);
    FGroup.Join();
    if (!Fs.DeleteFile(name))
      throw TMountError(WriteFailure(Fs, 0), "cannot delete the folder " + name);
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::Unlink(const std::string& Path) {
  return Serve("unlink", Path, [&](sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    const std::string name = ToName(Path);
    const TEntry e = Find(Fs, name);
    if (e.IsFolder()) throw TMountError(EISDIR);
    if (OpenFileOf(e.Item)) throw TMountError(EBUSY);
    FGroup.Join();
    if (!Fs.DeleteFile(name)) throw TMountError(WriteFailure(Fs, 0), "cannot delete " + name);
    FContentSizes.erase(e.Item);
    FGroup.CommitWhenDue();
    return 0;
  });
}

void TMountedFileSystem::RenameOpen(sfs::TSingleFileSystem& Fs, const std::string& From,
                                    const std::string& To) {
  // The container renames only closed files: open ones close around it and open again under
  // their new names, those below a renamed folder too.
  std::vector<TOpenFile*> moved;
  for (const auto& f : FOpenFiles)
    if (IsWithin(f->Name(), From)) moved.push_back(f.get());
  for (TOpenFile* f : moved) f->Suspend();
  sfs::TDirectoryElement before{};
  Fs.GetFileInfo(From, before);
  // A rename keeps the time of what it moves (the container stamps the renamed record).
  const bool renamed = Fs.RenameFile(From, To) && Fs.SetModifiedTime(To, before.LastModifiedTime);
  for (TOpenFile* f : moved) f->Resume(renamed ? To + f->Name().substr(From.size()) : f->Name());
  if (!renamed) throw TMountError(WriteFailure(Fs, 0), "cannot rename " + From);
}

int TMountedFileSystem::Rename(const std::string& From, const std::string& To, unsigned Flags) {
  return Serve("rename", From, [&](sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    if ((Flags & ~unsigned{RENAME_NOREPLACE}) != 0) throw TMountError(EINVAL);
    const std::string from = ToName(From), to = ToName(To);
    const TEntry source = Find(Fs, from);
    if (source.Item == sfs::rootID || to == "/") throw TMountError(EBUSY);
    CheckParentFolder(Fs, to);
    if (source.IsFolder() && IsWithin(to, from) && to.size() > from.size())
      throw TMountError(EINVAL);  // a folder cannot move below itself
    const int32_t target = Fs.FindByName(to);
    if (target == source.Item && from == to) return 0;
    std::optional<TEntry> old;
    if (target >= 0 && target != source.Item) {
      if (Flags & RENAME_NOREPLACE) throw TMountError(EEXIST);
      old = Find(Fs, to);
      if (old->IsFolder() && !source.IsFolder()) throw TMountError(EISDIR);
      if (!old->IsFolder() && source.IsFolder()) throw TMountError(ENOTDIR);
      if (old->IsFolder() && !Fs.ListFolder(to).empty()) throw TMountError(ENOTEMPTY);
      if (OpenFileOf(old->Item)) throw TMountError(EBUSY);
    }
    // Everything below is one step of the group: the old target goes and the source takes its
    // name together.
    FGroup.Join();
    if (old) {
      if (!Fs.DeleteFile(to)) throw TMountError(WriteFailure(Fs, 0), "cannot replace " + to);
      FContentSizes.erase(old->Item);
    }
    if (target == source.Item) {
      // Another case of the same name: through a name of its own, as the container sees the
      // new name as taken.
      std::string aside = from + ".sfs-renaming";
      while (Fs.FileExists(aside)) aside += '~';
      RenameOpen(Fs, from, aside);
      RenameOpen(Fs, aside, to);
    } else {
      RenameOpen(Fs, from, to);
    }
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::SyncFolder() {
  return Serve("fsyncdir", "", [&](sfs::TSingleFileSystem& Fs) {
    CommitPoint(Fs);
    return 0;
  });
}

}  // namespace sfstool::mount
