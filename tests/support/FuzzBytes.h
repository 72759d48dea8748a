// SPDX-License-Identifier: MIT
// Plain values read one after another from a fuzz target's input, for the targets that build a
// structured input (records, lists, several texts) from the bytes: little-endian integers and
// doubles, texts with a length byte before them. Past the end every value reads as zero and every
// text as empty, so that any input decodes; seeds are written in the same layout.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace bdtest {

static_assert(std::endian::native == std::endian::little);

class TFuzzBytes {
 public:
  TFuzzBytes(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

  uint8_t U8() { return Take<uint8_t>(); }
  uint16_t U16() { return Take<uint16_t>(); }
  uint32_t U32() { return Take<uint32_t>(); }
  int32_t I32() { return Take<int32_t>(); }
  double F64() { return Take<double>(); }
  bool Flag() { return (U8() & 1) != 0; }
  // One of `count` choices (at most 256): a number below it, from one byte.
  size_t Pick(size_t count) { return count == 0 ? 0 : U8() % count; }

  // A length byte, then that many bytes (fewer at the end of the input).
  std::string Text() {
    const size_t length = std::min<size_t>(U8(), FSize - FAt);
    std::string text(reinterpret_cast<const char*>(FData + FAt), length);
    FAt += length;
    return text;
  }
  // The bytes not read yet.
  std::string Rest() {
    std::string text(reinterpret_cast<const char*>(FData + FAt), FSize - FAt);
    FAt = FSize;
    return text;
  }

 private:
  template <typename T>
  T Take() {
    unsigned char bytes[sizeof(T)] = {};
    const size_t n = std::min(sizeof(T), FSize - FAt);
    std::memcpy(bytes, FData + FAt, n);
    FAt += n;
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};

}  // namespace bdtest
