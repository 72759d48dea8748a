// SPDX-License-Identifier: MIT
#include "ContainerIO.h"

#include <algorithm>
#include <memory>

#include "Names.h"
#include "Tool.h"
#include "brindel/platform/Stream.h"
#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/UserFileStream.h"

namespace sfstool {

namespace {

// Plain bytes move in pieces of this size.
constexpr size_t cPlainPiece = 4 << 20;

// A buffer for moving bytes in pieces. Growing it does not clear it: its bytes are always
// written before they are read, and clearing megabytes for each of thousands of small files
// would cost more than moving them.
class TPiece {
 public:
  explicit TPiece(size_t Size) { Reserve(Size); }
  void Reserve(size_t Size) {
    if (Size <= FSize) return;
    FData = std::make_unique_for_overwrite<char[]>(Size);
    FSize = Size;
  }
  char* Data() { return FData.get(); }
  size_t Size() const { return FSize; }

 private:
  std::unique_ptr<char[]> FData;
  size_t FSize = 0;
};

bool IsOpenFailure(const brindel::platform::Exception& e) {
  return std::string_view(e.what()).starts_with("TSFSUserFileStream.Create");
}

// Plain bytes that begin like a stream header would be read back as a (broken) compressed
// stream; such content can only be kept intact inside compressed blocks.
bool LooksLikeStreamHeader(const char* Piece, size_t Size, int32_t Format) {
  return Size >= static_cast<size_t>(brindel::sfs::cStreamHeaderSize) &&
         brindel::sfs::SFSIsStreamSignature(Piece, Format);
}

// Bytes a stream takes per call: for a compressed one, whole blocks enough to keep its threads
// busy.
size_t PieceSize(brindel::sfs::TSFSFileStream& Stream) {
  auto& inner = Stream.Inner();
  return inner.IsCompressed() ? static_cast<size_t>(inner.WriteChunkSize()) : cPlainPiece;
}

// Bytes a stream gives per call: for a compressed one a block, as the blocks it reads ahead keep
// its threads busy whatever the piece.
size_t ReadPieceSize(brindel::sfs::TSFSFileStream& Stream) {
  auto& inner = Stream.Inner();
  return inner.IsCompressed() ? static_cast<size_t>(inner.BlockSize()) : cPlainPiece;
}

// Codes of a page that does not read back.
bool IsDamage(int32_t Code) {
  switch (Code) {
    case brindel::sfs::erCRCError:
    case brindel::sfs::erReadPageHeaderError:
    case brindel::sfs::erReadPageError:
    case brindel::sfs::erReadPageFailed:
    case brindel::sfs::erDecodeError:
    case brindel::sfs::erInvalidUFMap:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string FailureText(std::string Text) {
  // "TClass.Method - text." as the library words it, maybe behind "block 3: ".
  const auto dash = Text.find(" - ");
  const auto name = Text.rfind(' ', dash == std::string::npos ? 0 : dash - 1);
  const size_t from = name == std::string::npos ? 0 : name + 1;
  if (dash != std::string::npos && Text.compare(from, 1, "T") == 0 && Text.find('.', from) < dash)
    Text.erase(from, dash + 3 - from);
  while (!Text.empty() && (Text.back() == '.' || Text.back() == ' ')) Text.pop_back();
  if (from == 0 && !Text.empty())
    Text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[0])));
  return Text;
}

std::string FailureText(const std::exception& Failure) { return FailureText(Failure.what()); }

std::string ErrorCodeText(int32_t Code) {
  if (IsDamage(Code)) return "damaged container: a page of the file does not read back";
  switch (Code) {
    case brindel::sfs::erDiskFull:
      return "disk full";
    case brindel::sfs::erFileNotDeleted:
      return "the file is in use";
    case brindel::sfs::erWritePageHeaderError:
    case brindel::sfs::erWritePageError:
    case brindel::sfs::erEncodeError:
      return "the container file cannot be written";
    case brindel::sfs::erInvalidPath:
      return "invalid path";
    case brindel::sfs::erFileNotFound:
      return "no such file";
    case brindel::sfs::erNoMemory:
      return "out of memory";
    case brindel::sfs::erNeedsFormat2:
      return "a format 1 container cannot hold it; one made with --format 2 can";
    default:
      return "the container refused the operation";
  }
}

std::string CommitFailure(const brindel::sfs::TSingleFileSystem& Fs) {
  return Fs.UpdateFailure().empty() ? ErrorCodeText(Fs.LastError())
                                    : FailureText(Fs.UpdateFailure());
}

void StoreFile(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name, TInputFile& Input,
               const TStoreOptions& Options, TProgressBar& Bar, const std::string& Path) {
  // Worded only for a message: the path is as long as the file lies deep.
  const auto shown = [&] { return UserName(Path.empty() ? Name : Path, Fs.Format()); };
  // A file smaller than a piece is read whole at once (the byte more finds its end).
  TPiece piece(Input.Size() >= 0
                   ? static_cast<size_t>(std::min<int64_t>(int64_t{cPlainPiece}, Input.Size() + 1))
                   : cPlainPiece);
  size_t filled = Input.Read(piece.Data(), piece.Size());
  // The caller has already put the container's default in place of a missing --level, so
  // sfsNone here means plain bytes even in a container whose default compresses.
  brindel::sfs::TSFSCompressionLevel level = Options.Level;
  if (level == brindel::sfs::sfsNone && LooksLikeStreamHeader(piece.Data(), filled, Fs.Format()))
    level = brindel::sfs::zlibFastest;
  std::unique_ptr<brindel::platform::TStream> stream;
  size_t pieceSize = cPlainPiece;
  try {
    if (level == brindel::sfs::sfsNone) {
      stream = std::make_unique<brindel::sfs::TSFSUserFileStream>(
          &Fs, Name, brindel::platform::fmCreate, Options.FilePassword, "", "");
    } else {
      auto file = std::make_unique<brindel::sfs::TSFSFileStream>(
          &Fs, Name, brindel::platform::fmCreate, Options.FilePassword, "", "", level);
      file->Inner().SetThreads(Options.Threads);
      pieceSize = PieceSize(*file);
      stream = std::move(file);
    }
  } catch (const brindel::platform::Exception& e) {
    const int32_t error = Fs.LastError();
    throw TToolError("cannot create " + shown() + " in the container: " +
                     (IsOpenFailure(e) ? ErrorCodeText(error ? error : brindel::sfs::erInvalidPath)
                                       : FailureText(e)));
  }
  try {
    while (filled > 0) {
      for (size_t done = 0; done < filled;) {
        // One call per piece (not WriteBuffer, which cuts at 1 MiB): the blocks of a piece are
        // packed side by side.
        const auto n = static_cast<int32_t>(std::min(filled - done, pieceSize));
        if (stream->Write(piece.Data() + done, n) != n)
          throw brindel::platform::Exception("the container took fewer bytes than written");
        done += static_cast<size_t>(n);
      }
      Bar.AddBytes(static_cast<int64_t>(filled));
      piece.Reserve(pieceSize);
      filled = Input.Read(piece.Data(), piece.Size());
    }
  } catch (const brindel::platform::Exception& e) {
    const int32_t error = Fs.LastError();
    std::string why = error ? ErrorCodeText(error) : FailureText(e);
    // The blocks of format 1 lie at 32-bit offsets inside the file.
    if (FailureText(e).starts_with("stream too large for format 1"))
      why =
          "too big for format 1, where a compressed file holds at most 2 GiB of packed bytes "
          "(store it in a container of --format 2, or with --level sfsNone)";
    throw TToolError("cannot write " + shown() + ": " + why);
  }
}

void FetchFile(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name,
               const std::string& FilePassword, int32_t Threads, TOutputFile* Output,
               TProgressBar& Bar, const std::string& Path) {
  const auto shown = [&] { return UserName(Path.empty() ? Name : Path, Fs.Format()); };
  brindel::sfs::TDirectoryElement e;
  if (!Fs.GetFileInfo(Name, e)) throw TToolError("no such file in the container: " + shown());
  if (e.IsFolder) throw TToolError(shown() + " is a folder, not a file (extract writes folders)");
  const auto damaged = [&shown](const std::string& Why) {
    return TDamagedFile("cannot read " + shown() + ": damaged container: " + Why);
  };
  // Throws for a read of the file that failed with the container's `error`.
  const auto failedRead = [&](int32_t error) {
    if (IsDamage(error)) throw damaged("a page of the file does not read back");
    throw TToolError("cannot read " + shown() + ": " + ErrorCodeText(error));
  };
  std::unique_ptr<brindel::sfs::TSFSFileStream> stream;
  try {
    stream = std::make_unique<brindel::sfs::TSFSFileStream>(
        &Fs, Name, brindel::platform::fmOpenRead | brindel::platform::fmShareDenyWrite,
        FilePassword, "", "", brindel::sfs::sfsNone);
  } catch (const brindel::platform::Exception& x) {
    if (IsOpenFailure(x))
      throw TToolError(e.EncMethod ? "wrong file password for " + shown()
                                   : "cannot open " + shown());
    // The stream's header did not read back: the container tells why.
    if (Fs.LastError() != brindel::sfs::erOk) failedRead(Fs.LastError());
    throw damaged(FailureText(x));
  }
  // A stream cut short shows only its whole blocks: the output would be silently shorter.
  if (stream->Inner().State() == brindel::sfs::ssCutShort)
    throw damaged("the compressed stream is cut short");
  stream->Inner().SetThreads(Threads);
  const int64_t size = stream->GetSize();
  TPiece piece(static_cast<size_t>(
      std::clamp<int64_t>(size, 1, static_cast<int64_t>(ReadPieceSize(*stream)))));
  for (int64_t done = 0; done < size;) {
    const auto n =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(piece.Size()), size - done));
    int32_t got = 0;
    try {
      got = stream->Read(piece.Data(), n);
    } catch (const brindel::platform::Exception& x) {
      throw damaged(FailureText(x));
    }
    if (got != n) failedRead(Fs.LastError() ? Fs.LastError() : brindel::sfs::erReadPageError);
    if (Output != nullptr) Output->Write(piece.Data(), static_cast<size_t>(n));
    done += n;
    Bar.AddBytes(n);
  }
}

std::vector<std::string> CheckContainerFileContent(brindel::sfs::TSingleFileSystem& Fs,
                                                   const std::string& Name, int32_t Threads) {
  // Plain files have nothing beyond the page checksums the engine verifies; a compressed one must
  // have a sound header and block chain and every block must decode to its size and checksum.
  try {
    brindel::sfs::TSFSFileStream stream(
        &Fs, Name, brindel::platform::fmOpenRead | brindel::platform::fmShareDenyWrite, "", "", "",
        brindel::sfs::sfsNone);
    auto& blocks = stream.Inner();
    if (!blocks.IsCompressed()) return {};
    if (Threads > 1 && blocks.State() != brindel::sfs::ssCutShort) {
      // Reading it through decodes and checks every block on all threads; only a file that
      // fails is gone through block by block, for a line per damaged block.
      blocks.SetThreads(Threads);
      TPiece piece(ReadPieceSize(stream));
      const int64_t size = stream.GetSize();
      int64_t done = 0;
      try {
        while (done < size) {
          const int32_t got =
              stream.Read(piece.Data(), static_cast<int32_t>(std::min<int64_t>(
                                            static_cast<int64_t>(piece.Size()), size - done)));
          if (got <= 0) break;
          done += got;
        }
      } catch (const brindel::platform::Exception&) {
      }
      if (done == size) return {};
      blocks.SetThreads(1);
    }
    std::vector<std::string> problems = blocks.CheckBlocks();
    for (auto& p : problems) p = FailureText(p);
    return problems;
  } catch (const std::exception& x) {
    return {FailureText(x)};
  }
}

std::optional<int64_t> CompressedContentSize(brindel::sfs::TSingleFileSystem& Fs,
                                             const std::string& Name) {
  const std::optional<TCompressedContent> content = CompressedContent(Fs, Name);
  if (!content) return std::nullopt;
  return content->Size;
}

std::optional<TCompressedContent> CompressedContent(brindel::sfs::TSingleFileSystem& Fs,
                                                    const std::string& Name) {
  brindel::sfs::TDirectoryElement e;
  if (!Fs.GetFileInfo(Name, e) || e.IsFolder || e.EncMethod) return std::nullopt;
  try {
    // A file without the header of a stream of compressed blocks opens as plain bytes.
    brindel::sfs::TSFSFileStream stream(
        &Fs, Name, brindel::platform::fmOpenRead | brindel::platform::fmShareDenyWrite, "", "", "",
        brindel::sfs::sfsNone);
    if (!stream.Inner().IsCompressed()) return std::nullopt;
    return TCompressedContent{stream.GetSize(), stream.Inner().CompressionLevel()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sfstool
