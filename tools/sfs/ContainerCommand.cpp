// SPDX-License-Identifier: MIT
#include "ContainerCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "ContainerIO.h"

namespace sfstool {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t cEpochDifference = 11644473600LL;

// Why the process may not open Path as asked; empty when it may.
std::string AccessProblem(const std::string& Path, int Mode) {
  // The check uses access(2), so it asks with the process's real user and group IDs. On refusal,
  // errno from that call supplies the reason text.
  if (::access(Path.c_str(), Mode) == 0) return {};
  return ErrorReason(errno);
}

}  // namespace

// The positional is required, so CLI11 rejects a command line without it before any command code
// runs. The footer shows in this command's help.
void AddContainerArgument(CLI::App& Cmd, TContainerOptions& Options) {
  Cmd.add_option("CONTAINER", Options.Container, "container file")->required();
  Cmd.footer(
      "Every command that changes a container is one atomic update: a failed, killed or\n"
      "interrupted command leaves the container as it was, and the next command restores it\n"
      "from its journal (CONTAINER-journal). Commands wait for each other up to --wait\n"
      "SECONDS (default 60; 0: fail at once with \"container is in use\").");
}

// Wait is a double, so fractions are accepted; the check only rejects negatives.
void AddWaitOption(CLI::App& Cmd, TContainerOptions& Options) {
  Cmd.add_option("--wait", Options.Wait,
                 "seconds to wait while another command uses the container (default 60)")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber);
}

void AddPassOption(CLI::App& Cmd, TContainerOptions& Options) {
  Cmd.add_option("--pass", Options.Pass, "container password: pass:TEXT, env:NAME or file:PATH")
      ->type_name("ARG");
}

void AddFilePassOption(CLI::App& Cmd, TContainerOptions& Options) {
  Cmd.add_option("--file-pass", Options.FilePass, "the file's own password")->type_name("ARG");
}

void AddLevelOption(CLI::App& Cmd, TContainerOptions& Options, const std::string& Description) {
  Cmd.add_option("--level", Options.Level, Description)->type_name("LEVEL");
}

void AddThreadsOption(CLI::App& Cmd, TContainerOptions& Options) {
  Cmd.add_option("--threads", Options.Threads,
                 "threads that pack and unpack compressed blocks (default: the processors)")
      ->type_name("N")
      ->check(CLI::Range(1, 256));
}

void AddFormatOption(CLI::App& Cmd, TContainerOptions& Options, const std::string& Description) {
  Cmd.add_option("--format", Options.Format, Description)
      ->type_name("N")
      ->check(CLI::IsMember({1, 2}));
}

// Without --format this yields cNewContainerFormat (2); AddFormatOption limits an explicit value
// to 1 or 2.
int32_t NewContainerFormat(const TContainerOptions& Options) {
  return Options.Format.value_or(cNewContainerFormat);
}

int32_t WaitMs(const TContainerOptions& Options) {
  // Capping at 2e6 seconds keeps the product (2e9 ms) inside int32_t. For example, --wait 1.5
  // gives 1500 ms, --wait 1e9 gives 2000000000 ms, and 0.0004 truncates to 0.
  return static_cast<int32_t>(std::min(Options.Wait, 2e6) * 1000);
}

int32_t Threads(const TContainerOptions& Options) {
  // A positive --threads wins. hardware_concurrency may report 0, so max(1u, …) guarantees at
  // least one thread; the static is initialised once, thread-safely.
  if (Options.Threads > 0) return Options.Threads;
  // Asked once: the answer comes from a file of the system, and extract asks for every file.
  static const auto processors =
      static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  return processors;
}

// Always throws; the header marks it [[noreturn]], so callers need no return after it.
void ContainerInUse(const std::string& Path) { throw TToolError("container is in use: " + Path); }

brindel::sfs::TSFSCompressionLevel ParseLevel(const std::string& Name) {
  const auto level = brindel::sfs::SFSCompressionLevelFromName(Name);
  // An unrecognised name is a usage error rather than a tool error.
  if (!level) throw TUsageError("unknown compression level: " + Name);
  return *level;
}

brindel::sfs::TSFSCompressionLevel LevelFor(const brindel::sfs::TSingleFileSystem& Fs,
                                            const TContainerOptions& Options) {
  // An explicit --level is parsed and overrides the container's stored default.
  return Options.Level ? ParseLevel(*Options.Level) : Fs.GetCompressionLevel();
}

bool CreateContainerFile(const std::string& Path, const brindel::sfs::TSFSCreateOptions& Options,
                         int32_t Format) {
  // The length is checked before any file is touched, so an overlong password creates nothing.
  if (Options.Password.size() > 32) throw TToolError("the password is longer than 32 characters");
  brindel::sfs::TSingleFileSystem fs;
  // The warning handler is installed before CreateContainer so failures after its commit points
  // are reported as warnings.
  WarnAfterCommits(fs);
  try {
    // The files of a container that failed on the way are removed with it; a file of the name
    // that another process made meanwhile is left alone.
    fs.CreateContainer(Path, Options, Format);
    fs.Close();
  } catch (const brindel::sfs::ESFSFileExists&) {
    return false;
  } catch (const std::exception& e) {
    // errno is copied first because building the message strings could overwrite it. A nonzero
    // value gives the system's reason; otherwise the exception text is used.
    const int error = errno;
    throw TToolError("cannot create " + Path + ": " +
                     (error ? ErrorReason(error) : FailureText(e)));
  }
  return true;
}

void CheckContainerPath(const std::string& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) {
    // ENOTDIR covers a path whose directory part is a regular file (e.g. "a.txt/box"); both cases
    // read as "no such container".
    if (errno == ENOENT || errno == ENOTDIR) throw TToolError("no such container: " + Path);
    throw TToolError("cannot read " + Path + ": " + ErrorReason(errno));
  }
  // stat follows symlinks, so a link to a folder is rejected here too.
  if (S_ISDIR(st.st_mode)) throw TToolError(Path + ": is a folder, not a container");
}

TDamagedContainer OpenFailure(const std::string& Path, const std::exception& Failure) {
  // The library finds no container signature in the file: an empty file, random bytes, another
  // format.
  if (std::string_view(Failure.what()).starts_with("TSFSHugeFile.OpenFilesChain - not a container"))
    return TDamagedContainer(Path + ": not a container");
  return TDamagedContainer(Path + ": damaged container: " + FailureText(Failure));
}

void WarnAfterCommits(brindel::sfs::TSingleFileSystem& Fs) {
  // This assignment replaces any handler already set on Fs. A non-empty Reason is passed through
  // FailureText before being appended.
  Fs.FOnWarning = [](brindel::sfs::TSingleFileSystem&, const std::string& Text,
                     const std::string& Reason) {
    PrintWarning(Reason.empty() ? Text : Text + ": " + FailureText(Reason));
  };
}

void OpenAsCommand(const TContainerOptions& Options, bool ReadOnly,
                   const std::function<void(const brindel::sfs::TSFSOpenOptions&)>& Open) {
  const std::string& path = Options.Container;
  // The checks run in order: existence, read access, then (for writing) write access to the file
  // and its folder. Each gives its own message before the library is tried.
  CheckContainerPath(path);
  // The library cannot say why a file does not open; the system can.
  if (std::string why = AccessProblem(path, R_OK); !why.empty())
    throw TToolError("cannot read " + path + ": " + why);
  if (!ReadOnly) {
    if (std::string why = AccessProblem(path, W_OK); !why.empty())
      throw TToolError("cannot change " + path + ": " + why);
    // The journal of an update lives beside the container.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (std::string why = AccessProblem(folder.empty() ? "." : folder, W_OK); !why.empty())
      throw TToolError("cannot change " + path + ": its folder is not writable (" + why + ")");
  }
  brindel::sfs::TSFSOpenOptions options;
  options.Password = Options.Pass ? ParsePassArgument(*Options.Pass) : std::string();
  options.ReadOnly = ReadOnly;
  options.LockWaitMs = WaitMs(Options);
  // Lock timeouts become "container is in use", password errors propagate unchanged for the retry
  // below, and other platform exceptions become TDamagedContainer. Other exception types pass
  // through as they are.
  auto open = [&] {
    try {
      Open(options);
    } catch (const brindel::sfs::ESFSLockTimeout&) {
      ContainerInUse(path);
    } catch (const brindel::sfs::ESFSPasswordError&) {
      throw;
    } catch (const brindel::platform::Exception& e) {
      throw OpenFailure(path, e);
    }
  };
  try {
    open();
  } catch (const brindel::sfs::ESFSPasswordError&) {
    // Any --pass, even one naming empty text, makes a wrong password final. Only when none was
    // given does the terminal prompt once, and Open runs a second time.
    if (!options.Password.empty() || Options.Pass) throw TToolError("wrong container password");
    options.Password = GetPassword(std::nullopt, "--pass", "Container password");
    try {
      open();
    } catch (const brindel::sfs::ESFSPasswordError&) {
      throw TToolError("wrong container password");
    }
  }
}

void OpenContainer(brindel::sfs::TSingleFileSystem& Fs, const TContainerOptions& Options,
                   bool ReadOnly) {
  WarnAfterCommits(Fs);
  OpenAsCommand(Options, ReadOnly, [&](const brindel::sfs::TSFSOpenOptions& OpenOptions) {
    Fs.OpenContainer(Options.Container, OpenOptions);
  });
  // Journal handling is reported only after a successful open; a failed open throws before this.
  ReportJournalNotApplied(Fs.Recovery());
  // A file with a password of its own that was given wrongly gets one more try on a terminal.
  Fs.FOnPassword = [tries = 0](brindel::sfs::TSingleFileSystem&, const std::string& FileName,
                               brindel::crypto::TKeyString& NewPassword, bool& SkipFile) mutable {
    // tries lives in the single stored handler, so it counts across every file of this Fs. The
    // third request, or any request without a terminal on stdin, skips the file.
    if (!::isatty(STDIN_FILENO) || ++tries > 2) {
      SkipFile = true;
      return;
    }
    NewPassword = PromptNoEcho("Password for \"" + FileName + "\": ");
  };
}

void ReportJournalNotApplied(const brindel::sfs::TSFSRecovery& Recovery) {
  // Only set-aside and left journals print; rolled-back and other outcomes stay silent here (see
  // RecoveredLine).
  if (Recovery.Action != brindel::sfs::TSFSRecovery::raSetAside &&
      Recovery.Action != brindel::sfs::TSFSRecovery::raLeft)
    return;
  std::string line = "the journal " + Recovery.Journal + " was not applied: " + Recovery.Reason;
  // SetAsideAs is appended only when it names a kept copy.
  if (!Recovery.SetAsideAs.empty()) line += "; it is kept as " + Recovery.SetAsideAs;
  std::fprintf(stderr, "sfs: %s\n", line.c_str());
}

std::string RecoveredLine(const brindel::sfs::TSFSRecovery& Recovery) {
  // Lines include their newline, and other actions yield an empty string, so a caller can print
  // the result unconditionally.
  switch (Recovery.Action) {
    case brindel::sfs::TSFSRecovery::raRolledBack:
      return "recovered: an interrupted update was rolled back\n";
    case brindel::sfs::TSFSRecovery::raInMemory:
      return "recovered: an interrupted update was rolled back in memory (the container cannot "
             "be written; its journal stays)\n";
    default:
      return {};
  }
}

std::string FilePasswordFor(brindel::sfs::TSingleFileSystem& Fs, const TContainerOptions& Options,
                            const std::string& Name, bool ForReading) {
  // --file-pass applies to both reading and writing; when writing without it, the file gets no
  // password of its own.
  if (Options.FilePass) return ParsePassArgument(*Options.FilePass);
  if (!ForReading) return {};
  brindel::sfs::TDirectoryElement e;
  // The prompt appears only for an existing file whose EncMethod is nonzero; a missing or plain
  // file gets an empty password.
  if (Fs.GetFileInfo(Name, e) && e.EncMethod != 0)
    return GetPassword(std::nullopt, "--file-pass", "File password");
  return {};
}

std::string IsoTime(uint64_t FileTime) {
  // Ticks are 100 ns, so dividing by 1e7 gives seconds since 1601, dropping the fraction. For
  // example, 116444736000000000 gives 11644473600 s, minus the epoch difference gives 0, which
  // prints 1970-01-01T00:00:00Z.
  const std::time_t t =
      static_cast<std::time_t>(static_cast<int64_t>(FileTime / 10000000ULL) - cEpochDifference);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string IsoTimeNs(int64_t UnixNs) {
  constexpr int64_t cNsPerSecond = 1000000000;
  int64_t seconds = UnixNs / cNsPerSecond, ns = UnixNs % cNsPerSecond;
  // C++ division truncates toward zero, so -1 ns first gives seconds 0 and ns -1. Borrowing yields
  // seconds -1 and ns 999999999, printed as 1969-12-31T23:59:59.999999999Z.
  if (ns < 0) {  // before 1970
    ns += cNsPerSecond;
    --seconds;
  }
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  size_t length = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string text(buf, length);
  // Whole seconds get no fraction. Otherwise nine digits are printed and trailing zeros trimmed:
  // 250000000 becomes ".25".
  if (ns != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    text += buf;
    while (text.back() == '0') text.pop_back();
  }
  return text + "Z";
}

uint64_t FileTimeFromUnixNs(int64_t UnixNs) {
  // Division drops digits below 100 ns. Times before 1601 give negative ticks and clamp to 0. For
  // example, 0 ns maps to 116444736000000000.
  const int64_t ticks = UnixNs / 100 + cEpochDifference * 10000000LL;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

int64_t UnixNsFromFileTime(uint64_t FileTime) {
  // The inverse of FileTimeFromUnixNs; a round trip loses only the sub-100-ns digits that the
  // forward conversion dropped.
  return (static_cast<int64_t>(FileTime) - cEpochDifference * 10000000LL) * 100;
}

}  // namespace sfstool
