// SPDX-License-Identifier: MIT
// The window on a Wayland desktop. Where the compositor has an X server (XWayland) the program
// runs there, since an X client places its windows itself and a Wayland client cannot; only
// where there is none does it run as a Wayland client, and then the frame the toolkit draws
// itself (no compositor here draws one) counts into the window's 800x600, and every dialog is
// the window's child, which the compositor places on the window.
//
// GNOME's compositor runs headless with its XWayland and without one. The native run needs the
// toolkit's Wayland platform (Debian package qt6-wayland) and makes the application object
// itself, so this test has a program of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWindow>
#include <filesystem>

#include "app/DisplayProbe.h"
#include "support/Environment.h"
#include "support/SessionProcess.h"
#include "support/WindowSupport.h"

namespace {

namespace fs = std::filesystem;

bdtest::TMutterSetup WithoutXWayland() {
  bdtest::TMutterSetup setup;
  setup.NoXWayland = true;
  return setup;
}

bool WaylandPlatformInstalled() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
    if (fs::exists(fs::path(dir) / "qt6/plugins/platforms/libqwayland-generic.so")) return true;
  }
  return false;
}

std::string SocketOf(const bdtest::TPrivateMutter& mutter) {
  return mutter.WaylandDisplay.empty() ? "" : mutter.Dir() + "/" + mutter.WaylandDisplay;
}

TEST(WaylandWindowPlatform, TheXServerIsChosenWhereverOneAnswers) {
  if (const std::string missing = bdtest::TPrivateMutter::Missing(); !missing.empty())
    GTEST_SKIP() << missing;
  bdtest::TPrivateMutter withX, withoutX;
  std::string why;
  ASSERT_TRUE(withX.Start(why)) << why;
  ASSERT_TRUE(withoutX.Start(why, WithoutXWayland())) << why;
  ASSERT_TRUE(withoutX.Display.empty());
  const std::string deadSocket = withoutX.Dir() + "/wayland-left-behind";
  struct TCase {
    const char* name;
    std::string userChoice, display, wayland;
    std::string platform;
  } cases[] = {
      {"XWayland beside the compositor", "", withX.Display, SocketOf(withX), "xcb"},
      {"the user's own choice stands", "wayland", withX.Display, SocketOf(withX), ""},
      {"the user's fallback list stands", "wayland;xcb", "", SocketOf(withX), ""},
      {"no XWayland", "", "", SocketOf(withoutX), "wayland"},
      {"an X display that does not answer", "", ":97", SocketOf(withoutX), "wayland"},
      {"a socket nobody answers on", "", "", deadSocket, "offscreen"},
      {"the user's choice does not answer", "xcb", "", SocketOf(withoutX), "offscreen"},
      {"nothing at all", "", "", "", "offscreen"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bdtest::TScopedEnv platform("QT_QPA_PLATFORM", c.userChoice);
    const bdtest::TScopedEnv display("DISPLAY", c.display);
    const bdtest::TScopedEnv authority("XAUTHORITY", withX.Authority);
    const bdtest::TScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(app::ChooseWindowPlatform(), c.platform);
  }
}

TEST(WaylandWindow, NativeWindowIs800x600WithItsTitleBarAndOwnsItsDialogs) {
  if (const std::string missing = bdtest::TPrivateMutter::Missing(); !missing.empty())
    GTEST_SKIP() << missing;
  if (!WaylandPlatformInstalled())
    GTEST_SKIP() << "the toolkit's Wayland platform is not installed (Debian package qt6-wayland)";
  bdtest::TPrivateMutter mutter;
  std::string why;
  ASSERT_TRUE(mutter.Start(why, WithoutXWayland())) << why;
  const bdtest::TScopedEnv display("DISPLAY", "");
  const bdtest::TScopedEnv wayland("WAYLAND_DISPLAY", SocketOf(mutter));
  const bdtest::TScopedEnv runtime("XDG_RUNTIME_DIR", mutter.Dir());
  const bdtest::TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", mutter.BusAddress);
  const bdtest::TScopedEnv platform("QT_QPA_PLATFORM", "wayland");
  int argc = 1;
  char name[] = "app_wayland_tests";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);  // gone before the compositor ends
  ASSERT_EQ(QGuiApplication::platformName(), "wayland");
  QApplication::setQuitOnLastWindowClosed(false);

  bdtest::TWindowRun run;
  // A text dialog about the missing DirectX version, then the trial's question.
  run.Install("MP3=0\nWAV=0\nDirectX=1\nDirectXVersion=904\nDirectXAnzeige=DX9\n");
  std::vector<std::string> owners;
  auto ownerOfModal = [&run] {
    const QWidget* modal = QApplication::activeModalWidget();
    const QWindow* parent = modal ? modal->windowHandle()->transientParent() : nullptr;
    return std::string(modal ? modal->objectName().toStdString() : "none") + " in " +
           (parent == nullptr                    ? "nothing"
            : parent == run.form->windowHandle() ? "the window"
                                                 : "another window");
  };
  // A dialog shown before the window has nothing to belong to.
  run.onDialog = [&](bdtest::TWindowRun& r, const std::string&) {
    if (r.form && r.form->isVisible()) owners.push_back(ownerOfModal());
  };
  run.trialAnswer = [&](int) {
    owners.push_back(ownerOfModal());
    return app::mrNo;
  };
  QSize frame, inside;
  run.beforeOk = [&](bdtest::TWindowRun& r) {
    frame = r.form->frameGeometry().size();
    inside = r.form->size();
  };
  ASSERT_TRUE(run.Run()) << mutter.Log();
  EXPECT_EQ(frame, QSize(800, 600));
  EXPECT_LT(inside.height(), 600) << "no title bar was drawn";
  EXPECT_EQ(run.trials, 1);
  ASSERT_FALSE(owners.empty());
  EXPECT_EQ(owners.front(), "TextDialog in the window");
  EXPECT_EQ(owners.back(), "QuestionForm in the window");
  for (const std::string& owner : owners) EXPECT_TRUE(owner.ends_with("in the window")) << owner;
}

}  // namespace
