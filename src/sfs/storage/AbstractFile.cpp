// SPDX-License-Identifier: MIT
#include "sfs/storage/AbstractFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <thread>

#include "brindel/platform/Exception.h"

namespace brindel::sfs {

TSFSAbstractFile::TSFSAbstractFile(const std::string& FileName, bool ReadOnly, bool Exclusive)
    : FFileName(FileName), FExclusive(Exclusive), FReadOnly(ReadOnly) {}

int64_t TSFSAbstractFile::GetSize() {
  const int64_t pos = Seek(0, 1);
  const int64_t size = Seek(0, 2);
  Seek(pos, 0);
  return size;
}

int32_t TSFSAbstractFile::ReadV(const iovec* Pieces, int32_t Count) {
  return MovePieceByPiece(Pieces, Count,
                          [this](void* Base, int32_t Length) { return Read(Base, Length); });
}

bool TSFSAbstractFile::Lock(bool /*Exclusive*/, int32_t /*WaitMs*/) { return true; }

bool TSFSAbstractFile::VisitBytes(int64_t, const TBytesVisitor&) { return false; }

int32_t TSFSAbstractFile::WriteV(const iovec* Pieces, int32_t Count) {
  return MovePieceByPiece(Pieces, Count,
                          [this](const void* Base, int32_t Length) { return Write(Base, Length); });
}

namespace {

// Moves through a vector of pieces with positional calls until all is done, Most bytes are
// moved or a call fails.
template <typename Call>
int32_t PositionalV(const iovec* Pieces, int32_t Count, int64_t& Pos, int64_t Most, Call call) {
  // A copy to move through, on the stack for the usual few dozen pieces.
  constexpr int32_t cOnStack = 64;
  iovec onStack[cOnStack];
  std::vector<iovec> onHeap(Count > cOnStack ? static_cast<size_t>(Count) : 0);
  iovec* const rest = Count > cOnStack ? onHeap.data() : onStack;
  size_t size = 0;
  for (int32_t i = 0; i < Count && Most > 0; ++i) {
    rest[size] = Pieces[i];
    rest[size].iov_len =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Pieces[i].iov_len), Most));
    Most -= static_cast<int64_t>(rest[size++].iov_len);
  }
  size_t first = 0;
  int64_t done = 0;
  while (first < size) {
    const int n = static_cast<int>(std::min<size_t>(size - first, IOV_MAX));
    const ssize_t got = call(rest + first, n, Pos);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
    Pos += got;
    size_t left = static_cast<size_t>(got);
    while (first < size && left >= rest[first].iov_len) left -= rest[first++].iov_len;
    if (left > 0) {
      rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + left;
      rest[first].iov_len -= left;
    }
  }
  return static_cast<int32_t>(done);
}

}  // namespace

// ---- TSFSDiskFile ----------------------------------------------------------------------------

namespace {
constexpr int64_t cReserveMargin = int64_t{256}
                                   << 20;  // free space below which growth reserves blocks
constexpr int64_t cGrowthStep = int64_t{1}
                                << 20;  // growth with room to spare goes in steps of this
}  // namespace

TSFSDiskFile::TSFSDiskFile(const std::string& FileName, bool ReadOnly, bool Exclusive)
    : TSFSAbstractFile(FileName, ReadOnly, Exclusive) {
  const auto slash = FileName.find_last_of('/');
  FDirectory = slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
}

TSFSDiskFile::~TSFSDiskFile() { Close(); }

bool TSFSDiskFile::InternalOpen(const std::string& FileName, int Flags) {
  Close();
  const int fd =
      ::open(FileName.c_str(), (FReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | Flags, 0644);
  if (fd < 0) return false;
  FHandle = fd;
  FPos = 0;
  return true;
}

bool TSFSDiskFile::Open(bool bCreate) { return InternalOpen(FFileName, bCreate ? O_CREAT : 0); }

bool TSFSDiskFile::OpenNew() { return InternalOpen(FFileName, O_CREAT | O_EXCL); }

void TSFSDiskFile::Close() {
  DropView();
  if (FHandle >= 0) {
    GiveBackReserve();  // a failure leaves zero bytes past the end, which readers pass over
    FlushBuffers();
    ::close(FHandle);
  }
  FHandle = -1;
}

void TSFSDiskFile::FlushBuffers() {
  // Data reaches the system with every write; forcing it to the device is Sync.
}

void TSFSDiskFile::Sync() {
  if (FHandle >= 0 && ::fdatasync(FHandle) != 0)
    throw platform::Exception(std::string("TSFSDiskFile.Sync - ") + std::strerror(errno));
}

bool TSFSDiskFile::Lock(bool Exclusive, int32_t WaitMs) {
  const int op = (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  // Polling rather than a blocking flock: the wait has a bound, and no signal is needed to end it.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(FHandle, op) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool TSFSDiskFile::IsNamedFile() {
  struct stat open {};
  struct stat named {};
  if (FHandle < 0 || ::fstat(FHandle, &open) != 0 || ::stat(FFileName.c_str(), &named) != 0)
    return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void TSFSDiskFile::Reopen() {
  const int64_t pos = FPos;
  Close();
  Open(false);
  FPos = pos;
}

void TSFSDiskFile::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  FExclusive = Value;
  Reopen();
}

void TSFSDiskFile::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  FReadOnly = Value;
  Reopen();
}

int64_t TSFSDiskFile::GetSize() {
  if (FUsedSize >= 0) return FUsedSize;
  struct stat st {};
  if (FHandle < 0 || ::fstat(FHandle, &st) != 0) return 0;
  return st.st_size;
}

bool TSFSDiskFile::Roomy(int64_t Grow) {
  // The free space is looked up again once this file has grown by a quarter of the margin
  // since the last look, so that steady growth in small steps costs no extra call each time.
  if (FGrownSinceLook + Grow > cReserveMargin / 4 ||
      FRoomAtLook - FGrownSinceLook - Grow <= cReserveMargin) {
    struct statvfs vfs {};
    FRoomAtLook = ::fstatvfs(FHandle, &vfs) == 0
                      ? static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize)
                      : 0;
    FGrownSinceLook = 0;
  }
  return FRoomAtLook - FGrownSinceLook - Grow > cReserveMargin;
}

int TSFSDiskFile::GrowWithReserve(int64_t NewSize) {
  if (FUsedSize >= 0 && NewSize < FReservedSize) {
    FUsedSize = NewSize;
    return 0;
  }
  int64_t target = std::min(FGrowthLimit, (NewSize / cGrowthStep + 1) * cGrowthStep);
  // Never past a file-size limit: a reserve the size asked for did not need must not raise the
  // signal that ends a process which keeps its default handling.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    target = std::min(target, static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, INT64_MAX)));
  if (target > NewSize && ::ftruncate(FHandle, target) == 0) {
    FUsedSize = NewSize;
    FReservedSize = target;
    return 0;
  }
  // No reserve where the limits leave no room for one or the system refuses it.
  if (::ftruncate(FHandle, NewSize) != 0) return errno;
  FUsedSize = -1;
  return 0;
}

int TSFSDiskFile::GiveBackReserve() {
  if (FUsedSize < 0) return 0;
  if (::ftruncate(FHandle, FUsedSize) != 0) return errno;
  FUsedSize = -1;
  return 0;
}

void TSFSDiskFile::Written(int64_t End) {
  if (FUsedSize < 0 || End <= FUsedSize) return;
  FUsedSize = End < FReservedSize ? End : -1;
}

void TSFSDiskFile::SetSize(int64_t NewSize) {
  const int64_t old = GetSize();
  int rc = 0;
  if (NewSize <= old) {
    rc = ::ftruncate(FHandle, NewSize) == 0 ? 0 : errno;
    if (rc == 0) FUsedSize = -1;
  } else if (Roomy(NewSize - old)) {
    // With room to spare the file just grows (blocks come as pages are written, which keeps the
    // file system's extent map simple).
    rc = GrowWithReserve(NewSize);
  } else {
    // Close to full, the blocks are reserved now, so that a full disk fails this size change
    // and not a later page write; nothing is held in reserve.
    rc = GiveBackReserve();
    if (rc == 0) rc = ::posix_fallocate(FHandle, old, NewSize - old);
    if (rc == EOPNOTSUPP || rc == EINVAL) rc = ::ftruncate(FHandle, NewSize) == 0 ? 0 : errno;
  }
  if (rc != 0)
    throw platform::Exception(std::string("TSFSDiskFile.SetSize - ") + std::strerror(rc));
  if (NewSize > old) FGrownSinceLook += NewSize - old;
  FViewBytes = std::min(FViewBytes, NewSize);
  FPos = NewSize;
}

int32_t TSFSDiskFile::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const iovec whole{Buffer, static_cast<size_t>(Count)};
  return ReadV(&whole, 1);
}

int32_t TSFSDiskFile::Write(const void* Buffer, int32_t Count) {
  if (FHandle < 0) return 0;
  if (Count == 0) {
    if (::ftruncate(FHandle, FPos) == 0) {
      FViewBytes = std::min(FViewBytes, FPos);
      FUsedSize = -1;
    }
    return 0;
  }
  int32_t done = 0;
  while (done < Count) {
    const ssize_t put =
        ::pwrite(FHandle, static_cast<const char*>(Buffer) + done, Count - done, FPos);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<int32_t>(put);
    FPos += put;
  }
  Written(FPos);
  return done;
}

int32_t TSFSDiskFile::ReadV(const iovec* Pieces, int32_t Count) {
  if (FHandle < 0) return 0;
  int64_t total = 0;
  for (int32_t i = 0; i < Count; ++i) total += static_cast<int64_t>(Pieces[i].iov_len);
  const auto copy = [Pieces, Count](const uint8_t* From) {
    for (int32_t i = 0; i < Count; ++i) {
      std::memcpy(Pieces[i].iov_base, From, Pieces[i].iov_len);
      From += Pieces[i].iov_len;
    }
  };
  if (TSFSDiskFile::VisitBytes(total, copy)) return static_cast<int32_t>(total);
  // Bytes held in reserve are past the end.
  const int64_t most = FUsedSize >= 0 ? FUsedSize - FPos : total;
  return PositionalV(Pieces, Count, FPos, most, [this](const iovec* v, int n, int64_t pos) {
    return ::preadv(FHandle, v, n, pos);
  });
}

bool TSFSDiskFile::VisitBytes(int64_t Count, const TBytesVisitor& Visit) {
  if (FHandle < 0) return false;
  const uint8_t* from = View(FPos, Count);
  if (from == nullptr) return false;
  if (!VisitMapping(from, static_cast<size_t>(Count), Visit)) {
    DropView();  // the file changed under the mapping: an ordinary read says how
    return false;
  }
  FPos += Count;
  CountMapped(from, Count);
  return true;
}

void TSFSDiskFile::CountMapped(const uint8_t* From, int64_t Count) {
  // Pages read through the mapping count as the process's memory until it lets go of them, so
  // that reading a large container would look like holding all of it. They stay in the page
  // cache; the next visit maps them again at the cost of a minor fault. What a visit maps is
  // not what it reads: the system maps every page around the one that faults, up to a window
  // of cFaultAroundBytes, so reading a few bytes of many blocks maps whole windows of them.
  const uintptr_t first = reinterpret_cast<uintptr_t>(From) / cFaultAroundBytes;
  const uintptr_t last = reinterpret_cast<uintptr_t>(From + Count - 1) / cFaultAroundBytes;
  const uintptr_t windows = last - first + (FMappedWindow == first ? 0 : 1);
  FMappedWindow = last;
  FMappedSinceRelease += static_cast<int64_t>(windows * cFaultAroundBytes);
  if (FMappedSinceRelease >= cReleaseMappedEvery) {
    ::madvise(FView, static_cast<size_t>(FViewLength), MADV_DONTNEED);
    FMappedSinceRelease = 0;
    FMappedWindow = 0;
  }
}

const uint8_t* TSFSDiskFile::View(int64_t Pos, int64_t Count) {
  if (Pos < 0 || Count <= 0) return nullptr;
  const int64_t end = Pos + Count;
  if (FUsedSize >= 0 && end > FUsedSize) return nullptr;  // reaches into the reserve
  if (end > FViewBytes) {
    // The file may have grown since the bytes were last counted.
    struct stat st {};
    if (::fstat(FHandle, &st) != 0 || st.st_size < end) return nullptr;
    if (st.st_size > FViewLength) {
      // Room for growth, so that a file read while it grows is not mapped again for every step.
      constexpr int64_t cStep = int64_t{2} << 20;
      const int64_t length =
          (std::max<int64_t>(st.st_size, 2 * FViewLength) + cStep - 1) / cStep * cStep;
      if constexpr (sizeof(size_t) < sizeof(int64_t)) {
        if (length > static_cast<int64_t>(std::numeric_limits<size_t>::max()))
          return nullptr;  // no room to map it
      }
      void* view = FView == nullptr ? ::mmap(nullptr, static_cast<size_t>(length), PROT_READ,
                                             MAP_SHARED, FHandle, 0)
                                    : ::mremap(FView, static_cast<size_t>(FViewLength),
                                               static_cast<size_t>(length), MREMAP_MAYMOVE);
      if (view == MAP_FAILED) {
        DropView();
        return nullptr;
      }
      FView = static_cast<uint8_t*>(view);
      FViewLength = length;
    }
    FViewBytes = std::min<int64_t>(st.st_size, FViewLength);
  }
  return FView + Pos;
}

void TSFSDiskFile::DropView() {
  if (FView != nullptr) ::munmap(FView, static_cast<size_t>(FViewLength));
  FView = nullptr;
  FViewLength = 0;
  FViewBytes = 0;
  FMappedSinceRelease = 0;
  FMappedWindow = 0;
}

int32_t TSFSDiskFile::WriteV(const iovec* Pieces, int32_t Count) {
  if (FHandle < 0) return 0;
  const int32_t done = PositionalV(
      Pieces, Count, FPos, std::numeric_limits<int64_t>::max(),
      [this](const iovec* v, int n, int64_t pos) { return ::pwritev(FHandle, v, n, pos); });
  Written(FPos);
  return done;
}

int64_t TSFSDiskFile::Seek(int64_t Offset, uint16_t Origin) {
  FPos = SoughtPosition(FPos, Offset, Origin);
  return FPos;
}

// ---- TSFSMemoryFile -------------------------------------------------------------------------

bool TSFSMemoryFile::Open(bool bCreate) {
  if (!bCreate)
    throw platform::Exception(
        "TSFSMemoryFile.Open - File cannot be open, only creation is available.");
  FStream = std::make_unique<std::vector<uint8_t>>();
  FPos = 0;
  return true;
}

int64_t TSFSMemoryFile::GetSize() { return FStream ? static_cast<int64_t>(FStream->size()) : 0; }

void TSFSMemoryFile::SetSize(int64_t NewSize) {
  if (!FStream || NewSize < 0) throw platform::Exception("TSFSMemoryFile.SetSize - invalid size");
  FStream->resize(static_cast<size_t>(NewSize));
  FPos = NewSize;
}

int32_t TSFSMemoryFile::Read(void* Buffer, int32_t Count) {
  if (!FStream || Count <= 0 || FPos < 0) return 0;
  const int64_t size = static_cast<int64_t>(FStream->size());
  if (FPos >= size) return 0;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, size - FPos));
  std::memcpy(Buffer, FStream->data() + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

bool TSFSMemoryFile::VisitBytes(int64_t Count, const TBytesVisitor& Visit) {
  if (!FStream || Count <= 0 || FPos < 0 || FPos + Count > static_cast<int64_t>(FStream->size()))
    return false;
  Visit(FStream->data() + FPos);
  FPos += Count;
  return true;
}

int32_t TSFSMemoryFile::Write(const void* Buffer, int32_t Count) {
  if (!FStream || Count <= 0 || FPos < 0) return 0;
  const int64_t end = FPos + Count;
  if (end > static_cast<int64_t>(FStream->size())) FStream->resize(static_cast<size_t>(end));
  std::memcpy(FStream->data() + FPos, Buffer, static_cast<size_t>(Count));
  FPos = end;
  return Count;
}

int64_t TSFSMemoryFile::Seek(int64_t Offset, uint16_t Origin) {
  FPos = SoughtPosition(FPos, Offset, Origin);
  return FPos;
}

}  // namespace brindel::sfs
