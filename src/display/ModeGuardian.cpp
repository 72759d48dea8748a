// SPDX-License-Identifier: MIT
#include "display/ModeGuardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "display/DisplayDriver.h"

namespace display {

namespace {

constexpr const char* cArm = "arm ";
constexpr const char* cShown = "shown";
constexpr const char* cKeep = "keep";
constexpr const char* cReady = "ready";
constexpr int cArmWaitMs = 5000;

// The tool's side: its end of the socket pair, and the process it belongs to (a forked child of
// the tool has no guardian of its own).
std::mutex gLock;
int gSocket = -1;
pid_t gOwner = 0;

// --- the guardian's side ---

// What the guardian holds while a trial is armed.
class TGuardian {
 public:
  // Answers one line of the tool; returns the reply to send (empty: none).
  std::string Handle(const std::string& line) {
    if (line.rfind(cArm, 0) == 0) {
      FDriver = OpenDisplayDriver(line.substr(std::char_traits<char>::length(cArm)));
      FShown = false;
      if (!FDriver || !FDriver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, FStart)) {
        FDriver.reset();
        return "refused\n";
      }
      return std::string(cReady) + "\n";
    }
    if (line == cShown && FDriver) {
      FDriver->AdoptCurrentConfiguration();
      FShown = true;
    } else if (line == cKeep) {
      FDriver.reset();
    }
    return {};
  }

  // The tool is gone: undoes an armed trial.
  void ToolEnded() {
    if (!FDriver) return;
    // The tool may have died during its change: what is on the screen now is the trial's.
    if (!FShown) FDriver->AdoptCurrentConfiguration();
    // Another program's change is left alone on purpose (the driver says so itself).
    if (FDriver->ChangeDisplaySettings(FStart, 0) != DISP_CHANGE_SUCCESSFUL &&
        !FDriver->ChangedByAnotherProgram())
      std::fprintf(stderr, "display guardian: the display mode could not be given back\n");
  }

 private:
  std::shared_ptr<TDisplayDriver> FDriver;
  DEVMODE FStart;
  bool FShown = false;
};

[[noreturn]] void GuardianMain(int socket) {
  prctl(PR_SET_NAME, "bd-guardian");
  setsid();
  signal(SIGPIPE, SIG_IGN);  // the tool's end may be gone before an answer
  if (const int null = open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) dup2(null, 0);
  TGuardian guardian;
  std::string pending;
  for (;;) {
    char chunk[512];
    const ssize_t n = read(socket, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string reply = guardian.Handle(pending.substr(0, end));
      pending.erase(0, end + 1);
      if (!reply.empty()) {
        [[maybe_unused]] const ssize_t sent =
            send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }
  guardian.ToolEnded();
  // No exit handlers, no static destructors: they belong to the tool.
  _exit(0);
}

// --- the tool's side (gLock held) ---

bool RunningLocked() { return gSocket >= 0 && gOwner == getpid(); }

void Forget() {
  close(gSocket);
  gSocket = -1;
}

bool SendLocked(const std::string& line) {
  const std::string text = line + "\n";
  if (send(gSocket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()))
    return true;
  Forget();  // the guardian is gone
  return false;
}

// The guardian's answer, one line without its end; empty when none came within the wait.
std::string ReceiveLocked() {
  std::string line;
  for (;;) {
    pollfd pfd{gSocket, POLLIN, 0};
    const int ready = poll(&pfd, 1, cArmWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      Forget();  // a guardian this slow is no help; its late answer must not be taken for another
      return {};
    }
    char c = 0;
    const ssize_t n = read(gSocket, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Forget();
      return {};
    }
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

bool TModeGuardian::Start() {
  std::lock_guard guard(gLock);
  if (RunningLocked()) return true;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  std::fflush(nullptr);  // nothing buffered is written twice
  // Forked twice, so that the guardian is not the tool's child.
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    if (fork() == 0) GuardianMain(ends[1]);
    _exit(0);
  }
  close(ends[1]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    close(ends[0]);
    return false;
  }
  if (gSocket >= 0) close(gSocket);  // a parent's guardian, inherited by a fork
  gSocket = ends[0];
  gOwner = getpid();
  return true;
}

bool TModeGuardian::Running() {
  std::lock_guard guard(gLock);
  return RunningLocked();
}

bool TModeGuardian::Arm(const std::string& locator) {
  std::lock_guard guard(gLock);
  // A line of its own: a display name with a line end in it cannot be passed on.
  if (locator.empty() || locator.find('\n') != std::string::npos || !RunningLocked() ||
      !SendLocked(cArm + locator))
    return false;
  return ReceiveLocked() == cReady;
}

void TModeGuardian::Shown() {
  std::lock_guard guard(gLock);
  if (RunningLocked()) SendLocked(cShown);
}

void TModeGuardian::Keep() {
  std::lock_guard guard(gLock);
  if (RunningLocked()) SendLocked(cKeep);
}

}  // namespace display
