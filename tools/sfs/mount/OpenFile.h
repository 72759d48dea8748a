// SPDX-License-Identifier: MIT
// TOpenFile: one file of the container that the kernel holds open, shared by all of its handles,
// and the stream the file is read and written through.
//
// Used only inside TContainerGate::Run, and every change runs inside the update the caller opened
// (TUpdateGroup). Failures throw TMountError or the library's exceptions; a failed write drops the
// stream, which opens again when next used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brindel/crypto/KeyString.h"
#include "brindel/sfs/Compression.h"
#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace sfstool::mount {

class TOpenFile {
 public:
  // Opens the existing file Name (for writing too when Writable). Password opens a file that has a
  // password of its own; without the right one: EACCES.
  TOpenFile(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name, bool Writable,
            const brindel::crypto::TKeyString& Password);
  // Creates the new empty file Name, stored at Level (sfsNone: plain bytes).
  static std::unique_ptr<TOpenFile> Create(brindel::sfs::TSingleFileSystem& Fs,
                                           const std::string& Name,
                                           brindel::sfs::TSFSCompressionLevel Level);
  ~TOpenFile();
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;

  int32_t ItemNo() const { return FItemNo; }
  const std::string& Name() const { return FName; }
  int64_t Size() { return Stream().GetSize(); }
  // Up to Count bytes from Offset; fewer only at the end of the file (a damaged page: EIO).
  size_t Read(char* Buffer, size_t Count, int64_t Offset);
  void Write(const char* Buffer, size_t Count, int64_t Offset);
  void SetSize(int64_t NewSize);
  // The most content that writing Count bytes at Offset, or setting the size to NewSize, may
  // store in the container, estimated from above.
  int64_t MostStoredByWrite(int64_t Offset, int64_t Count);
  int64_t MostStoredBySize(int64_t NewSize);
  // Around a rename: the file is closed, and opens again when next used, under its new name
  // once the rename is done.
  void Suspend() { FStream.reset(); }
  void Renamed(const std::string& NewName) { FName = NewName; }
  // After the container undid an update: the stream opens again when next used.
  void Reload();

  int32_t Handles = 0;    // kernel handles on the file
  bool Unlinked = false;  // its name was deleted: it lies set aside until its last release

 private:
  TOpenFile(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name, bool Writable,
            const brindel::crypto::TKeyString& Password,
            std::unique_ptr<brindel::sfs::TSFSFileStream> Stream);
  void Open();
  brindel::sfs::TSFSFileStream& Stream();
  // Plain bytes that would begin with the signature of a compressed stream are taken into
  // compressed blocks instead (with the write that spelled it): as plain bytes they would read
  // back as a broken stream.
  bool StartsWithSignature(const char* Buffer, size_t Count, int64_t Offset);
  void WriteCompressed(const char* Buffer, size_t Count, int64_t Offset);

  brindel::sfs::TSingleFileSystem& FFs;
  std::string FName;
  bool FWritable;
  brindel::crypto::TKeyString FPassword;
  int32_t FItemNo = -1;
  std::unique_ptr<brindel::sfs::TSFSFileStream> FStream;
};

}  // namespace sfstool::mount
