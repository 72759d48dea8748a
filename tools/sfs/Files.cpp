// SPDX-License-Identifier: MIT
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "TemporaryFiles.h"
#include "Tool.h"

namespace sfstool {

// This loops because write may take only part of the buffer; each pass writes what is left.
bool WriteFully(int Fd, const void* Data, size_t Size) {
  const auto* p = static_cast<const char*>(Data);
  while (Size > 0) {
    const ssize_t n = ::write(Fd, p, Size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// The folder of a path and its last component.
std::pair<std::string, std::string> SplitPath(const std::string& File) {
  const auto slash = File.rfind('/');
  if (slash == std::string::npos) return {".", File};
  // "a/b" gives "a" and "b", "/b" gives "/" and "b", and "b" without a slash gives "." and "b".
  return {File.substr(0, slash == 0 ? 1 : slash), File.substr(slash + 1)};
}

timespec TimeOf(int64_t UnixNs) {
  constexpr int64_t cNsPerSecond = 1000000000;
  int64_t seconds = UnixNs / cNsPerSecond, ns = UnixNs % cNsPerSecond;
  // Division truncates toward zero: -1500000000 gives -1 s and -500000000 ns, which become -2 s
  // and 500000000 ns here, since timespec needs the nanoseconds in [0, 1e9).
  if (ns < 0) {  // a time before 1970
    ns += cNsPerSecond;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(ns)};
}

}  // namespace

bool IsStdStream(const std::string& File) { return File.empty() || File == "-"; }

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::string ErrorReason(int Error) {
  std::string text = std::strerror(Error);
  // Only the first letter is lowered, so the reason reads on after "cannot read x: ".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// --- TInputFile ---

TInputFile::TInputFile(const std::string& File)
    : FName(IsStdStream(File) ? "standard input" : File) {
  if (IsStdStream(File)) {
    // Standard input is not owned, so it is never closed.
    FFd = STDIN_FILENO;
  } else {
    FFd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) throw TToolError("cannot open " + File + ": " + ErrorReason(errno));
    FOwned = true;
  }
  Opened();
}

TInputFile::TInputFile(int DirFd, const std::string& Name, std::string Shown, bool FollowLink)
    : FName(std::move(Shown)) {
  // Without FollowLink, O_NOFOLLOW makes a symbolic link named Name fail instead of opening its
  // target.
  FFd = ::openat(DirFd, Name.c_str(), O_RDONLY | O_CLOEXEC | (FollowLink ? 0 : O_NOFOLLOW));
  if (FFd < 0) throw TToolError("cannot open " + FName + ": " + ErrorReason(errno));
  FOwned = true;
  Opened();
}

void TInputFile::Opened() {
  struct stat st {};
  // When fstat fails, the input is taken as it is, with size -1.
  if (::fstat(FFd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      // The constructor throws here, so no destructor runs; an owned descriptor is closed first.
      if (FOwned) ::close(FFd);
      throw TToolError("cannot read " + FName + ": it is a folder");
    }
    if (S_ISREG(st.st_mode)) {
      FSize = st.st_size;
      ::posix_fadvise(FFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  }
}

TInputFile::~TInputFile() {
  if (FOwned) ::close(FFd);
}

size_t TInputFile::Read(void* Buffer, size_t Size) {
  auto* out = static_cast<char*>(Buffer);
  size_t done = 0;
  // Pipes and terminals give short reads; looping until Size is filled or read returns 0 means a
  // short result only ever marks the end.
  while (done < Size) {
    const ssize_t n = ::read(FFd, out + done, Size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TToolError("cannot read " + FName + ": " + ErrorReason(errno));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

std::string ReadInput(const std::string& File) {
  TInputFile in(File);
  std::string data;
  // Size is -1 for a pipe, and then the buffer grows as the data is read.
  if (in.Size() > 0) data.reserve(static_cast<size_t>(in.Size()));
  char buffer[65536];
  while (const size_t n = in.Read(buffer, sizeof buffer)) data.append(buffer, n);
  return data;
}

std::vector<std::string> ReadLines(const std::string& File) {
  const std::string text = ReadInput(File);
  std::vector<std::string> lines;
  // "a\r\n\nb" gives "a" and "b": the CR is dropped, the empty line is left out, and a last line
  // without '\n' is kept.
  for (size_t from = 0; from < text.size();) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    std::string line = text.substr(from, to - from);
    if (line.ends_with('\r')) line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    from = to + 1;
  }
  return lines;
}

// --- TOutputFile ---

TOutputFile::TOutputFile(const std::string& File, bool Sync)
    : FTarget(File), FStdout(IsStdStream(File)), FSync(Sync) {
  if (FStdout) {
    FFd = STDOUT_FILENO;
    return;
  }
  const auto [dir, base] = SplitPath(File);
  FName = base;
  // When this open fails, FDirFd stays -1 with errno set, and CreateTemporary reports that errno
  // value.
  FDirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  CreateTemporary();
}

TOutputFile::TOutputFile(int DirFd, const std::string& Name, std::string Shown, bool Sync)
    : FTarget(std::move(Shown)), FName(Name), FSync(Sync) {
  // This is a duplicate of the caller's descriptor, so the destructor closes its own copy and
  // leaves the caller's open.
  FDirFd = ::fcntl(DirFd, F_DUPFD_CLOEXEC, 0);
  CreateTemporary();
}

void TOutputFile::CreateTemporary() {
  // The temporary name must fit where the target's name fits: a long name is shortened for it.
  constexpr size_t cNameMax = 255, cDecoration = 1 + 11;  // "." and ".sfs-XXXXXX"
  // With cNameMax 255, at most 243 bytes of the name are kept: a 300-byte name gives 1 + 243 + 11
  // = 255 bytes.
  std::string name = std::string(".").append(FName, 0, cNameMax - cDecoration) + ".sfs-XXXXXX";
  // A folder that did not open left its errno.
  FFd = FDirFd < 0 ? -1 : CreateTemporaryFile(FDirFd, name);
  if (FFd < 0) {
    const int error = errno;
    // The constructor is failing, so no destructor will close the folder.
    if (FDirFd >= 0) ::close(FDirFd);
    throw TToolError("cannot write " + FTarget + ": " + ErrorReason(error));
  }
  FTemp = std::move(name);
  // Keep the permissions a newly created file would get (the mask read once: it does not change).
  static const mode_t mask = [] {
    // umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  ::fchmod(FFd, 0666 & ~mask);
}

TOutputFile::~TOutputFile() {
  if (FStdout) return;
  if (FFd >= 0) ::close(FFd);
  // A temporary file that was never committed is removed, and the target is left as it was.
  if (!FCommitted && !FTemp.empty()) RemoveTemporaryFile(FDirFd, FTemp);
  ::close(FDirFd);
}

void TOutputFile::Fail(const std::string& What) {
  const int error = errno;
  // A write to a pipe whose reader has gone fails with EPIPE; raising SIGPIPE with its default
  // action ends the tool as if killed by the pipe, printing nothing.
  if (FStdout && error == EPIPE) {
    // The reader has gone: end as a tool killed by the closed pipe does, without a message.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  throw TToolError(What + " " + (FStdout ? std::string("standard output") : FTarget) + ": " +
                   ErrorReason(error));
}

void TOutputFile::Write(const void* Data, size_t Size) {
  if (FCommitted) throw TToolError("output " + FTarget + " already complete");
  if (!WriteFully(FFd, Data, Size)) Fail("cannot write");
}

void TOutputFile::Commit(std::optional<int64_t> ModifiedNs, const TDiskAttributes& Attributes) {
  // A second Commit does nothing.
  if (FCommitted) return;
  if (FStdout) {
    FCommitted = true;
    return;
  }
  // Attributes are set on the temporary file, so the target appears with them at the rename.
  if (const int error = SetAttributesOf(FFd, Attributes)) {
    errno = error;
    Fail("cannot set the mode or owner of");
  }
  if (ModifiedNs) SetModifiedTimeOf(FFd, *ModifiedNs);
  // After the time: the sync makes it durable too.
  if (FSync && ::fsync(FFd) != 0 && errno != EINVAL) Fail("cannot write");
  // FFd is cleared before close, so a close that fails and throws is not followed by a second
  // close in the destructor.
  const int fd = FFd;
  FFd = -1;
  if (::close(fd) != 0) Fail("cannot write");
  // The rename replaces the target in one step; until this point the target keeps its old content.
  if (!RenameTemporaryFile(FDirFd, FTemp, FName)) Fail("cannot replace");
  FCommitted = true;
}

void WriteOutput(const std::string& File, std::string_view Data) {
  TOutputFile out(File);
  out.Write(Data);
  out.Commit();
}

int SetModifiedTimeOf(int Fd, int64_t UnixNs) {
  // UTIME_OMIT leaves the access time as it is; only the modification time changes.
  const timespec times[2] = {{0, UTIME_OMIT}, TimeOf(UnixNs)};
  return ::futimens(Fd, times) == 0 ? 0 : errno;
}

int SetModifiedTimeAt(int DirFd, const std::string& Name, int64_t UnixNs) {
  const timespec times[2] = {{0, UTIME_OMIT}, TimeOf(UnixNs)};
  return ::utimensat(DirFd, Name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int SetAttributesOf(int Fd, const TDiskAttributes& Attributes) {
  // The mode goes second, so the setuid and setgid bits of Mode survive the change of owner.
  if (Attributes.Owner && ::fchown(Fd, Attributes.Owner->first, Attributes.Owner->second) != 0)
    return errno;
  if (Attributes.Mode && ::fchmod(Fd, *Attributes.Mode) != 0) return errno;
  return 0;
}

void SyncFolder(int Fd, const std::string& Path) {
  // Some file systems cannot sync a folder; there is nothing more to do for those.
  if (::fsync(Fd) != 0 && errno != EINVAL)
    throw TToolError("cannot sync the folder " + Path + ": " + ErrorReason(errno));
}

}  // namespace sfstool
