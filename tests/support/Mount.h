// SPDX-License-Identifier: MIT
// A container mounted by the sfs tool of this build for one test: `sfs mount ... --foreground`
// runs as a child process, and the mount is always undone, even after a failed assertion or a
// killed mount, so that no stale mount outlives the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ToolRun.h"

namespace bdtest {

// True where mounts can be made: /dev/fuse exists and fusermount3 is installed.
bool FuseAvailable();

class TMountProcess {
 public:
  TMountProcess() = default;
  ~TMountProcess();
  TMountProcess(const TMountProcess&) = delete;
  TMountProcess& operator=(const TMountProcess&) = delete;

  // Runs `sfs mount Container Folder --foreground Args...` with its standard error in ErrFile,
  // and waits until the folder is mounted. False when the mount process ended first or did not
  // mount within ten seconds.
  bool Start(const std::string& Container, const std::filesystem::path& Folder,
             const std::vector<std::string>& Args, const std::filesystem::path& ErrFile);
  // Unmounts with fusermount3 and waits for the mount process; its exit status (-1 when it did
  // not exit by itself and was killed).
  int Unmount();
  // Kills the mount process with SIGKILL and detaches the dead mount.
  void Kill();
  bool Running() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  // What the mount process wrote to standard error so far.
  std::string Err() const;

 private:
  int Wait(int TimeoutMs);
  std::filesystem::path FFolder;
  std::filesystem::path FErrFile;
  pid_t FPid = -1;
};

// A test of mounted containers: skipped where FUSE is missing; FMount is undone before the
// test's folder goes.
class SfsMountTest : public SfsToolTest {
 protected:
  void SetUp() override;
  // Mounts Container (a file in FDir) on FDir/"mnt" with Args; fails the test when that fails.
  void Mount(const std::string& Container, const std::vector<std::string>& Args = {});
  std::filesystem::path Mnt() const { return FDir.Path() / "mnt"; }

  TMountProcess FMount;
};

}  // namespace bdtest
