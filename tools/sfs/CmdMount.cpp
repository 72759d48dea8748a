// SPDX-License-Identifier: MIT
// The mount commands: mount (a container as a folder, FUSE 3) and unmount.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "Command.h"
#include "ContainerCommand.h"
#include "Tool.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "mount/MountPointLock.h"
#include "mount/MountSession.h"
#include "mount/MountTable.h"
#include "mount/MountedFileSystem.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sfstool::TToolError;

struct TMountArgs : sfstool::TContainerOptions {
  std::string MountPoint;
  bool ReadOnly = false;
  bool Foreground = false;
  double CommitSeconds = 1;
};

// The folder as an absolute path without symbolic links, as the mount table names it.
std::string MountFolder(const std::string& Path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(Path, ec);
  if (ec || !fs::is_directory(folder)) throw TToolError("no such folder: " + Path);
  return folder.string();
}

void SetupMount(CLI::App& Cmd, TMountArgs& Args) {
  sfstool::AddContainerArgument(Cmd, Args);
  Cmd.add_option("MOUNTPOINT", Args.MountPoint, "an existing folder to mount it on")->required();
  sfstool::AddPassOption(Cmd, Args);
  sfstool::AddFilePassOption(Cmd, Args);
  Cmd.add_flag("--read-only", Args.ReadOnly,
               "mount without writing (holds the container as a reader)");
  sfstool::AddLevelOption(Cmd, Args, "compression level of new files (default: the container's)");
  Cmd.add_flag("--foreground", Args.Foreground,
               "serve the mount in this process until it is unmounted");
  Cmd.add_option("--commit", Args.CommitSeconds,
                 "commit changes at least this often (default 1; fsync commits at once)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 86400.0));
  Cmd.footer(
      "Unmount with sfs unmount MOUNTPOINT (or fusermount3 -u MOUNTPOINT). While mounted,\n"
      "the mount holds the container; its changes are committed at the latest --commit\n"
      "seconds after they were made, at every fsync (which returns once its data is on\n"
      "the disk) and at the unmount. A crash of the mount or of the machine loses at most\n"
      "the writes of the last interval that nobody synced, as a journaling file system\n"
      "does, and never leaves the container damaged.\n"
      "A call that fails undoes only itself: one that needs more room than the disk has\n"
      "fails with ENOSPC, and what earlier calls did stays. An I/O error while storing is\n"
      "a crash of the mount: it says so once on its standard error, every later call\n"
      "fails with EIO, and the container keeps its last commit (the next open restores\n"
      "it).");
  sfstool::AddWaitOption(Cmd, Args);
}

int RunMount(const TMountArgs& Args) {
  // The serving process leaves the current folder; the journal is made beside the container.
  sfstool::TContainerOptions options = Args;
  options.Container = fs::absolute(options.Container).lexically_normal().string();
  sfstool::mount::TMountSettings settings;
  settings.ReadOnly = Args.ReadOnly;
  if (options.Level) settings.NewFileLevel = sfstool::ParseLevel(*options.Level);
  if (options.FilePass) settings.FilePassword = sfstool::ParsePassArgument(*options.FilePass);
  settings.CommitInterval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(Args.CommitSeconds));
  const std::string folder = MountFolder(Args.MountPoint);
  auto container = std::make_unique<brindel::sfs::TSingleFileSystem>();
  container->SetAccessTimes(false);  // reading through the mount writes nothing
  sfstool::OpenContainer(*container, options, Args.ReadOnly);
  // A request never waits for an answer on the terminal: a file whose password was not given
  // does not open (EACCES).
  container->FOnPassword = nullptr;
  sfstool::mount::TMountedFileSystem mounted(std::move(container), std::move(settings));
  return sfstool::mount::ServeMount(mounted,
                                    {folder, options.Container, Args.ReadOnly, Args.Foreground});
}

// --- unmount ---

struct TUnmountArgs : sfstool::TContainerOptions {
  std::string MountPoint;
};

void SetupUnmount(CLI::App& Cmd, TUnmountArgs& Args) {
  Cmd.add_option("MOUNTPOINT", Args.MountPoint, "the folder the container is mounted on")
      ->required();
  sfstool::AddWaitOption(Cmd, Args);
}

// Runs fusermount3 -u on the folder; its own message goes to standard error.
void RunFusermount(const std::string& Folder) {
  const char* argv[] = {"fusermount3", "-u", Folder.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    throw TToolError("cannot run fusermount3 (is the fuse3 package installed?)");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw TToolError("cannot unmount " + Folder);
}

int RunUnmount(const TUnmountArgs& Args) {
  const std::string folder = MountFolder(Args.MountPoint);
  const auto entry = sfstool::mount::FindMount(folder);
  if (!entry || entry->Type != sfstool::mount::cMountType)
    throw TToolError(Args.MountPoint + " is no mounted container");
  RunFusermount(folder);
  // The mount commits and lets go of the container only after the kernel is done with the
  // folder: the command returns once this mount has, so the container is whole and, unless
  // others hold it too, free for the next command.
  if (!sfstool::mount::WaitForMountEnd(folder, sfstool::WaitMs(Args)))
    throw TToolError("the mount still holds " + entry->Source);
  return 0;
}

}  // namespace

void sfstool::AddMountCommands(TCommandTable& Table) {
  Table.Add<TMountArgs>({
      .Name = "mount",
      .Description = "Mounts a container as a folder (FUSE 3) until sfs unmount",
      .Setup = SetupMount,
      .Run = RunMount,
  });
  Table.Add<TUnmountArgs>({
      .Name = "unmount",
      .Description = "Unmounts a mounted container once everything it holds is stored",
      .Setup = SetupUnmount,
      .Run = RunUnmount,
  });
}
