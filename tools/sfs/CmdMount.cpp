// The mount commands: mount (a container as a folder, FUSE 3) and unmount.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "Command.h"
#include "Tool.h"
#include "mount/MountSession.h"
#include "mount/MountTable.h"
#include "mount/MountedFileSystem.h"
#include "sfs/storage/HugeFile.h"
#include "sfs/storage/SingleFileSystem.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sfstool::TToolError;

struct TMountArgs {
  std::string Container;
  std::string MountPoint;
  std::optional<std::string> Pass;
  std::optional<std::string> FilePass;
  std::optional<std::string> Level;
  bool ReadOnly = false;
  bool Foreground = false;
  double Wait = 60;
} gArgs;

void AddWait(CLI::App& cmd, const char* What) {
  cmd.add_option("--wait", gArgs.Wait, What)->check(CLI::NonNegativeNumber);
}

int32_t WaitMs() { return static_cast<int32_t>(std::min(gArgs.Wait, 2e6) * 1000); }

// The folder as an absolute path without symbolic links, as the mount table names it.
std::string MountFolder(const std::string& Path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(Path, ec);
  if (ec || !fs::is_directory(folder)) throw TToolError("no such folder: " + Path);
  return folder.string();
}

// Opens the container for the whole mount, asking for its password only when it has one.
std::unique_ptr<sfs::TSingleFileSystem> OpenContainer() {
  if (!fs::is_regular_file(gArgs.Container))
    throw TToolError("no such container: " + gArgs.Container);
  sfs::TSFSOpenOptions options;
  options.ReadOnly = gArgs.ReadOnly;
  options.LockWaitMs = WaitMs();
  options.AccessTimes = false;  // reading through the mount writes nothing
  if (gArgs.Pass) options.Password = sfstool::ParsePassArgument(*gArgs.Pass);
  auto container = std::make_unique<sfs::TSingleFileSystem>();
  for (bool asked = false;; asked = true) {
    try {
      container->OpenContainer(fs::absolute(gArgs.Container).string(), options);
      return container;
    } catch (const sfs::ESFSLockTimeout&) {
      throw TToolError("container is in use: " + gArgs.Container);
    } catch (const sfs::ESFSPasswordError&) {
      if (gArgs.Pass || asked) throw TToolError("wrong container password");
      options.Password = sfstool::GetPassword(std::nullopt, "--pass", "Container password");
    } catch (const platform::Exception& e) {
      throw TToolError(gArgs.Container + " is not a readable container: " + e.what());
    }
  }
}

int RunMount() {
  sfstool::mount::TMountSettings settings;
  settings.ReadOnly = gArgs.ReadOnly;
  if (gArgs.Level) {
    settings.NewFileLevel = sfs::SFSCompressionLevelFromName(*gArgs.Level);
    if (!settings.NewFileLevel)
      throw sfstool::TUsageError("unknown compression level: " + *gArgs.Level);
  }
  if (gArgs.FilePass) settings.FilePassword = sfstool::ParsePassArgument(*gArgs.FilePass);
  const std::string folder = MountFolder(gArgs.MountPoint);
  std::unique_ptr<sfs::TSingleFileSystem> container = OpenContainer();
  const std::string source = container->FileName();
  sfstool::mount::TMountedFileSystem mounted(std::move(container), std::move(settings));
  return sfstool::mount::ServeMount(mounted, {folder, source, gArgs.ReadOnly, gArgs.Foreground});
}

sfstool::TRegisterCommand gMount({
    .Name = "mount",
    .Description = "Mounts a container as a folder (FUSE 3) until sfs unmount",
    .Usage = "sfs mount CONTAINER MOUNTPOINT [--pass ARG] [--file-pass ARG] [--read-only] "
             "[--level LEVEL] [--foreground] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          cmd.add_option("CONTAINER", gArgs.Container, "container file")->required();
          cmd.add_option("MOUNTPOINT", gArgs.MountPoint, "an existing folder to mount it on")
              ->required();
          cmd.add_option("--pass", gArgs.Pass,
                         "container password: pass:TEXT, env:NAME or file:PATH");
          cmd.add_option("--file-pass", gArgs.FilePass,
                         "the password of files that have one of their own");
          cmd.add_flag("--read-only", gArgs.ReadOnly,
                       "mount without writing (holds the container as a reader)");
          cmd.add_option("--level", gArgs.Level,
                         "compression level of new files (default: the container's)");
          cmd.add_flag("--foreground", gArgs.Foreground,
                       "serve the mount in this process until it is unmounted");
          AddWait(cmd, "seconds to wait while another command uses the container (default 60)");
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
  // The mount stores what it gathered and lets go of the container only after the kernel is
  // done with the folder: the command returns once that happened, so the container is whole and
  // free for the next command.
  sfs::TSFSHugeFile lock(entry->Source, true, true, false, sfs::cUnsplitPartitionSize, 0);
  try {
    if (!lock.Lock(false, WaitMs())) throw TToolError("the mount still holds " + entry->Source);
  } catch (const platform::Exception&) {
    // The container is gone (moved or deleted while mounted): nothing is left to wait for.
  }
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
          AddWait(cmd, "seconds to wait until the mount has let go of the container (default 60)");
        },
    .Run = RunUnmount,
});

}  // namespace
