// SPDX-License-Identifier: MIT
// A private X server for the tests that switch display modes: Xorg on the dummy video driver
// (scripts/xorg/dummy.conf: 1024x768 at start, RandR modes down to 640x480), started by the test
// as its own child process, which dies with the test process whatever happens to the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/Files.h"
#include "support/TempDir.h"

namespace bdtest {

class TPrivateXServer {
 public:
  TPrivateXServer() = default;
  TPrivateXServer(const TPrivateXServer&) = delete;
  TPrivateXServer& operator=(const TPrivateXServer&) = delete;

  ~TPrivateXServer() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(FPid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(FPid, &status, WNOHANG) == 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
    }
  }

  // Empty when Xorg with the dummy video driver can run here, else why not.
  static std::string Missing() {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so") ||
        !(fs::exists("/usr/bin/Xorg") || fs::exists("/usr/lib/xorg/Xorg")))
      return "Xorg with the dummy video driver is not installed";
    // Xorg on Linux always takes hold of a virtual terminal (it shares the active one here).
    if (!fs::exists("/dev/tty0")) return "no virtual terminals (/dev/tty0) for Xorg";
    return {};
  }

  // Starts Xorg on the first free display from :60 on; false (with the reason) if it fails.
  bool Start(std::string& why) {
    namespace fs = std::filesystem;
    const fs::path config = fs::path(BD_TEST_SOURCE_DIR) / "scripts/xorg/dummy.conf";
    if (!fs::exists(config)) {
      why = "missing " + config.string();
      return false;
    }
    fs::create_directory(FDir.Path() / "conf.d");
    for (int n = 60; n < 100; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
          fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        continue;
      FDisplay = ":" + std::to_string(n);
      if (!Launch(config)) {
        why = "fork failed";
        return false;
      }
      if (WaitUntilReady(n)) return true;
      if (FPid > 0) {
        why = "Xorg did not accept connections on " + FDisplay + " within 10 s";
        return false;
      }
      const std::string text = ReadFile(FDir.Path() / "out");
      if (text.find("already active") == std::string::npos) {
        why = "Xorg failed to start: " + text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
        return false;
      }
    }
    why = "no free display number";
    return false;
  }

  // The display name (":60").
  const std::string& Name() const { return FDisplay; }

 private:
  bool Launch(const std::filesystem::path& config) {
    const std::string log = FDir / "Xorg.log";
    const std::string confd = FDir / "conf.d";
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid < 0) return false;
    if (FPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int out = open((FDir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      const int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      execlp("Xorg", "Xorg", FDisplay.c_str(), "-config", config.c_str(), "-configdir",
             confd.c_str(), "-logfile", log.c_str(), "-noreset", "-nolisten", "tcp", "-novtswitch",
             "-sharevts", "-keeptty", static_cast<char*>(nullptr));
      _exit(127);
    }
    return true;
  }

  // Ready when the display's lock names our process (and not a server another test started on
  // the same number at the same moment) and its socket takes a connection; false when the server
  // ended (FPid is then -1) or did not get ready within ten seconds.
  bool WaitUntilReady(int n) {
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return false;
      }
      if (LockOwner(n) == FPid && Accepts("/tmp/.X11-unix/X" + std::to_string(n))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The process id written into the lock file of display :n, or -1.
  static pid_t LockOwner(int n) {
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = -1;
    if (!(lock >> pid)) return -1;
    return static_cast<pid_t>(pid);
  }

  static bool Accepts(const std::string& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  pid_t FPid = -1;
  TTempDir FDir;  // the configuration folder, the log and the server's output
  std::string FDisplay;
};

}  // namespace bdtest
