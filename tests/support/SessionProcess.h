// SPDX-License-Identifier: MIT
// Child processes of the session-bus tests: the fake display configuration service and GNOME's
// compositor, each on a private session bus of its own (dbus-run-session). A child runs in its
// own process group, talks over pipes on its standard input and output and dies with the test
// process. Stop() closes its input and waits for it to end by itself (the fake ends at the end of
// its input, the compositor when its command ends); the group is killed after five seconds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/DisplayConfigTypes.h"
#include "display/GnomeDisplayDriver.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace bdtest {

class TSessionProcess {
 public:
  TSessionProcess() {
    std::filesystem::permissions(FTemp.Path(), std::filesystem::perms::owner_all);
  }
  ~TSessionProcess() { Stop(); }
  TSessionProcess(const TSessionProcess&) = delete;
  TSessionProcess& operator=(const TSessionProcess&) = delete;

  // A private folder (0700) that lives as long as this object; the compositor's runtime folder.
  const std::string& Dir() const { return FDir; }

  // Starts `argv` with `env` added to this process's environment; its standard error goes to
  // Log().
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    const std::string log = FDir + "/stderr.log";
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid < 0) return false;
    if (FPid == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, 2);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    setpgid(FPid, FPid);
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
    return true;
  }

  // The next line of output that starts with `prefix` (lines before it are skipped); false when
  // none came within `timeoutMs` or the child ended.
  bool ReadLine(const std::string& prefix, std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      for (size_t end; (end = FBuffer.find('\n')) != std::string::npos;) {
        line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 1);
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || FOut < 0) return false;
      pollfd pfd{FOut, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(FOut, buffer, sizeof buffer);
      if (n <= 0) return false;
      FBuffer.append(buffer, static_cast<size_t>(n));
    }
  }

  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return FIn >= 0 && write(FIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // What the child wrote to its standard error, for failure messages.
  std::string Log() const {
    const std::string all = ReadFile(FDir + "/stderr.log");
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
  }

  void Stop() {
    if (FIn >= 0) close(FIn);
    FIn = -1;
    if (FPid > 0) {
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 250 && !ended; ++i) {
        ended = waitpid(FPid, &status, WNOHANG) == FPid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      kill(-FPid, SIGKILL);
      if (!ended) waitpid(FPid, &status, 0);
    }
    FPid = -1;
    if (FOut >= 0) close(FOut);
    FOut = -1;
  }

 private:
  TTempDir FTemp;  // first: FDir is its path
  std::string FDir = FTemp.Path().string();
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
  std::string FBuffer;
};

bool OnPath(const std::string& program);

// The fake display configuration service (FakeDisplayConfig.cpp at `program`) on a private
// session bus.
class TFakeDisplayConfig {
 public:
  // `options`: the fake's own ("--newer").
  bool Start(const std::string& program, std::string& why,
             const std::vector<std::string>& options = {}) {
    if (!OnPath("dbus-run-session")) {
      why = "dbus-run-session (Debian package dbus) is not installed";
      return false;
    }
    std::vector<std::string> argv{"dbus-run-session", "--", program};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string line;
    if (!FProcess.Start(argv) || !FProcess.ReadLine("ready ", line, 10000)) {
      why = "the fake service did not start: " + FProcess.Log();
      return false;
    }
    BusAddress = line.substr(6);
    return true;
  }

  // Sends a command and returns the fake's answer: "<serial> <layout>".
  std::string Command(const std::string& command) {
    std::string line;
    if (!FProcess.WriteLine(command) || !FProcess.ReadLine("now ", line, 5000))
      return "no answer: " + FProcess.Log();
    return line.substr(4);
  }
  // "DP-1=<mode>@<x>,<y>x<scale>/<transform> HDMI-1=..."
  std::string Layout() {
    const std::string state = Command("state");
    return state.substr(state.find(' ') + 1);
  }
  uint32_t Serial() { return static_cast<uint32_t>(std::stoul(Command("state"))); }

  std::string BusAddress;

 private:
  TSessionProcess FProcess;
};

// How GNOME's compositor runs: headless with one virtual 1024x768 monitor of a single mode (the
// default), or nested in the X server `NestedIn` (TPrivateXServer) with its dummy monitor
// manager: `Monitors` monitors offering the modes of `ModeSpecs` ("1024x768@60:800x600@75", the
// first one current), which the display configuration service changes for real. With
// `X11Session` it is instead the window manager of the X server `NestedIn`, as in GNOME on X11,
// and its service changes that server's RandR modes. With `NoXWayland` (headless only) it runs
// without an X server, as a Wayland-only desktop does: Display stays empty.
struct TMutterSetup {
  std::string NestedIn;
  std::string ModeSpecs;
  int Monitors = 1;
  bool X11Session = false;
  bool NoXWayland = false;
};

// GNOME's compositor with its XWayland, on a private session bus; ready in well under a second
// here.
class TPrivateMutter {
 public:
  // Ends the compositor's command, so that the compositor ends as at the end of a session and
  // takes its XWayland's lock files along (it is killed only if it does not end).
  ~TPrivateMutter() {
    if (FCommandPid > 0) kill(FCommandPid, SIGTERM);
  }

  // Empty when the programs it needs are installed, else what is missing.
  static std::string Missing() {
    for (const char* program : {"dbus-run-session", "mutter", "Xwayland"}) {
      if (!OnPath(program))
        return std::string(program) + " is not installed (Debian packages dbus, mutter, xwayland)";
    }
    return {};
  }

  // Starts the compositor and waits until its display configuration service answers; false
  // (with the compositor's log in `why`) if it does not within ten seconds.
  bool Start(std::string& why, const TMutterSetup& setup = {}) {
    if (!EnsureX11SocketFolder(why)) return false;
    // The command after "--" runs once the compositor and its X server are up; it tells where
    // they are and waits (the compositor ends with it).
    std::vector<std::string> argv{"dbus-run-session", "--", "mutter"};
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + FProcess.Dir(),
                                 "WAYLAND_DISPLAY=", "DISPLAY=" + setup.NestedIn};
    if (setup.X11Session) {
      argv.insert(argv.end(), {"--x11", "--replace"});
    } else if (setup.NestedIn.empty()) {
      argv.insert(argv.end(), {"--wayland", "--headless", "--virtual-monitor", "1024x768"});
      if (setup.NoXWayland) argv.push_back("--no-x11");
    } else {
      argv.insert(argv.end(), {"--wayland", "--nested"});
      env.push_back("MUTTER_DEBUG_DUMMY_MODE_SPECS=" + setup.ModeSpecs);
      env.push_back("MUTTER_DEBUG_NUM_DUMMY_MONITORS=" + std::to_string(setup.Monitors));
    }
    // "-" stands for a variable the compositor left empty.
    argv.insert(argv.end(), {"--", "sh", "-c",
                             "echo \"ready $$ $DBUS_SESSION_BUS_ADDRESS ${DISPLAY:--} "
                             "${WAYLAND_DISPLAY:--} ${XAUTHORITY:--}\"; exec sleep 120"});
    std::string line;
    if (!FProcess.Start(argv, env) || !FProcess.ReadLine("ready ", line, 10000)) {
      why = "mutter did not start: " + FProcess.Log();
      return false;
    }
    std::istringstream fields(line.substr(6));
    fields >> FCommandPid >> BusAddress >> Display >> WaylandDisplay >> Authority;
    for (std::string* field : {&Display, &WaylandDisplay, &Authority}) {
      if (*field == "-") field->clear();
    }
    // The command may start before the compositor owns its name on the bus.
    for (int i = 0; i < 100; ++i) {
      if (display::TGnomeDisplayDriver::Open(BusAddress))
        return setup.NoXWayland || !Display.empty();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "mutter's display configuration service did not answer: " + FProcess.Log();
    return false;
  }

  // A folder that lives as long as the compositor.
  const std::string& Dir() const { return FProcess.Dir(); }
  std::string Log() const { return FProcess.Log(); }

  // The session bus, the compositor's X display (its XWayland, or the X server it manages; empty
  // without one), its Wayland socket (in Dir(); empty on X11) and the X display's authority file
  // (may be empty).
  std::string BusAddress, Display, WaylandDisplay, Authority;

 private:
  // XWayland's sockets live in /tmp/.X11-unix, which the compositor accepts only when everyone may
  // write there (with the sticky bit), as the system's start-up makes it. Where nothing made it
  // (a container), the compositor would make it under the umask and then refuse it.
  static bool EnsureX11SocketFolder(std::string& why) {
    const char* folder = "/tmp/.X11-unix";
    if (mkdir(folder, 01777) == 0) chmod(folder, 01777);
    struct stat status {};
    if (stat(folder, &status) != 0 || (status.st_mode & 01777) != 01777) {
      why = std::string(folder) + " is not a folder everyone may write to (mode 1777)";
      return false;
    }
    return true;
  }

  TSessionProcess FProcess;
  pid_t FCommandPid = -1;
};

// The configuration that the display configuration service on `busAddress` reports, one logical
// monitor after the other: its monitors with their current modes, its place and its transform
// ("LVDS1:1024x768@60.000@0,0/0 LVDS2:1024x768@60.000@1024,0/0"; mirrored monitors share one
// logical monitor: "LVDS1:800x600@60.000,LVDS2:800x600@60.000@0,0/0").
inline std::string DisplayLayout(const std::string& busAddress) {
  display::RegisterDisplayConfigTypes();
  const QString name = "bd-layout";
  std::string layout;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(
                     "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                     "org.gnome.Mutter.DisplayConfig", "GetCurrentState"),
                 QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
      return "no state: " + reply.errorMessage().toStdString();
    const auto monitors = qdbus_cast<QList<display::TDcMonitor>>(reply.arguments()[1]);
    const auto logical = qdbus_cast<QList<display::TDcLogicalMonitor>>(reply.arguments()[2]);
    for (const display::TDcLogicalMonitor& lm : logical) {
      std::string shown;
      for (const display::TDcMonitorKey& key : lm.Monitors) {
        for (const display::TDcMonitor& m : monitors) {
          if (m.Key.Connector != key.Connector) continue;
          for (const display::TDcMode& mode : m.Modes) {
            if (mode.Properties.value("is-current").toBool())
              shown += (shown.empty() ? "" : ",") + key.Connector.toStdString() + ":" +
                       mode.Id.toStdString();
          }
        }
      }
      layout += (layout.empty() ? "" : " ") + shown + "@" + std::to_string(lm.X) + "," +
                std::to_string(lm.Y) + "/" + std::to_string(lm.Transform);
    }
  }
  QDBusConnection::disconnectFromBus(name);
  return layout;
}

// Applies `config` temporarily through the display configuration service on `busAddress`, as
// another program would; empty on success, else the service's error.
inline std::string ApplyDisplayConfig(const std::string& busAddress,
                                      const QList<display::TDcLogicalMonitorConfig>& config) {
  display::RegisterDisplayConfigTypes();
  const QString name = "bd-apply";
  std::string error;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
    auto call = [&bus](const char* method) {
      return QDBusMessage::createMethodCall("org.gnome.Mutter.DisplayConfig",
                                            "/org/gnome/Mutter/DisplayConfig",
                                            "org.gnome.Mutter.DisplayConfig", method);
    };
    const QDBusMessage state = bus.call(call("GetCurrentState"), QDBus::Block, 5000);
    QDBusMessage apply = call("ApplyMonitorsConfig");
    apply << state.arguments().value(0) << QVariant::fromValue(display::cDcMethodTemporary)
          << QVariant::fromValue(config) << QVariantMap();
    const QDBusMessage reply = bus.call(apply, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) error = reply.errorMessage().toStdString();
  }
  QDBusConnection::disconnectFromBus(name);
  return error;
}

inline bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace bdtest
