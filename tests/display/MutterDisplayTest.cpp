// SPDX-License-Identifier: MIT
// The display drivers under GNOME's real compositor, on a private session bus, started by each
// test: headless with one virtual 1024x768 monitor of a single mode and its XWayland (Mutter), or
// nested in a private Xorg with two dummy monitors of three modes each, which it changes for real
// (MutterNested).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "display/DisplayServer.h"
#include "display/GnomeDisplayDriver.h"
#include "display/ModeRestore.h"
#include "display/ScreenChecker.h"
#include "display/X11DisplayDriver.h"
#include "support/Environment.h"
#include "support/RestoreChild.h"
#include "support/SessionProcess.h"
#include "support/XServer.h"

namespace display {
namespace {

using bdtest::TPrivateMutter;
using bdtest::TScopedEnv;

class MutterDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = TPrivateMutter::Missing(); !missing.empty())
      GTEST_SKIP() << missing;
    std::string why;
    ASSERT_TRUE(FMutter.Start(why)) << why;
    FAddress = FMutter.BusAddress;
    FDisplay = FMutter.Display;
    FAuthority = std::make_unique<TScopedEnv>("XAUTHORITY", FMutter.Authority);
  }

  TPrivateMutter FMutter;
  std::string FAddress, FDisplay;
  std::unique_ptr<TScopedEnv> FAuthority;
};

DEVMODE QuarterTurn(const DEVMODE& m) {
  DEVMODE turned = m;
  std::swap(turned.dmPelsWidth, turned.dmPelsHeight);
  turned.dmFields |= DM_DISPLAYORIENTATION;
  turned.dmDisplayOrientation = DMDO_90;
  return turned;
}

TEST_F(MutterDisplay, GnomeDriverListsSwitchesRefusesAndRestores) {
  std::shared_ptr<TGnomeDisplayDriver> driver = TGnomeDisplayDriver::Open(FAddress);
  ASSERT_TRUE(driver) << FMutter.Log();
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

  // The current mode applies as it is; a mode the monitor lacks is refused and changes nothing.
  EXPECT_EQ(driver->ChangeDisplaySettings(start, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(driver->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(driver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 1024);

  // A real temporary change (the service verifies it first), and back.
  const DEVMODE turned = QuarterTurn(start);
  EXPECT_EQ(driver->ChangeDisplaySettings(turned, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 1024);
  ASSERT_EQ(driver->ChangeDisplaySettings(turned, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 768);
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m));
  EXPECT_EQ(m.dmDisplayOrientation, DMDO_90);
  ASSERT_EQ(driver->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 1024);

  // The restore that the exit and signal paths run.
  ASSERT_EQ(driver->ChangeDisplaySettings(turned, 0), DISP_CHANGE_SUCCESSFUL);
  TModeRestore::Arm(this, driver, start);
  TModeRestore::RestoreAll();
  EXPECT_FALSE(TModeRestore::IsArmed(this));
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m));
  EXPECT_EQ(m.dmPelsWidth, 1024u);
  EXPECT_EQ(m.dmDisplayOrientation, DMDO_DEFAULT);
  EXPECT_EQ(driver->LastNote(), "");
}

TEST_F(MutterDisplay, SigtermWhileTurnedRestoresTheCompositorsConfiguration) {
  const int status = bdtest::RunRestoreChild({"gnome-turn", FAddress, "SIGTERM"});
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  auto driver = TGnomeDisplayDriver::Open(FAddress);
  ASSERT_TRUE(driver);
  DEVMODE m;
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m));
  EXPECT_EQ(m.dmPelsWidth, 1024u);
  EXPECT_EQ(m.dmDisplayOrientation, DMDO_DEFAULT);
}

TEST_F(MutterDisplay, XWaylandOffersNoPretendModes) {
  auto x11 = TX11DisplayDriver::Open(FDisplay.c_str());
  ASSERT_TRUE(x11);
  EXPECT_TRUE(x11->IsXWayland());
  DEVMODE m;
  ASSERT_TRUE(x11->EnumDisplaySettings(0, m));
  EXPECT_EQ(m.dmPelsWidth, 1024u);
  EXPECT_FALSE(x11->EnumDisplaySettings(1, m));  // XWayland's RandR lists 11
  EXPECT_EQ(TScreenChecker::ConfigCheckScreen(*x11, 800, 600, 16), VideoModeNotSupportedAndTooHigh);

  // A record built by hand: XWayland takes the CRTC mode but keeps the screen; the read-back
  // refuses it and the pretended mode is not left behind.
  EXPECT_EQ(x11->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 0), 0), DISP_CHANGE_FAILED);
  ASSERT_TRUE(x11->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m));
  EXPECT_EQ(m.dmPelsWidth, 1024u);
  EXPECT_EQ(x11->GetDeviceCaps(HORZRES), 1024);
}

TEST_F(MutterDisplay, DriverChoice) {
  const TScopedEnv display("DISPLAY", FDisplay);
  const struct {
    const char* bus;
    const char* forced;
    const char* driver;
  } cases[] = {
      {"service", "", "gnome"},       // the service comes first
      {"none", "", "fixed"},          // XWayland without the service
      {"none", "x11", "x11"},         // unless asked for
      {"service", "fixed", "fixed"},  // the override for demonstrations
      {"service", "x11", "x11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bus) + " " + c.forced);
    const TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::string(c.bus) == "service"
                                                         ? FAddress
                                                         : "unix:path=" + FMutter.Dir() + "/none");
    const TScopedEnv forced("BD_DISPLAY_DRIVER", c.forced);
    const TScopedEnv modes("BD_DISPLAY_MODES", "");
    const auto driver = CreateDisplayDriver();
    EXPECT_EQ(driver->Name(), c.driver);
    DEVMODE m;
    ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m));
    EXPECT_EQ(m.dmPelsWidth, 1024u);
    // The forced fixed driver knows only the root window, without a refresh rate.
    EXPECT_EQ(m.dmDisplayFrequency, std::string(c.forced) == "fixed" ? 0u : 60u);
  }
}

// The nested compositor: LVDS1 (primary) and LVDS2 right of it, both at 1024x768 and 60 Hz, both
// offering 800x600 at 60 and 75 Hz.
class MutterDisplayNested : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& missing :
         {TPrivateMutter::Missing(), bdtest::TPrivateXServer::Missing()}) {
      if (!missing.empty()) GTEST_SKIP() << missing;
    }
    std::string why;
    ASSERT_TRUE(FServer.Start(why)) << why;
    ASSERT_TRUE(FMutter.Start(why, Setup())) << why;
    FAddress = FMutter.BusAddress;
  }
  virtual bdtest::TMutterSetup Setup() const {
    return {FServer.Name(), "1024x768@60:800x600@60:800x600@75", 2};
  }

  // The primary monitor's mode as a fresh client of the service sees it: "800x600@75".
  std::string PrimaryMode() {
    auto driver = TGnomeDisplayDriver::Open(FAddress);
    DEVMODE m;
    if (!driver || !driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m)) return "unreadable";
    return std::to_string(m.dmPelsWidth) + "x" + std::to_string(m.dmPelsHeight) + "@" +
           std::to_string(m.dmDisplayFrequency);
  }

  // The tool puts `trial` on the screen, another program `others` (a client of the service of
  // its own): the tool notices, and its switch back leaves the primary monitor on `othersMode`.
  void ExpectOthersChangeLeftAlone(const DEVMODE& trial, const DEVMODE& others,
                                   const std::string& othersMode) {
    std::shared_ptr<TGnomeDisplayDriver> tool = TGnomeDisplayDriver::Open(FAddress);
    std::shared_ptr<TGnomeDisplayDriver> other = TGnomeDisplayDriver::Open(FAddress);
    ASSERT_TRUE(tool && other) << FMutter.Log();
    DEVMODE start;
    ASSERT_TRUE(tool->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, start));
    ASSERT_EQ(tool->ChangeDisplaySettings(trial, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_FALSE(tool->ChangedByAnotherProgram());

    ASSERT_EQ(other->ChangeDisplaySettings(others, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_TRUE(tool->ChangedByAnotherProgram());
    EXPECT_EQ(tool->ChangeDisplaySettings(start, 0), DISP_CHANGE_FAILED);
    EXPECT_EQ(PrimaryMode(), othersMode);
  }

  bdtest::TPrivateXServer FServer;
  TPrivateMutter FMutter;
  std::string FAddress;
};

// The compositor keeps its serial when a configuration is applied: only the configuration itself
// tells that another program changed it during the trial.
TEST_F(MutterDisplayNested, AnotherProgramsChangeDuringATrialIsLeftAlone) {
  ExpectOthersChangeLeftAlone(MakeDevMode(800, 600, 32, 75), MakeDevMode(800, 600, 32, 60),
                              "800x600@60");
}

// Two monitors showing one picture (one logical monitor) are changed together, to a mode both
// have; the compositor refuses a logical monitor whose monitors show different sizes.
TEST_F(MutterDisplayNested, MirroredMonitorsAreTrialledTogether) {
  const TDcLogicalMonitorConfig mirrored{
      0, 0, 1.0, 0, true, {{"LVDS1", "1024x768@60.000", {}}, {"LVDS2", "1024x768@60.000", {}}}};
  ASSERT_EQ(bdtest::ApplyDisplayConfig(FAddress, {mirrored}), "");
  const std::string start = bdtest::DisplayLayout(FAddress);
  ASSERT_EQ(start, "LVDS1:1024x768@60.000,LVDS2:1024x768@60.000@0,0/0");

  std::shared_ptr<TGnomeDisplayDriver> driver = TGnomeDisplayDriver::Open(FAddress);
  ASSERT_TRUE(driver);
  DEVMODE current, m;
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, current));
  ASSERT_TRUE(driver->EnumDisplaySettings(0, m));
  ASSERT_EQ(m.dmPelsWidth, 800u);
  ASSERT_EQ(m.dmDisplayFrequency, 75u);
  EXPECT_EQ(driver->ChangeDisplaySettings(m, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  ASSERT_EQ(driver->ChangeDisplaySettings(m, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(bdtest::DisplayLayout(FAddress), "LVDS1:800x600@75.000,LVDS2:800x600@75.000@0,0/0");
  ASSERT_EQ(driver->ChangeDisplaySettings(current, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(bdtest::DisplayLayout(FAddress), start);
}

// One monitor of 1280x1024 (current) and 800x600, which the user turned to portrait.
class MutterDisplayPortrait : public MutterDisplayNested {
 protected:
  bdtest::TMutterSetup Setup() const override {
    return {FServer.Name(), "1280x1024@60:800x600@75", 1};
  }
};

// The modes are listed as the user sees them, and a change keeps the turn: a portrait monitor
// offers no landscape 800x600 to try.
TEST_F(MutterDisplayPortrait, ModesAreListedAndSetTurnedAsTheMonitorIs) {
  const TDcLogicalMonitorConfig portrait{0, 0, 1.0, 1, true, {{"LVDS1", "1280x1024@60.000", {}}}};
  ASSERT_EQ(bdtest::ApplyDisplayConfig(FAddress, {portrait}), "");
  std::shared_ptr<TGnomeDisplayDriver> driver = TGnomeDisplayDriver::Open(FAddress);
  ASSERT_TRUE(driver);
  DEVMODE start, m;
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, start));
  EXPECT_EQ(start.dmPelsWidth, 1024u);
  EXPECT_EQ(start.dmDisplayOrientation, DMDO_90);
  // The service lists 800x600 first.
  ASSERT_TRUE(driver->EnumDisplaySettings(0, m));
  EXPECT_EQ(m.dmPelsWidth, 600u);
  EXPECT_EQ(m.dmPelsHeight, 800u);
  EXPECT_EQ(m.dmDisplayOrientation, DMDO_90);
  EXPECT_EQ(TScreenChecker::ConfigCheckScreen(*driver, 800, 600, 16),
            VideoModeNotSupportedAndTooHigh);

  ASSERT_EQ(driver->ChangeDisplaySettings(m, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(bdtest::DisplayLayout(FAddress), "LVDS1:800x600@75.000@0,0/1");
  ASSERT_EQ(driver->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(bdtest::DisplayLayout(FAddress), "LVDS1:1280x1024@60.000@0,0/1");
}

// The GNOME back end serves a tool that the compositor owning the service shows: on its Wayland
// socket or its XWayland, not on another X server (as a VNC or xrdp server, which shares the
// session bus) nor on no display at all.
TEST_F(MutterDisplayNested, GnomeBackEndOnlyForTheCompositorsOwnDisplay) {
  const TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", FAddress);
  const TScopedEnv forced("BD_DISPLAY_DRIVER", "");
  const TScopedEnv modes("BD_DISPLAY_MODES", "");
  const TScopedEnv display("DISPLAY", "");
  const TScopedEnv authority("XAUTHORITY", FMutter.Authority);
  const std::string wayland = FMutter.Dir() + "/" + FMutter.WaylandDisplay;
  const struct {
    TToolDisplay shown;
    const char* driver;
  } cases[] = {
      {{wayland, ""}, "gnome"},
      {{"", FMutter.Display}, "gnome"},
      {{"", FServer.Name()}, "x11"},  // the other X server's own modes
      {{FMutter.Dir() + "/none", ""}, "fixed"},
      {{}, "fixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown.Wayland.string() + " " + c.shown.X11);
    EXPECT_EQ(CreateDisplayDriver(nullptr, &c.shown)->Name(), c.driver);
  }
}

// GNOME on X11: the compositor is the window manager of the X server the tool is on.
class MutterDisplayX11 : public MutterDisplayNested {
 protected:
  bdtest::TMutterSetup Setup() const override { return {FServer.Name(), "", 1, true}; }
};

// On X11 the compositor's serial moves with RandR's changes; the tool tells another program's
// change the same way.
TEST_F(MutterDisplayX11, AnotherProgramsChangeDuringATrialIsLeftAlone) {
  ExpectOthersChangeLeftAlone(MakeDevMode(800, 600, 32, 60), MakeDevMode(800, 600, 32, 72),
                              "800x600@72");
}

TEST_F(MutterDisplayX11, GnomeBackEndForTheXServerItManages) {
  const TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", FAddress);
  const TScopedEnv forced("BD_DISPLAY_DRIVER", "");
  const TScopedEnv modes("BD_DISPLAY_MODES", "");
  const TToolDisplay managed{"", FServer.Name()}, wayland{FMutter.Dir() + "/wayland-0", ""};
  EXPECT_EQ(CreateDisplayDriver(nullptr, &managed)->Name(), "gnome");
  EXPECT_NE(CreateDisplayDriver(nullptr, &wayland)->Name(), "gnome");
}

// A tool killed outright during a trial (RestoreChild.cpp, which starts the guardian as the tool
// does): its guardian process gives the configuration back, the other monitor's place included.
TEST_F(MutterDisplayNested, KilledDuringATrialTheGuardianGivesTheConfigurationBack) {
  const std::string start = bdtest::DisplayLayout(FAddress);
  ASSERT_EQ(start, "LVDS1:1024x768@60.000@0,0/0 LVDS2:1024x768@60.000@1024,0/0");
  const int status = bdtest::RunRestoreChild({"gnome", FAddress, "SIGKILL"});
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(bdtest::DisplayLayout(FAddress), start);
}

}  // namespace
}  // namespace display
