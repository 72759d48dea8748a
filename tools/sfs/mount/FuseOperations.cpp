// SPDX-License-Identifier: MIT
#include "FuseOperations.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <vector>

#include "MountedFileSystem.h"

namespace sfstool::mount {

namespace {

// What one kernel request may carry; programs are told the same as the size to write at once.
constexpr unsigned cMaxTransfer = 1u << 20;
// How long the kernel may keep names, missing names and attributes without asking again. Only
// this mount changes the container while it holds it; when a name goes, the kernel is told to
// drop every spelling of it it was given, and when one is made, every spelling of it it keeps as
// missing (MountNodes.h), not only the one the call named.
constexpr double cCacheSeconds = 30.0;
// The number a name of a plain folder listing shows: it has no node until it is looked up.
constexpr ino_t cUnknownNode = 0xffffffff;

TMountedFileSystem& Mounted(fuse_req_t Req) {
  return *static_cast<TMountedFileSystem*>(fuse_req_userdata(Req));
}

uint64_t HandleOf(const fuse_file_info* Info) { return Info ? Info->fh : 0; }

fuse_entry_param EntryParam(const TMountedFileSystem::TEntryReply& Entry) {
  fuse_entry_param e{};
  e.ino = Entry.Node;
  e.attr = Entry.Attr;
  e.attr_timeout = cCacheSeconds;
  e.entry_timeout = cCacheSeconds;
  return e;
}

// Replies with Entry, or with the failure; an entry the kernel did not take is no lookup.
void ReplyEntry(fuse_req_t Req, int Result, const TMountedFileSystem::TEntryReply& Entry) {
  if (Result < 0) {
    fuse_reply_err(Req, -Result);
    return;
  }
  TMountedFileSystem& fs = Mounted(Req);
  const fuse_entry_param e = EntryParam(Entry);
  if (fuse_reply_entry(Req, &e) != 0 && Entry.Node != 0) fs.Forget(Entry.Node, 1);
}

void ReplyAttr(fuse_req_t Req, int Result, const struct stat& St) {
  if (Result < 0)
    fuse_reply_err(Req, -Result);
  else
    fuse_reply_attr(Req, &St, cCacheSeconds);
}

void Init(void*, fuse_conn_info* Conn) {
  Conn->max_write = cMaxTransfer;
  Conn->max_readahead = cMaxTransfer;
}

void Lookup(fuse_req_t Req, fuse_ino_t Parent, const char* Name) {
  TMountedFileSystem::TEntryReply entry;
  ReplyEntry(Req, Mounted(Req).Lookup(Parent, Name, entry), entry);
}

void Forget(fuse_req_t Req, fuse_ino_t Node, uint64_t Lookups) {
  Mounted(Req).Forget(Node, Lookups);
  fuse_reply_none(Req);
}

void ForgetMany(fuse_req_t Req, size_t Count, fuse_forget_data* Forgets) {
  for (size_t i = 0; i < Count; ++i) Mounted(Req).Forget(Forgets[i].ino, Forgets[i].nlookup);
  fuse_reply_none(Req);
}

void GetAttr(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Info) {
  struct stat st {};
  ReplyAttr(Req, Mounted(Req).GetAttr(Node, st, HandleOf(Info)), st);
}

// Size and times are kept; permissions and owners are accepted without effect
// (MountedFileSystem.h).
void SetAttr(fuse_req_t Req, fuse_ino_t Node, struct stat* Attr, int ToSet, fuse_file_info* Info) {
  TMountedFileSystem& fs = Mounted(Req);
  const uint64_t handle = HandleOf(Info);
  int result = 0;
  if (ToSet & FUSE_SET_ATTR_SIZE) result = fs.Truncate(Node, Attr->st_size, handle);
  if (result == 0 && (ToSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    auto time = [&](int Set, int Now, const timespec& Given) {
      if (!(ToSet & Set)) return timespec{0, UTIME_OMIT};
      return (ToSet & Now) ? timespec{0, UTIME_NOW} : Given;
    };
    const timespec times[2] = {time(FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, Attr->st_atim),
                               time(FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, Attr->st_mtim)};
    result = fs.SetTimes(Node, times, handle);
  }
  struct stat st {};
  if (result == 0) result = fs.GetAttr(Node, st, handle);
  ReplyAttr(Req, result, st);
}

void MakeDir(fuse_req_t Req, fuse_ino_t Parent, const char* Name, mode_t) {
  TMountedFileSystem::TEntryReply entry;
  ReplyEntry(Req, Mounted(Req).MakeDir(Parent, Name, entry), entry);
}
void RemoveDir(fuse_req_t Req, fuse_ino_t Parent, const char* Name) {
  fuse_reply_err(Req, -Mounted(Req).RemoveDir(Parent, Name));
}
void Unlink(fuse_req_t Req, fuse_ino_t Parent, const char* Name) {
  fuse_reply_err(Req, -Mounted(Req).Unlink(Parent, Name));
}
void Rename(fuse_req_t Req, fuse_ino_t Parent, const char* Name, fuse_ino_t NewParent,
            const char* NewName, unsigned Flags) {
  fuse_reply_err(Req, -Mounted(Req).Rename(Parent, Name, NewParent, NewName, Flags));
}
// Links and special files have no place in a container.
void RefuseLink(fuse_req_t Req, const char*, fuse_ino_t, const char*) {
  fuse_reply_err(Req, EPERM);
}
void RefuseHardLink(fuse_req_t Req, fuse_ino_t, fuse_ino_t, const char*) {
  fuse_reply_err(Req, EPERM);
}
void RefuseNode(fuse_req_t Req, fuse_ino_t, const char*, mode_t, dev_t) {
  fuse_reply_err(Req, EPERM);
}

// What the kernel caches of a file stays true from one open to the next: only this mount changes
// the container while it holds it, and every spelling of a name is the same node.
void ReplyOpen(fuse_req_t Req, int Result, fuse_file_info* Info) {
  if (Result < 0) {
    fuse_reply_err(Req, -Result);
    return;
  }
  Info->keep_cache = 1;
  if (fuse_reply_open(Req, Info) != 0) Mounted(Req).Release(Info->fh);
}

void Open(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Info) {
  ReplyOpen(Req, Mounted(Req).Open(Node, Info->flags, Info->fh), Info);
}

void Create(fuse_req_t Req, fuse_ino_t Parent, const char* Name, mode_t, fuse_file_info* Info) {
  TMountedFileSystem& fs = Mounted(Req);
  TMountedFileSystem::TEntryReply entry;
  const int result = fs.Create(Parent, Name, Info->fh, entry);
  if (result < 0) {
    fuse_reply_err(Req, -result);
    return;
  }
  Info->keep_cache = 1;
  const fuse_entry_param e = EntryParam(entry);
  if (fuse_reply_create(Req, &e, Info) != 0) {
    fs.Release(Info->fh);
    fs.Forget(entry.Node, 1);
  }
}

void Read(fuse_req_t Req, fuse_ino_t, size_t Size, off_t Offset, fuse_file_info* Info) {
  // A buffer per thread that serves requests, kept for the next read (it is never cleared).
  thread_local std::vector<char> buffer;
  if (buffer.size() < Size) buffer.resize(Size);
  const int result = Mounted(Req).Read(Info->fh, buffer.data(), Size, Offset);
  if (result < 0)
    fuse_reply_err(Req, -result);
  else
    fuse_reply_buf(Req, buffer.data(), static_cast<size_t>(result));
}

void Write(fuse_req_t Req, fuse_ino_t, const char* Buffer, size_t Size, off_t Offset,
           fuse_file_info* Info) {
  const int result = Mounted(Req).Write(Info->fh, Buffer, Size, Offset);
  if (result < 0)
    fuse_reply_err(Req, -result);
  else
    fuse_reply_write(Req, static_cast<size_t>(result));
}

void Fsync(fuse_req_t Req, fuse_ino_t, int, fuse_file_info* Info) {
  fuse_reply_err(Req, -Mounted(Req).Fsync(Info->fh));
}
void Release(fuse_req_t Req, fuse_ino_t, fuse_file_info* Info) {
  fuse_reply_err(Req, -Mounted(Req).Release(Info->fh));
}

void OpenDir(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Info) {
  const int result = Mounted(Req).OpenFolder(Node, Info->fh);
  if (result < 0)
    fuse_reply_err(Req, -result);
  else if (fuse_reply_open(Req, Info) != 0)
    Mounted(Req).ReleaseFolder(Info->fh);
}

// One reply of a folder's names, at most Size bytes. With entries (READDIRPLUS), each name comes
// with its node and attributes: that spares the kernel a lookup of each name a program then opens
// or stats (a fifth of the requests of a copy out of the mount).
void ReadFolder(fuse_req_t Req, fuse_ino_t Node, size_t Size, off_t Offset, fuse_file_info* Info,
                bool WithEntries) {
  // A buffer per thread that serves requests, kept for the next reply: the kernel may ask for
  // up to a megabyte at once, which would cost more to clear each time than the names it takes.
  thread_local std::vector<char> reply;
  if (reply.size() < Size) reply.resize(Size);
  size_t used = 0;
  const int result = Mounted(Req).ReadFolder(
      Info->fh, Offset, WithEntries,
      [&](const std::string& Name, const TMountedFileSystem::TEntryReply* Entry, int64_t Next) {
        char* at = reply.data() + used;
        const size_t room = Size - used;
        size_t needed = 0;
        if (WithEntries) {
          fuse_entry_param e{};  // the dots: no node of their own in the reply
          if (Entry) e = EntryParam(*Entry);
          e.attr.st_ino = Entry ? Entry->Node : Node;
          e.attr.st_mode = Entry ? Entry->Attr.st_mode : S_IFDIR;
          needed = fuse_add_direntry_plus(Req, at, room, Name.c_str(), &e, Next);
        } else {
          // The dots are folders; a name's type is left unknown (programs ask for it).
          const bool dot = Name == "." || Name == "..";
          struct stat st {};
          st.st_ino = dot ? Node : cUnknownNode;
          st.st_mode = dot ? S_IFDIR : 0;
          needed = fuse_add_direntry(Req, at, room, Name.c_str(), &st, Next);
        }
        if (needed > room) return true;
        used += needed;
        return false;
      });
  if (result < 0)
    fuse_reply_err(Req, -result);
  else
    fuse_reply_buf(Req, reply.data(), used);
}

void ReadDir(fuse_req_t Req, fuse_ino_t Node, size_t Size, off_t Offset, fuse_file_info* Info) {
  ReadFolder(Req, Node, Size, Offset, Info, false);
}
void ReadDirPlus(fuse_req_t Req, fuse_ino_t Node, size_t Size, off_t Offset, fuse_file_info* Info) {
  ReadFolder(Req, Node, Size, Offset, Info, true);
}
void ReleaseDir(fuse_req_t Req, fuse_ino_t, fuse_file_info* Info) {
  fuse_reply_err(Req, -Mounted(Req).ReleaseFolder(Info->fh));
}
void SyncFolder(fuse_req_t Req, fuse_ino_t, int, fuse_file_info*) {
  fuse_reply_err(Req, -Mounted(Req).SyncFolder());
}

void StatFs(fuse_req_t Req, fuse_ino_t) {
  struct statvfs st {};
  const int result = Mounted(Req).StatFs(st);
  if (result < 0)
    fuse_reply_err(Req, -result);
  else
    fuse_reply_statfs(Req, &st);
}

fuse_lowlevel_ops MakeOperations() {
  fuse_lowlevel_ops o{};
  o.init = Init;
  o.lookup = Lookup;
  o.forget = Forget;
  o.forget_multi = ForgetMany;
  o.getattr = GetAttr;
  o.setattr = SetAttr;
  o.mkdir = MakeDir;
  o.rmdir = RemoveDir;
  o.unlink = Unlink;
  o.rename = Rename;
  o.symlink = RefuseLink;
  o.link = RefuseHardLink;
  o.mknod = RefuseNode;
  o.open = Open;
  o.create = Create;
  o.read = Read;
  o.write = Write;
  // No flush: a close has nothing to store, as every write was stored when it returned, and the
  // kernel stops sending a request it was refused once, which spares a round trip per close.
  o.fsync = Fsync;
  o.release = Release;
  o.opendir = OpenDir;
  o.readdir = ReadDir;
  o.readdirplus = ReadDirPlus;
  o.releasedir = ReleaseDir;
  o.fsyncdir = SyncFolder;
  o.statfs = StatFs;
  return o;
}

}  // namespace

const fuse_lowlevel_ops& MountOperations() {
  static const fuse_lowlevel_ops operations = MakeOperations();
  return operations;
}

}  // namespace sfstool::mount
