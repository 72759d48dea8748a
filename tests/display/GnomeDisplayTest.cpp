// SPDX-License-Identifier: MIT
// The GNOME display driver against a fake of the display configuration service (see
// FakeDisplayConfig.cpp): two monitors, DP-1 (primary, 1920x1080 at 60 Hz, four more modes) and
// HDMI-1 (1280x1024) right of it. The real compositor, headless, has a single mode; the trial over
// several modes, the layout kept around the primary monitor and a serial that someone else moves
// are tried here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "display/GnomeDisplayDriver.h"
#include "display/ModeRestore.h"
#include "display/ScreenSwitcher.h"
#include "support/RestoreChild.h"
#include "support/SessionProcess.h"

namespace display {
namespace {

using bdtest::OnPath;
using bdtest::TFakeDisplayConfig;

// The fake's layout lines ("<serial> DP-1=... HDMI-1=...").
const std::string cStart = "DP-1=1920x1080@60.000@0,0x1/0 HDMI-1=1280x1024@60.020@1920,0x1/0";
const std::string cTrial75 = "DP-1=800x600@75.000@0,0x1/0 HDMI-1=1280x1024@60.020@800,0x1/0";

class GnomeDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("dbus-run-session"))
      GTEST_SKIP() << "dbus-run-session (Debian package dbus) is not installed";
    std::string why;
    ASSERT_TRUE(FFake.Start(BD_FAKE_DISPLAY_CONFIG, why, FOptions)) << why;
    FAddress = FFake.BusAddress;
    FDriver = TGnomeDisplayDriver::Open(FAddress);
    ASSERT_TRUE(FDriver);
  }

  std::string Command(const std::string& command) { return FFake.Command(command); }
  std::string Layout() { return FFake.Layout(); }
  uint32_t Serial() { return FFake.Serial(); }

  DEVMODE Mode(uint32_t modeNum) {
    DEVMODE m;
    EXPECT_TRUE(FDriver->EnumDisplaySettings(modeNum, m));
    return m;
  }

  std::vector<std::string> FOptions;  // the fake's
  TFakeDisplayConfig FFake;
  std::string FAddress;
  std::shared_ptr<TGnomeDisplayDriver> FDriver;
};

TEST_F(GnomeDisplay, ListsThePrimaryMonitorsModesAndRefusesOthersWithoutApplying) {
  EXPECT_EQ(FDriver->Name(), "gnome");
  const struct {
    uint32_t width, height, hz;
  } expected[] = {
      {1920, 1080, 60}, {1280, 1024, 75}, {800, 600, 60}, {800, 600, 75}, {1024, 768, 60}};
  for (uint32_t i = 0; i < 5; ++i) {
    const DEVMODE m = Mode(i);
    EXPECT_EQ(m.dmPelsWidth, expected[i].width) << i;
    EXPECT_EQ(m.dmPelsHeight, expected[i].height) << i;
    EXPECT_EQ(m.dmDisplayFrequency, expected[i].hz) << i;
    EXPECT_EQ(m.dmBitsPerPel, 32u);
    EXPECT_EQ(m.dmDriverMode, i + 1);
  }
  DEVMODE past;
  EXPECT_FALSE(FDriver->EnumDisplaySettings(5, past));
  const DEVMODE current = Mode(ENUM_CURRENT_SETTINGS);
  EXPECT_EQ(current.dmPelsWidth, 1920u);
  EXPECT_EQ(current.dmDisplayOrientation, DMDO_DEFAULT);
  EXPECT_EQ(FDriver->GetDeviceCaps(HORZRES), 1920);
  EXPECT_EQ(FDriver->GetDeviceCaps(VERTRES), 1080);
  EXPECT_EQ(FDriver->GetDeviceCaps(VREFRESH), 60);
  EXPECT_EQ(FDriver->GetDeviceCaps(BITSPIXEL), 32);

  // A test only verifies; records the monitor lacks are refused before the service is asked.
  const uint32_t serial = Serial();
  EXPECT_EQ(FDriver->ChangeDisplaySettings(Mode(3), CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(640, 480, 32, 60), 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(800, 600, 16, 75), 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 85), 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(Serial(), serial);
  EXPECT_EQ(Layout(), cStart);
}

TEST_F(GnomeDisplay, TrialTriesTheCandidatesInOrderAndComesBackExactly) {
  TScreenSwitcherHooks hooks;
  hooks.Driver = FDriver;
  hooks.ShowMessage = [](const std::string&) {};
  auto clock = std::make_shared<int64_t>(0);
  hooks.TickCount = [clock] { return *clock += 500; };
  int32_t rv = -1;
  auto sw = TScreenSwitcher::ConfigCreateAndWait(800, 600, 32, 75, false, "", rv, hooks);
  ASSERT_EQ(rv, VideoModeChangedSuccessfully);
  ASSERT_EQ(sw->ConfigDevmodList.size(), 2u);
  EXPECT_EQ(sw->ConfigDevmodList[0].Text, "75");
  EXPECT_EQ(sw->ConfigDevmodList[1].Text, "60");

  const std::string trials[] = {cTrial75,
                                "DP-1=800x600@60.317@0,0x1/0 HDMI-1=1280x1024@60.020@800,0x1/0"};
  for (const std::string& trial : trials) {
    int32_t currentIndex = -1, maxIndex = -1;
    ASSERT_TRUE(sw->ConfigSwitchNext(currentIndex, maxIndex));
    ASSERT_TRUE(sw->displayChanged);
    EXPECT_EQ(maxIndex, 5);
    // Only the primary monitor's mode changed; the other one kept its mode and moved along.
    EXPECT_EQ(Layout(), trial);
    EXPECT_EQ(FDriver->GetDeviceCaps(HORZRES), 800);
    EXPECT_TRUE(TModeRestore::IsArmed(sw.get()));
    sw->ConfigSwitchBack();
    EXPECT_EQ(Layout(), cStart);
    EXPECT_FALSE(TModeRestore::IsArmed(sw.get()));
  }
  EXPECT_EQ(FDriver->LastNote(), "");
}

// Someone else changes the configuration while a trial mode is on the screen. The service's
// serial does not move on their apply (as GNOME 43's does not): the driver compares the
// configuration itself.
TEST_F(GnomeDisplay, ChangedByAnotherProgramIsNotOverwrittenBlindly) {
  const DEVMODE start = Mode(ENUM_CURRENT_SETTINGS);

  // The other monitor moved: the switch back puts only the primary monitor back and keeps the
  // move (the other monitor moves along with the primary's size again).
  ASSERT_EQ(FDriver->ChangeDisplaySettings(Mode(3), 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_FALSE(FDriver->ChangedByAnotherProgram());
  const uint32_t serial = Serial();
  Command("other-move 800 200");
  ASSERT_EQ(Serial(), serial);
  EXPECT_TRUE(FDriver->ChangedByAnotherProgram());
  EXPECT_EQ(FDriver->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(), "DP-1=1920x1080@60.000@0,0x1/0 HDMI-1=1280x1024@60.020@1920,200x1/0");
  EXPECT_NE(FDriver->LastNote().find("changed by another program"), std::string::npos);
  EXPECT_TRUE(FDriver->ChangedByAnotherProgram());

  // The primary monitor's mode was changed: it stays as the other program left it, also when
  // the change back is asked for again.
  ASSERT_EQ(FDriver->ChangeDisplaySettings(Mode(3), 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_FALSE(FDriver->ChangedByAnotherProgram());
  Command("other-mode 1024x768@60.004");
  EXPECT_EQ(FDriver->ChangeDisplaySettings(start, 0), DISP_CHANGE_FAILED);
  const std::string others = "DP-1=1024x768@60.004@0,0x1/0 HDMI-1=1280x1024@60.020@1024,200x1/0";
  EXPECT_EQ(Layout(), others);
  EXPECT_NE(FDriver->LastNote().find("left as it is"), std::string::npos);
  EXPECT_TRUE(FDriver->ChangedByAnotherProgram());

  // The same noticed first by asking, then by the switch back.
  ASSERT_EQ(FDriver->ChangeDisplaySettings(Mode(3), 0), DISP_CHANGE_SUCCESSFUL);
  Command("other-mode 800x600@60.317");
  EXPECT_TRUE(FDriver->ChangedByAnotherProgram());
  EXPECT_EQ(FDriver->ChangeDisplaySettings(start, 0), DISP_CHANGE_FAILED);
  EXPECT_EQ(Layout(), "DP-1=800x600@60.317@0,0x1/0 HDMI-1=1280x1024@60.020@800,200x1/0");
}

TEST_F(GnomeDisplay, SerialMovedBetweenReadAndApplyIsReadAgain) {
  const DEVMODE start = Mode(ENUM_CURRENT_SETTINGS);
  Command("stale-next");
  ASSERT_EQ(FDriver->ChangeDisplaySettings(Mode(3), 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(), cTrial75);
  EXPECT_NE(FDriver->LastNote().find("read again"), std::string::npos);
  Command("stale-next");
  ASSERT_EQ(FDriver->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(), cStart);
}

// A fresh process (RestoreChild.cpp) puts a trial mode on through the fake and ends without
// switching back.
TEST_F(GnomeDisplay, EveryWayOfEndingDuringATrialRestoresTheConfiguration) {
  const struct {
    const char* how;
    int signal;  // 0: a normal exit with status 3
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"exit", 0}, {"fault", SIGSEGV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const int status = bdtest::RunRestoreChild({"gnome", FAddress, c.how});
    ASSERT_NE(status, -1);
    if (c.signal == SIGSEGV && WIFEXITED(status)) {
      // A sanitizer reports the fault and ends the process with a status of its own.
      EXPECT_EQ(WEXITSTATUS(status), 1);
    } else if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 3);
    }
    EXPECT_EQ(Layout(), cStart);
  }
}

// The service of GNOME 44 to 47 (the fake's --newer): modes listed at a fixed and at a variable
// refresh rate, monitor properties an applied configuration must name again, and one scale for
// all logical monitors.
class GnomeDisplayNewerFake : public GnomeDisplay {
 protected:
  GnomeDisplayNewerFake() { FOptions = {"--newer"}; }
};

const std::string cNewerStart =
    "DP-1=1920x1080@60.000+vrr@0,0x1/0+underscan+color1 HDMI-1=1280x1024@60.020@1920,0x1/0";

TEST_F(GnomeDisplayNewerFake, ModesAtAVariableRateAreNoSecondEntryAndTheStartComesBackWhole) {
  const struct {
    uint32_t width, height, hz;
  } expected[] = {
      {1920, 1080, 60}, {1280, 1024, 75}, {800, 600, 60}, {800, 600, 75}, {1024, 768, 60}};
  for (uint32_t i = 0; i < 5; ++i) {
    const DEVMODE m = Mode(i);
    EXPECT_EQ(m.dmPelsWidth, expected[i].width) << i;
    EXPECT_EQ(m.dmPelsHeight, expected[i].height) << i;
    EXPECT_EQ(m.dmDisplayFrequency, expected[i].hz) << i;
  }
  DEVMODE past;
  EXPECT_FALSE(FDriver->EnumDisplaySettings(5, past));

  ASSERT_EQ(Layout(), cNewerStart);
  const DEVMODE start = Mode(ENUM_CURRENT_SETTINGS);
  // The trial keeps underscanning and the colour mode too; the way back is the start itself:
  // the variable rate, underscanning and the colour mode.
  ASSERT_EQ(FDriver->ChangeDisplaySettings(Mode(3), 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(),
            "DP-1=800x600@75.000@0,0x1/0+underscan+color1 HDMI-1=1280x1024@60.020@800,0x1/0");
  ASSERT_EQ(FDriver->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Layout(), cNewerStart);
  EXPECT_EQ(FDriver->LastNote(), "");
}

// Killed during a trial, the tool's guardian gives back the variable rate and the monitor
// properties too; a signal the tool catches does the same in the tool.
TEST_F(GnomeDisplayNewerFake, EndedDuringATrialTheStartComesBackWhole) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    const int status =
        bdtest::RunRestoreChild({"gnome", FAddress, sig == SIGTERM ? "SIGTERM" : "SIGKILL"});
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Layout(), cNewerStart);
  }
}

// Every logical monitor at 200 %: only modes that can show that scale are offered, since the
// service refuses a configuration whose monitors' scales differ.
TEST_F(GnomeDisplayNewerFake, WhereOneScaleIsRequiredOnlyModesWithItAreOffered) {
  Command("global-scale 2");
  FDriver = TGnomeDisplayDriver::Open(FAddress);
  ASSERT_TRUE(FDriver);
  const DEVMODE only = Mode(0);
  EXPECT_EQ(only.dmPelsWidth, 1920u);
  DEVMODE past;
  EXPECT_FALSE(FDriver->EnumDisplaySettings(1, past));
  const std::string before = Layout();
  EXPECT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 75), 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(Layout(), before);
}

}  // namespace
}  // namespace display
