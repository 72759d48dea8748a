// SPDX-License-Identifier: MIT
// The compression levels of the container library, and one whole block in memory through the
// codec of a level (zlib, bzip2 or the PPM coder).
//
// TSFSCompressionLevel is stored as one byte in container headers and block headers; its
// ordinals are fixed (they are not grouped by codec). A byte read from disk may hold a value
// above 9: the functions here accept it and fail.
//
// Buffers: the output vector is filled by the callee and owned by the caller; on failure it is
// left empty and the size is 0. The functions never throw.
//
// Threads: the zlib and bzip2 paths work on the caller's buffers only. The PPM model memory is
// process-wide and reused for blocks of the same model size; calls that need it are serialised
// by a lock, so concurrent callers wait for one another instead of sharing the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "brindel/Export.h"

namespace brindel::sfs {

enum class TSFSCompressionLevel : uint8_t {
  sfsNone = 0,      // bytes copied
  zlibFastest = 1,  // zlib level 1
  zlibNormal = 2,   // zlib level 5
  ppmNormal = 3,    // PPM, 25 MB model memory, order 5
  ppmMax = 4,       // PPM, 50 MB model memory, order 13
  zlibMax = 5,      // zlib level 9
  ppmFastest = 6,   // PPM, 10 MB model memory, order 3
  bzipFastest = 7,  // bzip2, block size 2 x 100 kB
  bzipNormal = 8,   // bzip2, block size 6 x 100 kB
  bzipMax = 9,      // bzip2, block size 9 x 100 kB
};
using enum TSFSCompressionLevel;

// Number of defined levels; ordinals 0 .. cSFSCompressionLevelCount - 1.
inline constexpr int cSFSCompressionLevelCount = 10;

// The level's name as written above ("zlibNormal"); "" for an ordinal above 9.
BRINDEL_EXPORT std::string_view SFSCompressionLevelName(TSFSCompressionLevel level);
// The level with this name, compared without regard to case; nothing for an unknown name.
BRINDEL_EXPORT std::optional<TSFSCompressionLevel> SFSCompressionLevelFromName(
    std::string_view name);

using TSFSBuffer = std::vector<uint8_t>;

// Packs inSize bytes at inBuf. False for inSize < 1, an ordinal above 9 or a failing codec;
// true exactly when outSize > 0.
BRINDEL_EXPORT bool SFSInternalCompressBuffer(const void* inBuf, int32_t inSize, TSFSBuffer& outBuf,
                                              int32_t& outSize,
                                              TSFSCompressionLevel compressionLevel);

// Unpacks inSize bytes at inBuf. outSize carries the expected unpacked size in and the produced
// size out. At most one byte more than expected is produced: data that holds more gives true with
// outSize = expected + 1 (those bytes in outBuf), so that a caller tells a block of the wrong size
// from a damaged one (sfsNone copies the input whatever its size). False for an expected size
// < 1, an ordinal above 9, or truncated, corrupt or hostile input. The output buffer starts at
// what the input is likely to give and grows as bytes come out, so that a small input claiming a
// huge size takes only the memory of what it really produces. The memory outBuf already holds is
// used first: a caller that passes the same buffer block after block allocates nothing once it
// is large enough.
BRINDEL_EXPORT bool SFSInternalDecompressBuffer(const void* inBuf, int32_t inSize,
                                                TSFSBuffer& outBuf, int32_t& outSize,
                                                TSFSCompressionLevel compressionLevel);

}  // namespace brindel::sfs
