// SPDX-License-Identifier: MIT
// Helpers of the codec tests: every compression level, and one PPM block packed and unpacked
// through the coder's buffer interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "brindel/sfs/Compression.h"
#include "sfs/codecs/Codecs.h"

namespace bdtest {

// Every level, in the order of their ordinals.
inline constexpr brindel::sfs::TSFSCompressionLevel cAllLevels[] = {
    brindel::sfs::sfsNone,    brindel::sfs::zlibFastest, brindel::sfs::zlibNormal,
    brindel::sfs::ppmNormal,  brindel::sfs::ppmMax,      brindel::sfs::zlibMax,
    brindel::sfs::ppmFastest, brindel::sfs::bzipFastest, brindel::sfs::bzipNormal,
    brindel::sfs::bzipMax};

// One PPM block of `in` at the given order and model memory; empty when the coder fails.
inline std::vector<uint8_t> PPMPack(const std::vector<uint8_t>& in, int order, int memoryMB) {
  std::vector<uint8_t> out(in.size() + in.size() / 20 + 50);
  const int32_t n = brindel::sfs::PPMCompressBuffer(in.data(), int32_t(in.size()), out.data(),
                                                    int32_t(out.size()), order, memoryMB);
  out.resize(size_t(std::max(n, 0)));
  return out;
}

// The decoded block, at most `capacity` bytes; empty when the decoder refuses it.
inline std::vector<uint8_t> PPMUnpack(const std::vector<uint8_t>& in, size_t capacity) {
  std::vector<uint8_t> out(capacity);
  const int32_t n = brindel::sfs::PPMDecompressBuffer(in.data(), int32_t(in.size()), out.data(),
                                                      int32_t(out.size()));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

}  // namespace bdtest
