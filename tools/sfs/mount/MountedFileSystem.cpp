// SPDX-License-Identifier: MIT
#include "MountedFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "MountErrors.h"
#include "MountNames.h"
#include "OpenFile.h"
#include "brindel/platform/Stream.h"
#include "brindel/sfs/ContainerNames.h"
#include "brindel/sfs/FileStream.h"

namespace sfstool::mount {

namespace {

// Seconds between 1601-01-01 (file times) and 1970-01-01.
constexpr int64_t cEpochDelta = 11644473600LL;
// File times count 100-nanosecond ticks, so ten million make a second.
constexpr int64_t cTicksPerSecond = 10000000LL;
// What programs are told to write at once: a plain block, so that a write is one stored block.
constexpr blksize_t cIoSize = brindel::sfs::cPlainBlockSize;

// Whole ticks give the seconds, shifted from 1601 to 1970; the remainder times 100 gives the
// nanoseconds. Example: 116444736000000005 ticks become tv_sec 0 and tv_nsec 500.
timespec ToTimespec(uint64_t FileTime) {
  const auto ticks = static_cast<int64_t>(FileTime);
  return timespec{static_cast<time_t>(ticks / cTicksPerSecond - cEpochDelta),
                  static_cast<long>(ticks % cTicksPerSecond * 100)};
}

// 0 for UTIME_OMIT (the time is kept).
uint64_t ToFileTime(const timespec& T) {
  // SetTimes takes the 0 returned here as the sign to leave the stored time as it is.
  if (T.tv_nsec == UTIME_OMIT) return 0;
  timespec t = T;
  // UTIME_NOW is replaced by the clock's time before the conversion, so it is stored like any
  // other time.
  if (t.tv_nsec == UTIME_NOW) clock_gettime(CLOCK_REALTIME, &t);
  const int64_t seconds = static_cast<int64_t>(t.tv_sec) + cEpochDelta;
  // A time before 1601 is refused. So is one so late that seconds times ten million, plus up to
  // 9999999 ticks from the nanoseconds, would overflow int64.
  if (seconds < 0 || seconds > INT64_MAX / cTicksPerSecond - 1) throw TMountError(EINVAL);
  return static_cast<uint64_t>(seconds * cTicksPerSecond + t.tv_nsec / 100);
}

}  // namespace

// FGroup is built from Settings.CommitInterval before Settings is moved into FSettings. This holds
// only because FGroup is declared before FSettings, so reordering the members would hand the group
// a moved-from value. The group calls the lambda after a rollback.
TMountedFileSystem::TMountedFileSystem(std::unique_ptr<brindel::sfs::TSingleFileSystem> Fs,
                                       TMountSettings Settings)
    : FGate(std::move(Fs)),
      FGroup(FGate.Container(), Settings.CommitInterval,
             [this] {
               // The streams read the container as the rollback left it.
               for (const auto& f : FOpenFiles) f->Reload();
               // Cached sizes describe content that the rollback discarded, so they must be read
               // again.
               FContentSizes.clear();
             }),
      FSettings(std::move(Settings)),
      FUid(getuid()),
      FGid(getgid()),
      FNodes(FGate.Container().Format()) {
  // The root has no record of its own, so Attributes shows this time for all three of its times.
  clock_gettime(CLOCK_REALTIME, &FMountTime);
}

// After an earlier Close the container is no longer open, so this second pass through the gate
// does no container work.
TMountedFileSystem::~TMountedFileSystem() { Close(); }

void TMountedFileSystem::CommitPoint() {
  // Serve turns this throw into -EIO for the kernel.
  if (!FGroup.Commit()) throw TMountError(EIO);  // the group has said why
}

void TMountedFileSystem::StartCommitTimer() {
  // The jthread's stop token ends both the wait and the loop; Close requests the stop and then
  // joins.
  FTimer = std::jthread([this](std::stop_token Stop) {
    while (!Stop.stop_requested()) {
      {
        std::unique_lock<std::mutex> lock(FTimerMutex);
        // The predicate is always false, so the wait ends only by its timeout, a quarter interval,
        // or by a stop request.
        FTimerWake.wait_for(lock, Stop, FGroup.Interval() / 4, [] { return false; });
      }
      if (Stop.stop_requested()) break;
      // Under the gate only the list of files is taken, and only when a commit is due and the
      // container is on disk; otherwise the list is empty and WriteBack does nothing.
      const std::vector<std::string> files = FGate.Run([&](brindel::sfs::TSingleFileSystem& Fs) {
        return FGroup.Due() && !Fs.InMemory() ? ContainerFiles(Fs) : std::vector<std::string>{};
      });
      // The flush runs outside the gate, so other requests go on while the disk catches up.
      WriteBack(files);
      // The commit runs through Serve, so a stopped group gives -EIO and a failure is logged like
      // the failure of any call.
      Serve("commit", [&](brindel::sfs::TSingleFileSystem&) {
        if (!FGroup.CommitWhenDue()) throw TMountError(EIO);  // the group has said why
        return 0;
      });
    }
  });
}

std::vector<std::string> TMountedFileSystem::ContainerFiles(brindel::sfs::TSingleFileSystem& Fs) {
  brindel::sfs::TSFSContainerInfo info = Fs.Info();
  // The journal is synced with the parts, but only when it has a name.
  if (!info.Journal.empty()) info.Parts.push_back(info.Journal);
  return info.Parts;
}

void TMountedFileSystem::WriteBack(const std::vector<std::string>& Files) {
  for (const std::string& file : Files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened is skipped.
    if (fd < 0) continue;  // the commit syncs what it needs all the same
    ::fdatasync(fd);
    ::close(fd);
  }
}

// ---- Names ---------------------------------------------------------------------------------

std::string TMountedFileSystem::PathOf(TNode Node) {
  // FWhere is set before the check, so an ESTALE failure is logged with the path.
  FWhere = FNodes.PathOf(Node);
  // A file set aside is reached by its node only through a spelling of its old name that the
  // kernel still caches.
  if (IsSetAside(FWhere)) throw TMountError(ESTALE);
  return FWhere;
}

std::string TMountedFileSystem::ChildPath(TNode Parent, const std::string& Name) {
  // The kernel's spelling is converted to the stored one before joining; FWhere records it for a
  // failure message.
  FWhere = JoinPath(FNodes.PathOf(Parent), ToStoredName(Name, FNodes.Format()));
  return FWhere;
}

TMountedFileSystem::TEntry TMountedFileSystem::Find(brindel::sfs::TSingleFileSystem& Fs,
                                                    const std::string& Path) {
  TEntry entry;
  // The default TEntry already names the root, whose record is never looked up.
  if (Path == "/") return entry;
  entry.Item = Fs.FindByName(Path);
  // Both the item number and the record must be found; a file set aside is hidden as if it were
  // absent.
  if (entry.Item < 0 || !Fs.GetFileInfo(Path, entry.Element) || IsSetAside(Path))
    throw TMountError(ENOENT);
  return entry;
}

void TMountedFileSystem::CheckFolder(brindel::sfs::TSingleFileSystem& Fs, const std::string& Path) {
  if (!Find(Fs, Path).IsFolder()) throw TMountError(ENOTDIR);
}

void TMountedFileSystem::Reply(brindel::sfs::TSingleFileSystem& Fs, TNode Parent,
                               const std::string& Path, const TEntry& Entry, TEntryReply& Reply) {
  Attributes(Fs, Path, Entry, Reply.Attr);
  const char* stored = Entry.Element.FileName;
  // strnlen stops at the end of the field, so a name that fills it without a terminating zero is
  // still read within bounds.
  Reply.Node =
      FNodes.Count(Parent, std::string(stored, strnlen(stored, sizeof Entry.Element.FileName)),
                   Path.substr(Path.rfind('/') + 1));
  // The inode is the node, so the kernel sees one inode for all of a file's spellings.
  Reply.Attr.st_ino = Reply.Node;
}

brindel::crypto::TKeyString TMountedFileSystem::PasswordOf(const TEntry& Entry) const {
  // Only a record with a non-zero EncMethod gets the file password.
  return Entry.Element.EncMethod ? FSettings.FilePassword : brindel::crypto::TKeyString();
}

void TMountedFileSystem::RequireWritable() const {
  if (FSettings.ReadOnly) throw TMountError(EROFS);
}

int TMountedFileSystem::Lookup(TNode Parent, const std::string& Name, TEntryReply& Entry) {
  return Serve("lookup", [&](brindel::sfs::TSingleFileSystem& Fs) {
    const std::string path = ChildPath(Parent, Name);
    TEntry found;
    try {
      found = Find(Fs, path);
    } catch (const TMountError& e) {
      // Only ENOENT can become a reply without a node, and only when FNodes agrees to keep the
      // name as missing; any other failure is rethrown.
      if (e.Errno() != ENOENT || !FNodes.Missing(Parent, path.substr(path.rfind('/') + 1))) throw;
      Entry = {};  // no node: the kernel keeps the name as missing
      return 0;
    }
    Reply(Fs, Parent, path, found, Entry);
    return 0;
  });
}

void TMountedFileSystem::NamesGone(const std::vector<TKernelName>& Names) {
  // Nothing is sent when no function was set or there are no names.
  if (FOnNamesGone && !Names.empty()) FOnNamesGone(Names);
}

void TMountedFileSystem::Forget(TNode Node, uint64_t Lookups) {
  // This goes through the gate but not through Serve, so nodes are still forgotten after the group
  // has stopped.
  FGate.Run([&](brindel::sfs::TSingleFileSystem&) { FNodes.Forget(Node, Lookups); });
}

// ---- Open files ----------------------------------------------------------------------------

TOpenFile* TMountedFileSystem::OpenFileOf(int32_t ItemNo) {
  // Open reuses any TOpenFile already made for an item, so at most one matches.
  for (const auto& f : FOpenFiles)
    if (f->ItemNo() == ItemNo) return f.get();
  return nullptr;
}

TOpenFile& TMountedFileSystem::HandleFile(uint64_t Handle) {
  // A handle is the address of its TOpenFile. It is compared with the live objects, so the handle
  // of a released file gives EBADF instead of being dereferenced.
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
  // This destroys the TOpenFile, so File must not be used afterwards.
  std::erase_if(FOpenFiles, [File](const auto& f) { return f.get() == File; });
}

bool TMountedFileSystem::IsSetAside(const std::string& Path) const {
  return std::any_of(FOpenFiles.begin(), FOpenFiles.end(), [&](const auto& f) {
    // Names compare by the rules of the container's format, not byte for byte.
    return f->Unlinked && CompareNames(f->Name(), Path, FNodes.Format()) == 0;
  });
}

std::string TMountedFileSystem::SetAside(brindel::sfs::TSingleFileSystem& Fs,
                                         const std::string& Path) {
  // The counter grows with each call. When the name is already taken, '~' is appended until it is
  // free, e.g. "/.sfs-unlinked-3" becomes "/.sfs-unlinked-3~".
  std::string aside = "/.sfs-unlinked-" + std::to_string(++FSetAsideCount);
  while (Fs.FileExists(aside)) aside += '~';
  RenameStored(Fs, Path, aside);
  return aside;
}

// ---- Attributes ----------------------------------------------------------------------------

int64_t TMountedFileSystem::ContentSize(brindel::sfs::TSingleFileSystem& Fs,
                                        const std::string& Name, int32_t ItemNo,
                                        const brindel::sfs::TDirectoryElement& Element) {
  // The stream of an open file knows its current size, including writes not yet committed.
  if (TOpenFile* f = OpenFileOf(ItemNo)) return f->Size();
  const int64_t stored = Element.FileSize;
  // Shorter than a stream header: plain bytes.
  if (stored < brindel::sfs::cStreamHeaderSize) return stored;
  // Opening a stream costs a read, so each item's size is opened once and then cached until
  // Forget, Truncate, Create or a rollback drops it.
  if (const auto known = FContentSizes.find(ItemNo); known != FContentSizes.end())
    return known->second;
  int64_t size = stored;
  try {
    const brindel::crypto::TKeyString password =
        Element.EncMethod ? FSettings.FilePassword : brindel::crypto::TKeyString();
    brindel::sfs::TSFSFileStream stream(&Fs, Name, brindel::platform::fmOpenRead, password, "", "",
                                        brindel::sfs::sfsNone);
    // A compressed stream reports its unpacked size here.
    size = stream.GetSize();
  } catch (const std::exception&) {
    // A file that does not open shows its stored size; opening it says why.
  }
  // The fallback size is cached too, so a file that does not open is not retried at every getattr.
  FContentSizes[ItemNo] = size;
  return size;
}

void TMountedFileSystem::FillStat(struct stat& St, const brindel::sfs::TDirectoryElement& Element,
                                  int64_t Size) const {
  St = {};
  const mode_t write = FSettings.ReadOnly ? 0 : S_IWUSR;
  // With the write bit this gives 0755 for folders and 0644 for files; a read-only mount gives
  // 0555 and 0444.
  St.st_mode = Element.IsFolder ? (S_IFDIR | 0555 | write) : (S_IFREG | 0444 | write);
  St.st_nlink = Element.IsFolder ? 2 : 1;
  St.st_uid = FUid;
  St.st_gid = FGid;
  St.st_size = Size;
  St.st_blksize = cIoSize;
  const int64_t stored = Element.FileSize;
  // Blocks count the bytes stored, not the content, in 512-byte units rounded up: 1000 stored
  // bytes show as 2 blocks.
  St.st_blocks = (stored + 511) / 512;
  St.st_mtim = ToTimespec(Element.LastModifiedTime);
  St.st_atim = ToTimespec(Element.LastAccessTime);
  // No change time is stored, so it repeats the modification time.
  St.st_ctim = St.st_mtim;
}

void TMountedFileSystem::Attributes(brindel::sfs::TSingleFileSystem& Fs, const std::string& Path,
                                    const TEntry& Entry, struct stat& St) {
  if (Entry.Item == brindel::sfs::rootID) {
    brindel::sfs::TDirectoryElement root{};
    root.IsFolder = 1;
    FillStat(St, root, 0);
    St.st_atim = St.st_mtim = St.st_ctim = FMountTime;
    St.st_ino = TMountNodes::Root;
    return;
  }
  // Folders show size 0; only files pay for ContentSize.
  FillStat(St, Entry.Element,
           Entry.IsFolder() ? 0 : ContentSize(Fs, Path, Entry.Item, Entry.Element));
}

int TMountedFileSystem::GetAttr(TNode Node, struct stat& St, uint64_t Handle) {
  return Serve("getattr", [&](brindel::sfs::TSingleFileSystem& Fs) {
    // An open file is found through its handle, also after its name was deleted.
    const TOpenFile* open = Handle != 0 ? &HandleFile(Handle) : nullptr;
    FWhere = open ? open->Name() : FNodes.PathOf(Node);
    const std::string path = FWhere;
    TEntry e;
    if (path != "/") {
      e.Item = Fs.FindByName(path);
      if (e.Item < 0 || !Fs.GetFileInfo(path, e.Element)) throw TMountError(ENOENT);
    }
    Attributes(Fs, path, e, St);
    St.st_ino = Node;
    // A file set aside that is still open shows no links, as an unlinked file would.
    if (const TOpenFile* f = OpenFileOf(e.Item); f && f->Unlinked) St.st_nlink = 0;
    return 0;
  });
}

int TMountedFileSystem::SetTimes(TNode Node, const timespec Times[2], uint64_t Handle) {
  return Serve("utimens", [&](brindel::sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    const std::string path = Handle != 0 ? HandleFile(Handle).Name() : PathOf(Node);
    // The root has no record to keep a time in; access times are not kept (the mount reads
    // without writing).
    const uint64_t modified = ToFileTime(Times[1]);
    if (path == "/" || modified == 0) return 0;
    if (Fs.FindByName(path) < 0) throw TMountError(ENOENT);
    // The group is joined before the container changes, so a failure of this call can be undone.
    FGroup.Join(0);
    if (!Fs.SetModifiedTime(path, modified))
      throw TMountError(WriteFailure(Fs, 0), "cannot set the time of " + path);
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::Truncate(TNode Node, int64_t Size, uint64_t Handle) {
  return Serve("truncate", [&](brindel::sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    if (Size < 0) throw TMountError(EINVAL);
    TOpenFile* open = Handle != 0 ? &HandleFile(Handle) : nullptr;
    const std::string path = open ? open->Name() : PathOf(Node);
    if (!open) {
      // Without a handle the record is found by node, and a file already open through another
      // handle is reused so that its stream sees the new size.
      const TEntry e = Find(Fs, path);
      if (e.IsFolder()) throw TMountError(EISDIR);
      open = OpenFileOf(e.Item);
      // The cached size would be stale after the change.
      FContentSizes.erase(e.Item);
      if (!open) {
        // A file that is not open is opened for this change only and closed when the scope ends.
        TOpenFile file(Fs, path, true, PasswordOf(e));
        // The group is told the most bytes the resize may store before SetSize runs.
        FGroup.Join(file.MostStoredBySize(Size));
        file.SetSize(Size);
        FGroup.CommitWhenDue();
        return 0;
      }
    }
    FGroup.Join(open->MostStoredBySize(Size));
    open->SetSize(Size);
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::StatFs(struct statvfs& St) {
  return Serve("statfs", [&](brindel::sfs::TSingleFileSystem& Fs) {
    St = {};
    const brindel::sfs::TSFSContainerInfo info = Fs.Info();
    const int64_t pageSize = info.PageSize;
    // What the disk under the container still has, in pages, as far as page numbers reach.
    const int64_t total = info.TotalPages;
    // Host free bytes become pages, capped so that total plus host pages stays within INT32_MAX.
    // Example: 1 GiB free with 4096-byte pages gives 262144 pages.
    const int64_t hostPages = std::min<int64_t>(HostRoom(Fs) / pageSize, INT32_MAX - total);
    // A read-only mount reports no free space.
    const int64_t free = FSettings.ReadOnly ? 0 : Fs.FreePageCount() + hostPages;
    St.f_bsize = St.f_frsize = static_cast<unsigned long>(pageSize);
    St.f_blocks = static_cast<fsblkcnt_t>(total + hostPages);
    St.f_bfree = St.f_bavail = static_cast<fsblkcnt_t>(free);
    const int64_t records = info.DirectoryRecords;
    const int64_t recordsPerPage =
        pageSize / static_cast<int64_t>(sizeof(brindel::sfs::TDirectoryElement));
    // Room for new records is estimated as every free page filled with directory records.
    St.f_files = static_cast<fsfilcnt_t>(records + free * recordsPerPage);
    St.f_ffree = St.f_favail = static_cast<fsfilcnt_t>(free * recordsPerPage);
    St.f_namemax = cMaxMountNameBytes;
    return 0;
  });
}

void TMountedFileSystem::Close() {
  // The timer is stopped and joined first, so it cannot commit while the container is closing.
  FTimer.request_stop();  // wakes its wait
  if (FTimer.joinable()) FTimer.join();
  FGate.Run([&](brindel::sfs::TSingleFileSystem& Fs) {
    if (!Fs.IsOpen()) return;
    try {
      // Files still set aside go with their last handles.
      if (!FGroup.Stopped())
        for (const auto& f : FOpenFiles)
          if (f->Unlinked) {
            FGroup.Join(0);
            f->Suspend();
            Fs.DeleteFile(f->Name());
          }
      // The open files are dropped before the final commit.
      FOpenFiles.clear();
      FGroup.Commit();
    } catch (...) {
      // A failure is only logged, and the container is closed in any case.
      FailureResult("unmount", "/");
    }
    Fs.Close();
  });
}

}  // namespace sfstool::mount
