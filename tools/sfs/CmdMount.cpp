// SPDX-License-Identifier: MIT
// The mount commands: mount (a container as a folder, FUSE 3) and unmount.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
using sfstool::ContainerOptions;
using sfstool::TToolError;

struct TMountArgs {
  std::string MountPoint;
  bool ReadOnly = false;
  bool Foreground = false;
} gArgs;

// The folder as an absolute path without symbolic links, as the mount table names it.
std::string MountFolder(const std::string& Path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(Path, ec);
  if (ec || !fs::is_directory(folder)) throw TToolError("no such folder: " + Path);
  return folder.string();
}

int RunMount() {
  sfstool::TContainerOptions& options = ContainerOptions();
  sfstool::mount::TMountSettings settings;
  settings.ReadOnly = gArgs.ReadOnly;
  if (options.Level) settings.NewFileLevel = sfstool::ParseLevel(*options.Level);
  if (options.FilePass) settings.FilePassword = sfstool::ParsePassArgument(*options.FilePass);
  const std::string folder = MountFolder(gArgs.MountPoint);
  // The serving process leaves the current folder; the journal is made beside the container.
  options.Container = fs::absolute(options.Container).lexically_normal().string();
  auto container = std::make_unique<brindel::sfs::TSingleFileSystem>();
  container->SetAccessTimes(false);  // reading through the mount writes nothing
  sfstool::OpenContainer(*container, gArgs.ReadOnly);
  // A request never waits for an answer on the terminal: a file whose password was not given
  // does not open (EACCES).
  container->FOnPassword = nullptr;
  sfstool::mount::TMountedFileSystem mounted(std::move(container), std::move(settings));
  return sfstool::mount::ServeMount(mounted,
                                    {folder, options.Container, gArgs.ReadOnly, gArgs.Foreground});
}

sfstool::TRegisterCommand gMount({
    .Name = "mount",
    .Description = "Mounts a container as a folder (FUSE 3) until sfs unmount",
    .Usage = "sfs mount CONTAINER MOUNTPOINT [--pass ARG] [--file-pass ARG] [--read-only] "
             "[--level LEVEL] [--foreground] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          sfstool::AddContainerArgument(cmd);
          cmd.add_option("MOUNTPOINT", gArgs.MountPoint, "an existing folder to mount it on")
              ->required();
          sfstool::AddPassOption(cmd);
          sfstool::AddFilePassOption(cmd);
          cmd.add_flag("--read-only", gArgs.ReadOnly,
                       "mount without writing (holds the container as a reader)");
          sfstool::AddLevelOption(cmd, "compression level of new files (default: the container's)");
          cmd.add_flag("--foreground", gArgs.Foreground,
                       "serve the mount in this process until it is unmounted");
          cmd.footer(
              "Unmount with sfs unmount MOUNTPOINT (or fusermount3 -u MOUNTPOINT). While mounted,\n"
              "the mount holds the container; its changes are committed with every write, on\n"
              "fsync, when a file is closed, at the unmount and at the latest a second after any\n"
              "other change. A crash loses at most what came after the last commit and never\n"
              "leaves the container damaged.\n"
              "A call that fails undoes only itself: one that needs more room than the disk has\n"
              "fails with ENOSPC, and what earlier calls did stays. An I/O error while storing is\n"
              "a crash of the mount: it says so once on its standard error, every later call\n"
              "fails with EIO, and the container keeps its last commit (the next open restores\n"
              "it).");
        },
    .Run = RunMount,
});

// --- unmount ---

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

int RunUnmount() {
  const std::string folder = MountFolder(gArgs.MountPoint);
  const auto entry = sfstool::mount::FindMount(folder);
  if (!entry || entry->Type != sfstool::mount::cMountType)
    throw TToolError(gArgs.MountPoint + " is no mounted container");
  RunFusermount(folder);
  // The mount commits and lets go of the container only after the kernel is done with the
  // folder: the command returns once this mount has, so the container is whole and, unless
  // others hold it too, free for the next command.
  if (!sfstool::mount::WaitForMountEnd(folder, sfstool::WaitMs()))
    throw TToolError("the mount still holds " + entry->Source);
  return 0;
}

sfstool::TRegisterCommand gUnmount({
    .Name = "unmount",
    .Description = "Unmounts a mounted container once everything it holds is stored",
    .Usage = "sfs unmount MOUNTPOINT [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          cmd.add_option("MOUNTPOINT", gArgs.MountPoint, "the folder the container is mounted on")
              ->required();
          sfstool::AddWaitOption(cmd);
        },
    .Run = RunUnmount,
});

}  // namespace
