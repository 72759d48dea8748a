// SPDX-License-Identifier: MIT
// The wlroots display driver against a small fake of a compositor's output management
// (FakeWlrCompositor.cpp), started by each test: an output with a list of modes, turned or not,
// and the compositor's refusals (failed) and cancellations, which sway run headless never shows.
#include <gtest/gtest.h>

#include "display/WlrootsDisplayDriver.h"
#include "support/SessionProcess.h"

namespace display {
namespace {

class WlrootsDisplay : public ::testing::Test {
 protected:
  // Starts the fake with its output turned by `transform` (a wl_output transform).
  void Start(int transform) {
    std::string line;
    ASSERT_TRUE(FFake.Start({BD_FAKE_WLR_COMPOSITOR, "wayland-fake", std::to_string(transform)},
                            {"XDG_RUNTIME_DIR=" + FFake.Dir()}) &&
                FFake.ReadLine("ready", line, 10000))
        << FFake.Log();
    FDriver = TWlrootsDisplayDriver::Open(FFake.Dir() + "/wayland-fake");
    ASSERT_TRUE(FDriver) << FFake.Log();
  }
  void Command(const std::string& command) {
    std::string line;
    ASSERT_TRUE(FFake.WriteLine(command) && FFake.ReadLine("ok", line, 5000)) << FFake.Log();
  }
  std::string Current() {
    DEVMODE m;
    if (!FDriver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m)) return "none";
    return std::to_string(m.dmPelsWidth) + "x" + std::to_string(m.dmPelsHeight) + "@" +
           std::to_string(m.dmDisplayFrequency) + "/" + std::to_string(m.dmDisplayOrientation);
  }

  bdtest::TSessionProcess FFake;
  std::shared_ptr<TWlrootsDisplayDriver> FDriver;
};

TEST_F(WlrootsDisplay, ListsTheOutputsModesAsSeen) {
  const struct {
    int transform;
    uint32_t orientation;
    bool swapped;
  } cases[] = {{0, DMDO_DEFAULT, false}, {1, DMDO_90, true}, {6, DMDO_180, false}};
  const uint32_t sizes[][3] = {{1024, 768, 60}, {800, 600, 60}, {800, 600, 75}, {640, 480, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE("transform " + std::to_string(c.transform));
    FFake.Stop();
    Start(c.transform);
    DEVMODE m;
    for (uint32_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(FDriver->EnumDisplaySettings(i, m));
      EXPECT_EQ(m.dmPelsWidth, sizes[i][c.swapped ? 1 : 0]);
      EXPECT_EQ(m.dmPelsHeight, sizes[i][c.swapped ? 0 : 1]);
      EXPECT_EQ(m.dmDisplayFrequency, sizes[i][2]);
      EXPECT_EQ(m.dmBitsPerPel, 32u);
      EXPECT_EQ(m.dmDisplayOrientation, c.orientation);
      EXPECT_EQ(m.dmDriverMode, i + 1);
    }
    EXPECT_FALSE(FDriver->EnumDisplaySettings(4, m));
    // Asking for a size adds nothing to a real mode list.
    FDriver->AskForMode(1280, 1024);
    EXPECT_FALSE(FDriver->EnumDisplaySettings(4, m));

    // A change keeps the turn; the way back restores it too.
    ASSERT_TRUE(FDriver->EnumDisplaySettings(2, m));
    ASSERT_EQ(FDriver->ChangeDisplaySettings(m, 0), DISP_CHANGE_SUCCESSFUL) << FDriver->LastNote();
    EXPECT_EQ(Current(), std::to_string(m.dmPelsWidth) + "x" + std::to_string(m.dmPelsHeight) +
                             "@75/" + std::to_string(c.orientation));
    ASSERT_TRUE(FDriver->EnumDisplaySettings(0, m));
    ASSERT_EQ(FDriver->ChangeDisplaySettings(m, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(Current(),
              (c.swapped ? "768x1024@60/" : "1024x768@60/") + std::to_string(c.orientation));
  }
}

TEST_F(WlrootsDisplay, TurnsOnRequest) {
  Start(0);
  DEVMODE m = MakeDevMode(600, 800, 32, 60);
  m.dmFields |= DM_DISPLAYORIENTATION;
  m.dmDisplayOrientation = DMDO_270;
  ASSERT_EQ(FDriver->ChangeDisplaySettings(m, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Current(), "600x800@60/3");
}

TEST_F(WlrootsDisplay, RefusedChangeIsReportedAndChangesNothing) {
  Start(0);
  const DEVMODE refused = MakeDevMode(640, 480, 32, 60);
  EXPECT_EQ(FDriver->ChangeDisplaySettings(refused, CDS_TEST), DISP_CHANGE_BADMODE);
  EXPECT_EQ(FDriver->ChangeDisplaySettings(refused, 0), DISP_CHANGE_FAILED);
  EXPECT_NE(FDriver->LastNote().find("refused"), std::string::npos) << FDriver->LastNote();
  EXPECT_EQ(Current(), "1024x768@60/0");
  EXPECT_FALSE(FDriver->ChangedByAnotherProgram());
  // A size the output does not list is never sent.
  EXPECT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(1280, 1024, 32, 60), 0),
            DISP_CHANGE_BADMODE);
  EXPECT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), CDS_TEST),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Current(), "1024x768@60/0");
}

TEST_F(WlrootsDisplay, CancelledChangeIsBuiltAgainOnce) {
  Start(0);
  Command("cancel 1");
  EXPECT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), 0),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Current(), "800x600@60/0");
  Command("cancel 2");
  EXPECT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 75), 0), DISP_CHANGE_FAILED);
  EXPECT_EQ(Current(), "800x600@60/0");
}

TEST_F(WlrootsDisplay, AnotherProgramsChangeIsLeftAloneOrOnlyTheModeGoesBack) {
  Start(0);
  DEVMODE start;
  ASSERT_TRUE(FDriver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, start));
  ASSERT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), 0),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_FALSE(FDriver->ChangedByAnotherProgram());
  Command("change 2");
  EXPECT_TRUE(FDriver->ChangedByAnotherProgram());
  EXPECT_EQ(FDriver->ChangeDisplaySettings(start, 0), DISP_CHANGE_FAILED);
  EXPECT_EQ(Current(), "800x600@75/0");

  // The other program's change keeps the trial mode on the screen: only the mode goes back.
  ASSERT_EQ(FDriver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), 0),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_FALSE(FDriver->ChangedByAnotherProgram());
  Command("change 1");  // a new state (serial) with the same configuration
  EXPECT_FALSE(FDriver->ChangedByAnotherProgram());
  ASSERT_EQ(FDriver->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Current(), "1024x768@60/0");
}

}  // namespace
}  // namespace display
