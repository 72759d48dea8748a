// SPDX-License-Identifier: MIT
// Helpers of the stream tests: an inner stream over shared bytes that a test can inspect, corrupt
// or make fail while a block stream sits on top of it, and whole files through a file stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "brindel/platform/Exception.h"
#include "brindel/platform/Stream.h"
#include "brindel/sfs/AdvancedFileStream.h"
#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "support/Bytes.h"
#include "support/Codecs.h"

namespace bdtest {

// The bytes behind a TSharedStream, with fault knobs.
struct TSharedBytes {
  TBytes data;
  int64_t writeBudget = -1;         // bytes that may still be written; -1: no limit
  int64_t writes = 0;               // Write calls that moved bytes
  int64_t readEnd = 0;              // the furthest byte any Read reached
  int64_t readsBeforeFailure = -1;  // Read calls that move bytes before one fails; -1: none fails
};

class TSharedStream : public brindel::platform::TStream {
 public:
  explicit TSharedStream(std::shared_ptr<TSharedBytes> bytes) : FBytes(std::move(bytes)) {}

  int32_t Read(void* buffer, int32_t count) override {
    const auto size = static_cast<int64_t>(FBytes->data.size());
    if (FBytes->readsBeforeFailure == 0) {
      FBytes->readsBeforeFailure = -1;
      return 0;
    }
    if (FBytes->readsBeforeFailure > 0) --FBytes->readsBeforeFailure;
    if (count <= 0 || FPosition >= size) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, size - FPosition));
    std::memcpy(buffer, FBytes->data.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    FBytes->readEnd = std::max(FBytes->readEnd, FPosition);
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    if (FBytes->writeBudget >= 0)
      count = static_cast<int32_t>(std::min<int64_t>(count, FBytes->writeBudget));
    if (count == 0) return 0;
    if (FBytes->writeBudget >= 0) FBytes->writeBudget -= count;
    const int64_t end = FPosition + count;
    if (end > static_cast<int64_t>(FBytes->data.size()))
      FBytes->data.resize(static_cast<size_t>(end));
    std::memcpy(FBytes->data.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    ++FBytes->writes;
    return count;
  }
  int64_t Seek(int64_t offset, brindel::platform::TSeekOrigin origin) override {
    int64_t base = 0;
    if (origin == brindel::platform::soCurrent) base = FPosition;
    if (origin == brindel::platform::soEnd) base = static_cast<int64_t>(FBytes->data.size());
    if (base + offset < 0) throw brindel::platform::EStreamError("seek before the beginning");
    FPosition = base + offset;
    return FPosition;
  }
  void SetSize(int64_t newSize) override {
    FBytes->data.resize(static_cast<size_t>(newSize));
    FPosition = std::min(FPosition, newSize);
  }
  int64_t GetSize() override { return static_cast<int64_t>(FBytes->data.size()); }

 private:
  std::shared_ptr<TSharedBytes> FBytes;
  int64_t FPosition = 0;
};

inline std::unique_ptr<brindel::sfs::TSFSAdvancedFileStream> OpenOn(
    const std::shared_ptr<TSharedBytes>& bytes, uint16_t mode,
    brindel::sfs::TSFSCompressionLevel level = brindel::sfs::sfsNone,
    brindel::sfs::TSFSCompressionLevel defaultLevel = brindel::sfs::sfsNone) {
  return std::make_unique<brindel::sfs::TSFSAdvancedFileStream>(
      std::make_unique<TSharedStream>(bytes), "test.bin", mode, level, defaultLevel);
}

inline int32_t GetI32(const TBytes& bytes, size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}
inline void PutI32(TBytes& bytes, size_t offset, int32_t v) {
  std::memcpy(bytes.data() + offset, &v, 4);
}

// A new compressed stream whose header names `blockSize`, so that a test gets many blocks from a
// few kilobytes. The stream format allows any block size; only the writer's choice differs.
inline std::unique_ptr<brindel::sfs::TSFSAdvancedFileStream> CreateWithBlockSize(
    const std::shared_ptr<TSharedBytes>& bytes, brindel::sfs::TSFSCompressionLevel level,
    int32_t blockSize) {
  OpenOn(bytes, brindel::platform::fmCreate, level);
  if (level != brindel::sfs::sfsNone) PutI32(bytes->data, 4, blockSize);
  return OpenOn(bytes, brindel::platform::fmOpenReadWrite);
}

inline TBytes ReadAll(brindel::platform::TStream& stream, int32_t chunk = 1 << 20) {
  stream.Seek(0, brindel::platform::soBeginning);
  TBytes out;
  TBytes buffer(static_cast<size_t>(chunk));
  for (;;) {
    const int32_t got = stream.Read(buffer.data(), chunk);
    if (got <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
  return out;
}

inline void WriteAt(brindel::platform::TStream& stream, int64_t offset, const TBytes& data) {
  stream.Seek(offset, brindel::platform::soBeginning);
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

// The folder part of a container path ("a/b/c.txt" gives "a/b"); "" at the top.
inline std::string FolderOf(const std::string& name) {
  const auto slash = name.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Writes `data` as file `name` of the container through a file stream at `level` (sfsNone: the
// container's default), making the folders above it first.
inline void PutStream(brindel::sfs::TSingleFileSystem& fs, const std::string& name,
                      const TBytes& data, brindel::sfs::TSFSCompressionLevel level) {
  if (!FolderOf(name).empty()) fs.ForceDirectories(FolderOf(name));
  brindel::sfs::TSFSFileStream s(&fs, name, brindel::platform::fmCreate, "", "", "", level);
  s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

// The file's bytes as a file stream reads them, in reads of `chunk` bytes.
inline TBytes GetStream(brindel::sfs::TSingleFileSystem& fs, const std::string& name,
                        int32_t chunk = 1 << 20) {
  brindel::sfs::TSFSFileStream s(
      &fs, name, brindel::platform::fmOpenRead | brindel::platform::fmShareDenyWrite, "", "", "",
      brindel::sfs::sfsNone);
  return ReadAll(s, chunk);
}

}  // namespace bdtest
