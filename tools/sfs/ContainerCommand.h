// SPDX-License-Identifier: MIT
// What the container commands share: their common options, and opening the container with the
// messages a user reads when that fails.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tool.h"
#include "brindel/sfs/Compression.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace sfstool {

// The options every container command takes; each command's arguments build on them.
struct TContainerOptions {
  std::string Container;
  std::optional<std::string> Pass;
  std::optional<std::string> FilePass;
  std::optional<std::string> Level;
  double Wait = 60;
  int32_t Threads = 0;            // 0: the processors available
  std::optional<int32_t> Format;  // of a new container (--format)
};

// The format a new container gets when --format does not say: format 2, for ordinary data.
// Format 1 is for the loaders of the educational programs and other readers of format 1 only.
inline constexpr int32_t cNewContainerFormat = 2;

// A container that does not read as one: a finding of `check`, a failure of other commands.
class TDamagedContainer : public TToolError {
 public:
  using TToolError::TToolError;
};

// The options of Options on the command Cmd. The CONTAINER argument brings the help's note on
// atomic changes and waiting; a command that opens the container takes --wait too, declared
// last, where the usage line shows it.
void AddContainerArgument(CLI::App& Cmd, TContainerOptions& Options);
void AddWaitOption(CLI::App& Cmd, TContainerOptions& Options);
void AddPassOption(CLI::App& Cmd, TContainerOptions& Options);
void AddFilePassOption(CLI::App& Cmd, TContainerOptions& Options);
void AddLevelOption(CLI::App& Cmd, TContainerOptions& Options, const std::string& Description);
void AddThreadsOption(CLI::App& Cmd, TContainerOptions& Options);
// --format 1|2, for a command that makes a new container (Description says when it does).
void AddFormatOption(CLI::App& Cmd, TContainerOptions& Options, const std::string& Description);
// The format of a container the command makes: --format, else cNewContainerFormat.
int32_t NewContainerFormat(const TContainerOptions& Options);

// The lock wait of --wait in milliseconds.
int32_t WaitMs(const TContainerOptions& Options);
// The packing threads of --threads.
int32_t Threads(const TContainerOptions& Options);
// TToolError: the container Path is held by another command.
[[noreturn]] void ContainerInUse(const std::string& Path);

brindel::sfs::TSFSCompressionLevel ParseLevel(const std::string& Name);
// --level, or the container's default level.
brindel::sfs::TSFSCompressionLevel LevelFor(const brindel::sfs::TSingleFileSystem& Fs,
                                            const TContainerOptions& Options);

// Makes the new container Path of format Format with Options; false, making nothing, when a file
// of that name exists (or appears meanwhile). TToolError when it cannot be made.
bool CreateContainerFile(const std::string& Path, const brindel::sfs::TSFSCreateOptions& Options,
                         int32_t Format);

// TToolError when Path is missing, unreadable or a folder: no container to open.
void CheckContainerPath(const std::string& Path);
// What the library's failure to open the container file Path means to a user: a file that is no
// container at all, or a damaged one.
TDamagedContainer OpenFailure(const std::string& Path, const std::exception& Failure);

// Runs Open on the container of the options as every container command opens one: after the
// checks that say why a file cannot be read or changed, with --wait, and with the password of
// --pass or, when the container needs one and none was given, of the terminal (Open runs again
// then). Its failures to open (the library's exceptions) become the messages a user reads.
void OpenAsCommand(const TContainerOptions& Options, bool ReadOnly,
                   const std::function<void(const brindel::sfs::TSFSOpenOptions&)>& Open);
// Opens the container of the options, asking for its password only when it has one. Failures
// after an update's commit point are printed as warnings.
void OpenContainer(brindel::sfs::TSingleFileSystem& Fs, const TContainerOptions& Options,
                   bool ReadOnly);
// Prints what fails after a commit point of Fs as a warning (see PrintWarning).
void WarnAfterCommits(brindel::sfs::TSingleFileSystem& Fs);
// What opening did about a journal beside the container: a line on standard error for a journal
// it did not apply; the line check and info print for one it rolled back (empty: none).
void ReportJournalNotApplied(const brindel::sfs::TSFSRecovery& Recovery);
std::string RecoveredLine(const brindel::sfs::TSFSRecovery& Recovery);

// --file-pass, or for reading a file (container spelling) that has a password of its own, the
// answer on the terminal.
std::string FilePasswordFor(brindel::sfs::TSingleFileSystem& Fs, const TContainerOptions& Options,
                            const std::string& Name, bool ForReading);

// Times of directory records (100-ns units since 1601-01-01 UTC) and of the disk (ns since 1970).
std::string IsoTime(uint64_t FileTime);
// UnixNs as ISO 8601 in UTC with the fraction of a second it has ("...T10:00:00.25Z").
std::string IsoTimeNs(int64_t UnixNs);
uint64_t FileTimeFromUnixNs(int64_t UnixNs);
int64_t UnixNsFromFileTime(uint64_t FileTime);

}  // namespace sfstool
