// SPDX-License-Identifier: MIT
// The window's whole sequence under GNOME's real compositor (headless, one 1024x768 mode, with
// its XWayland), with the display driver the tool would choose there and with the X11 driver
// under XWayland: the requirement of 800x600 is not offered, so no trial starts and the screen
// stays as it is.
#include <gtest/gtest.h>

#include "support/Environment.h"
#include "support/SessionProcess.h"
#include "support/WindowSupport.h"

namespace {

using bdtest::TWindowRun;

TEST(MutterRun, NoPretendModeIsTriedWithAnyDriverTheDesktopOffers) {
  if (const std::string missing = bdtest::TPrivateMutter::Missing(); !missing.empty())
    GTEST_SKIP() << missing;
  bdtest::TPrivateMutter mutter;
  std::string why;
  ASSERT_TRUE(mutter.Start(why)) << why;
  const bdtest::TScopedEnv display("DISPLAY", mutter.Display);
  const bdtest::TScopedEnv authority("XAUTHORITY", mutter.Authority);
  const bdtest::TScopedEnv modes("BD_DISPLAY_MODES", "");
  for (const char* forced : {"", "x11"}) {
    SCOPED_TRACE(forced);
    const bdtest::TScopedEnv driverChoice("BD_DISPLAY_DRIVER", forced);
    const bdtest::TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", mutter.BusAddress);
    TWindowRun run;
    run.Install("MP3=0\nWAV=0\n");
    const auto driver = display::CreateDisplayDriver();
    EXPECT_EQ(driver->Name(), *forced ? forced : "gnome");
    display::SetCurrentDisplayDriver(driver);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.form->checkStat, display::VideoModeNotSupportedAndTooHigh);
    EXPECT_EQ(run.trials, 0);
    EXPECT_EQ(run.Reg("_AllPrograms1024768800600Switch"), 0);
    EXPECT_EQ(driver->GetDeviceCaps(display::HORZRES), 1024);
  }
}

}  // namespace
