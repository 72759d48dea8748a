// SPDX-License-Identifier: MIT
// Moving file contents between the outside and a container in pieces of bounded size, for the
// commands that store, fetch and check files; and the words a user reads for the library's
// failures.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Files.h"
#include "Progress.h"
#include "Tool.h"
#include "brindel/sfs/Compression.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace sfstool {

// A file of the container whose content does not read back (a damaged page, record or block);
// the rest of the container may be sound.
class TDamagedFile : public TToolError {
 public:
  using TToolError::TToolError;
};

// How a file is stored.
struct TStoreOptions {
  brindel::sfs::TSFSCompressionLevel Level = brindel::sfs::sfsNone;  // sfsNone: plain bytes
  std::string FilePassword;                                          // empty: none of its own
  int32_t Threads = 1;  // packing threads of compressed blocks
};

// Stores what Input gives as the new file Name (container spelling; it must not exist). Plain
// content that begins like a compressed stream is stored at zlibFastest instead, since as plain
// bytes it would read back as a (broken) compressed stream. Bar counts the bytes.
// TToolError on failure ("disk full" when the container cannot grow), naming the file by Path,
// its path from the container's root (empty: Name; one that names it from the current folder
// gives Path for the messages). Call it inside an update of the container and roll that back on
// failure: a half-written file is then gone.
void StoreFile(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name, TInputFile& Input,
               const TStoreOptions& Options, TProgressBar& Bar, const std::string& Path = {});

// Writes the content of the file Name to Output (not committed), opened with FilePassword when it
// has a password of its own; without Output (null) the content is read through, checked and
// dropped. TDamagedFile when its content does not read back; TToolError for a missing file, a
// folder, a wrong password, or an output that cannot be written. Messages name the file as
// StoreFile does.
void FetchFile(brindel::sfs::TSingleFileSystem& Fs, const std::string& Name,
               const std::string& FilePassword, int32_t Threads, TOutputFile* Output,
               TProgressBar& Bar, const std::string& Path = {});

// Problems found in the content of the file Name beyond what the storage engine checks
// (for compressed files: the block chain and block checksums). One line per problem.
std::vector<std::string> CheckContainerFileContent(brindel::sfs::TSingleFileSystem& Fs,
                                                   const std::string& Name, int32_t Threads);

// A file stored in compressed blocks: the size of its content (what get writes) and its level.
struct TCompressedContent {
  int64_t Size;
  brindel::sfs::TSFSCompressionLevel Level;
};
// What the file Name holds in compressed blocks, or nothing for a plain file, a folder, or a file
// with its own password (which cannot be looked into).
std::optional<TCompressedContent> CompressedContent(brindel::sfs::TSingleFileSystem& Fs,
                                                    const std::string& Name);
// Its content size alone.
std::optional<int64_t> CompressedContentSize(brindel::sfs::TSingleFileSystem& Fs,
                                             const std::string& Name);

// The text of a library failure without the names of its classes and methods:
// "TSFSAdvancedFileStream.LoadBlock - decompression crc error." gives "decompression crc error".
std::string FailureText(const std::exception& Failure);
std::string FailureText(std::string Text);

// The words for an error code of the container (LastError()).
std::string ErrorCodeText(int32_t Code);
// Why the update of Fs did not commit, in the same words.
std::string CommitFailure(const brindel::sfs::TSingleFileSystem& Fs);

}  // namespace sfstool
