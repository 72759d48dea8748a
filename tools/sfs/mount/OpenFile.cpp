// SPDX-License-Identifier: MIT
#include "OpenFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "MountErrors.h"
#include "brindel/platform/Exception.h"
#include "brindel/platform/Stream.h"
#include "brindel/sfs/AdvancedFileStream.h"

namespace sfstool::mount {

namespace {

// True only when the file's record is found and it has an encryption method of its own; Open uses
// this to turn a failed open into EACCES.
bool HasOwnPassword(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name) {
  brindel::sfs::TDirectoryElement e;
  return Fs.GetFileInfo(Name, e) && e.EncMethod != 0;
}

}  // namespace

TOpenFile::TOpenFile(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name, bool Writable,
                     const brindel::crypto::TKeyString& Password)
    : FFs(Fs), FName(Name), FWritable(Writable), FPassword(Password) {
  // Opens the stream at once, so a wrong password or a damaged file fails the construction.
  Open();
}

TOpenFile::TOpenFile(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name, bool Writable,
                     const brindel::crypto::TKeyString& Password,
                     std::unique_ptr<brindel::sfs::TSFSFileStream> Stream)
    : FFs(Fs), FName(Name), FWritable(Writable), FPassword(Password), FStream(std::move(Stream)) {
  // The stream is already open; only the item number has to be looked up.
  FItemNo = FFs.FindByName(FName);
}

TOpenFile::~TOpenFile() = default;

std::unique_ptr<TOpenFile> TOpenFile::Create(brindel::sfs::TSingleFileSystem& Fs,
                                             const std::string& Name,
                                             brindel::sfs::TSFSCompressionLevel Level) {
  // With sfsNone, the file is made empty through FileCreate and then opened like any existing
  // file, writable and with no password.
  if (Level == brindel::sfs::sfsNone) {
    // A stream created at sfsNone would take the container's default level instead.
    if (Fs.FileCreate(Name) < 0) throw TMountError(WriteFailure(Fs, 0), "cannot create " + Name);
    return std::make_unique<TOpenFile>(Fs, Name, true, brindel::crypto::TKeyString());
  }
  std::unique_ptr<brindel::sfs::TSFSFileStream> stream;
  try {
    // Library exceptions become TMountError, with the code WriteFailure gives.
    stream = std::make_unique<brindel::sfs::TSFSFileStream>(&Fs, Name, brindel::platform::fmCreate,
                                                            "", "", "", Level);
  } catch (const brindel::platform::Exception& e) {
    throw TMountError(WriteFailure(Fs, 0), e.what());
  }
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<TOpenFile>(
      new TOpenFile(Fs, Name, true, brindel::crypto::TKeyString(), std::move(stream)));
}

void TOpenFile::Open() {
  const uint16_t mode =
      FWritable ? brindel::platform::fmOpenReadWrite : brindel::platform::fmOpenRead;
  try {
    FStream = std::make_unique<brindel::sfs::TSFSFileStream>(&FFs, FName, mode, FPassword, "", "",
                                                             brindel::sfs::sfsNone);
  } catch (const brindel::platform::Exception&) {
    // A file with a password of its own reports EACCES; any other failure is rethrown as it came.
    if (HasOwnPassword(FFs, FName)) throw TMountError(EACCES);
    throw;
  }
  // The item number is looked up again at each open, since a rename or a packing may have changed
  // the record.
  FItemNo = FFs.FindByName(FName);
  if (FStream->Inner().State() == brindel::sfs::ssCutShort)
    std::fprintf(stderr,
                 "sfs mount: open %s: the compressed stream ends inside a block; "
                 "only its whole blocks are kept\n",
                 FName.c_str());
}

brindel::sfs::TSFSFileStream& TOpenFile::Stream() {
  // Opens the stream again after Suspend, Reload or a failed write dropped it.
  if (!FStream) Open();
  return *FStream;
}

size_t TOpenFile::Read(char* Buffer, size_t Count, int64_t Offset) {
  brindel::sfs::TSFSFileStream& stream = Stream();
  const int64_t size = stream.GetSize();
  if (Offset >= size) return 0;
  // Clamps the count to the end of the file: size 100, Offset 90 and Count 50 give want 10.
  const auto want =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Count), size - Offset));
  stream.Seek(Offset, brindel::platform::soBeginning);
  size_t done = 0;
  while (done < want) {
    // The stream reads at most an int32_t at a time, so large reads go in pieces of 1 GiB.
    const auto piece = static_cast<int32_t>(std::min<size_t>(want - done, 1 << 30));
    const int32_t got = stream.Read(Buffer + done, piece);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (done < want)
    throw TMountError(EIO, "the file reads short at " + std::to_string(Offset + done) +
                               " (container error " + std::to_string(FFs.LastError()) + ")");
  return done;
}

void TOpenFile::Write(const char* Buffer, size_t Count, int64_t Offset) {
  if (!FWritable) throw TMountError(EBADF);
  // An empty write returns before the stream is opened.
  if (Count == 0) return;
  try {
    brindel::sfs::TSFSFileStream& stream = Stream();
    // Only plain content can take on a signature, and only a write that touches one of the first 4
    // bytes can form it.
    if (!stream.Inner().IsCompressed() && Offset < 4 &&
        StartsWithSignature(Buffer, Count, Offset)) {
      WriteCompressed(Buffer, Count, Offset);
      return;
    }
    stream.Seek(Offset, brindel::platform::soBeginning);
    const int32_t written = stream.Write(Buffer, static_cast<int32_t>(Count));
    if (written != static_cast<int32_t>(Count))
      throw brindel::platform::Exception("the container took " + std::to_string(written) + " of " +
                                         std::to_string(Count) + " bytes");
  } catch (const TMountError&) {
    // The stream is dropped either way, so the next use reads the file again; a TMountError keeps
    // its own code.
    FStream.reset();
    throw;
  } catch (const std::exception& e) {
    // The caller's update was rolled back: the stream is read again.
    const int error = WriteFailure(FFs, static_cast<int64_t>(Count));
    FStream.reset();
    throw TMountError(error, e.what());
  }
}

void TOpenFile::SetSize(int64_t NewSize) {
  if (!FWritable) throw TMountError(EBADF);
  try {
    Stream().SetSize(NewSize);
  } catch (const brindel::platform::Exception& e) {
    const int error = WriteFailure(FFs, 0);
    FStream.reset();
    throw TMountError(error, e.what());
  }
}

int64_t TOpenFile::MostStoredByWrite(int64_t Offset, int64_t Count) {
  brindel::sfs::TSFSFileStream& stream = Stream();
  const int64_t size = stream.GetSize();
  // For example, size 1000, Offset 1500 and Count 100 on plain content give gap 500 plus 100 =
  // 600.
  const int64_t gap = std::max<int64_t>(0, Offset - size);  // zeros before Offset are stored too
  // A compressed file stores the blocks the write starts and ends in anew; plain content may
  // move into compressed blocks whole (StartsWithSignature).
  if (stream.Inner().IsCompressed())
    return gap + Count + 2 * int64_t{brindel::sfs::cPlainBlockSize};
  // A plain write near the start may repack the whole file (WriteCompressed), so its whole size
  // counts, too.
  if (Offset < 4) return size + Count + 2 * int64_t{brindel::sfs::cPlainBlockSize};
  return gap + Count;
}

int64_t TOpenFile::MostStoredBySize(int64_t NewSize) {
  // Growing stores zeros; either way the block the new end falls into may be stored anew.
  return std::max<int64_t>(0, NewSize - Size()) + int64_t{brindel::sfs::cPlainBlockSize};
}

bool TOpenFile::StartsWithSignature(const char* Buffer, size_t Count, int64_t Offset) {
  // Zeroed, so bytes the file does not have yet read as 0.
  char head[4] = {};
  FStream->Seek(0, brindel::platform::soBeginning);
  FStream->Read(head, 4);  // bytes past the end stay 0, as a gap before Offset reads
  // Lays the written bytes over the head: Offset 2 and Count 10 put Buffer[0] and Buffer[1] into
  // head[2] and head[3]. The stream is left moved, and Write seeks before it writes.
  for (int64_t i = Offset; i < 4 && i < Offset + static_cast<int64_t>(Count); ++i)
    head[i] = Buffer[i - Offset];
  return brindel::sfs::SFSIsStreamSignature(head, FFs.Format());
}

void TOpenFile::WriteCompressed(const char* Buffer, size_t Count, int64_t Offset) {
  // The content moves into a new file of compressed blocks, which then takes the file's name;
  // the caller's update makes that one step.
  std::string temp = FName + ".sfs-packing";
  while (FFs.FileExists(temp)) temp += '~';
  {
    // The packed stream lives only in this block, so it is closed before the file is deleted and
    // renamed. It takes the same password, in pieces of cPlainBlockSize, and then the caller's
    // bytes at Offset.
    brindel::sfs::TSFSFileStream packed(&FFs, temp, brindel::platform::fmCreate, FPassword, "", "",
                                        brindel::sfs::zlibFastest);
    std::vector<char> piece(brindel::sfs::cPlainBlockSize);
    const int64_t size = FStream->GetSize();
    FStream->Seek(0, brindel::platform::soBeginning);
    for (int64_t done = 0; done < size;) {
      const auto n =
          static_cast<int32_t>(std::min<int64_t>(size - done, brindel::sfs::cPlainBlockSize));
      if (FStream->Read(piece.data(), n) != n)
        throw TMountError(EIO, "cannot read " + FName + " to pack it");
      packed.Write(piece.data(), n);
      done += n;
    }
    packed.Seek(Offset, brindel::platform::soBeginning);
    packed.Write(Buffer, static_cast<int32_t>(Count));
  }
  // The old stream must be closed before its file can be deleted.
  FStream.reset();
  if (!FFs.DeleteFile(FName) || !FFs.RenameFile(temp, FName)) {
    // On failure the packed copy is removed.
    FFs.DeleteFile(temp);
    throw TMountError(EIO, "cannot put the packed " + FName + " in place");
  }
  // Opens the packed file under its original name again, and takes its new item number.
  Open();
}

void TOpenFile::Reload() {
  FStream.reset();
  // The rollback may have changed which record has the name, so the item number is looked up
  // again.
  FItemNo = FFs.FindByName(FName);
}

}  // namespace sfstool::mount
