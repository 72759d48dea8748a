// SPDX-License-Identifier: MIT
#include "brindel/sfs/UserFileStream.h"

#include "brindel/platform/Exception.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace brindel::sfs {

// Binds the block stream to a container file. TSFSUserFileStream is a byte stream over one open
// container handle. The two container constructors of TSFSAdvancedFileStream build such a stream
// and hand it to the block stream's byte-stream constructor. The outer constructor reads the
// container's format first; it gets 1 when the container is null or not open. The inner
// constructor opens the user stream through OpenUserStream and takes the container's compression
// level as the default. Each TSFSUserFileStream call forwards to the container's File* function
// with its handle, and the destructor closes a valid handle. Seek and SetSize turn negative
// results into EStreamError.
[[noreturn]] void AdvancedStreamFail(const char* method, const std::string& text);

namespace {

// Maps the origin to the container's numeric seek code: beginning 0, current 1, end 2. Any other
// value counts as the beginning.
uint16_t OriginCode(platform::TSeekOrigin origin) {
  switch (origin) {
    case platform::soCurrent:
      return 1;
    case platform::soEnd:
      return 2;
    default:
      return 0;
  }
}

// Puts the text in double quotes and doubles each quote inside it, so a"b becomes "a""b".
std::string Quoted(const std::string& text) {
  std::string result = "\"";
  for (const char c : text) {
    result += c;
    if (c == '"') result += '"';
  }
  return result + "\"";
}

std::unique_ptr<platform::TStream> OpenUserStream(TSingleFileSystem* SFS,
                                                  const std::string& FileName, uint16_t Mode,
                                                  const std::string& Password,
                                                  const std::string& Question,
                                                  const std::string& Answer) {
  // A null container fails here with this message, before the user stream's constructor could
  // raise its own.
  if (!SFS) AdvancedStreamFail("Create", "SingleFileSystem = nil.");
  return std::make_unique<TSFSUserFileStream>(SFS, FileName, Mode, Password, Question, Answer);
}

TSFSCompressionLevel DefaultLevelOf(const TSingleFileSystem* SFS) {
  return SFS ? SFS->GetCompressionLevel() : sfsNone;
}

// A container that is not open refuses the file itself, with its own message.
int32_t FormatOf(const TSingleFileSystem* SFS) { return SFS && SFS->IsOpen() ? SFS->Format() : 1; }

}  // namespace

// The block stream's container constructor lives here, beside the one class that talks to the
// container, so that the block stream itself builds on any byte stream.
TSFSAdvancedFileStream::TSFSAdvancedFileStream(TSingleFileSystem* SFS, const std::string& FileName,
                                               uint16_t Mode, const std::string& Password,
                                               const std::string& Question,
                                               const std::string& Answer,
                                               TSFSCompressionLevel CompressionLevel)
    : TSFSAdvancedFileStream(SFS, FileName, Mode, Password, Question, Answer, CompressionLevel,
                             FormatOf(SFS)) {}

TSFSAdvancedFileStream::TSFSAdvancedFileStream(TSingleFileSystem* SFS, const std::string& FileName,
                                               uint16_t Mode, const std::string& Password,
                                               const std::string& Question,
                                               const std::string& Answer,
                                               TSFSCompressionLevel CompressionLevel,
                                               int32_t Format)
    : TSFSAdvancedFileStream(OpenUserStream(SFS, FileName, Mode, Password, Question, Answer),
                             FileName, Mode, CompressionLevel, DefaultLevelOf(SFS), Format) {}

TSFSUserFileStream::TSFSUserFileStream(TSingleFileSystem* SFS, const std::string& FileName,
                                       uint16_t Mode, const std::string& Password,
                                       const std::string& Question, const std::string& Answer)
    : FFileName(FileName) {
  if (!SFS) throw platform::Exception("TSFSUserFileStream.Create - Single file system = nil!");
  FSFSHandle = SFS;
  FHandle = SFS->FileOpen(FileName, Mode, Password, Question, Answer);
  // A negative handle means the open failed; the constructor throws, so no stream is left whose
  // destructor would close it.
  if (FHandle < 0)
    throw platform::Exception("TSFSUserFileStream.Create - unable to open file " +
                              Quoted(FileName));
}

TSFSUserFileStream::~TSFSUserFileStream() {
  // The destructor checks the handle, so a handle that is null or negative is never passed to
  // FileClose.
  if (FSFSHandle && FHandle >= 0) FSFSHandle->FileClose(FHandle);
}

int32_t TSFSUserFileStream::Read(void* Buffer, int32_t Count) {
  // A zero or negative count returns 0 without calling the container.
  if (Count < 1) return 0;
  return FSFSHandle->FileRead(FHandle, Buffer, Count);
}

int32_t TSFSUserFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count < 1) return 0;
  return FSFSHandle->FileWrite(FHandle, Buffer, Count);
}

int64_t TSFSUserFileStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  // A seek by 0 from the current position reads the present position, so that a failed seek can be
  // undone.
  const int64_t before = FSFSHandle->FileSeek(FHandle, 1, 0);
  const int64_t position = FSFSHandle->FileSeek(FHandle, OriginCode(Origin), Offset);
  if (position < 0) {
    // The old position is restored by a seek from the beginning before the error is raised. For
    // example, at position 5 a seek to -10 from the beginning returns to 5 and throws, if the
    // container reports a negative position.
    FSFSHandle->FileSeek(FHandle, 0, before);
    throw platform::EStreamError("TSFSUserFileStream.Seek - position before the beginning of " +
                                 Quoted(FFileName) + ".");
  }
  return position;
}

void TSFSUserFileStream::SetSize(int64_t NewSize) {
  const int64_t result = FSFSHandle->FileSetSize(FHandle, NewSize);
  // The container's negative result is put into the message unchanged.
  if (result < 0)
    throw platform::EStreamError("TSFSUserFileStream.SetSize - unable to set the size of " +
                                 Quoted(FFileName) + ", error " + std::to_string(result) + ".");
}

int64_t TSFSUserFileStream::GetSize() { return FSFSHandle->FileGetSize(FHandle); }

}  // namespace brindel::sfs
