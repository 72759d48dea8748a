// SPDX-License-Identifier: MIT
#include "support/Mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/Files.h"

namespace bdtest {

namespace {

bool IsMounted(const std::filesystem::path& Folder) {
  std::ifstream table("/proc/self/mountinfo");
  // Fields in mountinfo are separated by spaces, so the padded path cannot match a longer path
  // that starts with it; the type after the " - " separator must also be fuse.sfs.
  const std::string needle = " " + Folder.string() + " ";
  for (std::string line; std::getline(table, line);)
    if (line.find(needle) != std::string::npos && line.find(" - fuse.sfs ") != std::string::npos)
      return true;
  return false;
}

void Fusermount(const std::string& Options, const std::filesystem::path& Folder) {
  const std::string command =
      "fusermount3 " + Options + " '" + Folder.string() + "' >/dev/null 2>&1";
  // The status is ignored; callers check the result with IsMounted.
  [[maybe_unused]] const int status = std::system(command.c_str());
}

}  // namespace

bool FuseAvailable() {
  return std::filesystem::exists("/dev/fuse") &&
         std::system("command -v fusermount3 >/dev/null") == 0;
}

TMountProcess::~TMountProcess() {
  if (FPid > 0) Unmount();
}

bool TMountProcess::Start(const std::string& Container, const std::filesystem::path& Folder,
                          const std::vector<std::string>& Args,
                          const std::filesystem::path& ErrFile) {
  // The canonical path is what mountinfo lists, so IsMounted can match it; this throws when Folder
  // does not exist.
  FFolder = std::filesystem::canonical(Folder);
  FErrFile = ErrFile;
  std::vector<std::string> argv = {SfsToolPath().string(), "mount", Container, FFolder.string(),
                                   "--foreground"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  // The parent's pid is taken before the fork so that the child can tell whether the parent died
  // before prctl ran.
  const pid_t parent = getpid();
  FPid = fork();
  if (FPid < 0) return false;
  if (FPid == 0) {
    // A test process that dies takes its mount with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that is already gone would never deliver the death signal, so the child quits
    // instead of mounting unwatched.
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    const int err = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv returns only on failure; _exit skips the atexit handlers and stdio buffers copied from
    // the test process.
    execv(args[0], args.data());
    _exit(127);
  }
  // 500 polls, 20 ms apart, make the ten-second limit.
  for (int i = 0; i < 500; ++i) {
    if (IsMounted(FFolder)) return true;
    int status = 0;
    // A child that ended early is reaped here and FPid is cleared, so neither the destructor nor
    // Unmount acts on it.
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kill();
  return false;
}

int TMountProcess::Wait(int TimeoutMs) {
  // Polls every 20 ms; a process that ended by a signal rather than by exiting also yields -1.
  for (int waited = 0; waited <= TimeoutMs; waited += 20) {
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
  FPid = -1;
  return -1;
}

int TMountProcess::Unmount() {
  if (FPid <= 0) return -1;
  Fusermount("-u", FFolder);
  // A folder still in use (a test that failed with a file open) goes lazily.
  if (IsMounted(FFolder)) Fusermount("-u -z", FFolder);
  // A foreground mount process exits by itself once its folder is unmounted; thirty seconds are
  // allowed before it is killed.
  return Wait(30000);
}

void TMountProcess::Kill() {
  if (FPid <= 0) return;
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
  FPid = -1;
  // The process is dead, so the kernel's mount can only be detached lazily.
  Fusermount("-u -z", FFolder);
}

std::string TMountProcess::Err() const { return ReadFile(FErrFile); }

void SfsMountTest::SetUp() {
  SfsToolTest::SetUp();
  // The base SetUp runs first so that FDir exists before the mount folder is made in it.
  if (!FuseAvailable()) GTEST_SKIP() << "no /dev/fuse or fusermount3 here";
  std::filesystem::create_directory(Mnt());
}

void SfsMountTest::Mount(const std::string& Container, const std::vector<std::string>& Args) {
  // ASSERT_TRUE only returns from this function, so callers must check HasFatalFailure to stop the
  // test.
  ASSERT_TRUE(FMount.Start(FDir / Container, Mnt(), Args, FDir.Path() / "mount.err"))
      << "the mount did not start: " << FMount.Err();
}

}  // namespace bdtest
