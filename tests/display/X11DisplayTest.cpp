// SPDX-License-Identifier: MIT
// The switcher against a real X server: Xorg on the dummy video driver, started by each test.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) clash with its templates.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "display/DisplayDriver.h"
#include "display/ScreenChecker.h"
#include "display/ScreenSwitcher.h"
#include "display/X11DisplayDriver.h"
#include "support/Files.h"
#include "support/RestoreChild.h"
#include "support/TempDir.h"
#include "support/XServer.h"

namespace display {
namespace {

// Screen size in pixels and millimetres, as a fresh client sees it.
struct ScreenSize {
  int width, height, mmWidth, mmHeight;
};
// Opens a new connection on each call, so it reads the size the server gives a client that
// connects now. Only screen 0 is read.
ScreenSize SizeSeenBy(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return {0, 0, 0, 0};
  ScreenSize s{DisplayWidth(d, 0), DisplayHeight(d, 0), DisplayWidthMM(d, 0),
               DisplayHeightMM(d, 0)};
  XCloseDisplay(d);
  return s;
}

// A plain window of another client.
class OtherClient {
 public:
  // The connection may be null. Create, Move and Position use it unchecked, so callers check Ok
  // first.
  explicit OtherClient(const std::string& name) : FDisplay(XOpenDisplay(name.c_str())) {}
  ~OtherClient() {
    if (FDisplay) XCloseDisplay(FDisplay);
  }
  bool Ok() const { return FDisplay != nullptr; }
  Window Create(int x, int y, unsigned w, unsigned h) {
    XSetWindowAttributes attr{};
    attr.background_pixel = BlackPixel(FDisplay, 0);
    const Window win =
        XCreateWindow(FDisplay, RootWindow(FDisplay, 0), x, y, w, h, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel, &attr);
    XMapWindow(FDisplay, win);
    // Waits until the server has created and mapped the window, so it exists when the switcher
    // lists the other clients' windows.
    XSync(FDisplay, False);
    return win;
  }
  void Move(Window win, int x, int y) {
    XMoveWindow(FDisplay, win, x, y);
    // The sync makes the move take effect before the test switches back, so the restore has a
    // moved window to put back.
    XSync(FDisplay, False);
  }
  // The position is relative to the parent, which here is the root. A failed query leaves the
  // struct zeroed, which gives 0, 0.
  void Position(Window win, int& x, int& y) {
    XWindowAttributes a{};
    XGetWindowAttributes(FDisplay, win, &a);
    x = a.x;
    y = a.y;
  }

 private:
  Display* FDisplay;
};

class X11Display : public ::testing::Test {
 protected:
  // Skips where the private server cannot run at all. A server that should run but fails to start
  // fails the test with its reason.
  void SetUp() override {
    if (const std::string missing = bdtest::TPrivateXServer::Missing(); !missing.empty())
      GTEST_SKIP() << missing;
    std::string why;
    ASSERT_TRUE(FServer.Start(why)) << why;
    // Points the config home at the test's temporary folder, so anything written below it stays
    // out of the user's own settings.
    setenv("XDG_CONFIG_HOME", FConfig.Path().c_str(), 1);
  }

  // Messages are dropped. The clock starts at 0 and gains 250 on each call (250, 500, 750, ...),
  // so waits measured in ticks end without real sleeping. The shared counter keeps every copy of
  // the lambda on one value.
  TScreenSwitcherHooks FastHooks(std::shared_ptr<TDisplayDriver> driver) {
    TScreenSwitcherHooks hooks;
    hooks.Driver = std::move(driver);
    hooks.ShowMessage = [](const std::string&) {};
    auto clock = std::make_shared<int64_t>(0);
    hooks.TickCount = [clock] { return *clock += 250; };
    return hooks;
  }

  // Started anew for each test, so each test begins on the server's initial mode.
  bdtest::TPrivateXServer FServer;
  bdtest::TTempDir FConfig;
};

TEST_F(X11Display, SwitchesTo800x600AndBackKeepingOtherWindows) {
  const ScreenSize before = SizeSeenBy(FServer.Name());
  ASSERT_EQ(before.width, 1024);
  ASSERT_EQ(before.height, 768);

  std::shared_ptr<TDisplayDriver> driver = TX11DisplayDriver::Open(FServer.Name().c_str());
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 1024);
  EXPECT_EQ(driver->GetDeviceCaps(VERTRES), 768);
  EXPECT_EQ(driver->GetDeviceCaps(BITSPIXEL), 32);
  EXPECT_EQ(driver->GetDeviceCaps(VREFRESH), 60);
  DEVMODE current;
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, current));
  EXPECT_EQ(current.dmPelsWidth, 1024u);
  EXPECT_EQ(current.dmDisplayFrequency, 60u);
  // Other depths cannot be set on an X screen.
  DEVMODE sixteen = MakeDevMode(800, 600, 16, 60);
  // CDS_TEST only asks whether the mode could be set, and the 16-bit depth alone gets it refused.
  EXPECT_EQ(driver->ChangeDisplaySettings(sixteen, CDS_TEST), DISP_CHANGE_BADMODE);
  // These three checks differ only in size: below, equal to and above the current 1024x768.
  EXPECT_EQ(TScreenChecker::ConfigCheckScreen(*driver, 800, 600, 16), VideoModeSupportedButTooHigh);
  EXPECT_EQ(TScreenChecker::ConfigCheckScreen(*driver, 1024, 768, 16), VideoModeSupportedAndEqual);
  EXPECT_EQ(TScreenChecker::ConfigCheckScreen(*driver, 1600, 1200, 16), VideoModeNotSupported);

  OtherClient other(FServer.Name());
  ASSERT_TRUE(other.Ok());
  // At 700,500 and 200x150 the window reaches 900,650, beyond the edges of the 800x600 trial mode.
  const Window win = other.Create(700, 500, 200, 150);

  // Starts at -1, so a result that is never set cannot pass as success.
  int32_t rv = -1;
  auto sw = TScreenSwitcher::ConfigCreateAndWait(800, 600, 16, 0, false, "", rv, FastHooks(driver));
  ASSERT_EQ(rv, VideoModeChangedSuccessfully);
  // 16 bits per pixel do not exist; the second pass finds the 32-bit 800x600 at the current 60 Hz.
  ASSERT_EQ(sw->ConfigDevmodList.size(), 1u);
  EXPECT_EQ(sw->ConfigDevmodList[0].Text, "60");

  int32_t currentIndex = -1, maxIndex = -1;
  ASSERT_TRUE(sw->ConfigSwitchNext(currentIndex, maxIndex));
  ASSERT_TRUE(sw->displayChanged);
  EXPECT_EQ(maxIndex, sw->ConfigMaxIndex);
  EXPECT_GT(maxIndex, currentIndex);
  const ScreenSize trial = SizeSeenBy(FServer.Name());
  EXPECT_EQ(trial.width, 800);
  EXPECT_EQ(trial.height, 600);
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 800);
  bool saved = false;
  // The other client's window must be among the windows recorded before the mode changed.
  for (const TWindowPos& w : sw->WindowList()) saved = saved || w.Handle == win;
  EXPECT_TRUE(saved);

  // Something moves the window while the screen is small, as desktops do.
  other.Move(win, 5, 5);
  // Switching back must restore both the mode and the recorded position, so the window returns to
  // 700,500 and not 5,5.
  sw->ConfigSwitchBack();
  EXPECT_FALSE(sw->displayChanged);
  const ScreenSize after = SizeSeenBy(FServer.Name());
  EXPECT_EQ(after.width, 1024);
  EXPECT_EQ(after.height, 768);
  // The physical size in millimetres must come back along with the pixel size.
  EXPECT_EQ(after.mmWidth, before.mmWidth);
  EXPECT_EQ(after.mmHeight, before.mmHeight);
  int x = 0, y = 0;
  other.Position(win, x, y);
  EXPECT_EQ(x, 700);
  EXPECT_EQ(y, 500);
}

// Two drivers on one server act as this tool and another program. After the other program's
// change, the tool's restore is refused and 640x480 stays.
TEST_F(X11Display, AnotherProgramsChangeDuringATrialIsLeftAlone) {
  std::shared_ptr<TDisplayDriver> tool = TX11DisplayDriver::Open(FServer.Name().c_str());
  std::shared_ptr<TDisplayDriver> other = TX11DisplayDriver::Open(FServer.Name().c_str());
  ASSERT_TRUE(tool && other);
  DEVMODE start;
  ASSERT_TRUE(tool->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, start));
  ASSERT_EQ(tool->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_FALSE(tool->ChangedByAnotherProgram());
  ASSERT_EQ(other->ChangeDisplaySettings(MakeDevMode(640, 480, 32, 60), 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_TRUE(tool->ChangedByAnotherProgram());
  EXPECT_EQ(tool->ChangeDisplaySettings(start, 0), DISP_CHANGE_FAILED);
  EXPECT_EQ(SizeSeenBy(FServer.Name()).width, 640);
  // The tool's next change is its own again.
  ASSERT_EQ(tool->ChangeDisplaySettings(start, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(SizeSeenBy(FServer.Name()).width, 1024);
}

TEST_F(X11Display, EndDuringTrialRestoresTheServerMode) {
  // A fresh helper process (see RestoreChild.cpp) switches to 640x480 and is ended by a signal:
  // SIGTERM it answers itself, SIGKILL leaves the restore to its guardian process.
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    // Gives the helper's wait status, or -1 when the helper could not be run.
    const int status =
        bdtest::RunRestoreChild({"x11", FServer.Name(), sig == SIGTERM ? "SIGTERM" : "SIGKILL"});
    ASSERT_NE(status, -1);
    // The helper must die by the signal rather than exit. Its exit status is printed only to
    // explain a failure.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    // Each round must find 1024x768 again, so the second round starts from the same mode as the
    // first.
    const ScreenSize after = SizeSeenBy(FServer.Name());
    EXPECT_EQ(after.width, 1024);
    EXPECT_EQ(after.height, 768);
  }
}

}  // namespace
}  // namespace display
