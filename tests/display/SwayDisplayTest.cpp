// SPDX-License-Identifier: MIT
// The wlroots display driver against sway run headless (one output without a mode list, which
// takes any size as a custom mode), started by each test with a runtime folder and a
// configuration of its own. sway refuses to run as root: under root the compositor runs as the
// unprivileged user 65534 in a runtime folder that user owns, and the test, as root, still reaches
// its sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "display/DisplayServer.h"
#include "display/ScreenSwitcher.h"
#include "display/WlrootsDisplayDriver.h"
#include "support/Environment.h"
#include "support/RestoreChild.h"
#include "support/SessionProcess.h"
#include "support/TempDir.h"

namespace display {
namespace {

using bdtest::TScopedEnv;

constexpr uid_t cUnprivileged = 65534;

class TPrivateSway {
 public:
  static std::string Missing() {
    for (const char* program : {"sway", "swaymsg", "setpriv"}) {
      if (!bdtest::OnPath(program))
        return std::string(program) + " is not installed (Debian packages sway, util-linux)";
    }
    return {};
  }

  ~TPrivateSway() {
    if (!FIpc.empty()) Msg("exit");
  }

  // Starts sway with its one output at 1024x768 and waits until its Wayland socket answers.
  bool Start(std::string& why) {
    namespace fs = std::filesystem;
    fs::permissions(FTemp.Path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    FRuntime = FTemp.Path() / "run";
    fs::create_directory(FRuntime);
    fs::permissions(FRuntime, fs::perms::owner_all);
    // Its XWayland makes its sockets where every X server does; sway, unprivileged, cannot make
    // that folder itself.
    const fs::path x11 = "/tmp/.X11-unix";
    if (!fs::exists(x11) && fs::create_directory(x11))
      fs::permissions(x11, fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(FRuntime / "config") << "output HEADLESS-1 mode 1024x768\n";
    std::vector<std::string> argv{"sway", "-c", (FRuntime / "config").string()};
    if (geteuid() == 0) {
      if (chown(FRuntime.c_str(), cUnprivileged, cUnprivileged) != 0) {
        why = "the runtime folder cannot be handed to the unprivileged user";
        return false;
      }
      argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    if (!FProcess.Start(argv, {"XDG_RUNTIME_DIR=" + FRuntime.string(), "HOME=" + FRuntime.string(),
                               "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                               "WLR_LIBINPUT_NO_DEVICES=1", "WAYLAND_DISPLAY=", "DISPLAY="})) {
      why = "sway could not be started";
      return false;
    }
    for (int i = 0; i < 500 && (Socket.empty() || FIpc.empty()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(FRuntime, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_socket()) continue;
        if (name.rfind("wayland-", 0) == 0 && WaylandAnswers(entry.path())) Socket = entry.path();
        if (name.rfind("sway-ipc.", 0) == 0) FIpc = entry.path().string();
      }
    }
    if (Socket.empty() || FIpc.empty() || Mode().empty()) {
      why = "sway did not come up: " + FProcess.Log();
      return false;
    }
    return true;
  }

  // What swaymsg prints for `command`.
  std::string Msg(const std::string& command) const {
    const std::string line = "SWAYSOCK='" + FIpc + "' swaymsg " + command + " 2>&1";
    std::string out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
      char buffer[512];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

  // HEADLESS-1's mode as sway reports it ("1024x768 @ 60.000 Hz"); empty when it shows none.
  std::string Mode() const {
    const std::string outputs = Msg("-t get_outputs -p");
    const std::string label = "Current mode: ";
    const size_t at = outputs.find(label);
    if (at == std::string::npos) return {};
    const size_t end = outputs.find('\n', at);
    return outputs.substr(at + label.size(), end - at - label.size());
  }

  std::string Log() const { return FProcess.Log(); }

  // Adds HEADLESS-2 on `mode` ("640x480") at `x`,`y`, HEADLESS-1 staying at the corner.
  void AddSecondOutput(const std::string& mode, int x, int y = 0) const {
    Msg("create_output");
    Msg("output HEADLESS-2 mode " + mode + " position " + std::to_string(x) + " " +
        std::to_string(y));
    Msg("output HEADLESS-1 position 0 0");  // else sway puts it right of the new one
  }

  // Every output's mode and place, as sway reports them: "HEADLESS-1:1024x768@0,0 ...".
  std::string Layout() const {
    const std::string outputs = Msg("-t get_outputs -p");
    const auto after = [&](const std::string& label, size_t from, char end) {
      const size_t at = outputs.find(label, from);
      if (at == std::string::npos) return std::string("?");
      const size_t start = at + label.size();
      return outputs.substr(start, outputs.find(end, start) - start);
    };
    std::string layout;
    for (size_t at = 0; (at = outputs.find("Output ", at)) != std::string::npos; ++at) {
      layout += (layout.empty() ? "" : " ") + after("Output ", at, ' ') + ":" +
                after("Current mode: ", at, ' ') + "@" + after("Position: ", at, '\n');
    }
    return layout;
  }

  // The X display of sway's XWayland, as the programs it starts see it; empty without one.
  std::string XWaylandDisplay() const {
    const std::filesystem::path file = FRuntime / "display";
    Msg("exec 'echo $DISPLAY > " + file.string() + "'");
    for (int i = 0; i < 200; ++i) {
      std::string display;
      std::getline(std::ifstream(file) >> std::ws, display);
      if (!display.empty()) return display;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  std::filesystem::path Socket;

 private:
  bdtest::TTempDir FTemp;
  std::filesystem::path FRuntime;
  std::string FIpc;
  bdtest::TSessionProcess FProcess;
};

class SwayDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = TPrivateSway::Missing(); !missing.empty())
      GTEST_SKIP() << missing;
    std::string why;
    ASSERT_TRUE(FSway.Start(why)) << why;
    ASSERT_EQ(FSway.Mode(), "1024x768 @ 60.000 Hz");
  }

  // A trial of 800x600 through the screen switcher, as the tool runs it.
  std::unique_ptr<TScreenSwitcher> Trial(const std::shared_ptr<TDisplayDriver>& driver) {
    TScreenSwitcherHooks hooks;
    hooks.Driver = driver;
    hooks.ShowMessage = [](const std::string&) {};
    auto clock = std::make_shared<int64_t>(0);
    hooks.TickCount = [clock] { return *clock += 500; };
    int32_t rv = 0;
    return TScreenSwitcher::ConfigCreateAndWait(800, 600, 32, 0, true, "", rv, hooks);
  }

  TPrivateSway FSway;
};

TEST_F(SwayDisplay, ListsTheRequiredModeSwitchesAndReverts) {
  std::shared_ptr<TWlrootsDisplayDriver> driver = TWlrootsDisplayDriver::Open(FSway.Socket);
  ASSERT_TRUE(driver) << FSway.Log();
  EXPECT_EQ(driver->OutputName(), "HEADLESS-1");
  DEVMODE start, m;
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, start));
  EXPECT_EQ(start.dmPelsWidth, 1024u);
  EXPECT_EQ(start.dmPelsHeight, 768u);
  EXPECT_EQ(start.dmDisplayFrequency, 60u);
  EXPECT_EQ(start.dmBitsPerPel, 32u);
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 1024);

  // The output lists no modes: only the one it shows, until the program asks for its size.
  ASSERT_TRUE(driver->EnumDisplaySettings(0, m));
  EXPECT_EQ(m.dmPelsWidth, 1024u);
  EXPECT_FALSE(driver->EnumDisplaySettings(1, m));

  const auto trial = Trial(driver);
  ASSERT_EQ(trial->ConfigDevmodList.size(), 1u);
  ASSERT_TRUE(driver->EnumDisplaySettings(1, m));
  EXPECT_EQ(m.dmPelsWidth, 800u);
  EXPECT_EQ(m.dmPelsHeight, 600u);
  EXPECT_EQ(m.dmDisplayFrequency, 60u);
  EXPECT_EQ(driver->ChangeDisplaySettings(m, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(FSway.Mode(), "1024x768 @ 60.000 Hz") << "a test changes nothing";

  int32_t current = 0, max = 0;
  ASSERT_TRUE(trial->ConfigSwitchNext(current, max));
  ASSERT_TRUE(trial->displayChanged) << driver->LastNote();
  EXPECT_EQ(FSway.Mode(), "800x600 @ 60.000 Hz");
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 800);
  EXPECT_FALSE(trial->ChangedByAnotherProgram());
  trial->ConfigSwitchBack();
  EXPECT_EQ(FSway.Mode(), "1024x768 @ 60.000 Hz");
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 1024);
  EXPECT_TRUE(driver->LastNote().empty()) << driver->LastNote();
}

TEST_F(SwayDisplay, AnotherProgramsChangeDuringATrialIsLeftAlone) {
  std::shared_ptr<TWlrootsDisplayDriver> driver = TWlrootsDisplayDriver::Open(FSway.Socket);
  ASSERT_TRUE(driver) << FSway.Log();
  const auto trial = Trial(driver);
  int32_t current = 0, max = 0;
  ASSERT_TRUE(trial->ConfigSwitchNext(current, max));
  ASSERT_TRUE(trial->displayChanged);
  EXPECT_FALSE(trial->ChangedByAnotherProgram());
  FSway.Msg("output HEADLESS-1 mode 640x480");
  ASSERT_EQ(FSway.Mode(), "640x480 @ 60.000 Hz");
  EXPECT_TRUE(trial->ChangedByAnotherProgram());
  trial->ConfigSwitchBack();
  EXPECT_EQ(FSway.Mode(), "640x480 @ 60.000 Hz");
  EXPECT_NE(driver->LastNote().find("another program"), std::string::npos) << driver->LastNote();
}

// The same other program's change, seen only when the driver goes back.
TEST_F(SwayDisplay, AnotherProgramsChangeSeenAtTheSwitchBack) {
  std::shared_ptr<TWlrootsDisplayDriver> driver = TWlrootsDisplayDriver::Open(FSway.Socket);
  ASSERT_TRUE(driver) << FSway.Log();
  DEVMODE start;
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, start));
  driver->AskForMode(800, 600);
  ASSERT_EQ(driver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), 0),
            DISP_CHANGE_SUCCESSFUL);
  FSway.Msg("output HEADLESS-1 transform 90");
  EXPECT_EQ(driver->ChangeDisplaySettings(start, 0), DISP_CHANGE_FAILED);
  EXPECT_TRUE(driver->ChangedByAnotherProgram());
  EXPECT_EQ(FSway.Mode(), "800x600 @ 60.000 Hz");
}

// A second output right of or below the first: the trial changes the first, the one at the top
// left corner, and the second keeps its mode and stays joined to it, moving with its new size
// (turned too), though sway reports both as off (their xdg_output tells where they are); both
// come back with the way back.
TEST_F(SwayDisplay, TheLayoutStaysJoined) {
  const struct {
    int x, y;            // where the second output starts
    uint32_t turn;       // the trial's turn of the first
    const char* during;  // the layout during the trial
  } cases[] = {
      {1024, 0, DMDO_DEFAULT, "HEADLESS-1:800x600@0,0 HEADLESS-2:640x480@800,0"},
      {0, 768, DMDO_DEFAULT, "HEADLESS-1:800x600@0,0 HEADLESS-2:640x480@0,600"},
      {1024, 768, DMDO_DEFAULT, "HEADLESS-1:800x600@0,0 HEADLESS-2:640x480@800,600"},
      {1024, 0, DMDO_90, "HEADLESS-1:800x600@0,0 HEADLESS-2:640x480@600,0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " turn " +
                 std::to_string(c.turn));
    TPrivateSway sway;
    std::string why;
    ASSERT_TRUE(sway.Start(why)) << why;
    sway.AddSecondOutput("640x480", c.x, c.y);
    const std::string start = sway.Layout();
    ASSERT_EQ(start, "HEADLESS-1:1024x768@0,0 HEADLESS-2:640x480@" + std::to_string(c.x) + "," +
                         std::to_string(c.y));
    std::shared_ptr<TWlrootsDisplayDriver> driver = TWlrootsDisplayDriver::Open(sway.Socket);
    ASSERT_TRUE(driver) << sway.Log();
    ASSERT_EQ(driver->OutputName(), "HEADLESS-1");
    DEVMODE found;
    ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, found));
    driver->AskForMode(800, 600);
    // As the driver lists modes: seen turned.
    const bool quarterTurn = c.turn == DMDO_90 || c.turn == DMDO_270;
    DEVMODE target = MakeDevMode(quarterTurn ? 600 : 800, quarterTurn ? 800 : 600, 32, 60);
    target.dmFields |= DM_DISPLAYORIENTATION;
    target.dmDisplayOrientation = c.turn;
    ASSERT_EQ(driver->ChangeDisplaySettings(target, 0), DISP_CHANGE_SUCCESSFUL)
        << driver->LastNote();
    EXPECT_EQ(sway.Layout(), c.during);
    ASSERT_EQ(driver->ChangeDisplaySettings(found, 0), DISP_CHANGE_SUCCESSFUL)
        << driver->LastNote();
    EXPECT_EQ(sway.Layout(), start);
  }
}

// Another program changes the other output during a trial: the trial ends, the tool's output
// goes back to its mode and the other output keeps what that program chose.
TEST_F(SwayDisplay, AnotherProgramsChangeOfAnotherOutputIsKept) {
  FSway.AddSecondOutput("640x480", 1024);
  std::shared_ptr<TWlrootsDisplayDriver> driver = TWlrootsDisplayDriver::Open(FSway.Socket);
  ASSERT_TRUE(driver) << FSway.Log();
  const auto trial = Trial(driver);
  int32_t current = 0, max = 0;
  ASSERT_TRUE(trial->ConfigSwitchNext(current, max));
  ASSERT_TRUE(trial->displayChanged);
  FSway.Msg("output HEADLESS-2 mode 320x240");
  EXPECT_TRUE(trial->ChangedByAnotherProgram());
  trial->ConfigSwitchBack();
  const std::string outputs = FSway.Msg("-t get_outputs -p");
  EXPECT_NE(outputs.find("1024x768 @ 60.000 Hz"), std::string::npos) << outputs;
  EXPECT_NE(outputs.find("320x240 @ 60.000 Hz"), std::string::npos) << outputs;
  EXPECT_NE(driver->LastNote().find("only the mode of the tool's output"), std::string::npos)
      << driver->LastNote();
}

// Two outputs at the same place showing the same size mirror each other: the trial puts both on
// the trial mode, and both come back.
TEST_F(SwayDisplay, MirroredOutputsAreTrialledTogether) {
  FSway.AddSecondOutput("1024x768", 0);
  std::shared_ptr<TWlrootsDisplayDriver> driver = TWlrootsDisplayDriver::Open(FSway.Socket);
  ASSERT_TRUE(driver) << FSway.Log();
  const auto modes = [&] {
    std::string all, outputs = FSway.Msg("-t get_outputs -p");
    for (size_t at = 0; (at = outputs.find("Current mode: ", at)) != std::string::npos; ++at)
      all += outputs.substr(at + 14, outputs.find(' ', at + 14) - at - 14) + " ";
    return all;
  };
  const auto trial = Trial(driver);
  int32_t current = 0, max = 0;
  ASSERT_TRUE(trial->ConfigSwitchNext(current, max));
  ASSERT_TRUE(trial->displayChanged) << driver->LastNote();
  EXPECT_EQ(modes(), "800x600 800x600 ");
  trial->ConfigSwitchBack();
  EXPECT_EQ(modes(), "1024x768 1024x768 ");
}

TEST_F(SwayDisplay, RefusedModeIsReported) {
  std::shared_ptr<TWlrootsDisplayDriver> driver = TWlrootsDisplayDriver::Open(FSway.Socket);
  ASSERT_TRUE(driver) << FSway.Log();
  // Not a size the output was asked for: never sent.
  EXPECT_EQ(driver->ChangeDisplaySettings(MakeDevMode(640, 480, 32, 60), 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(driver->ChangeDisplaySettings(MakeDevMode(1024, 768, 16, 60), 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(FSway.Mode(), "1024x768 @ 60.000 Hz");
}

TEST_F(SwayDisplay, KilledDuringATrialTheGuardianGivesTheModeBack) {
  const int status = bdtest::RunRestoreChild({"wlroots", FSway.Socket.string(), "SIGKILL"});
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(FSway.Mode(), "1024x768 @ 60.000 Hz");
}

TEST_F(SwayDisplay, SigtermDuringATrialGivesTheModeBack) {
  const int status = bdtest::RunRestoreChild({"wlroots", FSway.Socket.string(), "SIGTERM"});
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(FSway.Mode(), "1024x768 @ 60.000 Hz");
}

TEST_F(SwayDisplay, DriverChoice) {
  const TScopedEnv modes("BD_DISPLAY_MODES", "");
  const TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const TScopedEnv wayland("WAYLAND_DISPLAY", FSway.Socket.string());
  const TToolDisplay onSway{FSway.Socket, ""};
  const TToolDisplay onItsXWayland{"", FSway.XWaylandDisplay()};
  ASSERT_FALSE(onItsXWayland.X11.empty());
  const TToolDisplay elsewhere{FSway.Socket.parent_path() / "wayland-none", ""};
  const struct {
    const char* forced;
    const TToolDisplay* display;
    const char* driver;
  } cases[] = {
      {"", &onSway, "wlroots"},         // the compositor's own socket
      {"", &onItsXWayland, "wlroots"},  // its XWayland, which only pretends to switch
      {"wlroots", &onSway, "wlroots"},  // asked for
      {"fixed", &onSway, "fixed"},      // the override for demonstrations
      {"", &elsewhere, "fixed"},        // the tool's window is not on this compositor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.forced) + " " + c.display->Wayland.string() + c.display->X11);
    const TScopedEnv forced("BD_DISPLAY_DRIVER", c.forced);
    EXPECT_EQ(CreateDisplayDriver(nullptr, c.display)->Name(), c.driver);
  }
  // Reached again by its locator, as the guardian does.
  const auto driver = CreateDisplayDriver(nullptr, &onSway);
  const auto again = OpenDisplayDriver(driver->Locator());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Name(), "wlroots");
}

}  // namespace
}  // namespace display
