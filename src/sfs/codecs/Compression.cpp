// SPDX-License-Identifier: MIT
#include "brindel/sfs/Compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "sfs/codecs/Codecs.h"

namespace brindel::sfs {
namespace {

enum class TCodec : uint8_t { copy, zlib, bzip, ppm };

// Everything a level decides, by its ordinal.
struct TLevelInfo {
  std::string_view name;
  int32_t blockSize;
  TCodec codec;
  int parameter;  // zlib level, bzip2 block size in 100 kB, PPM order
  int memoryMB;   // PPM model memory
};

constexpr int32_t cKiB = 1024;
constexpr std::array<TLevelInfo, cSFSCompressionLevelCount> cLevels = {{
    {"sfsNone", 1024 * cKiB, TCodec::copy, 0, 0},
    {"zlibFastest", 512 * cKiB, TCodec::zlib, 1, 0},
    {"zlibNormal", 1024 * cKiB, TCodec::zlib, 5, 0},
    {"ppmNormal", 1024 * cKiB, TCodec::ppm, 5, 25},
    {"ppmMax", 1536 * cKiB, TCodec::ppm, 13, 50},
    {"zlibMax", 1536 * cKiB, TCodec::zlib, 9, 0},
    {"ppmFastest", 512 * cKiB, TCodec::ppm, 3, 10},
    {"bzipFastest", 512 * cKiB, TCodec::bzip, 2, 0},
    {"bzipNormal", 1024 * cKiB, TCodec::bzip, 6, 0},
    {"bzipMax", 1536 * cKiB, TCodec::bzip, 9, 0},
}};

// The level's entry; nothing for an ordinal above 9.
const TLevelInfo* Level(TSFSCompressionLevel level) {
  const auto ordinal = static_cast<size_t>(level);
  return ordinal < cLevels.size() ? &cLevels[ordinal] : nullptr;
}

void Copy(const void* inBuf, int32_t inSize, TSFSBuffer& outBuf, int32_t& outSize) {
  const auto* in = static_cast<const uint8_t*>(inBuf);
  outBuf.assign(in, in + inSize);
  outSize = inSize;
}

// Runs one codec call of the layer: true when it produced bytes; otherwise, and when it threw, the
// buffer is left empty and the size 0, as the layer promises.
template <typename TCall>
bool Produced(TSFSBuffer& outBuf, int32_t& outSize, TCall&& call) {
  try {
    call();
  } catch (const std::exception&) {
    outSize = 0;
  }
  if (outSize > 0) return true;
  outBuf.clear();
  outSize = 0;
  return false;
}

constexpr int32_t RoundUp256(int64_t n) { return static_cast<int32_t>((n + 255) & ~int64_t(255)); }

// Start size of a zlib or bzip2 output buffer: the input plus a tenth plus 12, rounded up to 256.
int32_t PackedEstimate(int32_t inBytes) { return RoundUp256(int64_t(inBytes) + inBytes / 10 + 12); }

// Deflate data expands at most this much: a match of 258 bytes coded in two bits.
constexpr int64_t cDeflateMostRatio = 1032;
// What text rarely exceeds; bzip2 and PPM data may expand far more than any block holds.
constexpr int64_t cLikelyRatio = 8;

// The input times `ratio`, at least 64 KiB, at most maxSize (and at least 1).
int32_t FirstOutputSize(int64_t ratio, int32_t inSize, int32_t maxSize) {
  const int64_t guess = std::max(int64_t{64 * 1024}, ratio * std::max(inSize, 0));
  return static_cast<int32_t>(std::min<int64_t>(guess, std::max(maxSize, 1)));
}

// The output room of an unpacking of `inBytes` that may give up to `limit` bytes (0: no limit).
class TUnpackRoom {
 public:
  TUnpackRoom(int32_t inBytes, int32_t limit)
      : FInBytes(inBytes), FLimit(limit), FStep(std::max(RoundUp256(std::max(inBytes, 0)), 256)) {}
  // The output buffer, at the room that data of this expansion `ratio` most likely fits:
  // `outBuf`'s memory, used again (it is left empty).
  TSFSBuffer Take(TSFSBuffer& outBuf, int64_t ratio) const {
    outBuf.clear();
    TSFSBuffer out = std::move(outBuf);
    out.resize(static_cast<size_t>(FLimit > 0 ? FirstOutputSize(ratio, FInBytes, FLimit) : FStep));
    return out;
  }
  // Full at the limit: never beyond it.
  bool Full(size_t size) const { return FLimit > 0 && size >= static_cast<size_t>(FLimit); }
  // The next step: twice what it had, or a step more without a limit.
  size_t operator()(size_t size) const {
    if (FLimit <= 0) return size + static_cast<size_t>(FStep);
    return std::min<size_t>(2 * size, static_cast<size_t>(FLimit));
  }

 private:
  int32_t FInBytes;
  int32_t FLimit;
  int32_t FStep;
};

// Runs the calls of a zlib or bzip2 stream into `out` while `call` answers that it wants more room,
// growing `out` to `grownSize(its size)` before each further call; `out` ends cut to the bytes the
// stream wrote. `call` throws when the stream fails.
template <typename TStream, typename TCall, typename TGrow>
void RunGrowing(TStream& strm, TSFSBuffer& out, TCall&& call, TGrow&& grownSize) {
  size_t used = 0;
  for (;;) {
    strm.next_out = reinterpret_cast<decltype(strm.next_out)>(out.data() + used);
    strm.avail_out = static_cast<decltype(strm.avail_out)>(out.size() - used);
    if (!call()) break;
    used = out.size() - strm.avail_out;
    out.resize(grownSize(out.size()));
  }
  out.resize(out.size() - strm.avail_out);
}

// A finished output to the caller's buffer and size.
void HandOut(TSFSBuffer& out, TSFSBuffer& outBuf, int32_t& outSize) {
  outSize = static_cast<int32_t>(out.size());
  outBuf = std::move(out);
}

// Packing output that ran out of room grows by this much at a time.
size_t PackedGrowth(size_t size) { return size + 256; }

[[noreturn]] void ThrowBZ(bool compressing, int code) {
  std::string message = "error " + std::to_string(code);
  if (compressing) throw EBZCompressionError(message);
  throw EBZDecompressionError(message);
}

}  // namespace

std::string_view SFSCompressionLevelName(TSFSCompressionLevel level) {
  const TLevelInfo* info = Level(level);
  return info != nullptr ? info->name : std::string_view();
}

std::optional<TSFSCompressionLevel> SFSCompressionLevelFromName(std::string_view name) {
  for (size_t i = 0; i < cLevels.size(); ++i) {
    std::string_view candidate = cLevels[i].name;
    if (candidate.size() == name.size() &&
        std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return static_cast<TSFSCompressionLevel>(i);
    }
  }
  return std::nullopt;
}

int32_t SFSFirstOutputSize(TSFSCompressionLevel level, int32_t inSize, int32_t maxSize) {
  const TLevelInfo* info = Level(level);
  const bool zlib = info != nullptr && info->codec == TCodec::zlib;
  return FirstOutputSize(zlib ? cDeflateMostRatio : cLikelyRatio, inSize, maxSize);
}

int32_t SFSInternalGetBlockSize(TSFSCompressionLevel level) {
  const TLevelInfo* info = Level(level);
  return info != nullptr ? info->blockSize : 1024 * cKiB;
}

// ---------------------------------------------------------------------------------------------
// zlib

void ZLIBCompressBuf(const void* InBuf, int32_t InBytes, TSFSBuffer& OutBuf, int32_t& OutBytes,
                     int compMode) {
  OutBuf.clear();
  OutBytes = 0;
  z_stream strm{};
  strm.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
  strm.avail_in = static_cast<uInt>(std::max(InBytes, 0));
  TSFSBuffer out(static_cast<size_t>(PackedEstimate(std::max(InBytes, 0))));
  if (deflateInit(&strm, compMode) < 0) throw ECompressionError("error");
  RunGrowing(
      strm, out,
      [&] {
        const int rc = deflate(&strm, Z_FINISH);
        if (rc < 0) {
          deflateEnd(&strm);
          throw ECompressionError("error");
        }
        return rc != Z_STREAM_END;
      },
      PackedGrowth);
  if (deflateEnd(&strm) < 0) throw ECompressionError("error");
  HandOut(out, OutBuf, OutBytes);
}

void ZLIBDecompressBuf(const void* InBuf, int32_t InBytes, int32_t OutEstimate, TSFSBuffer& OutBuf,
                       int32_t& OutBytes) {
  OutBytes = 0;
  const TUnpackRoom room(InBytes, OutEstimate);
  TSFSBuffer out = room.Take(OutBuf, cDeflateMostRatio);
  z_stream strm{};
  strm.next_in = static_cast<Bytef*>(const_cast<void*>(InBuf));
  strm.avail_in = static_cast<uInt>(std::max(InBytes, 0));
  if (inflateInit(&strm) < 0) throw EDecompressionError("error");
  auto fail = [&]() {
    inflateEnd(&strm);
    throw EDecompressionError("error");
  };
  RunGrowing(
      strm, out,
      [&] {
        const int rc = inflate(&strm, Z_FINISH);
        if (rc == Z_STREAM_END) return false;
        if (rc < 0 && !(rc == Z_BUF_ERROR && strm.avail_out == 0)) fail();
        if (rc == Z_NEED_DICT) fail();
        if (strm.avail_out != 0) fail();  // no input left before the end of the stream
        return !room.Full(out.size());
      },
      room);
  inflateEnd(&strm);
  HandOut(out, OutBuf, OutBytes);
}

// ---------------------------------------------------------------------------------------------
// bzip2

void BZCompressBuf(const void* InBuf, int32_t InBytes, TSFSBuffer& OutBuf, int32_t& OutBytes,
                   int blockSize100k) {
  OutBuf.clear();
  OutBytes = 0;
  bz_stream strm{};
  int rc = BZ2_bzCompressInit(&strm, blockSize100k, 0, 0);
  if (rc < 0) ThrowBZ(true, rc);
  TSFSBuffer out(static_cast<size_t>(PackedEstimate(std::max(InBytes, 0))));
  strm.next_in = static_cast<char*>(const_cast<void*>(InBuf));
  strm.avail_in = static_cast<unsigned>(std::max(InBytes, 0));
  RunGrowing(
      strm, out,
      [&] {
        rc = BZ2_bzCompress(&strm, BZ_FINISH);
        if (rc < 0) {
          BZ2_bzCompressEnd(&strm);
          ThrowBZ(true, rc);
        }
        return rc != BZ_STREAM_END;
      },
      PackedGrowth);
  rc = BZ2_bzCompressEnd(&strm);
  if (rc < 0) ThrowBZ(true, rc);
  HandOut(out, OutBuf, OutBytes);
}

void BZDecompressBuf(const void* InBuf, int32_t InBytes, int32_t OutEstimate, TSFSBuffer& OutBuf,
                     int32_t& OutBytes) {
  OutBytes = 0;
  const TUnpackRoom room(InBytes, OutEstimate);
  TSFSBuffer out = room.Take(OutBuf, cLikelyRatio);
  bz_stream strm{};
  int rc = BZ2_bzDecompressInit(&strm, 0, 0);
  if (rc < 0) ThrowBZ(false, rc);
  strm.next_in = static_cast<char*>(const_cast<void*>(InBuf));
  strm.avail_in = static_cast<unsigned>(std::max(InBytes, 0));
  auto fail = [&](int code) {
    BZ2_bzDecompressEnd(&strm);
    ThrowBZ(false, code);
  };
  RunGrowing(
      strm, out,
      [&] {
        rc = BZ2_bzDecompress(&strm);
        if (rc < 0) fail(rc);
        if (rc == BZ_STREAM_END) return false;
        // Input used up before the end of the stream: truncated.
        if (strm.avail_out != 0) fail(BZ_UNEXPECTED_EOF);
        return !room.Full(out.size());
      },
      room);
  BZ2_bzDecompressEnd(&strm);
  HandOut(out, OutBuf, OutBytes);
}

// ---------------------------------------------------------------------------------------------
// The layer

bool SFSInternalCompressBuffer(const void* inBuf, int32_t inSize, TSFSBuffer& outBuf,
                               int32_t& outSize, TSFSCompressionLevel compressionLevel) {
  outBuf.clear();
  outSize = 0;
  const TLevelInfo* d = Level(compressionLevel);
  if (inSize <= 0 || inBuf == nullptr || d == nullptr) return false;
  return Produced(outBuf, outSize, [&] {
    switch (d->codec) {
      case TCodec::copy:
        Copy(inBuf, inSize, outBuf, outSize);
        break;
      case TCodec::zlib:
        ZLIBCompressBuf(inBuf, inSize, outBuf, outSize, d->parameter);
        break;
      case TCodec::bzip:
        BZCompressBuf(inBuf, inSize, outBuf, outSize, d->parameter);
        break;
      case TCodec::ppm:
        outBuf.resize(static_cast<size_t>(int64_t(inSize) + inSize / 20 + 50));
        outSize = PPMCompressBuffer(inBuf, inSize, outBuf.data(),
                                    static_cast<int32_t>(outBuf.size()), d->parameter, d->memoryMB);
        if (outSize == 0 && inSize < (1 << 29)) {
          // Data the model expands by more than a twentieth does not fit; it is packed again into
          // room for twice its size rather than refused.
          outBuf.resize(static_cast<size_t>(2 * int64_t(inSize) + 1024));
          outSize =
              PPMCompressBuffer(inBuf, inSize, outBuf.data(), static_cast<int32_t>(outBuf.size()),
                                d->parameter, d->memoryMB);
        }
        outBuf.resize(static_cast<size_t>(std::max(outSize, 0)));
        outBuf.shrink_to_fit();
        break;
    }
  });
}

bool SFSInternalDecompressBuffer(const void* inBuf, int32_t inSize, TSFSBuffer& outBuf,
                                 int32_t& outSize, TSFSCompressionLevel compressionLevel) {
  const int32_t expected = outSize;
  outBuf.clear();
  outSize = 0;
  const TLevelInfo* d = Level(compressionLevel);
  if (expected < 1 || d == nullptr || inSize <= 0 || inBuf == nullptr) return false;
  // Room for one byte more than expected: a full buffer means the data holds more.
  const int32_t room = expected < INT32_MAX ? expected + 1 : expected;
  return Produced(outBuf, outSize, [&] {
    switch (d->codec) {
      case TCodec::copy:
        Copy(inBuf, inSize, outBuf, outSize);
        break;
      case TCodec::zlib:
        ZLIBDecompressBuf(inBuf, inSize, room, outBuf, outSize);
        break;
      case TCodec::bzip:
        BZDecompressBuf(inBuf, inSize, room, outBuf, outSize);
        break;
      case TCodec::ppm:
        outSize = PPMDecompressBuffer(inBuf, inSize, outBuf, room,
                                      FirstOutputSize(cLikelyRatio, inSize, room));
        break;
    }
  });
}

}  // namespace brindel::sfs
