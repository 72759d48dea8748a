// SPDX-License-Identifier: MIT
// Helpers of the stream tests: an inner stream over shared bytes that a test can inspect, corrupt
// or make fail while a block stream sits on top of it, and whole files through a file stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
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

// A block stream over `bytes` as a container of format `format` has it (1: narrow streams only;
// 2: new streams wide).
// The bytes behind a TSparseStream: pages of 64 KiB made on first write, so that a file of
// terabytes costs only the pages written. Bytes never written read as zeros.
struct TSparseBytes {
  static constexpr int64_t cPage = 1 << 16;
  std::map<int64_t, TBytes> pages;
  int64_t size = 0;
};

class TSparseStream : public brindel::platform::TStream {
 public:
  explicit TSparseStream(std::shared_ptr<TSparseBytes> bytes) : FBytes(std::move(bytes)) {}

  int32_t Read(void* buffer, int32_t count) override {
    const auto n = static_cast<int32_t>(std::clamp<int64_t>(FBytes->size - FPosition, 0, count));
    Move(nullptr, static_cast<uint8_t*>(buffer), n);
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    Move(static_cast<const uint8_t*>(buffer), nullptr, count);
    FBytes->size = std::max(FBytes->size, FPosition);
    return count;
  }
  int64_t Seek(int64_t offset, brindel::platform::TSeekOrigin origin) override {
    int64_t base = 0;
    if (origin == brindel::platform::soCurrent) base = FPosition;
    if (origin == brindel::platform::soEnd) base = FBytes->size;
    if (base + offset < 0) throw brindel::platform::EStreamError("seek before the beginning");
    FPosition = base + offset;
    return FPosition;
  }
  void SetSize(int64_t newSize) override {
    const int64_t cut = newSize / TSparseBytes::cPage;
    FBytes->pages.erase(FBytes->pages.upper_bound(cut), FBytes->pages.end());
    if (auto last = FBytes->pages.find(cut); last != FBytes->pages.end())
      std::fill(last->second.begin() + newSize % TSparseBytes::cPage, last->second.end(), 0);
    FBytes->size = newSize;
    FPosition = std::min(FPosition, newSize);
  }
  int64_t GetSize() override { return FBytes->size; }

 private:
  // Copies `count` bytes from `in` to the pages at the position (with `in` null: from the pages
  // to `out`), and moves it on.
  void Move(const uint8_t* in, uint8_t* out, int32_t count) {
    for (int32_t done = 0; done < count;) {
      const int64_t index = FPosition / TSparseBytes::cPage;
      const auto offset = static_cast<size_t>(FPosition % TSparseBytes::cPage);
      const auto n = static_cast<int32_t>(
          std::min<int64_t>(count - done, TSparseBytes::cPage - static_cast<int64_t>(offset)));
      auto page = FBytes->pages.find(index);
      if (in) {
        if (page == FBytes->pages.end())
          page = FBytes->pages.emplace(index, TBytes(TSparseBytes::cPage, 0)).first;
        std::memcpy(page->second.data() + offset, in + done, static_cast<size_t>(n));
      } else if (page == FBytes->pages.end()) {
        std::memset(out + done, 0, static_cast<size_t>(n));
      } else {
        std::memcpy(out + done, page->second.data() + offset, static_cast<size_t>(n));
      }
      done += n;
      FPosition += n;
    }
  }

  std::shared_ptr<TSparseBytes> FBytes;
  int64_t FPosition = 0;
};

inline std::unique_ptr<brindel::sfs::TSFSAdvancedFileStream> OpenOn(
    const std::shared_ptr<TSharedBytes>& bytes, uint16_t mode,
    brindel::sfs::TSFSCompressionLevel level = brindel::sfs::sfsNone,
    brindel::sfs::TSFSCompressionLevel defaultLevel = brindel::sfs::sfsNone, int32_t format = 1) {
  return std::make_unique<brindel::sfs::TSFSAdvancedFileStream>(
      std::make_unique<TSharedStream>(bytes), "test.bin", mode, level, defaultLevel, format);
}

inline int32_t GetI32(const TBytes& bytes, size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}
inline void PutI32(TBytes& bytes, size_t offset, int32_t v) {
  std::memcpy(bytes.data() + offset, &v, 4);
}
inline int64_t GetI64(const TBytes& bytes, size_t offset) {
  int64_t v;
  std::memcpy(&v, bytes.data() + offset, 8);
  return v;
}
inline void PutI64(TBytes& bytes, size_t offset, int64_t v) {
  std::memcpy(bytes.data() + offset, &v, 8);
}

// A new compressed stream whose header names `blockSize`, so that a test gets many blocks from a
// few kilobytes. The stream format allows any block size; only the writer's choice differs.
// BlockSize lies at offset 4 in both layouts; `format` as OpenOn.
inline std::unique_ptr<brindel::sfs::TSFSAdvancedFileStream> CreateWithBlockSize(
    const std::shared_ptr<TSharedBytes>& bytes, brindel::sfs::TSFSCompressionLevel level,
    int32_t blockSize, int32_t format = 1) {
  OpenOn(bytes, brindel::platform::fmCreate, level, brindel::sfs::sfsNone, format);
  if (level != brindel::sfs::sfsNone) PutI32(bytes->data, 4, blockSize);
  return OpenOn(bytes, brindel::platform::fmOpenReadWrite, brindel::sfs::sfsNone,
                brindel::sfs::sfsNone, format);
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
