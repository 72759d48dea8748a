// SPDX-License-Identifier: MIT
// Coding an input in pieces for the digest, cipher and format commands: memory stays at a few
// pieces whatever the size of the input, and the result is byte for byte what coding the whole
// input as one buffer gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Progress.h"
#include "brindel/crypto/Cipher.h"
#include "brindel/crypto/Hash.h"
#include "brindel/crypto/StringFormat.h"

namespace sfstool {

// Fills Buffer with up to Size bytes of the input; fewer only at its end.
using TPieceReader = std::function<size_t(void* Buffer, size_t Size)>;
// Takes the next Size bytes of the output.
using TPieceWriter = std::function<void(const void* Data, size_t Size)>;
// A reader from the start of the input; every call reads the input anew.
using TInputOpener = std::function<TPieceReader()>;

// Input bytes per coding call: whole cipher blocks (16 bytes) and whole lines of every string
// format (45 bytes), and small enough to be still in the processor's cache when it is coded after
// reading.
inline constexpr size_t cCodingPiece = 16 * 45 * 364;

// Adds the whole input to Hash, which the caller has started (Init) and finishes (Done).
void HashPieces(brindel::crypto::THash& Hash, const TPieceReader& Read, TProgressBar& Bar);

// Codes the input with the keyed Cipher in its mode, its chain going on from where it stands. The
// MAC modes write nothing: their result is the cipher's GetMAC.
void CipherPieces(brindel::crypto::TCipher& Cipher, bool Encode, const TPieceReader& Read,
                  const TPieceWriter& Write, TProgressBar& Bar);

// Raw bytes to text of Format.
void EncodePieces(const brindel::crypto::TStringFormat& Format, const TPieceReader& Read,
                  const TPieceWriter& Write, TProgressBar& Bar);

// Text to raw bytes through Decoder, a new decoder of the format. When the decoder needs its
// first pass, the input is read twice, and text the format rejects returns false before
// anything is written.
bool DecodePieces(brindel::crypto::TFormatDecoder& Decoder, const TInputOpener& Open,
                  const TPieceWriter& Write, TProgressBar& Bar);

// An input that can be read as often as asked, and its size in bytes.
struct TRereadableInput {
  TInputOpener Open;
  int64_t Size = 0;
};

// File ("-": standard input) as a TRereadableInput: a regular file is read again from where it
// started; anything else (a pipe, a terminal) is first copied into an unlinked temporary file in
// $TMPDIR (default /tmp).
TRereadableInput RereadableInput(const std::string& File);

}  // namespace sfstool
