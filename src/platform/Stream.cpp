// SPDX-License-Identifier: MIT
#include "brindel/platform/Stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/WholeTransfer.h"

namespace brindel::platform {

namespace {
// Each Read or Write call moves at most 1 MiB, so a 64-bit count always fits the 32-bit count
// those calls take.
constexpr int32_t cCopyChunk = 1 << 20;

// For example, 3 MiB + 5 remaining gives 1 << 20, and 700 remaining gives 700.
int32_t ChunkOf(int64_t remaining) {
  return static_cast<int32_t>(std::min<int64_t>(remaining, cCopyChunk));
}
}  // namespace

EStreamError::~EStreamError() = default;
EReadError::~EReadError() = default;
EWriteError::~EWriteError() = default;
EFOpenError::~EFOpenError() = default;

// Relies on Seek returning the new absolute position. In a 100-byte stream at position 10, the
// calls give 10, then 100, then seek back to 10, and the result is 100.
int64_t TStream::GetSize() {
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

// A short Read means the end was reached or an error occurred, so the request cannot be met. The
// buffer keeps the bytes read up to that point and the exception is thrown.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const int32_t chunk = ChunkOf(count);
    const int32_t got = Read(out, chunk);
    if (got != chunk) throw EReadError("Stream read error");
    out += got;
    count -= got;
  }
}

// Throws on the first chunk that Write does not take whole. The bytes written before it stay in
// the stream.
void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int32_t chunk = ChunkOf(count);
    const int32_t put = Write(in, chunk);
    if (put != chunk) throw EWriteError("Stream write error");
    in += put;
    count -= put;
  }
}

// A count of 0 means the whole source: it is rewound and its full size copied. One buffer of at
// most 1 MiB is reused for every chunk, and any short transfer throws from ReadBuffer or
// WriteBuffer.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(ChunkOf(count)));
  const int64_t total = count;
  while (count > 0) {
    const int32_t chunk = ChunkOf(count);
    source.ReadBuffer(buffer.data(), chunk);
    WriteBuffer(buffer.data(), chunk);
    count -= chunk;
  }
  return total;
}

// --- TMemoryStream ---

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  const int64_t size = GetSize();
  // Seek may leave the position past the end, so that case reads nothing, as a count of 0 or less
  // does.
  if (count <= 0 || FPosition >= size) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, size - FPosition));
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

// Writing past the end grows the data. If the position was beyond the end, resize fills the gap
// with zeros: at size 4 and position 10, writing 2 bytes gives size 12 with bytes 4 to 9 zero.
int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t end = FPosition + count;
  if (end > GetSize()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = FPosition;
  if (origin == soEnd) base = GetSize();
  // Seeking past the end is allowed and only a negative result is refused; the data grows on the
  // next Write.
  if (offset < 0 && base + offset < 0) throw EStreamError("Stream seek before the beginning");
  FPosition = base + offset;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Stream size below zero");
  FData.resize(static_cast<size_t>(newSize));
  // The position is clamped so that it never points beyond the shortened data.
  FPosition = std::min(FPosition, newSize);
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

// Always reads the source from its beginning, whatever its position was, and leaves this stream's
// position at 0.
void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t size = source.GetSize();
  SetSize(size);
  FPosition = 0;
  if (size > 0) source.ReadBuffer(FData.data(), size);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// Writes at the target's current position; this stream's own position is not used or changed.
void TMemoryStream::SaveToStream(TStream& target) const {
  if (!FData.empty()) target.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// --- TFileStream ---

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName) {
  // O_CLOEXEC keeps the descriptor from passing into programs started by exec.
  int flags = O_CLOEXEC;
  // fmCreate is compared as a whole mode before the low two bits choose the access; it truncates
  // an existing file.
  if (mode == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (mode & 3) {
      case fmOpenWrite:
        flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
      default:
        flags |= O_RDONLY;
        break;
    }
  }
  // The 0644 permissions, reduced by the umask, apply only when the file is created.
  FFd = ::open(fileName.c_str(), flags, 0644);
  if (FFd < 0) {
    const char* verb = mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"";
    throw EFOpenError(verb + fileName + "\". " + std::strerror(errno));
  }
}

TFileStream::~TFileStream() {
  if (FFd >= 0) ::close(FFd);
}

// ReadWhole retries short reads and interrupted calls, so fewer bytes come back only at the end of
// the file or on an error.
int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(ReadWhole(FFd, buffer, static_cast<size_t>(count)));
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(WriteWhole(FFd, buffer, static_cast<size_t>(count)));
}

// Returns the absolute offset, which GetSize and SetSize depend on.
int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t result = ::lseek(FFd, offset, whence);
  if (result < 0)
    throw EStreamError("Cannot seek in file \"" + FFileName + "\". " + std::strerror(errno));
  return result;
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(FFd, newSize) != 0)
    throw EStreamError("Cannot resize file \"" + FFileName + "\". " + std::strerror(errno));
  // After shrinking, a position beyond the new end is moved back to it.
  if (Position() > newSize) Seek(newSize, soBeginning);
}

}  // namespace brindel::platform
