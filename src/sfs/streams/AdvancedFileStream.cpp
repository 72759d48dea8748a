// SPDX-License-Identifier: MIT
#include "brindel/sfs/AdvancedFileStream.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <utility>

#include "brindel/platform/Exception.h"
#include "sfs/codecs/Checksum.h"
#include "sfs/codecs/Codecs.h"
#include "sfs/streams/BlockWorkers.h"

namespace brindel::sfs {

// Shared with the container constructor in UserFileStream.cpp.
[[noreturn]] void AdvancedStreamFail(const char* method, const std::string& text) {
  throw platform::Exception(std::string("TSFSAdvancedFileStream.") + method + " - " + text);
}

namespace {

// The largest growth step of TSFSHeadersArray, in items.
constexpr int32_t cMaxAllocBy = 10000;

[[noreturn]] void Fail(const char* method, const std::string& text) {
  AdvancedStreamFail(method, text);
}

// A narrow stream whose next block would lie past its 32-bit positions.
[[noreturn]] void FailTooLarge(const char* method) {
  Fail(method,
       "stream too large for format 1: a compressed file there holds at most 2 GiB of packed "
       "bytes.");
}

// Reads until `count` bytes arrived or the stream has no more; returns how many arrived.
int64_t ReadFully(platform::TStream& stream, void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 20));
    const int32_t got = stream.Read(out + done, chunk);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

// Reads `count` bytes at `offset` of a header that the file's size says is there: fewer is a
// read failure, never a sign that the header is missing.
void ReadPresent(platform::TStream& file, int64_t offset, void* buffer, int32_t count,
                 const std::string& what) {
  file.Seek(offset, platform::soBeginning);
  if (ReadFully(file, buffer, count) != count) Fail("LoadHeaders", "error reading " + what + ".");
}

bool IsDefinedLevel(uint8_t ordinal) { return ordinal < cSFSCompressionLevelCount; }

// The most packed bytes a block of `blockSize` may claim. The codecs never produce more than
// 2 x its size + 1024; the wide layout holds readers to that, so that a damaged header in a
// large file cannot make them allocate gigabytes. The narrow layout keeps its old rule.
int64_t MaxPackedSizeOf(TSFSStreamLayout layout, int32_t blockSize) {
  return layout == slWide ? 2 * int64_t{blockSize} + 1024 : std::numeric_limits<int32_t>::max();
}

// The header of an empty stream in `layout`.
void EncodeNewStreamHeader(TSFSStreamLayout layout, int32_t blockSize, TSFSCompressionLevel level,
                           uint8_t* out) {
  if (layout == slWide) {
    TSFSWideStreamHeader h{};
    std::memcpy(h.signature, cWideStreamSignature, sizeof h.signature);
    h.BlockSize = blockSize;
    h.version = cWideStreamVersion;
    h.compressionLevel = static_cast<uint8_t>(level);
    std::memcpy(out, &h, sizeof h);
  } else {
    TSFSFileStreamHeader h{};
    std::memcpy(h.signature, cStreamSignature, sizeof h.signature);
    h.BlockSize = blockSize;
    h.version = cStreamVersion;
    h.compressionLevel = static_cast<uint8_t>(level);
    std::memcpy(out, &h, sizeof h);
  }
}

// A block header as the layout stores it.
void EncodeBlockHeader(TSFSStreamLayout layout, const TSFSBlock& block, uint8_t* out) {
  if (layout == slWide) {
    const TSFSWideHeader h{block.packedSize, block.trueSize, block.Crc32, 0, block.nextHeaderNo};
    std::memcpy(out, &h, sizeof h);
  } else {
    // Narrow positions were checked against the layout's limit before they got here.
    const TSFSHeader h{block.packedSize, block.trueSize, block.Crc32,
                       static_cast<int32_t>(block.nextHeaderNo)};
    std::memcpy(out, &h, sizeof h);
  }
}

TSFSBlock DecodeBlockHeader(TSFSStreamLayout layout, const uint8_t* in) {
  if (layout == slWide) {
    TSFSWideHeader h{};
    std::memcpy(&h, in, sizeof h);
    return {h.packedSize, h.trueSize, h.Crc32, h.nextHeaderNo};
  }
  TSFSHeader h{};
  std::memcpy(&h, in, sizeof h);
  return {h.packedSize, h.trueSize, h.Crc32, h.nextHeaderNo};
}

// The block at `offset`: sizes in range, and a chain that only moves forward, past the block's
// own bytes.
bool IsValidBlockHeader(const TSFSBlock& block, int64_t offset, int32_t blockSize,
                        TSFSStreamLayout layout) {
  return block.packedSize >= 1 && block.packedSize <= MaxPackedSizeOf(layout, blockSize) &&
         block.trueSize >= 1 && block.trueSize <= blockSize &&
         block.nextHeaderNo >= offset + SFSBlockHeaderSize(layout) + block.packedSize;
}

// The block's bytes from its packed form into `unpacked` (whose memory is used again), checked
// against its header. Runs on any thread.
void UnpackBlock(const TSFSBlock& block, const std::vector<uint8_t>& packed,
                 TSFSCompressionLevel level, std::vector<uint8_t>& unpacked) {
  int32_t produced = block.trueSize;
  if (!SFSInternalDecompressBuffer(packed.data(), block.packedSize, unpacked, produced, level))
    Fail("LoadBlock", "decompression error.");
  if (produced != block.trueSize || unpacked.size() < static_cast<size_t>(produced))
    Fail("LoadBlock", "decompression error, invalid size.");
  if (CountCRC(unpacked.data(), produced, crcFull) != block.Crc32)
    Fail("LoadBlock", "decompression crc error.");
  unpacked.resize(static_cast<size_t>(produced));
}

// Fills the size and checksum fields of `header` and packs `count` bytes. Runs on any thread.
void PackBlock(const uint8_t* data, int32_t count, TSFSCompressionLevel level, TSFSBlock& header,
               std::vector<uint8_t>& packed) {
  header.trueSize = count;
  header.Crc32 = CountCRC(data, count, crcFull);
  int32_t packedSize = 0;
  if (!SFSInternalCompressBuffer(data, count, packed, packedSize, level) || packedSize < 1) {
    packed.clear();
    Fail("PrepareBufferForWriting", "compression error in PrepareBuffer.");
  }
  packed.resize(static_cast<size_t>(packedSize));
  header.packedSize = packedSize;
}

}  // namespace

// One block read ahead: its packed bytes were read on the caller's thread, a worker unpacks them.
// The worker's task holds it only while it runs, so that dropping it never waits for the task
// and a task that has not started finds it gone.
struct TSFSAdvancedFileStream::TAheadBlock {
  int32_t index = 0;
  bool present = false;  // the packed bytes were read in full
  std::vector<uint8_t> packed;
  std::vector<uint8_t> unpacked;
  std::future<void> done;
};

// One block of a Write: its bytes (inside the caller's buffer, or merged with what the block
// held) and, once packed, its header fields and packed form.
struct TSFSAdvancedFileStream::TPackJob {
  int32_t index = 0;
  const uint8_t* source = nullptr;
  int32_t size = 0;
  std::vector<uint8_t> merged;
  TSFSBlock header{};
  std::vector<uint8_t> packed;
  std::future<void> done;  // valid while a worker may still use the job
};

// --- TSFSHeadersArray ---

void TSFSHeadersArray::Reallocate(int32_t capacity) {
  std::vector<TSFSBlock> items(static_cast<size_t>(capacity));
  std::vector<int64_t> positions(static_cast<size_t>(capacity));
  const auto keep = static_cast<size_t>(std::min(FCount, capacity));
  std::copy_n(FItems.begin(), keep, items.begin());
  std::copy_n(FPositions.begin(), keep, positions.begin());
  FItems.swap(items);
  FPositions.swap(positions);
  FCapacity = capacity;
}

void TSFSHeadersArray::SetSize(int32_t n) {
  if (n <= 0) {
    FItems.clear();
    FItems.shrink_to_fit();
    FPositions.clear();
    FPositions.shrink_to_fit();
    FCount = 0;
    FCapacity = 0;
    return;
  }
  if (n > FCapacity) {
    int32_t capacity = FCapacity;
    while (capacity < n) {
      capacity += FAllocBy;
      FAllocBy = std::min(FAllocBy * 2, cMaxAllocBy);
    }
    Reallocate(capacity);
  } else if (FCapacity - n > FDeAllocBy) {
    Reallocate(n);
    FDeAllocBy = std::min(FDeAllocBy * 2, cMaxAllocBy);
  }
  // Entries that come into use start blank.
  for (int32_t i = FCount; i < n; ++i) {
    FItems[static_cast<size_t>(i)] = TSFSBlock{};
    FPositions[static_cast<size_t>(i)] = 0;
  }
  FCount = n;
}

void TSFSHeadersArray::AppendItem(const TSFSBlock& header, int64_t position) {
  SetSize(FCount + 1);
  FItems[static_cast<size_t>(FCount - 1)] = header;
  FPositions[static_cast<size_t>(FCount - 1)] = position;
}

// --- TSFSAdvancedFileStream ---

TSFSAdvancedFileStream::TSFSAdvancedFileStream(std::unique_ptr<platform::TStream> file,
                                               const std::string& FileName, uint16_t Mode,
                                               TSFSCompressionLevel CompressionLevel,
                                               TSFSCompressionLevel defaultLevel, int32_t Format)
    : FFileName(FileName), FFile(std::move(file)), FFormat(Format) {
  if (!FFile) Fail("Create", "error creating user file stream, fileName = \"" + FileName + "\".");
  FCompressionLevel = CompressionLevel == sfsNone ? defaultLevel : CompressionLevel;
  InternalCreate(Mode == platform::fmCreate);
}

// A read-ahead task that still runs holds its own block; the pool joins its workers when it goes.
TSFSAdvancedFileStream::~TSFSAdvancedFileStream() = default;

void TSFSAdvancedFileStream::SetThreads(int32_t Threads) {
  int32_t n = Threads == 0 ? SFSProcessorsAvailable() : Threads;
  n = std::clamp(n, 1, cMaxStreamThreads);
  if (n == FThreads) return;
  DropCache();
  FWorkers.reset();  // started on first use: a plain stream or a small write never needs them
  FThreads = n;
}

TSFSBlockWorkers& TSFSAdvancedFileStream::Workers() {
  if (!FWorkers) FWorkers = std::make_unique<TSFSBlockWorkers>(std::min(FThreads, BlocksAtOnce()));
  return *FWorkers;
}

int32_t TSFSAdvancedFileStream::BlocksAtOnce() const {
  return std::max(1, cStreamBlockBytesAtOnce / FBlockSize);
}

int32_t TSFSAdvancedFileStream::WriteChunkSize() const {
  if (FCompressionLevel == sfsNone) return cPlainBlockSize;
  return std::min(2 * FThreads, BlocksAtOnce()) * FBlockSize;
}

void TSFSAdvancedFileStream::InternalCreate(bool bCreate) {
  FBlockSize = cPlainBlockSize;
  FNoProgress = false;
  FTrueSize = FileSize();
  FFile->Seek(0, platform::soBeginning);
  headers.SetSize(0);
  DropCache();
  if (bCreate && FCompressionLevel == sfsNone) {
    CalculateRate();
    return;
  }
  if (bCreate) {
    FLayout = SFSStreamLayoutOf(FFormat);
    EncodeNewStreamHeader(FLayout, SFSInternalGetBlockSize(FCompressionLevel), FCompressionLevel,
                          FHeaderBytes);
    FFile->Seek(0, platform::soBeginning);
    if (FFile->Write(FHeaderBytes, cStreamHeaderSize) < cStreamHeaderSize)
      Fail("Create", "error writing to data stream. May be data stream in read only mode.");
    FFile->SetSize(cStreamHeaderSize);
  }
  FFile->Seek(0, platform::soBeginning);
  FTrueSize = 0;
  LoadHeaders();
  FCurrentHeader = 0;
  FCurrentPos = 0;
  FNoProgress = false;
  FFile->Seek(0, platform::soBeginning);
}

int64_t TSFSAdvancedFileStream::FileSize() { return FFile->GetSize(); }

void TSFSAdvancedFileStream::Truncate(int64_t size) { FFile->SetSize(size); }

void TSFSAdvancedFileStream::WriteAll(const void* data, int64_t count, const char* method) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(count, 1 << 20));
    const int32_t put = FFile->Write(in, chunk);
    if (put <= 0) Fail(method, "error writing to data stream.");
    in += put;
    count -= put;
  }
}

// The fields of a stream header that the stream works with, whatever its layout.
struct TSFSAdvancedFileStream::TStreamHeader {
  TSFSStreamLayout layout = slNarrow;
  int32_t blockSize = 0;
  int64_t numBlocks = 0;
  uint8_t level = 0;
  int32_t customHeaderSize = 0;
};

// The block list as the file holds it.
struct TSFSAdvancedFileStream::TBlockChain {
  TSFSHeadersArray blocks;  // the whole blocks, in order
  int64_t trueSize = 0;
  int64_t cutAt = -1;     // where an incomplete block begins; -1 when there is none
  bool relinked = false;  // the last block's nextHeaderNo was corrected
};

TSFSStreamState TSFSAdvancedFileStream::LoadHeaders() {
  DropCache();
  FHeadersStale = true;
  const int64_t remembered = FFile->Position();
  const int64_t size = FileSize();
  uint8_t raw[cStreamHeaderSize] = {};
  if (size >= cStreamHeaderSize)
    ReadPresent(*FFile, 0, raw, cStreamHeaderSize, "the stream header");
  TStreamHeader header;
  if (!DecodeStreamHeader(raw, size, header)) {
    headers.SetSize(0);
    FTrueSize = size;
    FCompressionLevel = sfsNone;
    FLayout = SFSStreamLayoutOf(FFormat);
    FState = ssPlain;
    FCutAt = -1;
    FTailRelinked = false;
  } else {
    TBlockChain chain = ReadBlockChain(header, size);
    std::memcpy(FHeaderBytes, raw, sizeof raw);
    FLayout = header.layout;
    FCustomHeaderSize = header.customHeaderSize;
    FStoredNumBlocks = header.numBlocks;
    FCompressionLevel = static_cast<TSFSCompressionLevel>(header.level);
    FBlockSize = header.blockSize;
    headers = std::move(chain.blocks);
    FTrueSize = chain.trueSize;
    FState = chain.cutAt >= 0 ? ssCutShort : ssWhole;
    FCutAt = chain.cutAt;
    FTailRelinked = chain.relinked;
  }
  FFile->Seek(remembered, platform::soBeginning);
  FHeadersStale = false;
  CalculateRate();
  return FState;
}

bool TSFSAdvancedFileStream::DecodeStreamHeader(const uint8_t* raw, int64_t size,
                                                TStreamHeader& header) {
  if (size < cStreamHeaderSize || !SFSIsStreamSignature(raw, FFormat)) return false;
  if (std::memcmp(raw, cWideStreamSignature, sizeof cWideStreamSignature) == 0) {
    TSFSWideStreamHeader h{};
    std::memcpy(&h, raw, sizeof h);
    header = {slWide, h.BlockSize, h.NumBlocks, h.compressionLevel, h.CustomHeaderSize};
  } else {
    TSFSFileStreamHeader h{};
    std::memcpy(&h, raw, sizeof h);
    header = {slNarrow, h.BlockSize, h.NumBlocks, h.compressionLevel, h.CustomHeaderSize};
  }
  // Level 0 is never written into a header: a stream of sfsNone is plain.
  const bool valid = header.blockSize >= 1 && header.blockSize <= cMaxStreamBlockSize &&
                     header.numBlocks >= 0 && header.customHeaderSize >= 0 &&
                     header.customHeaderSize <= size - cStreamHeaderSize && header.level != 0 &&
                     IsDefinedLevel(header.level);
  if (!valid) Fail("LoadHeaders", "invalid stream header.");
  return true;
}

TSFSAdvancedFileStream::TBlockChain TSFSAdvancedFileStream::ReadBlockChain(
    const TStreamHeader& header, int64_t size) {
  const int32_t headerSize = SFSBlockHeaderSize(header.layout);
  TBlockChain chain;
  int64_t offset = int64_t{cStreamHeaderSize} + header.customHeaderSize;
  uint8_t raw[cWideBlockHeaderSize];
  // The file's size bounds the blocks there are, whatever NumBlocks claims.
  for (int64_t i = 0; i < header.numBlocks; ++i) {
    // A block header cut off by the end of the file, or packed bytes that run past it, is what an
    // interrupted append leaves behind.
    if (size - offset < headerSize) {
      chain.cutAt = offset;
      break;
    }
    if (i == std::numeric_limits<int32_t>::max()) Fail("LoadHeaders", "too many blocks.");
    ReadPresent(*FFile, offset, raw, headerSize, "block header " + std::to_string(i));
    const TSFSBlock block = DecodeBlockHeader(header.layout, raw);
    // Checked before the length, so that a damaged packedSize is reported, not taken for a cut
    // tail and cut off together with every sound block behind it.
    if (!IsValidBlockHeader(block, offset, header.blockSize, header.layout))
      Fail("LoadHeaders", "invalid block header.");
    if (offset + headerSize + block.packedSize > size) {
      chain.cutAt = offset;
      break;
    }
    // Every block but the last holds a whole block.
    if (i > 0 && chain.blocks.Items(chain.blocks.Count() - 1).trueSize != header.blockSize)
      Fail("LoadHeaders", "invalid block header.");
    chain.trueSize += block.trueSize;
    chain.blocks.AppendItem(block, offset);
    offset = block.nextHeaderNo;
  }
  // The chain of the last block leads nowhere; a damaged value there must not send the next
  // append far beyond the end of the file.
  if (chain.blocks.Count() > 0) {
    const int32_t last = chain.blocks.Count() - 1;
    TSFSBlock& tail = chain.blocks.Items(last);
    if (tail.nextHeaderNo > size) {
      tail.nextHeaderNo = chain.blocks.Positions(last) + headerSize + tail.packedSize;
      chain.relinked = true;
    }
  }
  return chain;
}

int64_t TSFSAdvancedFileStream::MaxPosition() const {
  return FLayout == slWide ? std::numeric_limits<int64_t>::max()
                           : std::numeric_limits<int32_t>::max();
}

void TSFSAdvancedFileStream::WriteBlockHeader(const TSFSBlock& block, int64_t position,
                                              const char* method) {
  uint8_t raw[cWideBlockHeaderSize];
  EncodeBlockHeader(FLayout, block, raw);
  FFile->Seek(position, platform::soBeginning);
  WriteAll(raw, BlockHeaderSize(), method);
}

void TSFSAdvancedFileStream::ReloadIfStale() {
  if (FHeadersStale) LoadHeaders();
}

void TSFSAdvancedFileStream::RepairTail() {
  if (FState == ssCutShort) {
    if (FCutAt < FileSize()) Truncate(FCutAt);
    SaveHeader();
    FState = ssWhole;
    FCutAt = -1;
  }
  if (FTailRelinked) {
    const int32_t last = headers.Count() - 1;
    WriteBlockHeader(headers.Items(last), headers.Positions(last), "RepairTail");
    FTailRelinked = false;
  }
}

std::vector<std::string> TSFSAdvancedFileStream::CheckBlocks() {
  std::vector<std::string> problems;
  if (FState == ssCutShort)
    problems.push_back("the block list ends inside a block: " + std::to_string(headers.Count()) +
                       " of " + std::to_string(FStoredNumBlocks) + " blocks are whole");
  std::vector<uint8_t> block;
  for (int32_t i = 0; i < headers.Count(); ++i) {
    try {
      if (!LoadBlock(i, block))
        problems.push_back("block " + std::to_string(i) + ": packed bytes missing");
    } catch (const platform::Exception& e) {
      problems.push_back("block " + std::to_string(i) + ": " + e.what());
    }
  }
  return problems;
}

void TSFSAdvancedFileStream::SaveHeader() {
  // Everything but the block count stays as it was read or created.
  const int64_t count = headers.Count();
  if (FLayout == slWide) {
    std::memcpy(FHeaderBytes + offsetof(TSFSWideStreamHeader, NumBlocks), &count, sizeof count);
  } else {
    const auto narrow = static_cast<int32_t>(count);
    std::memcpy(FHeaderBytes + offsetof(TSFSFileStreamHeader, NumBlocks), &narrow, sizeof narrow);
  }
  FFile->Seek(0, platform::soBeginning);
  WriteAll(FHeaderBytes, cStreamHeaderSize, "SaveHeader");
}

void TSFSAdvancedFileStream::CalculateRate() {
  FPackedSize = 0;
  for (int32_t i = 0; i < headers.Count(); ++i) FPackedSize += headers.Items(i).packedSize;
  if (FCompressionLevel == sfsNone) {
    FPackedSize = FTrueSize;
    FCompressionRate = 0;
    FBlockSize = cPlainBlockSize;
  } else if (FTrueSize > 0) {
    FCompressionRate =
        (1.0 - static_cast<double>(FPackedSize) / static_cast<double>(FTrueSize)) * 100.0;
  } else {
    FPackedSize = FTrueSize;
    FCompressionRate = 0;
  }
}

bool TSFSAdvancedFileStream::LoadBlock(int32_t index, std::vector<uint8_t>& buffer) {
  buffer.clear();
  if (index < 0 || index >= headers.Count()) return false;
  const TSFSBlock& block = headers.Items(index);
  std::vector<uint8_t> packed(static_cast<size_t>(block.packedSize));
  FFile->Seek(headers.Positions(index) + BlockHeaderSize(), platform::soBeginning);
  if (ReadFully(*FFile, packed.data(), block.packedSize) != block.packedSize) return false;
  UnpackBlock(block, packed, FCompressionLevel, buffer);
  ++FBlocksDecompressed;
  return true;
}

void TSFSAdvancedFileStream::PrepareBufferForWriting(const uint8_t* data, int32_t count,
                                                     TSFSBlock& header,
                                                     std::vector<uint8_t>& packed) {
  PackBlock(data, count, FCompressionLevel, header, packed);
}

void TSFSAdvancedFileStream::DoOnProgress(double percent) {
  if (OnProgress && !FNoProgress) OnProgress(this, percent);
}

void TSFSAdvancedFileStream::DropCache() {
  FCacheIndex = -1;
  FCache.clear();
  FCache.shrink_to_fit();
  FAhead.clear();
  FSpareBuffers.clear();
}

std::vector<uint8_t> TSFSAdvancedFileStream::SpareBuffer() {
  if (FSpareBuffers.empty()) return {};
  std::vector<uint8_t> buffer = std::move(FSpareBuffers.back());
  FSpareBuffers.pop_back();
  return buffer;
}

void TSFSAdvancedFileStream::KeepSpare(std::vector<uint8_t>&& buffer) {
  buffer.clear();
  FSpareBuffers.push_back(std::move(buffer));
}

const std::vector<uint8_t>* TSFSAdvancedFileStream::CachedBlock(int32_t index) {
  if (FCacheIndex == index) return &FCache;
  std::vector<uint8_t> block;
  if (!LoadBlock(index, block)) return nullptr;
  FCache.swap(block);
  FCacheIndex = index;
  return &FCache;
}

const std::vector<uint8_t>* TSFSAdvancedFileStream::CachedBlockAhead(int32_t index) {
  if (FCacheIndex != index) {
    while (!FAhead.empty() && FAhead.front()->index < index) FAhead.erase(FAhead.begin());
    if (FAhead.empty() || FAhead.front()->index != index) {
      DropCache();
      if (!CachedBlock(index)) return nullptr;
    } else {
      const std::shared_ptr<TAheadBlock> ahead = FAhead.front();
      FAhead.erase(FAhead.begin());
      if (!ahead->present) return nullptr;  // packed bytes missing: a short read
      try {
        FWorkers->Wait(ahead->done);
      } catch (...) {
        DropCache();
        throw;
      }
      FCache.swap(ahead->unpacked);
      FCacheIndex = index;
      ++FBlocksDecompressed;
      KeepSpare(std::move(ahead->unpacked));
      KeepSpare(std::move(ahead->packed));
    }
  }
  ReadAhead(index + 1);
  return &FCache;
}

void TSFSAdvancedFileStream::ReadAhead(int32_t from) {
  int32_t next = FAhead.empty() ? from : FAhead.back()->index + 1;
  const int32_t most = std::min(FThreads, BlocksAtOnce());
  while (static_cast<int32_t>(FAhead.size()) < most && next < headers.Count()) {
    auto ahead = std::make_shared<TAheadBlock>();
    ahead->index = next;
    const TSFSBlock block = headers.Items(next);
    ahead->packed = SpareBuffer();
    ahead->unpacked = SpareBuffer();
    ahead->packed.resize(static_cast<size_t>(block.packedSize));
    FFile->Seek(headers.Positions(next) + BlockHeaderSize(), platform::soBeginning);
    ahead->present = ReadFully(*FFile, ahead->packed.data(), block.packedSize) == block.packedSize;
    if (ahead->present) {
      const TSFSCompressionLevel level = FCompressionLevel;
      ahead->done = Workers().Submit([weak = std::weak_ptr<TAheadBlock>(ahead), block, level] {
        if (const std::shared_ptr<TAheadBlock> entry = weak.lock())
          UnpackBlock(block, entry->packed, level, entry->unpacked);
      });
    }
    FAhead.push_back(std::move(ahead));
    ++next;
  }
}

int64_t TSFSAdvancedFileStream::GetSize() {
  if (FCompressionLevel == sfsNone) return FFile->GetSize();
  return FTrueSize;
}

int32_t TSFSAdvancedFileStream::Read(void* Buffer, int32_t Count) {
  ReloadIfStale();
  DoOnProgress(0);
  if (FCompressionLevel == sfsNone) {
    const int32_t result = FFile->Read(Buffer, Count);
    DoOnProgress(100);
    return result;
  }
  FProgress = 0;
  if (Count < 1 || FCurrentPos >= FTrueSize) return 0;
  FCurrentHeader = static_cast<int32_t>(FCurrentPos / FBlockSize);
  FProgressMax = std::max(1, headers.Count() - FCurrentHeader);
  const bool sequential = FThreads > 1 && FCurrentPos == FReadEnd;
  if (!sequential) FAhead.clear();
  FReadEnd = -1;  // kept only when this read completes

  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t delivered = 0;
  while (FCurrentPos < FTrueSize && delivered < Count) {
    DoOnProgress(FProgress);
    const std::vector<uint8_t>* block =
        sequential ? CachedBlockAhead(FCurrentHeader) : CachedBlock(FCurrentHeader);
    if (!block) break;  // packed bytes missing: a short read
    const auto offset = static_cast<int32_t>(FCurrentPos % FBlockSize);
    const int64_t n =
        std::min({int64_t{FBlockSize} - offset, int64_t{Count} - delivered, FTrueSize - FCurrentPos,
                  static_cast<int64_t>(block->size()) - offset});
    if (n <= 0) break;
    std::memcpy(out + delivered, block->data() + offset, static_cast<size_t>(n));
    delivered += static_cast<int32_t>(n);
    FCurrentPos += n;
    if (delivered < Count) ++FCurrentHeader;
    FProgress += 100.0 / FProgressMax;
  }
  FReadEnd = FCurrentPos;
  DoOnProgress(100);
  return delivered;
}

int64_t TSFSAdvancedFileStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  if (FCompressionLevel == sfsNone) return FFile->Seek(Offset, Origin);
  int64_t base = 0;
  if (Origin == platform::soCurrent) base = FCurrentPos;
  if (Origin == platform::soEnd) base = FTrueSize;
  int64_t position = base + Offset;
  if (position < 0) {
    position = 0;
    FCurrentHeader = 0;
  }
  FCurrentPos = position;
  return position;
}

void TSFSAdvancedFileStream::SetSize(int64_t NewSize) {
  ReloadIfStale();
  if (FCompressionLevel == sfsNone) {
    FFile->SetSize(NewSize);
    return;
  }
  if (NewSize < 0) Fail("SetSize", "invalid size " + std::to_string(NewSize) + ".");
  if (NewSize == FTrueSize) return;
  RepairTail();
  DropCache();
  if (NewSize > FTrueSize) {
    const int64_t extension = NewSize - FTrueSize;
    Seek(0, platform::soEnd);
    const bool wasNoProgress = FNoProgress;
    FNoProgress = true;
    const int64_t chunkSize = WriteChunkSize();
    std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(extension, chunkSize)));
    int64_t written = 0;
    try {
      while (written < extension) {
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(extension - written, chunkSize));
        const int32_t put = Write(zeros.data(), chunk);
        if (put <= 0) break;
        written += put;
      }
    } catch (...) {
      FNoProgress = wasNoProgress;
      throw;
    }
    FNoProgress = wasNoProgress;
    if (written < extension)
      Fail("SetSize", "error extending file. NewSize = " + std::to_string(NewSize) +
                          ", extSize = " + std::to_string(extension));
  } else {
    const auto n = static_cast<int32_t>(NewSize / FBlockSize);
    const auto r = static_cast<int32_t>(NewSize % FBlockSize);
    if (r > 0) {
      std::vector<uint8_t> block;
      if (!LoadBlock(n, block) || static_cast<int32_t>(block.size()) < r)
        Fail("SetSize", "error reading block " + std::to_string(n) + ".");
      TSFSBlock item = headers.Items(n);
      std::vector<uint8_t> packed;
      PrepareBufferForWriting(block.data(), r, item, packed);
      const int64_t position = headers.Positions(n);
      item.nextHeaderNo = position + BlockHeaderSize() + item.packedSize;
      if (item.nextHeaderNo > MaxPosition()) FailTooLarge("SetSize");
      headers.SetSize(n + 1);
      headers.Items(n) = item;
      headers.Positions(n) = position;
      SaveHeader();
      Truncate(position);
      WriteBlockHeader(item, position, "SetSize");
      WriteAll(packed.data(), item.packedSize, "SetSize");
    } else {
      // The blocks behind the new end are given back to the container as well.
      const int64_t end = n < headers.Count() ? headers.Positions(n)
                                              : int64_t{cStreamHeaderSize} + FCustomHeaderSize;
      headers.SetSize(n);
      SaveHeader();
      if (end < FileSize()) Truncate(end);
    }
    FTrueSize = NewSize;
    if (FCurrentPos > FTrueSize) FCurrentPos = FTrueSize;
  }
  FTrueSize = NewSize;
  CalculateRate();
}

int32_t TSFSAdvancedFileStream::Write(const void* Buffer, int32_t Count) {
  ReloadIfStale();
  DoOnProgress(0);
  if (FCompressionLevel == sfsNone) {
    const int32_t result = FFile->Write(Buffer, Count);
    DoOnProgress(100);
    return result;
  }
  if (Count < 1) return 0;
  RepairTail();
  if (FCurrentPos > FTrueSize) {
    const int64_t position = FCurrentPos;
    SetSize(position);
    Seek(position, platform::soBeginning);
    if (FCurrentPos != position) return 0;
  }

  const int64_t bs = FBlockSize;
  const int64_t startPos = FCurrentPos;
  const int64_t endPos = FCurrentPos + Count - 1;
  if (endPos / bs >= std::numeric_limits<int32_t>::max())
    Fail("Write", "stream too large: more blocks than a stream counts.");
  const auto first = static_cast<int32_t>(startPos / bs);
  const auto last = static_cast<int32_t>(endPos / bs);
  const int32_t oldLast = headers.Count() - 1;
  const int32_t finalBlock = std::max(oldLast, last);
  const int64_t oldTrueSize = FTrueSize;
  const int64_t newTrueSize = std::max(FTrueSize, startPos + Count);

  try {
    std::vector<TPackJob> jobs =
        MakePackJobs(static_cast<const uint8_t*>(Buffer), startPos, Count, newTrueSize);
    DropCache();

    if (last > oldLast) headers.SetSize(last + 1);
    if (oldTrueSize == 0) headers.Positions(0) = int64_t{cStreamHeaderSize} + FCustomHeaderSize;
    FCurrentHeader = first;
    FTrueSize = newTrueSize;
    FCurrentPos += Count;
    PackAndStore(jobs, finalBlock, oldLast, last > oldLast);
    SaveHeader();

    // The next append continues this block: keep it, so that it is not unpacked again.
    const TPackJob& tailJob = jobs.back();
    if (tailJob.index == finalBlock && tailJob.size < bs) {
      FCache.assign(tailJob.source, tailJob.source + tailJob.size);
      FCacheIndex = tailJob.index;
    }
  } catch (...) {
    // Put the in-memory view back in line with whatever reached the file.
    FCurrentPos = startPos;
    FTrueSize = oldTrueSize;
    try {
      LoadHeaders();
    } catch (...) {
    }
    throw;
  }
  CalculateRate();
  DoOnProgress(100);
  return Count;
}

std::vector<TSFSAdvancedFileStream::TPackJob> TSFSAdvancedFileStream::MakePackJobs(
    const uint8_t* in, int64_t startPos, int32_t Count, int64_t newTrueSize) {
  const int64_t bs = FBlockSize;
  const int64_t endPos = startPos + Count - 1;
  const auto first = static_cast<int32_t>(startPos / bs);
  const auto last = static_cast<int32_t>(endPos / bs);
  const int32_t oldLast = headers.Count() - 1;
  const int32_t finalBlock = std::max(oldLast, last);
  // What a block covered in part held is read here, on the caller's thread.
  std::vector<TPackJob> jobs(static_cast<size_t>(last - first + 1));
  for (int32_t d = first; d <= last; ++d) {
    TPackJob& job = jobs[static_cast<size_t>(d - first)];
    job.index = d;
    const int64_t tail = newTrueSize % bs;
    job.size = static_cast<int32_t>(d == finalBlock && tail != 0 ? tail : bs);
    const int64_t from = d == first ? startPos % bs : 0;
    const int64_t to = d == last ? endPos % bs + 1 : bs;
    const uint8_t* part = in + (d * bs + from - startPos);
    if (from == 0 && to == job.size) {
      job.source = part;
      continue;
    }
    job.merged.assign(static_cast<size_t>(job.size), 0);
    if (d <= oldLast) {
      const std::vector<uint8_t>* old = CachedBlock(d);
      if (!old) Fail("Write", "error reading block " + std::to_string(d) + ".");
      std::copy_n(old->begin(), std::min(old->size(), job.merged.size()), job.merged.begin());
    }
    std::memcpy(job.merged.data() + from, part, static_cast<size_t>(to - from));
    job.source = job.merged.data();
  }
  return jobs;
}

void TSFSAdvancedFileStream::PackAndStore(std::vector<TPackJob>& jobs, int32_t finalBlock,
                                          int32_t oldLast, bool moved) {
  const TSFSCompressionLevel level = FCompressionLevel;
  auto pack = [level](TPackJob& job) {
    PackBlock(job.source, job.size, level, job.header, job.packed);
  };
  if (FThreads > 1 && jobs.size() > 1)
    for (TPackJob& job : jobs) job.done = Workers().Submit([&job, pack] { pack(job); });

  FProgress = 0;
  FProgressMax = static_cast<double>(jobs.size());
  auto store = [&](TPackJob& job) {
    DoOnProgress(FProgress);
    WriteBlockHeader(headers.Items(job.index), headers.Positions(job.index), "Write");
    WriteAll(job.packed.data(), static_cast<int64_t>(job.packed.size()), "Write");
    job.packed = {};
    FProgress += 100.0 / FProgressMax;
  };
  // Blocks behind the written ones may have to move, which is known only when every written block
  // is packed; until then nothing may overwrite them.
  const bool storeAtOnce = jobs.back().index == finalBlock;
  try {
    for (TPackJob& job : jobs) {
      if (job.done.valid())
        FWorkers->Wait(job.done);
      else
        pack(job);
      const int32_t d = job.index;
      TSFSBlock item = headers.Items(d);
      const int32_t oldPacked = d <= oldLast ? item.packedSize : 0;
      item.trueSize = job.header.trueSize;
      item.Crc32 = job.header.Crc32;
      item.packedSize = job.header.packedSize;
      if (item.packedSize > oldPacked) moved = true;
      if (d == finalBlock || moved) {
        const int64_t position = d == 0 ? headers.Positions(0) : headers.Items(d - 1).nextHeaderNo;
        const int64_t next = position + BlockHeaderSize() + item.packedSize;
        if (next > MaxPosition()) FailTooLarge("Write");
        headers.Positions(d) = position;
        item.nextHeaderNo = next;
      }
      headers.Items(d) = item;
      if (storeAtOnce) store(job);
    }
    if (!storeAtOnce) {
      if (moved) MoveBlocksAfter(jobs.back().index);
      for (TPackJob& job : jobs) store(job);
    }
  } catch (...) {
    // The jobs point into the caller's buffer: every task ends before the error leaves.
    for (TPackJob& job : jobs) {
      if (!job.done.valid()) continue;
      try {
        FWorkers->Wait(job.done);
      } catch (...) {
      }
    }
    throw;
  }
}

void TSFSAdvancedFileStream::MoveBlocksAfter(int32_t last) {
  const int32_t count = headers.Count();
  // Their new places: one after another behind block `last`, in order.
  std::vector<int64_t> target(static_cast<size_t>(count - last));
  target[0] = headers.Items(last).nextHeaderNo;
  for (int32_t d = last + 1; d < count; ++d) {
    const size_t i = static_cast<size_t>(d - last);
    target[i] = target[i - 1] + BlockHeaderSize() + headers.Items(d).packedSize;
    if (target[i] > MaxPosition()) FailTooLarge("Write");
  }
  std::vector<uint8_t> packed;
  auto move = [&](int32_t d) {
    const size_t i = static_cast<size_t>(d - last - 1);
    TSFSBlock item = headers.Items(d);
    item.nextHeaderNo = target[i + 1];
    const int64_t from = headers.Positions(d);
    if (target[i] != from) {
      packed.resize(static_cast<size_t>(item.packedSize));
      FFile->Seek(from + BlockHeaderSize(), platform::soBeginning);
      if (ReadFully(*FFile, packed.data(), item.packedSize) != item.packedSize)
        Fail("Write", "error reading block " + std::to_string(d) + ".");
    }
    if (target[i] != from || item.nextHeaderNo != headers.Items(d).nextHeaderNo) {
      WriteBlockHeader(item, target[i], "Write");
      if (target[i] != from) WriteAll(packed.data(), item.packedSize, "Write");
    }
    headers.Items(d) = item;
    headers.Positions(d) = target[i];
  };
  // The distance each block moves shrinks from one block to the next (the gaps behind blocks go),
  // so the blocks that move forward come first. Those that stay or move back go first, front to
  // back, then the others back to front: no block lands on one that has not moved yet.
  int32_t split = last + 1;
  while (split < count && target[static_cast<size_t>(split - last - 1)] > headers.Positions(split))
    ++split;
  for (int32_t d = split; d < count; ++d) move(d);
  for (int32_t d = split - 1; d > last; --d) move(d);
}

}  // namespace brindel::sfs
