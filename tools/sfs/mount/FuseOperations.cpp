#include "FuseOperations.h"

#include <fuse.h>

#include <cerrno>

#include "MountedFileSystem.h"

namespace sfstool::mount {

namespace {

// What one kernel request may carry; programs are told the same as the size to write at once.
constexpr unsigned cMaxTransfer = 1u << 20;

TMountedFileSystem& Mounted() {
  return *static_cast<TMountedFileSystem*>(fuse_get_context()->private_data);
}

uint64_t HandleOf(const fuse_file_info* Info) { return Info ? Info->fh : 0; }

void* Init(fuse_conn_info* Conn, fuse_config* Config) {
  Conn->max_write = cMaxTransfer;
  Conn->max_readahead = cMaxTransfer;
  // Only this mount changes the container while it holds it: what the kernel caches of a file
  // stays true from one open to the next.
  Config->kernel_cache = 1;
  Config->negative_timeout = 0;
  // Files open while unlinked or replaced are renamed aside until their last close, as the
  // container keeps open files.
  Config->hard_remove = 0;
  return fuse_get_context()->private_data;
}

int GetAttr(const char* Path, struct stat* St, fuse_file_info* Info) {
  return Mounted().GetAttr(Path, *St, HandleOf(Info));
}

int OpenDir(const char* Path, fuse_file_info* Info) { return Mounted().OpenFolder(Path, Info->fh); }
// Entries carry their attributes when the kernel asks for them: that spares it a lookup of each
// name a program then opens or stats (a fifth of the requests of a copy out of the mount).
int ReadDir(const char*, void* Buffer, fuse_fill_dir_t Fill, off_t Offset, fuse_file_info* Info,
            fuse_readdir_flags Flags) {
  const bool plus = (Flags & FUSE_READDIR_PLUS) != 0;
  return Mounted().ReadFolder(
      Info->fh, Offset, plus, [&](const std::string& Name, const struct stat* St, int64_t Next) {
        const auto flags = St ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0);
        return Fill(Buffer, Name.c_str(), St, Next, flags) != 0;
      });
}
int ReleaseDir(const char*, fuse_file_info* Info) { return Mounted().ReleaseFolder(Info->fh); }

int MakeDir(const char* Path, mode_t) { return Mounted().MakeDir(Path); }
int RemoveDir(const char* Path) { return Mounted().RemoveDir(Path); }
int Unlink(const char* Path) { return Mounted().Unlink(Path); }
int Rename(const char* From, const char* To, unsigned Flags) {
  return Mounted().Rename(From, To, Flags);
}
int Truncate(const char* Path, off_t Size, fuse_file_info* Info) {
  return Mounted().Truncate(Path, Size, HandleOf(Info));
}
int SetTimes(const char* Path, const timespec Times[2], fuse_file_info* Info) {
  return Mounted().SetTimes(Path, Times, HandleOf(Info));
}
// Permissions and owners are not kept (MountedFileSystem.h).
int ChangeMode(const char* Path, mode_t, fuse_file_info*) { return Mounted().Exists(Path); }
int ChangeOwner(const char* Path, uid_t, gid_t, fuse_file_info*) { return Mounted().Exists(Path); }
// Links and special files have no place in a container.
int Refuse(const char*, const char*) { return -EPERM; }
int RefuseNode(const char*, mode_t, dev_t) { return -EPERM; }

int Open(const char* Path, fuse_file_info* Info) {
  return Mounted().Open(Path, Info->flags, Info->fh);
}
int Create(const char* Path, mode_t, fuse_file_info* Info) {
  return Mounted().Create(Path, Info->fh);
}
int Read(const char*, char* Buffer, size_t Size, off_t Offset, fuse_file_info* Info) {
  return Mounted().Read(Info->fh, Buffer, Size, Offset);
}
int Write(const char*, const char* Buffer, size_t Size, off_t Offset, fuse_file_info* Info) {
  return Mounted().Write(Info->fh, Buffer, Size, Offset);
}
int Flush(const char*, fuse_file_info* Info) { return Mounted().Flush(Info->fh); }
int Fsync(const char*, int, fuse_file_info* Info) { return Mounted().Fsync(Info->fh); }
int Release(const char*, fuse_file_info* Info) { return Mounted().Release(Info->fh); }
int SyncFolder(const char*, int, fuse_file_info*) { return Mounted().SyncFolder(); }
int StatFs(const char*, struct statvfs* St) { return Mounted().StatFs(*St); }

fuse_operations MakeOperations() {
  fuse_operations o{};
  o.init = Init;
  o.getattr = GetAttr;
  o.opendir = OpenDir;
  o.readdir = ReadDir;
  o.releasedir = ReleaseDir;
  o.mkdir = MakeDir;
  o.rmdir = RemoveDir;
  o.unlink = Unlink;
  o.rename = Rename;
  o.truncate = Truncate;
  o.utimens = SetTimes;
  o.chmod = ChangeMode;
  o.chown = ChangeOwner;
  o.symlink = Refuse;
  o.link = Refuse;
  o.mknod = RefuseNode;
  o.open = Open;
  o.create = Create;
  o.read = Read;
  o.write = Write;
  o.flush = Flush;
  o.fsync = Fsync;
  o.fsyncdir = SyncFolder;
  o.release = Release;
  o.statfs = StatFs;
  return o;
}

}  // namespace

const fuse_operations& MountOperations() {
  static const fuse_operations operations = MakeOperations();
  return operations;
}

}  // namespace sfstool::mount
