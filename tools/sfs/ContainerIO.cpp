#include "ContainerIO.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Names.h"
#include "Tool.h"
#include "platform/Stream.h"
#include "sfs/streams/FileStream.h"
#include "sfs/streams/UserFileStream.h"

namespace sfstool {

namespace {

// Plain bytes move in pieces of this size.
constexpr size_t cPlainPiece = 4 << 20;

bool IsOpenFailure(const platform::Exception& e) {
  return std::string_view(e.what()).starts_with("TSFSUserFileStream.Create");
}

// Plain bytes that begin like a stream header would be read back as a (broken) compressed
// stream; such content can only be kept intact inside compressed blocks.
bool LooksLikeStreamHeader(const std::vector<char>& Piece, size_t Size) {
  return Size >= static_cast<size_t>(sfs::cStreamHeaderSize) &&
         std::memcmp(Piece.data(), sfs::cStreamSignature, sizeof sfs::cStreamSignature) == 0;
}

// Bytes a compressed stream takes per write: whole blocks, as many as there are threads to pack
// them, twice over so that one call keeps every thread busy.
size_t PieceSize(sfs::TSFSFileStream& Stream, int32_t Threads) {
  auto& inner = Stream.Inner();
  if (!inner.IsCompressed()) return cPlainPiece;
  return static_cast<size_t>(inner.BlockSize()) * static_cast<size_t>(std::max(Threads, 1)) * 2;
}

}  // namespace

std::string FailureText(const std::exception& Failure) {
  std::string text = Failure.what();
  // "TClass.Method - text." as the library words it.
  const auto dash = text.find(" - ");
  if (dash != std::string::npos && text.compare(0, 1, "T") == 0 && text.find(' ') == dash)
    text.erase(0, dash + 3);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string ErrorCodeText(int32_t Code) {
  switch (Code) {
    case sfs::erDiskFull:
      return "disk full";
    case sfs::erFileNotDeleted:
      return "the file is in use";
    case sfs::erCRCError:
    case sfs::erReadPageHeaderError:
    case sfs::erReadPageError:
    case sfs::erReadPageFailed:
    case sfs::erDecodeError:
    case sfs::erInvalidUFMap:
      return "damaged container: a page of the file does not read back";
    case sfs::erWritePageHeaderError:
    case sfs::erWritePageError:
    case sfs::erEncodeError:
      return "the container file cannot be written";
    case sfs::erInvalidPath:
      return "invalid path";
    case sfs::erFileNotFound:
      return "no such file";
    case sfs::erNoMemory:
      return "out of memory";
    default:
      return "the container refused the operation";
  }
}

void StoreFile(sfs::TSingleFileSystem& Fs, const std::string& Name, TInputFile& Input,
               const TStoreOptions& Options, TProgressBar& Bar) {
  const std::string shown = UserName(Name);
  std::vector<char> piece(cPlainPiece);
  size_t filled = Input.Read(piece.data(), piece.size());
  // The caller has already put the container's default in place of a missing --level, so
  // sfsNone here means plain bytes even in a container whose default compresses.
  sfs::TSFSCompressionLevel level = Options.Level;
  if (level == sfs::sfsNone && LooksLikeStreamHeader(piece, filled)) level = sfs::zlibFastest;
  std::unique_ptr<platform::TStream> stream;
  size_t pieceSize = cPlainPiece;
  try {
    if (level == sfs::sfsNone) {
      stream = std::make_unique<sfs::TSFSUserFileStream>(&Fs, Name, platform::fmCreate,
                                                         Options.FilePassword, "", "");
    } else {
      auto file = std::make_unique<sfs::TSFSFileStream>(&Fs, Name, platform::fmCreate,
                                                        Options.FilePassword, "", "", level);
      pieceSize = PieceSize(*file, Options.Threads);
      stream = std::move(file);
    }
  } catch (const platform::Exception& e) {
    const int32_t error = Fs.LastError();
    throw TToolError(
        "cannot create " + shown + " in the container: " +
        (IsOpenFailure(e) ? ErrorCodeText(error ? error : sfs::erInvalidPath) : FailureText(e)));
  }
  try {
    while (filled > 0) {
      for (size_t done = 0; done < filled;) {
        const auto n = static_cast<int32_t>(std::min(filled - done, pieceSize));
        stream->WriteBuffer(piece.data() + done, n);
        done += static_cast<size_t>(n);
      }
      Bar.AddBytes(static_cast<int64_t>(filled));
      if (piece.size() < pieceSize) piece.resize(pieceSize);
      filled = Input.Read(piece.data(), piece.size());
    }
  } catch (const platform::Exception& e) {
    const int32_t error = Fs.LastError();
    throw TToolError("cannot write " + shown + ": " +
                     (error ? ErrorCodeText(error) : FailureText(e)));
  }
}

void FetchFile(sfs::TSingleFileSystem& Fs, const std::string& Name, const std::string& FilePassword,
               [[maybe_unused]] int32_t Threads, TOutputFile& Output, TProgressBar& Bar) {
  const std::string shown = UserName(Name);
  sfs::TDirectoryElement e;
  if (!Fs.GetFileInfo(Name, e) || e.IsFolder)
    throw TToolError("no such file in the container: " + shown);
  std::unique_ptr<sfs::TSFSFileStream> stream;
  try {
    stream = std::make_unique<sfs::TSFSFileStream>(
        &Fs, Name, platform::fmOpenRead | platform::fmShareDenyWrite, FilePassword, "", "",
        sfs::sfsNone);
  } catch (const platform::Exception& x) {
    if (IsOpenFailure(x))
      throw TToolError(e.EncMethod ? "wrong file password for " + shown : "cannot open " + shown);
    throw TToolError("cannot read " + shown + ": damaged container: " + FailureText(x));
  }
  // A block list cut short is dropped on opening; the output would be silently shorter.
  if (stream->Inner().Repaired())
    throw TToolError("cannot read " + shown +
                     ": damaged container: the compressed stream is cut short");
  const int64_t size = stream->GetSize();
  std::vector<char> piece(PieceSize(*stream, 1));
  for (int64_t done = 0; done < size;) {
    const auto n =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(piece.size()), size - done));
    int32_t got = 0;
    try {
      got = stream->Read(piece.data(), n);
    } catch (const platform::Exception& x) {
      throw TToolError("cannot read " + shown + ": damaged container: " + FailureText(x));
    }
    if (got != n) {
      const int32_t error = Fs.LastError();
      throw TToolError("cannot read " + shown + ": " +
                       ErrorCodeText(error ? error : sfs::erReadPageError));
    }
    Output.Write(piece.data(), static_cast<size_t>(n));
    done += n;
    Bar.AddBytes(n);
  }
}

std::vector<std::string> CheckContainerFileContent(sfs::TSingleFileSystem& Fs,
                                                   const std::string& Name,
                                                   [[maybe_unused]] int32_t Threads) {
  // Plain files have nothing beyond the page checksums the engine verifies; a compressed one must
  // have a sound header and block chain and every block must decode to its size and checksum.
  try {
    sfs::TSFSFileStream stream(&Fs, Name, platform::fmOpenRead | platform::fmShareDenyWrite, "", "",
                               "", sfs::sfsNone);
    if (!stream.Inner().IsCompressed()) return {};
    return stream.Inner().CheckBlocks();
  } catch (const std::exception& x) {
    return {FailureText(x)};
  }
}

std::optional<int64_t> CompressedContentSize(sfs::TSingleFileSystem& Fs, const std::string& Name) {
  sfs::TDirectoryElement e;
  if (!Fs.GetFileInfo(Name, e) || e.IsFolder || e.EncMethod) return std::nullopt;
  try {
    // A file without the header of a stream of compressed blocks opens as plain bytes.
    sfs::TSFSFileStream stream(&Fs, Name, platform::fmOpenRead | platform::fmShareDenyWrite, "", "",
                               "", sfs::sfsNone);
    if (!stream.Inner().IsCompressed()) return std::nullopt;
    return stream.GetSize();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sfstool
