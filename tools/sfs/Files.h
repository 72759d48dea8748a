// SPDX-License-Identifier: MIT
// Reading inputs and writing outputs of the `sfs` commands in pieces: FILE arguments and `-`,
// outputs that appear only when complete, errors in words a user understands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sfstool {

// What extract gives a file or folder of the disk beside its content and time.
struct TDiskAttributes {
  std::optional<uint32_t> Mode;                        // permission bits, setuid to sticky
  std::optional<std::pair<uint32_t, uint32_t>> Owner;  // owner and group ids
};

// True for "-" and the empty string: standard input or output.
bool IsStdStream(const std::string& File);

// The folder for the tool's temporary files: $TMPDIR when it is set and not empty, else /tmp.
std::string TempFolder();

// Writes all of Data to the descriptor Fd, going on after interruptions; false on an error (errno).
bool WriteFully(int Fd, const void* Data, size_t Size);

// The reason of an errno value as a user reads it: "permission denied", "no space left on device".
std::string ErrorReason(int Error);

// An input read in pieces: a file, or standard input for "-".
// Opening a missing or unreadable file or a folder is a TToolError naming it.
class TInputFile {
 public:
  explicit TInputFile(const std::string& File);
  // The file Name inside the open folder DirFd, through a symbolic link only with FollowLink;
  // Shown names it in messages.
  TInputFile(int DirFd, const std::string& Name, std::string Shown, bool FollowLink = false);
  ~TInputFile();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  // Fills Buffer with up to Size bytes; fewer only at the end of the input.
  size_t Read(void* Buffer, size_t Size);
  // The size of a regular file; -1 for a pipe or a terminal.
  int64_t Size() const { return FSize; }
  // "standard input" or the file's name, for messages.
  const std::string& Name() const { return FName; }

 private:
  // Takes the size of the open FFd; TToolError for a folder.
  void Opened();

  int FFd = -1;
  bool FOwned = false;
  int64_t FSize = -1;
  std::string FName;
};

// The whole content of File ("-": standard input), for the commands whose meaning is one buffer.
std::string ReadInput(const std::string& File);

// The lines of File ("-": standard input), without their line ends; empty lines left out. For
// the lists of names and patterns that -T and --exclude-from read.
std::vector<std::string> ReadLines(const std::string& File);

// Writes output to a file atomically: the bytes go to a temporary file beside the target, which
// is renamed over the target by Commit(). Without Commit (an exception, an early return, or
// SIGINT, SIGTERM or SIGHUP: TemporaryFiles.h) the temporary file is removed and the target is
// untouched. "-" writes standard output directly; when its reader has gone (a closed pipe), the
// command ends quietly as other tools do.
class TOutputFile {
 public:
  // Sync: Commit forces the bytes to the device before the rename. Without it a crash of the
  // machine may leave the target empty or short; the rename itself reaches the device with a
  // sync of the folder (SyncFolder).
  explicit TOutputFile(const std::string& File, bool Sync = true);
  // The file Name inside the open folder DirFd; Shown names it in messages.
  TOutputFile(int DirFd, const std::string& Name, std::string Shown, bool Sync = true);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  void Write(const void* Data, size_t Size);
  void Write(std::string_view Data) { Write(Data.data(), Data.size()); }
  // Flushes, gives the file Attributes and ModifiedNs (nanoseconds since 1970) when set, and
  // renames it into place; TToolError on failure.
  void Commit(std::optional<int64_t> ModifiedNs = std::nullopt,
              const TDiskAttributes& Attributes = {});

 private:
  // Makes the temporary file beside FName in FDirFd.
  void CreateTemporary();
  [[noreturn]] void Fail(const std::string& What);

  std::string FTarget;  // as messages name it
  std::string FName;    // inside FDirFd
  std::string FTemp;
  int FDirFd = -1;
  int FFd = -1;
  bool FStdout = false;
  bool FSync = true;
  bool FCommitted = false;
};

// All of Data to File through TOutputFile.
void WriteOutput(const std::string& File, std::string_view Data);

// Gives the open file or folder Fd the modification time UnixNs (nanoseconds since 1970): 0, or
// the errno value of the failure.
int SetModifiedTimeOf(int Fd, int64_t UnixNs);

// Gives the entry Name of the open folder DirFd the modification time UnixNs without following a
// symbolic link: 0, or the errno value of the failure.
int SetModifiedTimeAt(int DirFd, const std::string& Name, int64_t UnixNs);

// Gives the open file or folder Fd the owner and then the mode of Attributes (a change of owner
// clears setuid and setgid): 0, or the errno value of the failure.
int SetAttributesOf(int Fd, const TDiskAttributes& Attributes);

// Forces the open folder Fd, whose path is Path, to the device (its names and its own
// attributes); TToolError naming Path on failure.
void SyncFolder(int Fd, const std::string& Path);

}  // namespace sfstool
