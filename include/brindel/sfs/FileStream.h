// SPDX-License-Identifier: MIT
// TSFSFileStream: the stream callers open on a file inside a container. It owns a
// TSFSAdvancedFileStream (compressed blocks, or plain bytes for a file without the stream header)
// and adds a read-only guard: a mode whose low two bits are 0 (fmOpenRead) refuses Write and
// SetSize. fmCreate ($FFFF) creates the file, replacing one of the same name.
//
// Question, Answer and CompressionLevel matter only with fmCreate; an opened file keeps the level
// stored in it. CompressionLevel sfsNone with fmCreate takes the container's default level. The
// container must outlive the stream; the stream closes its handle when destroyed. One thread at a
// time: the container is called only from the thread that calls the stream, also when the stream
// packs and unpacks blocks on more threads (SetThreads; see AdvancedFileStream.h).
//
// Each Write and SetSize is one update of the container (unless the caller has one open): a
// block that grows moves the blocks after it, and a failure on the way must not leave them half
// moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brindel/Export.h"
#include "brindel/crypto/KeyString.h"
#include "brindel/platform/Stream.h"
#include "brindel/sfs/AdvancedFileStream.h"

namespace brindel::sfs {

class TSingleFileSystem;

class BRINDEL_EXPORT TSFSFileStream : public platform::TStream {
 public:
  TSFSFileStream(TSingleFileSystem* SFS, const std::string& FileName, uint16_t Mode,
                 const std::string& Password, const std::string& Question,
                 const std::string& Answer, TSFSCompressionLevel CompressionLevel);
  ~TSFSFileStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  // Throws "TSFSFileStream.Write - file is in read only mode." for a read-only stream.
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
  // Throws "TSFSFileStream.SetSize - file is in read only mode." for a read-only stream.
  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override;

  // Handed to the inner stream before every read and write.
  TSFSProgressEvent OnProgress;

  bool ReadOnly() const { return bReadOnly; }
  uint16_t Mode() const { return FMode; }
  const std::string& FileName() const { return FFileName; }
  TSFSAdvancedFileStream& Inner() { return *cStream; }
  // Threads that pack and unpack the blocks: 1 (the default), 0 for the processors available.
  void SetThreads(int32_t Threads) { cStream->SetThreads(Threads); }
  // Bytes per Write that keep those threads busy when streaming a large file.
  int32_t WriteChunkSize() const { return cStream->WriteChunkSize(); }

 private:
  // Runs Op as one update of the container unless one is open; Method names the call in the
  // message of a failed commit.
  template <class TOp>
  BRINDEL_HIDDEN auto Atomically(const char* Method, TOp&& Op) -> decltype(Op());

  TSingleFileSystem* FSFS;
  std::unique_ptr<TSFSAdvancedFileStream> cStream;
  uint16_t FMode = 0;
  std::string FFileName;
  crypto::TKeyString FPassword;
  bool bReadOnly = false;
};

}  // namespace brindel::sfs
