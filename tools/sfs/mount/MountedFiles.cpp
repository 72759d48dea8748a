// SPDX-License-Identifier: MIT
// The requests on open files of TMountedFileSystem: open, create, read, write and the commit
// points of a file.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "MountErrors.h"
#include "MountNames.h"
#include "MountedFileSystem.h"
#include "OpenFile.h"

namespace sfstool::mount {

int TMountedFileSystem::Open(TNode Node, int Flags, uint64_t& Handle) {
  return Serve("open", [&](brindel::sfs::TSingleFileSystem& Fs) {
    // Any access mode other than O_RDONLY counts as writing, so it fails on a read-only mount.
    const bool writing = (Flags & O_ACCMODE) != O_RDONLY;
    if (writing) RequireWritable();
    const std::string path = PathOf(Node);
    const TEntry e = Find(Fs, path);
    if (e.IsFolder()) throw TMountError(EISDIR);
    // All handles of one item share a single TOpenFile, opened writable whenever the mount is, so
    // a later writing handle can use it.
    TOpenFile* f = OpenFileOf(e.Item);
    if (!f) {
      FOpenFiles.push_back(
          std::make_unique<TOpenFile>(Fs, path, !FSettings.ReadOnly, PasswordOf(e)));
      f = FOpenFiles.back().get();
    }
    if (writing && (Flags & O_TRUNC)) {
      try {
        FGroup.Join(f->MostStoredBySize(0));
        f->SetSize(0);
      } catch (...) {
        // A TOpenFile made just now for this call has no handles, so it is dropped when truncation
        // fails.
        if (f->Handles == 0) Forget(f);
        throw;
      }
      FGroup.CommitWhenDue();
    }
    // The handle is counted only after everything else has succeeded.
    ++f->Handles;
    Handle = reinterpret_cast<uint64_t>(f);
    return 0;
  });
}

int TMountedFileSystem::Create(TNode Parent, const std::string& Name, uint64_t& Handle,
                               TEntryReply& Entry) {
  return Serve("create", [&](brindel::sfs::TSingleFileSystem& Fs) {
    RequireWritable();
    const std::string path = ChildPath(Parent, Name);
    // EEXIST is checked before the parent, so an existing name wins over a bad folder.
    if (Fs.FindByName(path) >= 0) throw TMountError(EEXIST);
    CheckFolder(Fs, FNodes.PathOf(Parent));
    const brindel::sfs::TSFSCompressionLevel level =
        FSettings.NewFileLevel.value_or(Fs.GetCompressionLevel());
    FGroup.Join(0);
    FOpenFiles.push_back(TOpenFile::Create(Fs, path, level));
    // Spellings the kernel kept as missing for this name must be dropped now that the name exists.
    NamesGone(FNodes.Made(Parent, ToStoredName(Name, FNodes.Format())));
    TOpenFile* f = FOpenFiles.back().get();
    // A size may still be cached for a reused item number.
    FContentSizes.erase(f->ItemNo());
    f->Handles = 1;
    Handle = reinterpret_cast<uint64_t>(f);
    // The reply counts one lookup of the new node, as the kernel expects from create.
    Reply(Fs, Parent, path, Find(Fs, path), Entry);
    FGroup.CommitWhenDue();
    return 0;
  });
}

int TMountedFileSystem::Read(uint64_t Handle, char* Buffer, size_t Size, int64_t Offset) {
  return Serve("read", [&](brindel::sfs::TSingleFileSystem&) {
    TOpenFile& f = HandleFile(Handle);
    // The size is clamped to INT_MAX so that the count fits the int result.
    return static_cast<int>(f.Read(Buffer, std::min<size_t>(Size, INT_MAX), Offset));
  });
}

int TMountedFileSystem::Write(uint64_t Handle, const char* Buffer, size_t Size, int64_t Offset) {
  return Serve("write", [&](brindel::sfs::TSingleFileSystem&) {
    RequireWritable();
    TOpenFile& f = HandleFile(Handle);
    const size_t n = std::min<size_t>(Size, INT_MAX);
    // The group is joined with the most this write may store before any byte is written.
    FGroup.Join(f.MostStoredByWrite(Offset, static_cast<int64_t>(n)));
    f.Write(Buffer, n, Offset);
    FGroup.CommitWhenDue();
    // The count returned is the clamped size; the kernel sends any rest in another write.
    return static_cast<int>(n);
  });
}

int TMountedFileSystem::Fsync(uint64_t Handle) {
  return Serve("fsync", [&](brindel::sfs::TSingleFileSystem&) {
    HandleFile(Handle);  // EBADF for a handle that is not ours
    // A commit point commits the whole group, not just this file.
    CommitPoint();
    return 0;
  });
}

int TMountedFileSystem::Release(uint64_t Handle) {
  return Serve("release", [&](brindel::sfs::TSingleFileSystem& Fs) {
    TOpenFile& f = HandleFile(Handle);
    FWhere = f.Name();
    // The handle goes whatever happens below: the kernel does not release it twice.
    struct TLastHandle {
      TMountedFileSystem& Owner;
      TOpenFile& File;
      ~TLastHandle() {
        // The destructor runs on both return and throw, so the handle is always counted down and
        // the last one frees the TOpenFile.
        if (--File.Handles <= 0) Owner.Forget(&File);
      }
    } last{*this, f};
    if (f.Handles == 1 && f.Unlinked) {
      // The last handle of a file whose name was deleted: the file goes now.
      FGroup.Join(0);
      // The stream is suspended before its file is deleted under it.
      f.Suspend();
      if (!Fs.DeleteFile(f.Name()))
        throw TMountError(WriteFailure(Fs, 0), "cannot delete the file set aside");
      // Files are set aside in the root, so their names are dropped under the root node, without
      // the leading "/".
      NamesGone(FNodes.Removed(TMountNodes::Root, f.Name().substr(1)));
    }
    FGroup.CommitWhenDue();
    return 0;
  });
}

}  // namespace sfstool::mount
