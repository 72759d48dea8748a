// TOpenFile: one file of the container that the kernel holds open, shared by all of its handles:
// the stream the file is read and written through, and the bytes written but not yet stored.
//
// Writes that continue one another are gathered up to the end of a block of the stream (a
// compressed block, or 1 MiB of plain bytes) and stored when that block is full, and whenever the
// caller commits (fsync, close, release, unmount): a compressed block is packed once instead of
// once per write, and the container is synced once per block instead of once per kernel request.
// A crash loses at most the gathered bytes and the container stays whole.
//
// Used only inside TContainerGate::Run, and every change runs inside the update the caller opened
// (TUpdateGroup). Failures throw TMountError or the library's exceptions; a failed store drops the
// gathered bytes and the stream, which opens again when next used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/KeyString.h"
#include "sfs/codecs/Compression.h"
#include "sfs/storage/SingleFileSystem.h"
#include "sfs/streams/FileStream.h"

namespace sfstool::mount {

class TOpenFile {
 public:
  // Opens the existing file Name (for writing too when Writable). Password opens a file that has a
  // password of its own; without the right one: EACCES.
  TOpenFile(sfs::TSingleFileSystem& Fs, const std::string& Name, bool Writable,
            const crypto::TKeyString& Password);
  // Creates the new empty file Name, stored at Level (sfsNone: plain bytes).
  static std::unique_ptr<TOpenFile> Create(sfs::TSingleFileSystem& Fs, const std::string& Name,
                                           sfs::TSFSCompressionLevel Level);
  ~TOpenFile();
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;

  int32_t ItemNo() const { return FItemNo; }
  const std::string& Name() const { return FName; }
  // The size of the content, gathered bytes included.
  int64_t Size();
  // Up to Count bytes from Offset; fewer only at the end of the file (a damaged page: EIO).
  size_t Read(char* Buffer, size_t Count, int64_t Offset);
  // True when it stored a block.
  bool Write(const char* Buffer, size_t Count, int64_t Offset);
  void SetSize(int64_t NewSize);
  // Stores the gathered bytes (one update of the container); nothing when there are none.
  void Commit();
  size_t Gathered() const { return FGathered.size(); }
  // Around a rename: the file is committed and closed, then opened under its new name.
  void Suspend();
  void Resume(const std::string& NewName);
  // After the container undid an update: the stream opens again when next used.
  void Reload() { FStream.reset(); }

  int32_t Handles = 0;  // kernel handles on the file

 private:
  TOpenFile(sfs::TSingleFileSystem& Fs, const std::string& Name, bool Writable,
            const crypto::TKeyString& Password, std::unique_ptr<sfs::TSFSFileStream> Stream);
  void Open();
  sfs::TSFSFileStream& Stream();
  // Stores the first Count gathered bytes as one update.
  void Store(size_t Count);
  // Plain bytes that would begin with the signature of a compressed stream are taken into
  // compressed blocks instead (all gathered bytes with them): as plain bytes they would read
  // back as a broken stream.
  bool StartsWithSignature(size_t Count);
  void StoreCompressed();

  sfs::TSingleFileSystem& FFs;
  std::string FName;
  bool FWritable;
  crypto::TKeyString FPassword;
  int32_t FItemNo = -1;
  std::unique_ptr<sfs::TSFSFileStream> FStream;
  std::vector<char> FGathered;
  int64_t FGatheredAt = 0;  // file offset of FGathered[0]
};

}  // namespace sfstool::mount
