// SPDX-License-Identifier: MIT
// Fuzz target: the string-format decoders and the random sources' state texts and streams.
// The first byte chooses the reader, the rest is its input. Rejections must be the framework's
// own exceptions; accepted input must survive a round trip; a format's text decoded in pieces
// (of a size the first byte chooses too) gives the verdict and the bytes of the one-buffer call.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "brindel/crypto/Random.h"
#include "brindel/crypto/StringFormat.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The decoder of format fed in pieces of Cut bytes, both passes; false when it rejects the text.
bool DecodeInPieces(int32_t format, const std::string& text, size_t cut, std::string& bytes) {
  const auto decoder = brindel::crypto::StringFormat(format)->NewDecoder();
  if (decoder->NeedsCheck()) {
    for (size_t at = 0; at < text.size(); at += cut)
      decoder->Check(text.data() + at, std::min(cut, text.size() - at));
    if (!decoder->CheckDone()) return false;
  }
  for (size_t at = 0; at < text.size(); at += cut)
    decoder->Decode(text.data() + at, std::min(cut, text.size() - at), bytes);
  return true;
}

void FuzzFormat(int32_t format, const std::string& text, size_t cut) {
  std::string bytes, pieces;
  const bool accepted = DecodeInPieces(format, text, cut, pieces);
  try {
    bytes = brindel::crypto::FormatToStr(text, format);
  } catch (const brindel::crypto::EStringFormat&) {
    Check(!accepted);
    return;
  }
  Check(accepted && pieces == bytes);
  // Whatever was accepted re-encodes to text that decodes to the same bytes.
  const std::string again = brindel::crypto::StrToFormat(bytes, format);
  Check(brindel::crypto::FormatToStr(again, format) == bytes);
}

template <typename TSource>
void FuzzState(const std::string& text) {
  TSource source("", 128, false);
  try {
    source.SetState(text);
  } catch (const brindel::crypto::ERandom&) {
    return;
  }
  // An accepted state is carried over exactly by the state text.
  TSource copy("", 32, false);
  copy.SetState(source.GetState());
  std::string a(64, '\0'), b(64, '\0');
  source.Buffer(a.data(), 64);
  copy.Buffer(b.data(), 64);
  Check(a == b);
}

template <typename TSource>
void FuzzStream(const std::string& data) {
  brindel::platform::TMemoryStream stream;
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  stream.SetPosition(0);
  TSource source("", 128, false);
  try {
    source.LoadFromStream(stream);
  } catch (const brindel::crypto::ERandom&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = 1 + data[0] / 10u;
  switch (data[0] % 10) {
    case 0:
      FuzzFormat(brindel::crypto::fmtHEX, input, cut);
      break;
    case 1:
      FuzzFormat(brindel::crypto::fmtHEXL, input, cut);
      break;
    case 2:
      FuzzFormat(brindel::crypto::fmtMIME64, input, cut);
      break;
    case 3:
      FuzzFormat(brindel::crypto::fmtUU, input, cut);
      break;
    case 4:
      FuzzFormat(brindel::crypto::fmtXX, input, cut);
      break;
    case 5:
      FuzzFormat(brindel::crypto::fmtCOPY, input, cut);
      break;
    case 6:
      FuzzState<brindel::crypto::TRandom>(input);
      break;
    case 7:
      FuzzState<brindel::crypto::TRandom_LFSR>(input);
      break;
    case 8:
      FuzzStream<brindel::crypto::TRandom_LFSR>(input);
      break;
    case 9:
      FuzzStream<brindel::crypto::TRandom>(input);
      break;
  }
  return 0;
}
