// SPDX-License-Identifier: MIT
#include "support/Bytes.h"

#include <algorithm>
#include <random>

namespace bdtest {

// Each byte is the low 8 bits of one 32-bit draw; std::mt19937 is fully specified by the standard,
// so the output is the same everywhere.
TBytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  TBytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::string RandomString(size_t n, uint32_t seed) {
  const TBytes bytes = RandomBytes(n, seed);
  return std::string(bytes.begin(), bytes.end());
}

TBytes TextBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the",    "container", "stores",    "pages", "of",     "compressed", "blocks", "and",
      "a",      "directory", "with",      "files", "whose",  "names",      "are",    "kept",
      "sorted", "password",  "header",    "key",   "random", "model",      "order",  "context",
      "symbol", "escape",    "frequency", "range", "coder",  "memory",     "units",  "restart"};
  std::mt19937 rng(seed);
  std::string s;
  // Each step starts below n and adds at most 14 bytes ("frequency" plus " 999 "), so n + 16 never
  // reallocates; resize then cuts off the end of the last step.
  s.reserve(n + 16);
  while (s.size() < n) {
    s += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    // r picks the separator: 1 in 20 a sentence end, 1 in 20 a comma, 1 in 20 a number below 1000,
    // otherwise a space.
    const uint32_t r = rng() % 20;
    s += r == 0   ? ".\n"
         : r == 1 ? ", "
         : r == 2 ? std::string(" ") + std::to_string(rng() % 1000) + " "
                  : " ";
  }
  s.resize(n);
  return TBytes(s.begin(), s.end());
}

TBytes RepeatedBytes(size_t n) {
  TBytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("abcabcabd"[i % 9]);
  return v;
}

TBytes MixedBytes(size_t n) {
  TBytes v;
  v.reserve(n);
  const TBytes text = TextBytes(n, 3);
  const TBytes noise = RandomBytes(n, 5);
  size_t i = 0;
  while (v.size() < n) {
    // Pieces rotate between text, zeros and a quarter-size noise piece, each at most 40000 bytes,
    // copied from the source at the output's current offset; n = 100000 gives 40000 text, 40000
    // zeros, 5000 noise, then 15000 text.
    const size_t part = std::min<size_t>(n - v.size(), 40000);
    switch (i++ % 3) {
      case 0:
        v.insert(v.end(), text.begin() + v.size(), text.begin() + v.size() + part);
        break;
      case 1:
        v.insert(v.end(), part, 0);
        break;
      default:
        v.insert(v.end(), noise.begin() + v.size(), noise.begin() + v.size() + part / 4);
        break;
    }
  }
  v.resize(n);
  return v;
}

}  // namespace bdtest
