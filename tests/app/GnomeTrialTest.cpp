// SPDX-License-Identifier: MIT
// The trial switch of the window through the GNOME display driver, against the fake display
// configuration service (tests/display/FakeDisplayConfig.cpp): DP-1 at 1920x1080, 60 Hz, offers
// 800x600 at 75 Hz and at 60 Hz; HDMI-1 sits right of it.
#include <gtest/gtest.h>

#include "display/GnomeDisplayDriver.h"
#include "support/SessionProcess.h"
#include "support/WindowSupport.h"

namespace {

using bdtest::TWindowRun;

constexpr const char* cPair = "19201080800600";
const std::string cStart = "DP-1=1920x1080@60.000@0,0x1/0 HDMI-1=1280x1024@60.020@1920,0x1/0";

TEST(GnomeTrial, CountdownRunsOutThenTheSecondCandidateIsConfirmedAndTheLayoutComesBack) {
  bdtest::TFakeDisplayConfig fake;
  std::string why;
  if (!bdtest::OnPath("dbus-run-session"))
    GTEST_SKIP() << "dbus-run-session (Debian package dbus) is not installed";
  ASSERT_TRUE(fake.Start(BD_FAKE_DISPLAY_CONFIG, why)) << why;
  TWindowRun run;
  run.Install("MP3=0\nWAV=0\nFreqMax=75\n");
  std::shared_ptr<display::TDisplayDriver> driver =
      display::TGnomeDisplayDriver::Open(fake.BusAddress);
  ASSERT_TRUE(driver);
  display::SetCurrentDisplayDriver(driver);

  std::vector<std::string> layouts;
  run.trialAnswer = [&](int trial) {
    layouts.push_back(fake.Layout());
    return trial == 1 ? app::mrNone : app::mrYes;
  };
  ASSERT_TRUE(run.Run());
  EXPECT_EQ(run.trials, 2);
  ASSERT_EQ(run.questionTexts.size(), 2u);
  EXPECT_EQ(run.questionTexts[0], "800 x 600         1 / 2\nQuestion2");
  EXPECT_EQ(layouts, (std::vector<std::string>{
                         "DP-1=800x600@75.000@0,0x1/0 HDMI-1=1280x1024@60.020@800,0x1/0",
                         "DP-1=800x600@60.317@0,0x1/0 HDMI-1=1280x1024@60.020@800,0x1/0"}));
  EXPECT_EQ(fake.Layout(), cStart);
  EXPECT_FALSE(run.form->screenSwitcher->displayChanged);
  EXPECT_EQ(run.Reg(std::string("_AllPrograms") + cPair + "TargetIndex"), 2);
  EXPECT_EQ(run.Reg(std::string("_AllPrograms") + cPair + "MaxIndex"), 5);
  EXPECT_EQ(run.Reg(std::string("Lesen") + cPair + "Switch"), 1);
}

// Another program changes the primary monitor's mode while the first candidate is asked about:
// the trial ends at once, a yes given meanwhile confirms nothing, and the other program's mode
// stays.
TEST(GnomeTrial, AnotherProgramsChangeEndsTheTrialAndStays) {
  if (!bdtest::OnPath("dbus-run-session"))
    GTEST_SKIP() << "dbus-run-session (Debian package dbus) is not installed";
  for (const int answer : {app::mrYes, app::mrNone}) {
    SCOPED_TRACE(answer);
    bdtest::TFakeDisplayConfig fake;
    std::string why;
    ASSERT_TRUE(fake.Start(BD_FAKE_DISPLAY_CONFIG, why)) << why;
    TWindowRun run;
    run.Install("MP3=0\nWAV=0\nFreqMax=75\n");
    std::shared_ptr<display::TDisplayDriver> driver =
        display::TGnomeDisplayDriver::Open(fake.BusAddress);
    ASSERT_TRUE(driver);
    display::SetCurrentDisplayDriver(driver);

    const std::string others = "DP-1=1024x768@60.004@0,0x1/0 HDMI-1=1280x1024@60.020@1024,0x1/0";
    run.trialAnswer = [&](int) {
      EXPECT_EQ(fake.Command("other-mode 1024x768@60.004"), "1 " + others);
      return answer;
    };
    int longest = 0;
    run.onCountDown = [&](TWindowRun&, int value) { longest = std::max(longest, value); };
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.trials, 1);
    EXPECT_LT(longest, 150);  // not ended by the countdown
    EXPECT_EQ(fake.Layout(), others);
    EXPECT_EQ(run.form->CurrentIndex, -1);
    EXPECT_EQ(run.Reg(std::string("Lesen") + cPair + "Switch"), 0);
  }
}

}  // namespace
