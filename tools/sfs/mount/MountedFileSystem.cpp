#include "MountedFileSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "MountErrors.h"
#include "MountNames.h"
#include "OpenFile.h"
#include "platform/Stream.h"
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

}  // namespace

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
