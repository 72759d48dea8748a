#include "MountedFileSystem.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>

#include "MountErrors.h"
#include "MountNames.h"
#include "OpenFile.h"
#include "platform/Stream.h"
#include "sfs/storage/StrFunc.h"
#include "sfs/streams/FileStream.h"

namespace sfstool::mount {

namespace {

// Seconds between 1601-01-01 (file times) and 1970-01-01.
constexpr int64_t cEpochDelta = 11644473600LL;
constexpr int64_t cTicksPerSecond = 10000000LL;
// What programs are told to write at once: a plain block, so that a write is one stored block.
constexpr blksize_t cIoSize = sfs::cPlainBlockSize;

timespec ToTimespec(uint64_t FileTime) {
  const auto ticks = static_cast<int64_t>(FileTime);
  return timespec{static_cast<time_t>(ticks / cTicksPerSecond - cEpochDelta),
                  static_cast<long>(ticks % cTicksPerSecond * 100)};
}

// 0 for UTIME_OMIT (the time is kept).
uint64_t ToFileTime(const timespec& T) {
  if (T.tv_nsec == UTIME_OMIT) return 0;
  timespec t = T;
  if (t.tv_nsec == UTIME_NOW) clock_gettime(CLOCK_REALTIME, &t);
  const int64_t seconds = static_cast<int64_t>(t.tv_sec) + cEpochDelta;
  if (seconds < 0 || seconds > INT64_MAX / cTicksPerSecond - 1) throw TMountError(EINVAL);
  return static_cast<uint64_t>(seconds * cTicksPerSecond + t.tv_nsec / 100);
}

std::string ToName(const std::string& Path) {
  TContainerPath p = ContainerPath(Path);
  if (p.Error) throw TMountError(p.Error);
  return std::move(p.Name);
}

std::string ParentOf(const std::string& Name) {
  const size_t slash = Name.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : Name.substr(0, slash);
}

// True when Name is Folder or lies below it (names compare as the container compares them).
bool IsWithin(const std::string& Name, const std::string& Folder) {
  if (Name.size() < Folder.size()) return false;
  if (sfs::AnsiCompTextNoCase(std::string_view(Name).substr(0, Folder.size()), Folder) != 0)
    return false;
  return Name.size() == Folder.size() || Name[Folder.size()] == '/';
}

}  // namespace

struct TMountedFileSystem::TEntry {
  int32_t Item = sfs::rootID;
  sfs::TDirectoryElement Element{};
  bool IsFolder() const { return Item == sfs::rootID || Element.IsFolder != 0; }
};

struct TMountedFileSystem::TFolderReading {
  std::string Name;  // the folder's name in the container
  bool Listed = false;
  std::vector<std::string> Names;  // its records' names in the container, when listed
};

TMountedFileSystem::TMountedFileSystem(std::unique_ptr<sfs::TSingleFileSystem> Fs,
                                       TMountSettings Settings)
    : FGate(std::move(Fs)),
      FGroup(FGate.Container(),
             [this] {
               // The streams read the container as the rollback left it.
               for (const auto& f : FOpenFiles) f->Reload();
               FContentSizes.clear();
             }),
      FSettings(std::move(Settings)),
      FUid(getuid()),
      FGid(getgid()) {
  clock_gettime(CLOCK_REALTIME, &FMountTime);
}

TMountedFileSystem::~TMountedFileSystem() { Close(); }

template <class TOp>
int TMountedFileSystem::Serve(const char* Call, const std::string& Path, TOp&& Op) {
  return FGate.Run(Call, Path, [&](sfs::TSingleFileSystem& Fs) -> int {
    if (!Fs.IsOpen()) throw TMountError(EIO, "the container is closed");
    try {
      return Op(Fs);
    } catch (...) {
      FGroup.EndIfRolledBack();
      throw;
    }
  });
}

void TMountedFileSystem::CommitPoint(sfs::TSingleFileSystem& Fs) {
  if (!FGroup.Commit()) throw TMountError(WriteFailure(Fs, 0), "the update could not be stored");
}

void TMountedFileSystem::StartCommitTimer() {
  FTimer = std::jthread([this](std::stop_token Stop) {
    while (!Stop.stop_requested()) {
      {
        std::unique_lock<std::mutex> lock(FTimerMutex);
        FTimerWake.wait_for(lock, Stop, TUpdateGroup::MaxAge / 4, [] { return false; });
      }
      if (Stop.stop_requested()) break;
      Serve("commit", "/", [&](sfs::TSingleFileSystem& Fs) {
        if (!FGroup.CommitWhenDue())
          throw TMountError(WriteFailure(Fs, 0), "the update could not be stored");
        return 0;
      });
    }
  });
}

// ---- Names ---------------------------------------------------------------------------------

TMountedFileSystem::TEntry TMountedFileSystem::Find(sfs::TSingleFileSystem& Fs,
                                                    const std::string& Name) {
  TEntry entry;
  if (Name == "/") return entry;
  entry.Item = Fs.FindByName(Name);
  if (entry.Item < 0 || !Fs.GetFileInfo(Name, entry.Element)) throw TMountError(ENOENT);
  return entry;
}

void TMountedFileSystem::CheckParentFolder(sfs::TSingleFileSystem& Fs, const std::string& Name) {
  if (!Find(Fs, ParentOf(Name)).IsFolder()) throw TMountError(ENOTDIR);
}

crypto::TKeyString TMountedFileSystem::PasswordOf(const TEntry& Entry) const {
  return Entry.Element.EncMethod ? FSettings.FilePassword : crypto::TKeyString();
}

void TMountedFileSystem::RequireWritable() const {
  if (FSettings.ReadOnly) throw TMountError(EROFS);
}

// ---- Open files ----------------------------------------------------------------------------

TOpenFile* TMountedFileSystem::OpenFileOf(int32_t ItemNo) {
  for (const auto& f : FOpenFiles)
    if (f->ItemNo() == ItemNo) return f.get();
  return nullptr;
}

TOpenFile& TMountedFileSystem::HandleFile(uint64_t Handle) {
  for (const auto& f : FOpenFiles)
    if (reinterpret_cast<uint64_t>(f.get()) == Handle) return *f;
  throw TMountError(EBADF);
}

TMountedFileSystem::TFolderReading& TMountedFileSystem::HandleFolder(uint64_t Handle) {
  for (const auto& f : FFolderReadings)
    if (reinterpret_cast<uint64_t>(f.get()) == Handle) return *f;
  throw TMountError(EBADF);
}

void TMountedFileSystem::Forget(TOpenFile* File) {
  FContentSizes.erase(File->ItemNo());
  std::erase_if(FOpenFiles, [File](const auto& f) { return f.get() == File; });
}

// ---- Attributes ----------------------------------------------------------------------------

int64_t TMountedFileSystem::ContentSize(sfs::TSingleFileSystem& Fs, const std::string& Name,
                                        int32_t ItemNo, const sfs::TDirectoryElement& Element) {
  if (TOpenFile* f = OpenFileOf(ItemNo)) return f->Size();
  const int64_t stored = Element.FileSize;
  // Shorter than a stream header: plain bytes.
  if (stored < sfs::cStreamHeaderSize) return stored;
  if (const auto known = FContentSizes.find(ItemNo); known != FContentSizes.end())
    return known->second;
  int64_t size = stored;
  try {
    const crypto::TKeyString password =
        Element.EncMethod ? FSettings.FilePassword : crypto::TKeyString();
    sfs::TSFSFileStream stream(&Fs, Name, platform::fmOpenRead, password, "", "", sfs::sfsNone);
    size = stream.GetSize();
  } catch (const std::exception&) {
    // A file that does not open shows its stored size; opening it says why.
  }
  FContentSizes[ItemNo] = size;
  return size;
}

void TMountedFileSystem::FillStat(struct stat& St, const sfs::TDirectoryElement& Element,
                                  int64_t Size) const {
  St = {};
  const mode_t write = FSettings.ReadOnly ? 0 : S_IWUSR;
  St.st_mode = Element.IsFolder ? (S_IFDIR | 0555 | write) : (S_IFREG | 0444 | write);
  St.st_nlink = Element.IsFolder ? 2 : 1;
  St.st_uid = FUid;
  St.st_gid = FGid;
  St.st_size = Size;
  St.st_blksize = cIoSize;
  const int64_t stored = Element.FileSize;
  St.st_blocks = (stored + 511) / 512;
  St.st_mtim = ToTimespec(Element.LastModifiedTime);
  St.st_atim = ToTimespec(Element.LastAccessTime);
  St.st_ctim = St.st_mtim;
}

int TMountedFileSystem::GetAttr(const std::string& Path, struct stat& St, uint64_t Handle) {
  return Serve("getattr", Path, [&](sfs::TSingleFileSystem& Fs) {
    if (Handle != 0) HandleFile(Handle);
    const std::string name = ToName(Path);
    const TEntry e = Find(Fs, name);
    if (e.Item == sfs::rootID) {
      sfs::TDirectoryElement root{};
      root.IsFolder = 1;
      FillStat(St, root, 0);
      St.st_atim = St.st_mtim = St.st_ctim = FMountTime;
      return 0;
    }
    FillStat(St, e.Element, e.IsFolder() ? 0 : ContentSize(Fs, name, e.Item, e.Element));
    return 0;
  });
}

int TMountedFileSystem::Exists(const std::string& Path) {
  return Serve("setattr", Path, [&](sfs::TSingleFileSystem& Fs) {
    Find(Fs, ToName(Path));
    return 0;
  });
}

int TMountedFileSystem::SetTimes(const std::string& Path, const timespec Times[2],
                                 uint64_t Handle) {
  return Serve("utimens", Path, [&](sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    if (Handle != 0) HandleFile(Handle);
    const std::string name = ToName(Path);
    const TEntry e = Find(Fs, name);
    // The root has no record to keep a time in; access times are not kept (the mount reads
    // without writing).
    const uint64_t modified = ToFileTime(Times[1]);
    if (e.Item == sfs::rootID || modified == 0) return 0;
    FGroup.Join();
    if (!Fs.SetModifiedTime(name, modified))
      throw TMountError(WriteFailure(Fs, 0), "cannot set the time of " + name);
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::Truncate(const std::string& Path, int64_t Size, uint64_t Handle) {
  return Serve("truncate", Path, [&](sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    if (Size < 0) throw TMountError(EINVAL);
    if (Handle != 0) HandleFile(Handle);
    const std::string name = ToName(Path);
    const TEntry e = Find(Fs, name);
    if (e.IsFolder()) throw TMountError(EISDIR);
    FContentSizes.erase(e.Item);
    FGroup.Join();
    if (TOpenFile* f = OpenFileOf(e.Item)) {
      f->SetSize(Size);
    } else {
      TOpenFile file(Fs, name, true, PasswordOf(e));
      file.SetSize(Size);
    }
    FGroup.CommitWhenDue();
    return 0;
  });
}

// ---- Folders -------------------------------------------------------------------------------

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

// ---- Files ---------------------------------------------------------------------------------

int TMountedFileSystem::Open(const std::string& Path, int Flags, uint64_t& Handle) {
  return Serve("open", Path, [&](sfs::TSingleFileSystem& Fs) {
    const bool writing = (Flags & O_ACCMODE) != O_RDONLY;
    if (writing) RequireWritable();
    const std::string name = ToName(Path);
    const TEntry e = Find(Fs, name);
    if (e.IsFolder()) throw TMountError(EISDIR);
    TOpenFile* f = OpenFileOf(e.Item);
    if (!f) {
      FOpenFiles.push_back(
          std::make_unique<TOpenFile>(Fs, name, !FSettings.ReadOnly, PasswordOf(e)));
      f = FOpenFiles.back().get();
    }
    if (writing && (Flags & O_TRUNC)) {
      try {
        FGroup.Join();
        f->SetSize(0);
      } catch (...) {
        if (f->Handles == 0) Forget(f);
        throw;
      }
      FGroup.CommitWhenDue();
    }
    ++f->Handles;
    Handle = reinterpret_cast<uint64_t>(f);
    return 0;
  });
}

int TMountedFileSystem::Create(const std::string& Path, uint64_t& Handle) {
  return Serve("create", Path, [&](sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    const std::string name = ToName(Path);
    if (name == "/" || Fs.FindByName(name) >= 0) throw TMountError(EEXIST);
    CheckParentFolder(Fs, name);
    const sfs::TSFSCompressionLevel level =
        FSettings.NewFileLevel.value_or(Fs.GetCompressionLevel());
    FGroup.Join();
    FOpenFiles.push_back(TOpenFile::Create(Fs, name, level));
    TOpenFile* f = FOpenFiles.back().get();
    FContentSizes.erase(f->ItemNo());
    f->Handles = 1;
    Handle = reinterpret_cast<uint64_t>(f);
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::Read(uint64_t Handle, char* Buffer, size_t Size, int64_t Offset) {
  return Serve("read", "", [&](sfs::TSingleFileSystem&) {
    TOpenFile& f = HandleFile(Handle);
    return static_cast<int>(f.Read(Buffer, std::min<size_t>(Size, INT_MAX), Offset));
  });
}

int TMountedFileSystem::Write(uint64_t Handle, const char* Buffer, size_t Size, int64_t Offset) {
  return Serve("write", "", [&](sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    TOpenFile& f = HandleFile(Handle);
    const size_t n = std::min<size_t>(Size, INT_MAX);
    FGroup.Join();
    f.Write(Buffer, n, Offset);
    CommitPoint(Fs);
    return static_cast<int>(n);
  });
}

int TMountedFileSystem::Flush(uint64_t Handle) {
  return Serve("flush", "", [&](sfs::TSingleFileSystem& Fs) {
    HandleFile(Handle);
    CommitPoint(Fs);
    return 0;
  });
}

int TMountedFileSystem::Fsync(uint64_t Handle) { return Flush(Handle); }

int TMountedFileSystem::SyncFolder() {
  return Serve("fsyncdir", "", [&](sfs::TSingleFileSystem& Fs) {
    CommitPoint(Fs);
    return 0;
  });
}

int TMountedFileSystem::Release(uint64_t Handle) {
  return Serve("release", "", [&](sfs::TSingleFileSystem& Fs) {
    TOpenFile& f = HandleFile(Handle);
    struct TLastHandle {
      TMountedFileSystem& Owner;
      TOpenFile& File;
      ~TLastHandle() {
        if (--File.Handles <= 0) Owner.Forget(&File);
      }
    } last{*this, f};
    CommitPoint(Fs);
    return 0;
  });
}

int TMountedFileSystem::StatFs(struct statvfs& St) {
  return Serve("statfs", "/", [&](sfs::TSingleFileSystem& Fs) {
    St = {};
    const sfs::TSingleFileHeader& h = Fs.Header();
    const int64_t pageSize = h.PageSize;
    // What the disk under the container still has, in pages, as far as page numbers reach.
    int64_t hostPages = 0;
    struct statvfs host {};
    const std::string folder = std::filesystem::path(Fs.FileName()).parent_path().string();
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &host) == 0)
      hostPages =
          static_cast<int64_t>(host.f_bavail) * static_cast<int64_t>(host.f_frsize) / pageSize;
    const int64_t total = h.TOTALPageCount;
    hostPages = std::min<int64_t>(hostPages, INT32_MAX - total);
    const int64_t free = FSettings.ReadOnly ? 0 : Fs.FreePageCount() + hostPages;
    St.f_bsize = St.f_frsize = static_cast<unsigned long>(pageSize);
    St.f_blocks = static_cast<fsblkcnt_t>(total + hostPages);
    St.f_bfree = St.f_bavail = static_cast<fsblkcnt_t>(free);
    const int64_t records = h.DIRElementsCount;
    const int64_t recordsPerPage = pageSize / static_cast<int64_t>(sizeof(sfs::TDirectoryElement));
    St.f_files = static_cast<fsfilcnt_t>(records + free * recordsPerPage);
    St.f_ffree = St.f_favail = static_cast<fsfilcnt_t>(free * recordsPerPage);
    St.f_namemax = sfs::MaxFileNameLength;
    return 0;
  });
}

void TMountedFileSystem::Close() {
  FTimer.request_stop();  // wakes its wait
  if (FTimer.joinable()) FTimer.join();
  FGate.Run("unmount", "/", [&](sfs::TSingleFileSystem& Fs) {
    if (!Fs.IsOpen()) return 0;
    FOpenFiles.clear();
    try {
      FGroup.Commit();
    } catch (...) {
      FailureResult("unmount", "/");
    }
    Fs.Close();
    return 0;
  });
}

}  // namespace sfstool::mount
