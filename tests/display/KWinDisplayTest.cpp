// SPDX-License-Identifier: MIT
// The KDE Plasma display driver under KDE's real compositor (kwin_wayland --virtual), started by
// each test on a private session bus with its own runtime, configuration and home folders.
//
// KWin's virtual outputs offer exactly one mode each, of the size given on its command line (one
// size for all of them; the protocol of this KWin has no custom modes). The only change that
// alters the size the user sees is a turn, so the trials here turn the output a quarter and back,
// as a trial between two sizes would; the mode lists hold the one mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "display/DisplayServer.h"
#include "display/KdeDisplayDriver.h"
#include "display/ModeRestore.h"
#include "display/ScreenChecker.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/RestoreChild.h"
#include "support/SessionProcess.h"

namespace display {
namespace {

using bdtest::TScopedEnv;

// KWin on virtual outputs of 1024x768 at 60 Hz, side by side, on a private session bus.
class TPrivateKWin {
 public:
  // Ends the session command, with which the compositor ends (it is killed only if it does not).
  ~TPrivateKWin() {
    if (FSessionPid > 0) kill(FSessionPid, SIGTERM);
  }

  // Empty when the programs it needs are installed, else what is missing.
  static std::string Missing() {
    for (const char* program : {"dbus-run-session", "kwin_wayland", "Xwayland"}) {
      if (!bdtest::OnPath(program))
        return std::string(program) +
               " is not installed (Debian packages dbus, kwin-wayland, xwayland)";
    }
    return {};
  }

  // With `xwayland` the compositor starts its X server too (Display() names it).
  bool Start(std::string& why, int outputs, bool xwayland) {
    // Debian gives kwin_wayland a file capability (CAP_SYS_RESOURCE, for its real-time thread);
    // where that capability is outside the bounding set (a container) the program cannot be
    // started at all. A copy carries no capability and needs none for virtual outputs.
    const std::string kwin = Dir() + "/kwin_wayland";
    const std::string session = Dir() + "/session";
    std::error_code ec;
    std::filesystem::copy_file(Which("kwin_wayland"), kwin, ec);
    // The compositor ends with the command it starts once it is up; that command tells who it is
    // and where the X server is ("-" for none).
    std::ofstream(session) << "#!/bin/sh\necho \"$$ ${DISPLAY:--} ${XAUTHORITY:--}\" > '"
                           << SessionFile() << ".new'\nmv '" << SessionFile() << ".new' '"
                           << SessionFile() << "'\nexec sleep 120\n";
    std::filesystem::permissions(session, std::filesystem::perms::owner_all, ec);
    std::filesystem::permissions(kwin, std::filesystem::perms::owner_all, ec);
    std::vector<std::string> argv{"dbus-run-session",
                                  "--",
                                  kwin,
                                  "--virtual",
                                  "--socket",
                                  cSocket,
                                  "--width",
                                  "1024",
                                  "--height",
                                  "768",
                                  "--output-count",
                                  std::to_string(outputs),
                                  "--no-lockscreen",
                                  "--no-global-shortcuts",
                                  "--no-kactivities",
                                  "--exit-with-session",
                                  session};
    if (xwayland) {
      argv.push_back("--xwayland");
      // Its sockets go to /tmp/.X11-unix, which the system's start-up makes where there is one.
      if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);
    }
    // QPainter compositing: no OpenGL needed. Its settings go to folders of its own.
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + Dir(),
                                       "HOME=" + Dir(),
                                       "XDG_CONFIG_HOME=" + Dir() + "/config",
                                       "XDG_DATA_HOME=" + Dir() + "/data",
                                       "XDG_CACHE_HOME=" + Dir() + "/cache",
                                       "WAYLAND_DISPLAY=",
                                       "DISPLAY=",
                                       "KWIN_COMPOSE=Q"};
    if (!FProcess.Start(argv, env)) {
      why = "kwin_wayland could not be started";
      return false;
    }
    for (int i = 0; i < 100; ++i) {
      std::istringstream fields(bdtest::ReadFile(SessionFile()));
      if (fields >> FSessionPid >> Display >> Authority && TKdeDisplayDriver::Open(Socket())) {
        for (std::string* field : {&Display, &Authority}) {
          if (*field == "-") field->clear();
        }
        if (xwayland && Display.empty()) {
          why = "kwin_wayland started without its X server: " + FProcess.Log();
          return false;
        }
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "kwin_wayland's output management did not answer: " + FProcess.Log();
    return false;
  }

  // The compositor's X server (its XWayland) and that server's authority file; empty without.
  std::string Display, Authority;

  const std::string& Dir() const { return FProcess.Dir(); }
  std::string Socket() const { return Dir() + "/" + cSocket; }
  std::string Log() const { return FProcess.Log(); }

 private:
  static constexpr const char* cSocket = "wayland-bd";

  std::string SessionFile() const { return Dir() + "/session.started"; }

  static std::string Which(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
        return dir + "/" + program;
    }
    return program;
  }

  bdtest::TSessionProcess FProcess;
  pid_t FSessionPid = -1;
};

// The outputs as a fresh client sees them: "Virtual-0:1024x768@60@0,0/0 Virtual-1:...", each with
// its current mode, place and transform.
std::string Layout(const std::string& socket) {
  auto driver = TKdeDisplayDriver::Open(socket);
  kde::TKdeState state;
  if (!driver || !driver->ReadOutputs(state)) return "unreadable";
  std::string layout;
  for (const kde::TKdeOutput& o : state.Outputs) {
    if (o.Current < 0) continue;
    const kde::TKdeMode& m = o.Modes[static_cast<size_t>(o.Current)];
    layout += (layout.empty() ? "" : " ") + o.Name + ":" + std::to_string(m.Width) + "x" +
              std::to_string(m.Height) + "@" + std::to_string(m.RefreshMilliHz / 1000) + "@" +
              std::to_string(o.X) + "," + std::to_string(o.Y) + "/" + std::to_string(o.Transform);
  }
  return layout;
}

DEVMODE Turned(const DEVMODE& m, uint32_t orientation) {
  DEVMODE turned = m;
  if ((orientation & 1) != (m.dmDisplayOrientation & 1))
    std::swap(turned.dmPelsWidth, turned.dmPelsHeight);
  turned.dmFields |= DM_DISPLAYORIENTATION;
  turned.dmDisplayOrientation = orientation;
  return turned;
}

class KWinDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = TPrivateKWin::Missing(); !missing.empty())
      GTEST_SKIP() << missing;
    std::string why;
    ASSERT_TRUE(FKWin.Start(why, Outputs(), WithXWayland())) << why;
    FSocket = FKWin.Socket();
  }
  virtual int Outputs() const { return 1; }
  virtual bool WithXWayland() const { return false; }

  TPrivateKWin FKWin;
  std::string FSocket;
};

TEST_F(KWinDisplay, ListsSwitchesRefusesAndRestores) {
  std::shared_ptr<TKdeDisplayDriver> driver = TKdeDisplayDriver::Open(FSocket);
  ASSERT_TRUE(driver) << FKWin.Log();
  EXPECT_EQ(driver->Name(), "kde");
  EXPECT_EQ(driver->Locator(), "kde " + FSocket);
  DEVMODE start, m;
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, start));
  EXPECT_EQ(start.dmPelsWidth, 1024u);
  EXPECT_EQ(start.dmPelsHeight, 768u);
  EXPECT_EQ(start.dmDisplayFrequency, 60u);
  EXPECT_EQ(start.dmBitsPerPel, 32u);
  ASSERT_TRUE(driver->EnumDisplaySettings(0, m));
  EXPECT_EQ(m.dmPelsWidth, 1024u);
  EXPECT_FALSE(driver->EnumDisplaySettings(1, m));
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 1024);
  EXPECT_EQ(driver->GetDeviceCaps(VREFRESH), 60);
  EXPECT_EQ(TScreenChecker::ConfigCheckScreen(*driver, 800, 600, 16),
            VideoModeNotSupportedAndTooHigh);

  // The current mode applies as it is; a mode the output lacks is refused and changes nothing.
  EXPECT_EQ(driver->ChangeDisplaySettings(start, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(driver->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(driver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(driver->ChangeDisplaySettings(MakeDevMode(1024, 768, 16, 60), 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(Layout(FSocket), "Virtual-0:1024x768@60@0,0/0");

  // A check changes nothing; the change turns the output, and the modes are then listed turned.
  const DEVMODE turned = Turned(start, DMDO_90);
  EXPECT_EQ(driver->ChangeDisplaySettings(turned, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(FSocket), "Virtual-0:1024x768@60@0,0/0");
  ASSERT_EQ(driver->ChangeDisplaySettings(turned, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(FSocket), "Virtual-0:1024x768@60@0,0/1");
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 768);
  ASSERT_TRUE(driver->EnumDisplaySettings(0, m));
  EXPECT_EQ(m.dmPelsWidth, 768u);
  EXPECT_EQ(m.dmDisplayOrientation, DMDO_90);
  EXPECT_FALSE(driver->ChangedByAnotherProgram());
  ASSERT_EQ(driver->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(FSocket), "Virtual-0:1024x768@60@0,0/0");

  // The restore that the exit and signal paths run.
  ASSERT_EQ(driver->ChangeDisplaySettings(turned, 0), DISP_CHANGE_SUCCESSFUL);
  TModeRestore::Arm(this, driver, start);
  TModeRestore::RestoreAll();
  EXPECT_FALSE(TModeRestore::IsArmed(this));
  EXPECT_EQ(Layout(FSocket), "Virtual-0:1024x768@60@0,0/0");
  EXPECT_EQ(driver->LastNote(), "");
}

// A tool ended by SIGTERM restores from its own signal path; one killed outright leaves it to
// its guardian process (RestoreChild.cpp starts one as the tool does).
TEST_F(KWinDisplay, EndedDuringATrialTheConfigurationComesBack) {
  for (const auto& [how, sig] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGKILL", SIGKILL}}) {
    SCOPED_TRACE(how);
    const int status = bdtest::RunRestoreChild({"kde-turn", FSocket, how});
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Layout(FSocket), "Virtual-0:1024x768@60@0,0/0");
  }
}

// The back end serves a tool that this compositor shows: on its Wayland socket, not on another
// one nor on no display at all, even where the session's WAYLAND_DISPLAY names this compositor.
TEST_F(KWinDisplay, KdeBackEndOnlyForTheCompositorsOwnDisplay) {
  const TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + FKWin.Dir() + "/none");
  const TScopedEnv runtime("XDG_RUNTIME_DIR", FKWin.Dir());
  const TScopedEnv wayland("WAYLAND_DISPLAY", "wayland-bd");
  const TScopedEnv display("DISPLAY", "");
  const TScopedEnv modes("BD_DISPLAY_MODES", "");
  const struct {
    TToolDisplay shown;
    const char* forced;
    const char* driver;
  } cases[] = {
      {{FSocket, ""}, "", "kde"},
      {{FSocket, ""}, "kde", "kde"},
      {{FSocket, ""}, "fixed", "fixed"},  // the override for demonstrations
      {{FSocket, ""}, "gnome", "fixed"},
      {{FKWin.Dir() + "/none", ""}, "", "fixed"},
      {{}, "", "fixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown.Wayland.string() + " " + c.forced);
    const TScopedEnv forced("BD_DISPLAY_DRIVER", c.forced);
    EXPECT_EQ(CreateDisplayDriver(nullptr, &c.shown)->Name(), c.driver);
  }
  // Without a toolkit's word, the environment names the tool's display.
  const TScopedEnv session("XDG_SESSION_TYPE", "wayland");
  const TScopedEnv forced("BD_DISPLAY_DRIVER", "");
  EXPECT_EQ(CreateDisplayDriver()->Name(), "kde");
  EXPECT_EQ(OpenDisplayDriver("kde " + FSocket)->Name(), "kde");
  EXPECT_FALSE(OpenDisplayDriver("kde " + FKWin.Dir() + "/none"));
}

// The compositor with its X server, as a Plasma session runs it.
class KWinDisplayXWayland : public KWinDisplay {
 protected:
  bool WithXWayland() const override { return true; }
};

// A tool on the compositor's XWayland changes modes through the compositor (XWayland only
// pretends to); without it, XWayland's current mode is all there is.
TEST_F(KWinDisplayXWayland, KdeBackEndForItsXWayland) {
  const TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + FKWin.Dir() + "/none");
  const TScopedEnv runtime("XDG_RUNTIME_DIR", FKWin.Dir());
  const TScopedEnv wayland("WAYLAND_DISPLAY", "wayland-bd");
  const TScopedEnv display("DISPLAY", FKWin.Display);
  const TScopedEnv authority("XAUTHORITY", FKWin.Authority);
  const TScopedEnv modes("BD_DISPLAY_MODES", "");
  const TToolDisplay onXWayland{"", FKWin.Display};
  const struct {
    const char* forced;
    const char* driver;
  } cases[] = {{"", "kde"}, {"gnome", "fixed"}, {"x11", "x11"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forced);
    const TScopedEnv forced("BD_DISPLAY_DRIVER", c.forced);
    const auto driver = CreateDisplayDriver(nullptr, &onXWayland);
    EXPECT_EQ(driver->Name(), c.driver);
    DEVMODE m;
    ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m));
    EXPECT_EQ(m.dmPelsWidth, 1024u);
  }
}

// Two outputs side by side: Virtual-0 (the primary) and Virtual-1 right of it.
class KWinDisplayTwo : public KWinDisplay {
 protected:
  int Outputs() const override { return 2; }
};

// The output right of the turned one moves along, so that the layout stays joined, and comes
// back with it.
TEST_F(KWinDisplayTwo, TheLayoutStaysJoined) {
  const std::string start = Layout(FSocket);
  ASSERT_EQ(start, "Virtual-0:1024x768@60@0,0/0 Virtual-1:1024x768@60@1024,0/0");
  auto driver = TKdeDisplayDriver::Open(FSocket);
  ASSERT_TRUE(driver);
  DEVMODE current;
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, current));
  ASSERT_EQ(driver->ChangeDisplaySettings(Turned(current, DMDO_270), 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(FSocket), "Virtual-0:1024x768@60@0,0/3 Virtual-1:1024x768@60@768,0/0");
  ASSERT_EQ(driver->ChangeDisplaySettings(current, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(FSocket), start);
}

// Another program turns the primary output again during the trial: the tool notices, and its
// way back leaves that program's choice alone; so does the guardian's (a driver of its own that
// took the trial's configuration as the one to undo, as ModeGuardian.cpp does).
TEST_F(KWinDisplayTwo, AnotherProgramsChangeDuringATrialIsLeftAlone) {
  std::shared_ptr<TKdeDisplayDriver> tool = TKdeDisplayDriver::Open(FSocket);
  std::shared_ptr<TKdeDisplayDriver> guardian = TKdeDisplayDriver::Open(FSocket);
  ASSERT_TRUE(tool && guardian) << FKWin.Log();
  DEVMODE start;
  ASSERT_TRUE(tool->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, start));
  ASSERT_EQ(tool->ChangeDisplaySettings(Turned(start, DMDO_90), 0), DISP_CHANGE_SUCCESSFUL);
  guardian->AdoptCurrentConfiguration();
  EXPECT_FALSE(tool->ChangedByAnotherProgram());
  EXPECT_FALSE(guardian->ChangedByAnotherProgram());

  std::shared_ptr<TKdeDisplayDriver> other = TKdeDisplayDriver::Open(FSocket);
  ASSERT_TRUE(other);
  ASSERT_EQ(other->ChangeDisplaySettings(Turned(start, DMDO_180), 0), DISP_CHANGE_SUCCESSFUL);
  const std::string others = Layout(FSocket);
  EXPECT_EQ(others, "Virtual-0:1024x768@60@0,0/2 Virtual-1:1024x768@60@1024,0/0");
  EXPECT_TRUE(tool->ChangedByAnotherProgram());
  EXPECT_EQ(tool->ChangeDisplaySettings(start, 0), DISP_CHANGE_FAILED);
  EXPECT_EQ(Layout(FSocket), others);
  EXPECT_NE(tool->LastNote(), "");
  EXPECT_EQ(guardian->ChangeDisplaySettings(start, 0), DISP_CHANGE_FAILED);
  EXPECT_TRUE(guardian->ChangedByAnotherProgram());
  EXPECT_EQ(Layout(FSocket), others);
}

}  // namespace
}  // namespace display
