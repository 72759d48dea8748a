// SPDX-License-Identifier: MIT
// The codecs behind the compression levels (brindel/sfs/Compression.h): zlib, bzip2 and the PPM
// coder on whole buffers, with the exceptions their wrappers throw (after freeing what they
// produced), and the sizes the levels give blocks.
#pragma once

#include <cstdint>

#include "brindel/platform/Exception.h"
#include "brindel/sfs/Compression.h"

namespace brindel::sfs {

// Block size that belongs to the level: 512 KiB, 1 MiB or 1.5 MiB; 1 MiB above ordinal 9.
int32_t SFSInternalGetBlockSize(TSFSCompressionLevel level);

// Room an unpacking of inSize bytes at `level` starts with when at most maxSize may come out, at
// least 64 KiB and at most maxSize: for zlib the input times deflate's largest expansion (1032),
// so that its output never has to grow; for bzip2 and PPM, whose data can expand far beyond any
// block, the input times 8, which text rarely exceeds.
int32_t SFSFirstOutputSize(TSFSCompressionLevel level, int32_t inSize, int32_t maxSize);

// Raised by the zlib wrappers for a negative zlib code, message "error".
class ECompressionError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};
class EDecompressionError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};
// Raised by the bzip2 wrappers for a negative bzip2 code, message "error <code>".
class EBZCompressionError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};
class EBZDecompressionError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// zlib stream (RFC 1950) of InBytes bytes, deflate level compMode (1..9), window bits 15,
// memory level 8, default strategy.
void ZLIBCompressBuf(const void* InBuf, int32_t InBytes, TSFSBuffer& OutBuf, int32_t& OutBytes,
                     int compMode);
// Inflates a zlib stream; OutEstimate is the expected size (0: unknown). Fails with
// EDecompressionError on corrupt or truncated data. With OutEstimate > 0 the output never grows
// beyond it: when it is full, decoding ends there (the stream may hold more). The buffer grows
// as bytes come out either way.
void ZLIBDecompressBuf(const void* InBuf, int32_t InBytes, int32_t OutEstimate, TSFSBuffer& OutBuf,
                       int32_t& OutBytes);
// bzip2 stream of InBytes bytes with block size blockSize100k x 100 kB (1..9), work factor 0.
void BZCompressBuf(const void* InBuf, int32_t InBytes, TSFSBuffer& OutBuf, int32_t& OutBytes,
                   int blockSize100k);
// Unpacks a bzip2 stream; OutEstimate as for ZLIBDecompressBuf.
void BZDecompressBuf(const void* InBuf, int32_t InBytes, int32_t OutEstimate, TSFSBuffer& OutBuf,
                     int32_t& OutBytes);

// PPM coder (variant G). Writes the 4-byte parameter word and the range-coded body of inSize
// bytes into outBuf, which holds outCapacity bytes; returns the packed length, or 0 when the
// model memory cannot be allocated, the arguments are out of range (order 2..16, memory
// 1..256 MB) or the packed data would not fit.
int32_t PPMCompressBuffer(const void* inBuf, int32_t inSize, void* outBuf, int32_t outCapacity,
                          int order, int memoryMB);
// Decodes a block written by PPMCompressBuffer into outBuf (outCapacity bytes) until the
// end-of-data symbol or until outBuf is full (the block may hold more); order and memory come
// from the parameter word. Returns the unpacked length, or 0 for another variant code, memory
// that cannot be allocated, or data that is corrupt or truncated.
int32_t PPMDecompressBuffer(const void* inBuf, int32_t inSize, void* outBuf, int32_t outCapacity);
// The same into outBuf, which starts at firstSize bytes and grows as bytes come out, up to
// maxSize; the result is that of the call above with maxSize bytes of room. outBuf holds the
// unpacked bytes (empty on failure).
int32_t PPMDecompressBuffer(const void* inBuf, int32_t inSize, TSFSBuffer& outBuf, int32_t maxSize,
                            int32_t firstSize);

}  // namespace brindel::sfs
