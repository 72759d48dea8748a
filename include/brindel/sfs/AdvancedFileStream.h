// SPDX-License-Identifier: MIT
// TSFSAdvancedFileStream: one file inside a container as a stream of fixed-size blocks, each
// compressed on its own, so that any position is reached by decompressing only the blocks that
// cover it. A file that does not begin with a 128-byte stream header its container's format
// reads is read and written as plain bytes.
//
// A compressed file (all little-endian, packed), in one of two layouts:
//   offset 0                        stream header (128 bytes)
//   128                             CustomHeaderSize bytes, not interpreted
//   128 + CustomHeaderSize          block header + packedSize bytes of block 0
//   nextHeaderNo of block 0         block header + packed bytes of block 1, and so on.
// The narrow layout ("AACS", TSFSFileStreamHeader and 16-byte TSFSHeader) is the one of format 1
// containers, whose other readers know no other: its 32-bit positions hold at most 2 GiB of
// packed bytes. The wide layout ("AACW", TSFSWideStreamHeader and 24-byte TSFSWideHeader) has
// 64-bit positions and block count and is written in format 2 containers only. A container of
// format 1 reads "AACW" content as the plain bytes its other readers see; one of format 2 reads
// both layouts. Both share every rule below; only the records differ. A narrow stream refuses a
// block that would end past 2^31 - 1 ("stream too large for format 1"), before storing it.
// Blocks are found by following nextHeaderNo, never by assuming adjacency: a block whose packed
// size shrinks is rewritten in place and the space behind it stays unused.
//
// The stream keeps the last decompressed block, so that many small reads inside one block cost
// one decompression; every write, size change and header reload drops it.
//
// Threads. SetThreads(N) lets the stream pack and unpack blocks on N threads (1, the default:
// everything on the caller's thread). The stored bytes are the same for every N.
// - A Write that covers several blocks packs them at once and stores each in block order as soon
//   as it and the ones before it are packed. Callers that stream a large file therefore call
//   Write with WriteChunkSize() bytes (2N whole blocks, or fewer); memory of a Write is the
//   packed form of the blocks it covers plus at most two whole blocks merged with older
//   content. A Write that ends inside a block packs that block, and the next Write packs it
//   again with the rest: WriteBuffer, which cuts at 1 MiB, packs every 1.5 MiB block 1.7 times
//   over.
// - A Read that continues where the last one ended makes the stream read the packed bytes of the
//   next N blocks and unpack them on the other threads while the caller uses the current one.
//   Any other read position, every write, size change and header reload drops what was read
//   ahead. Memory: N blocks ahead, packed and unpacked, besides the kept block, and never more
//   blocks than cStreamBlockBytesAtOnce holds.
// - Only the thread that calls the stream touches the inner byte stream (the container); the
//   workers see nothing but block buffers. A failure found by a worker is raised by the Read or
//   Write that needs the block, with the same message as on the caller's thread.
// - One stream object is used by one thread at a time; different streams may be used on
//   different threads at once (the container below decides whether that is allowed).
// - The PPM levels share one model memory in the process, so their blocks are coded one at a time
//   whatever N is; zlib and bzip2 blocks run side by side.
//
// Failures raise platform::Exception with "TSFSAdvancedFileStream.Method - text". A corrupt
// header or block chain is reported when the stream opens, and so is a header that cannot be read
// where the file's size says it lies (a read failure is never taken for a plain file or a cut
// tail); a block whose packed bytes cannot be read in full ends a Read early (a short read).
//
// Opening only reads. A block list cut short by an interrupted append (see LoadHeaders) is shown
// as its whole blocks, and the file is cut to them by the first change a writer makes, inside
// that change.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brindel/Export.h"
#include "brindel/platform/Stream.h"
#include "brindel/sfs/Compression.h"

namespace brindel::sfs {

class TSingleFileSystem;
class TSFSBlockWorkers;

static_assert(std::endian::native == std::endian::little);

#pragma pack(push, 1)
// The stream header at offset 0 of a compressed file, narrow layout.
struct TSFSFileStreamHeader {
  char signature[4];          // "AACS"
  int32_t BlockSize;          // uncompressed bytes per block
  uint32_t Crc32;             // 0 when created; not read
  int32_t NumBlocks;          // number of blocks
  float version;              // 2.0
  uint8_t compressionLevel;   // TSFSCompressionLevel ordinal of every block
  uint8_t CrcMode;            // 0 when created; not read (blocks always use crcFull)
  uint8_t EncMethod;          // 0 when created; not read
  int32_t CustomHeaderSize;   // bytes between this header and the first block header
  uint8_t reserved;           // 0
  uint8_t controlBlock[100];  // zeros when created; not interpreted
};

// The header in front of the packed bytes of every block, narrow layout.
struct TSFSHeader {
  int32_t packedSize;    // packed bytes following this header
  int32_t trueSize;      // bytes after decompression (BlockSize except for the last block)
  uint32_t Crc32;        // CountCRC(crcFull) of the uncompressed block, upper 16 bits zero
  int32_t nextHeaderNo;  // file offset of the next block header
};

// The stream header of the wide layout: the same fields, the block count 64-bit and aligned.
struct TSFSWideStreamHeader {
  char signature[4];         // "AACW"
  int32_t BlockSize;         // uncompressed bytes per block
  uint32_t Crc32;            // 0 when created; not read
  float version;             // 3.0
  int64_t NumBlocks;         // number of blocks
  uint8_t compressionLevel;  // TSFSCompressionLevel ordinal of every block
  uint8_t CrcMode;           // 0 when created; not read
  uint8_t EncMethod;         // 0 when created; not read
  uint8_t reserved;          // 0
  int32_t CustomHeaderSize;  // bytes between this header and the first block header
  uint8_t controlBlock[96];  // zeros when created; not interpreted
};

// The block header of the wide layout: a 64-bit chain.
struct TSFSWideHeader {
  int32_t packedSize;    // packed bytes following this header
  int32_t trueSize;      // bytes after decompression
  uint32_t Crc32;        // CountCRC(crcFull) of the uncompressed block, upper 16 bits zero
  uint32_t reserved;     // 0
  int64_t nextHeaderNo;  // file offset of the next block header
};
#pragma pack(pop)

static_assert(sizeof(TSFSFileStreamHeader) == 128);
static_assert(offsetof(TSFSFileStreamHeader, signature) == 0);
static_assert(offsetof(TSFSFileStreamHeader, BlockSize) == 4);
static_assert(offsetof(TSFSFileStreamHeader, Crc32) == 8);
static_assert(offsetof(TSFSFileStreamHeader, NumBlocks) == 12);
static_assert(offsetof(TSFSFileStreamHeader, version) == 16);
static_assert(offsetof(TSFSFileStreamHeader, compressionLevel) == 20);
static_assert(offsetof(TSFSFileStreamHeader, CrcMode) == 21);
static_assert(offsetof(TSFSFileStreamHeader, EncMethod) == 22);
static_assert(offsetof(TSFSFileStreamHeader, CustomHeaderSize) == 23);
static_assert(offsetof(TSFSFileStreamHeader, reserved) == 27);
static_assert(offsetof(TSFSFileStreamHeader, controlBlock) == 28);
static_assert(sizeof(TSFSHeader) == 16);
static_assert(offsetof(TSFSHeader, packedSize) == 0);
static_assert(offsetof(TSFSHeader, trueSize) == 4);
static_assert(offsetof(TSFSHeader, Crc32) == 8);
static_assert(offsetof(TSFSHeader, nextHeaderNo) == 12);
static_assert(sizeof(TSFSWideStreamHeader) == 128);
static_assert(offsetof(TSFSWideStreamHeader, signature) == 0);
static_assert(offsetof(TSFSWideStreamHeader, BlockSize) == 4);
static_assert(offsetof(TSFSWideStreamHeader, Crc32) == 8);
static_assert(offsetof(TSFSWideStreamHeader, version) == 12);
static_assert(offsetof(TSFSWideStreamHeader, NumBlocks) == 16);
static_assert(offsetof(TSFSWideStreamHeader, compressionLevel) == 24);
static_assert(offsetof(TSFSWideStreamHeader, CrcMode) == 25);
static_assert(offsetof(TSFSWideStreamHeader, EncMethod) == 26);
static_assert(offsetof(TSFSWideStreamHeader, reserved) == 27);
static_assert(offsetof(TSFSWideStreamHeader, CustomHeaderSize) == 28);
static_assert(offsetof(TSFSWideStreamHeader, controlBlock) == 32);
static_assert(sizeof(TSFSWideHeader) == 24);
static_assert(offsetof(TSFSWideHeader, packedSize) == 0);
static_assert(offsetof(TSFSWideHeader, trueSize) == 4);
static_assert(offsetof(TSFSWideHeader, Crc32) == 8);
static_assert(offsetof(TSFSWideHeader, reserved) == 12);
static_assert(offsetof(TSFSWideHeader, nextHeaderNo) == 16);
static_assert(sizeof(float) == 4);

// What the stream knows of one block, whichever layout stores its header.
struct TSFSBlock {
  int32_t packedSize = 0;
  int32_t trueSize = 0;
  uint32_t Crc32 = 0;
  int64_t nextHeaderNo = 0;
};

// The two layouts of a compressed file (see the top of this file).
enum class TSFSStreamLayout : uint8_t {
  slNarrow,  // "AACS", 32-bit positions: format 1 containers
  slWide,    // "AACW", 64-bit positions: format 2 containers
};
using enum TSFSStreamLayout;

inline constexpr int32_t cStreamHeaderSize = 128;
inline constexpr int32_t cBlockHeaderSize = 16;  // narrow layout
inline constexpr int32_t cWideBlockHeaderSize = 24;
inline constexpr char cStreamSignature[4] = {'A', 'A', 'C', 'S'};
inline constexpr char cWideStreamSignature[4] = {'A', 'A', 'C', 'W'};
inline constexpr float cStreamVersion = 2.0f;
inline constexpr float cWideStreamVersion = 3.0f;
inline constexpr int32_t cPlainBlockSize = 1 << 20;
// Largest block size a stream header may claim; larger values are taken as corruption, so that
// a damaged header cannot make the stream allocate without bound.
inline constexpr int32_t cMaxStreamBlockSize = 16 << 20;
// Most threads one stream uses; more would only multiply the blocks held in memory.
inline constexpr int32_t cMaxStreamThreads = 64;
// Most uncompressed bytes of the blocks a stream works on beside the one its caller uses: the
// blocks read ahead, or those a chunk of WriteChunkSize() packs side by side (at least one
// block). Threads beyond what fits share the blocks there are, so that memory stays the same
// whatever the number of threads.
inline constexpr int32_t cStreamBlockBytesAtOnce = 8 << 20;

// The layout a new compressed file takes in a container of format `Format` (1 or 2).
constexpr TSFSStreamLayout SFSStreamLayoutOf(int32_t Format) {
  return Format >= 2 ? slWide : slNarrow;
}
constexpr int32_t SFSBlockHeaderSize(TSFSStreamLayout Layout) {
  return Layout == slWide ? cWideBlockHeaderSize : cBlockHeaderSize;
}
// True when the 4 bytes at Head are the signature of a stream that a container of format `Format`
// reads: content of cStreamHeaderSize bytes or more that begins with them would read back as a
// compressed stream, so a writer has to store such content compressed.
inline bool SFSIsStreamSignature(const void* Head, int32_t Format) {
  return std::memcmp(Head, cStreamSignature, sizeof cStreamSignature) == 0 ||
         (SFSStreamLayoutOf(Format) == slWide &&
          std::memcmp(Head, cWideStreamSignature, sizeof cWideStreamSignature) == 0);
}

// Block headers and their file offsets, indexed by block number. Capacity grows in steps that
// start at 100 items and double up to 10000; shrinking gives memory back only when the unused
// tail exceeds the de-allocation step (same progression).
class BRINDEL_EXPORT TSFSHeadersArray {
 public:
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  void SetSize(int32_t n);  // 0 clears both arrays
  void AppendItem(const TSFSBlock& header, int64_t position);

  TSFSBlock& Items(int32_t index) { return FItems[static_cast<size_t>(index)]; }
  const TSFSBlock& Items(int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  int64_t& Positions(int32_t index) { return FPositions[static_cast<size_t>(index)]; }
  int64_t Positions(int32_t index) const { return FPositions[static_cast<size_t>(index)]; }

 private:
  BRINDEL_HIDDEN void Reallocate(int32_t capacity);

  std::vector<TSFSBlock> FItems;
  std::vector<int64_t> FPositions;
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  int32_t FAllocBy = 100;
  int32_t FDeAllocBy = 100;
};

// What LoadHeaders found in the file.
enum class TSFSStreamState : uint8_t {
  ssPlain,     // no stream header: the file's bytes as they stand
  ssWhole,     // a stream whose every block is there
  ssCutShort,  // a stream whose block list ends inside a block: its whole blocks are the content
};
using enum TSFSStreamState;

// Progress callback: sender and percent of the running operation.
using TSFSProgressEvent = std::function<void(void* sender, double percent)>;

class BRINDEL_EXPORT TSFSAdvancedFileStream : public platform::TStream {
 public:
  // Opens (or with fmCreate creates) FileName inside SFS through a TSFSUserFileStream. Level
  // sfsNone takes the container's default level. SFS must outlive the stream.
  TSFSAdvancedFileStream(TSingleFileSystem* SFS, const std::string& FileName, uint16_t Mode,
                         const std::string& Password, const std::string& Question,
                         const std::string& Answer, TSFSCompressionLevel CompressionLevel);
  // The same with the layouts of a container of format `Format` rather than SFS's own: for
  // tests of the wide layout while their containers are of format 1.
  BRINDEL_HIDDEN TSFSAdvancedFileStream(TSingleFileSystem* SFS, const std::string& FileName,
                                        uint16_t Mode, const std::string& Password,
                                        const std::string& Question, const std::string& Answer,
                                        TSFSCompressionLevel CompressionLevel, int32_t Format);
  // The same over any byte stream, which the object owns: `defaultLevel` stands for the
  // container default, `Format` is the format of the container the bytes lie in (it picks the
  // layout of a new stream and the layouts read, see SFSStreamLayoutOf). Opening never writes to
  // `file` (fmCreate aside); a stream opened with the low two mode bits 0 (read) never does.
  TSFSAdvancedFileStream(std::unique_ptr<platform::TStream> file, const std::string& FileName,
                         uint16_t Mode, TSFSCompressionLevel CompressionLevel,
                         TSFSCompressionLevel defaultLevel = TSFSCompressionLevel::sfsNone,
                         int32_t Format = 1);
  ~TSFSAdvancedFileStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override;

  TSFSProgressEvent OnProgress;

  // Threads that pack and unpack blocks: 1 (the default) keeps everything on the caller's
  // thread, 0 takes the processors available, values above cMaxStreamThreads are cut to it.
  // No more threads run than blocks fit in cStreamBlockBytesAtOnce. Drops what was read ahead.
  void SetThreads(int32_t Threads);
  int32_t Threads() const { return FThreads; }
  // Bytes per Write that keep every thread busy when streaming a large file: 2 x Threads() whole
  // blocks, as many as cStreamBlockBytesAtOnce allows (a plain stream: 1 MiB).
  int32_t WriteChunkSize() const;

  bool IsCompressed() const { return FCompressionLevel != TSFSCompressionLevel::sfsNone; }
  TSFSCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  int32_t BlockSize() const { return FBlockSize; }
  int64_t PackedSize() const { return FPackedSize; }
  double CompressionRate() const { return FCompressionRate; }
  int32_t NumBlocks() const { return headers.Count(); }
  const TSFSHeadersArray& Headers() const { return headers; }
  // The layout of the stream's records (a plain stream: the one a new stream would take).
  TSFSStreamLayout Layout() const { return FLayout; }
  int32_t BlockHeaderSize() const { return SFSBlockHeaderSize(FLayout); }
  const std::string& FileName() const { return FFileName; }
  // Blocks decompressed and used since the stream opened (cache hits and blocks read ahead but
  // dropped unused not counted).
  int64_t BlocksDecompressed() const { return FBlocksDecompressed; }
  // What the last LoadHeaders found, until the first change cuts a cut-short file to its whole
  // blocks (then ssWhole).
  TSFSStreamState State() const { return FState; }
  // Decodes every block and reports each one that fails (one line per problem, empty when all
  // blocks are sound), without raising. The position is kept.
  std::vector<std::string> CheckBlocks();

  // Reads the stream header and follows the block chain, writing nothing. Throws on a corrupt
  // header or chain, and on a header that reads short where the file's size says it lies; a
  // block list that ends inside a block header or inside a block's packed bytes is cut short: the
  // stream shows the whole blocks before it. When it throws, the stream keeps its old view but
  // loads again before its next Read, Write or SetSize.
  TSFSStreamState LoadHeaders();
  void SaveHeader();
  // The whole uncompressed block `index` in `buffer`. False, with `buffer` empty and no
  // exception, when its packed bytes cannot be read in full; throws on a codec, size or CRC
  // failure. The stream state is unchanged either way.
  bool LoadBlock(int32_t index, std::vector<uint8_t>& buffer);
  void PrepareBufferForWriting(const uint8_t* data, int32_t count, TSFSBlock& header,
                               std::vector<uint8_t>& packed);
  void CalculateRate();

 private:
  BRINDEL_HIDDEN void InternalCreate(bool bCreate);
  struct TStreamHeader;
  struct TBlockChain;
  // The stream header of either layout in `raw`, or nothing when it is no stream this container
  // format reads; throws on an invalid one.
  BRINDEL_HIDDEN bool DecodeStreamHeader(const uint8_t* raw, int64_t size, TStreamHeader& header);
  // The block list of a stream with `header` in a file of `size` bytes; throws as LoadHeaders.
  BRINDEL_HIDDEN TBlockChain ReadBlockChain(const TStreamHeader& header, int64_t size);
  // Block `index`'s header into the file, in the stream's layout, at its position.
  BRINDEL_HIDDEN void WriteBlockHeader(const TSFSBlock& block, int64_t position,
                                       const char* method);
  // The furthest the stream's layout can point a block header to.
  BRINDEL_HIDDEN int64_t MaxPosition() const;
  // Loads again after a LoadHeaders that failed.
  BRINDEL_HIDDEN void ReloadIfStale();
  // Before a change: stores what LoadHeaders only showed. Cuts the incomplete block off a
  // cut-short file and stores the smaller NumBlocks, and writes the last block's corrected chain.
  BRINDEL_HIDDEN void RepairTail();
  BRINDEL_HIDDEN void DoOnProgress(double percent);
  struct TAheadBlock;
  struct TPackJob;

  // The cached block `index`, decoding it when needed; null when its bytes cannot be read.
  BRINDEL_HIDDEN const std::vector<uint8_t>* CachedBlock(int32_t index);
  // The same for a sequential Read: takes the block from the read-ahead when it is there and
  // keeps the blocks after it coming.
  BRINDEL_HIDDEN const std::vector<uint8_t>* CachedBlockAhead(int32_t index);
  BRINDEL_HIDDEN void ReadAhead(int32_t from);
  // Drops the cached block and everything read ahead.
  BRINDEL_HIDDEN void DropCache();
  // A buffer given back by a block read ahead (empty, its memory kept), or a new one: sequential
  // reading allocates block buffers for its first blocks only, rather than one per block on
  // whichever worker unpacks it (the allocator keeps what each thread frees for that thread).
  BRINDEL_HIDDEN std::vector<uint8_t> SpareBuffer();
  BRINDEL_HIDDEN void KeepSpare(std::vector<uint8_t>&& buffer);
  // The jobs of a Write of `Count` bytes from `in` at `startPos`, one per block it touches: the
  // caller's bytes where they cover the whole block, else merged with what the block held.
  BRINDEL_HIDDEN std::vector<TPackJob> MakePackJobs(const uint8_t* in, int64_t startPos,
                                                    int32_t Count, int64_t newTrueSize);
  // Packs the jobs of one Write (on the workers when there are) and stores them in block order.
  BRINDEL_HIDDEN void PackAndStore(std::vector<TPackJob>& jobs, int32_t finalBlock, int32_t oldLast,
                                   bool moved);
  // Puts the unchanged blocks after `last` behind the new end of block `last`.
  BRINDEL_HIDDEN void MoveBlocksAfter(int32_t last);
  BRINDEL_HIDDEN void WriteAll(const void* data, int64_t count, const char* method);
  BRINDEL_HIDDEN void Truncate(int64_t size);
  BRINDEL_HIDDEN int64_t FileSize();

  int32_t FBlockSize = cPlainBlockSize;
  double FProgress = 0;
  double FProgressMax = 0;
  TSFSHeadersArray headers;
  int64_t FTrueSize = 0;
  int64_t FPackedSize = 0;
  int32_t FCurrentHeader = 0;
  int64_t FCurrentPos = 0;
  TSFSCompressionLevel FCompressionLevel = TSFSCompressionLevel::sfsNone;
  double FCompressionRate = 0;
  bool FNoProgress = false;
  std::string FFileName;
  std::unique_ptr<platform::TStream> FFile;
  int32_t FFormat = 1;                        // of the container: the layouts read and written
  TSFSStreamLayout FLayout = slNarrow;        // of the stream header read or written
  uint8_t FHeaderBytes[cStreamHeaderSize]{};  // the stream header as stored, NumBlocks aside
  int32_t FCustomHeaderSize = 0;
  TSFSStreamState FState = ssPlain;
  int64_t FCutAt = -1;           // ssCutShort: where the incomplete block begins in the file
  bool FTailRelinked = false;    // the last block's nextHeaderNo is corrected in memory only
  bool FHeadersStale = false;    // the last LoadHeaders failed
  int64_t FStoredNumBlocks = 0;  // NumBlocks as found in the file by the last LoadHeaders

  int32_t FCacheIndex = -1;
  std::vector<uint8_t> FCache;
  int64_t FBlocksDecompressed = 0;

  // The pool of FThreads, started by the first task that needs it.
  BRINDEL_HIDDEN TSFSBlockWorkers& Workers();
  // Blocks that fit in cStreamBlockBytesAtOnce.
  BRINDEL_HIDDEN int32_t BlocksAtOnce() const;

  int32_t FThreads = 1;
  std::unique_ptr<TSFSBlockWorkers> FWorkers;        // null until a task needs it
  std::vector<std::shared_ptr<TAheadBlock>> FAhead;  // consecutive blocks, oldest first
  std::vector<std::vector<uint8_t>> FSpareBuffers;   // see SpareBuffer
  int64_t FReadEnd = 0;                              // where the last Read ended (-1: it failed)
};

}  // namespace brindel::sfs
