// SPDX-License-Identifier: MIT
#include "StreamCoders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "Files.h"
#include "Tool.h"
#include "brindel/crypto/KeyString.h"

namespace sfstool {

namespace {

TPieceReader ReaderOf(std::shared_ptr<TInputFile> In) {
  return [In = std::move(In)](void* Buffer, size_t Size) { return In->Read(Buffer, Size); };
}

// An input that cannot be read twice (a pipe), kept in a temporary file that no name leads to and
// that goes with the last reader.
class TSpool {
 public:
  explicit TSpool(TInputFile& In) {
    std::string path = TempFolder() + "/sfs-XXXXXX";
    FFd = ::mkstemp(path.data());
    if (FFd < 0) Fail(In.Name(), errno);
    ::unlink(path.c_str());
    std::vector<char> piece(cCodingPiece);
    while (const size_t n = In.Read(piece.data(), piece.size())) {
      if (!WriteFully(FFd, piece.data(), n)) Fail(In.Name(), errno);
      FSize += static_cast<int64_t>(n);
    }
  }
  ~TSpool() {
    if (FFd >= 0) ::close(FFd);
  }
  TSpool(const TSpool&) = delete;
  TSpool& operator=(const TSpool&) = delete;

  int64_t Size() const { return FSize; }
  // Fills Buffer from Offset on, as TInputFile::Read does.
  size_t Read(void* Buffer, size_t Size, off_t Offset) const {
    auto* out = static_cast<char*>(Buffer);
    size_t done = 0;
    while (done < Size) {
      const ssize_t n = ::pread(FFd, out + done, Size - done, Offset + static_cast<off_t>(done));
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        throw TToolError("cannot read the copy of standard input: " + ErrorReason(errno));
      }
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  [[noreturn]] static void Fail(const std::string& Name, int Error) {
    throw TToolError("cannot keep a copy of " + Name + " to read it twice: " + ErrorReason(Error));
  }

  int FFd = -1;
  int64_t FSize = 0;
};

}  // namespace

void HashPieces(brindel::crypto::THash& Hash, const TPieceReader& Read, TProgressBar& Bar) {
  std::vector<char> piece(cCodingPiece);
  while (const size_t n = Read(piece.data(), piece.size())) {
    Hash.Calc(piece.data(), static_cast<int32_t>(n));
    Bar.AddBytes(static_cast<int64_t>(n));
  }
}

void CipherPieces(brindel::crypto::TCipher& Cipher, bool Encode, const TPieceReader& Read,
                  const TPieceWriter& Write, TProgressBar& Bar) {
  const brindel::crypto::TCipherMode mode = Cipher.Mode();
  const bool mac = mode == brindel::crypto::cmCTSMAC || mode == brindel::crypto::cmCBCMAC ||
                   mode == brindel::crypto::cmCFBMAC;
  // Every piece but the last is whole blocks, so the chain runs on as in one call and only the
  // last call sees the partial block that the modes code by their rule for the end.
  brindel::crypto::TKeyString piece(cCodingPiece);
  uint8_t* p = piece.Bytes();
  while (const size_t n = Read(p, piece.size())) {
    if (Encode)
      Cipher.EncodeBuffer(p, p, static_cast<int32_t>(n));
    else
      Cipher.DecodeBuffer(p, p, static_cast<int32_t>(n));
    if (!mac) Write(p, n);
    Bar.AddBytes(static_cast<int64_t>(n));
  }
}

void EncodePieces(const brindel::crypto::TStringFormat& Format, const TPieceReader& Read,
                  const TPieceWriter& Write, TProgressBar& Bar) {
  // Whole groups of the format, so that only the last piece ends a line early or is padded.
  const auto group = static_cast<size_t>(Format.PieceBytes());
  std::vector<char> piece(cCodingPiece / group * group);
  while (const size_t n = Read(piece.data(), piece.size())) {
    const std::string text =
        brindel::crypto::StrToFormat(piece.data(), static_cast<int32_t>(n), Format.Format());
    Write(text.data(), text.size());
    Bar.AddBytes(static_cast<int64_t>(n));
  }
}

bool DecodePieces(brindel::crypto::TFormatDecoder& Decoder, const TInputOpener& Open,
                  const TPieceWriter& Write, TProgressBar& Bar) {
  std::vector<char> piece(cCodingPiece);
  if (Decoder.NeedsCheck()) {
    const TPieceReader read = Open();
    while (const size_t n = read(piece.data(), piece.size())) {
      Decoder.Check(piece.data(), n);
      Bar.AddBytes(static_cast<int64_t>(n));
    }
    if (!Decoder.CheckDone()) return false;
  }
  const TPieceReader read = Open();
  std::string bytes;
  while (const size_t n = read(piece.data(), piece.size())) {
    bytes.clear();
    Decoder.Decode(piece.data(), n, bytes);
    Write(bytes.data(), bytes.size());
    Bar.AddBytes(static_cast<int64_t>(n));
  }
  return true;
}

TRereadableInput RereadableInput(const std::string& File) {
  auto first = std::make_shared<TInputFile>(File);
  if (first->Size() >= 0 && !IsStdStream(File)) {
    const int64_t size = first->Size();
    return {[File, first]() mutable {
              return ReaderOf(first ? std::exchange(first, nullptr)
                                    : std::make_shared<TInputFile>(File));
            },
            size};
  }
  if (first->Size() >= 0) {
    // Standard input from a regular file: read again from where it stood at the start.
    const off_t start = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    return {[start] {
              if (::lseek(STDIN_FILENO, start, SEEK_SET) < 0)
                throw TToolError("cannot read standard input again: " + ErrorReason(errno));
              return ReaderOf(std::make_shared<TInputFile>("-"));
            },
            first->Size() - start};
  }
  auto spool = std::make_shared<const TSpool>(*first);
  return {[spool] {
            return TPieceReader([spool, offset = off_t{0}](void* Buffer, size_t Size) mutable {
              const size_t n = spool->Read(Buffer, Size, offset);
              offset += static_cast<off_t>(n);
              return n;
            });
          },
          spool->Size()};
}

}  // namespace sfstool
