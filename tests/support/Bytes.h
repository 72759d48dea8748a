// SPDX-License-Identifier: MIT
// Reproducible test data: the same bytes for the same arguments on every run and machine, so a
// failure can be replayed and sizes that tests pin stay put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bdtest {

using TBytes = std::vector<uint8_t>;

// n bytes from a Mersenne twister seeded with `seed`.
TBytes RandomBytes(size_t n, uint32_t seed = 1);
// The same bytes as RandomBytes, for interfaces that take strings.
std::string RandomString(size_t n, uint32_t seed = 1);

// English-like text: words from a small vocabulary with punctuation, numbers and line breaks.
// It compresses well but not to nothing, and gives contexts of every order something to learn.
TBytes TextBytes(size_t n, uint32_t seed = 7);
// "abcabcabd" over and over.
TBytes RepeatedBytes(size_t n);
// Text, runs of zeros and noise in turn: every path of a compressor's model at once.
TBytes MixedBytes(size_t n);

}  // namespace bdtest
