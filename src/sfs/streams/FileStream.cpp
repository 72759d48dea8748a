// SPDX-License-Identifier: MIT
#include "brindel/sfs/FileStream.h"

#include "brindel/platform/Exception.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace brindel::sfs {

// Wraps the block stream over a container file and makes each write and each resize one container
// update. Atomically runs the operation directly when an update is already open, so the outer
// update decides the commit. Otherwise it begins an update and commits it. On an exception or a
// failed commit it rolls back, reloads the block headers and rethrows. Read, Seek and GetSize pass
// straight through. Read and Write copy OnProgress to the inner stream first.
template <class TOp>
auto TSFSFileStream::Atomically(const char* Method, TOp&& Op) -> decltype(Op()) {
  if (FSFS->InUpdate()) return Op();
  FSFS->BeginUpdate();
  try {
    auto result = Op();
    if (!FSFS->CommitUpdate())
      throw platform::Exception(std::string("TSFSFileStream.") + Method +
                                " - the container could not store the change.");
    return result;
  } catch (...) {
    FSFS->RollbackUpdate();
    // The blocks as the rollback left them, not as the failed write did.
    cStream->LoadHeaders();
    throw;
  }
}

TSFSFileStream::TSFSFileStream(TSingleFileSystem* SFS, const std::string& FileName, uint16_t Mode,
                               const std::string& Password, const std::string& Question,
                               const std::string& Answer, TSFSCompressionLevel CompressionLevel)
    : FSFS(SFS), FFileName(FileName), FPassword(Password), bReadOnly((Mode & 3) == 0) {
  // Only fmCreate passes the question, the answer and the compression level on; opening an
  // existing file passes empty strings and sfsNone.
  if (Mode == platform::fmCreate)
    cStream = std::make_unique<TSFSAdvancedFileStream>(SFS, FileName, Mode, Password, Question,
                                                       Answer, CompressionLevel);
  else
    cStream = std::make_unique<TSFSAdvancedFileStream>(SFS, FileName, Mode, Password, std::string(),
                                                       std::string(), sfsNone);
  cStream->OnProgress = OnProgress;
  FMode = Mode;
}

TSFSFileStream::~TSFSFileStream() = default;

int32_t TSFSFileStream::Read(void* Buffer, int32_t Count) {
  cStream->OnProgress = OnProgress;
  return cStream->Read(Buffer, Count);
}

int32_t TSFSFileStream::Write(const void* Buffer, int32_t Count) {
  if (bReadOnly) throw platform::Exception("TSFSFileStream.Write - file is in read only mode.");
  cStream->OnProgress = OnProgress;
  return Atomically("Write", [&] { return cStream->Write(Buffer, Count); });
}

int64_t TSFSFileStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  return cStream->Seek(Offset, Origin);
}

void TSFSFileStream::SetSize(int64_t NewSize) {
  if (bReadOnly) throw platform::Exception("TSFSFileStream.SetSize - file is in read only mode.");
  Atomically("SetSize", [&] {
    cStream->SetSize(NewSize);
    return true;
  });
}

int64_t TSFSFileStream::GetSize() { return cStream->GetSize(); }

}  // namespace brindel::sfs
