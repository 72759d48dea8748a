// SPDX-License-Identifier: MIT
// The window under a real window manager: GNOME's compositor (headless, one 1024x768 monitor)
// frames the windows of its XWayland with a title bar. The frame, title bar included, is 800x600
// and centred on the screen; the window inside is what the frame leaves. The offscreen platform of
// the other window tests draws no frame, so there a window sized 800x600 itself looks the same.
//
// The program's platform must be the X server of the compositor from its start, so this test has
// a program of its own and makes the application object itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <sstream>

#include "support/Environment.h"
#include "support/SessionProcess.h"
#include "support/WindowSupport.h"

// Rectangles in failure messages as WxH+X+Y.
static void PrintTo(const QRect& rect, std::ostream* out) {
  *out << rect.width() << "x" << rect.height() << "+" << rect.x() << "+" << rect.y();
}

namespace {

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (const size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

int FieldAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

// The window's outer rectangle as the X server and the window manager tell it, apart from what
// the program believes: the place and size of the window (xwininfo) grown by the frame the window
// manager announces (_NET_FRAME_EXTENTS: left, right, top, bottom). Empty when it announces none.
QRect OuterRectFromTheServer(WId window) {
  const std::string id = std::to_string(window);
  const std::string info = Output("xwininfo -id " + id);
  std::string extents = Output("xprop -id " + id + " _NET_FRAME_EXTENTS");
  const size_t equals = extents.find('=');
  if (equals == std::string::npos) return {};
  for (char& c : extents) c = c == ',' ? ' ' : c;
  std::istringstream sides(extents.substr(equals + 1));
  int left = 0, right = 0, top = 0, bottom = 0;
  if (!(sides >> left >> right >> top >> bottom)) return {};
  return QRect(FieldAfter(info, "Absolute upper-left X:") - left,
               FieldAfter(info, "Absolute upper-left Y:") - top,
               FieldAfter(info, "Width:") + left + right,
               FieldAfter(info, "Height:") + top + bottom);
}

TEST(WindowFrame, TheFrameIs800x600AndCentredUnderAWindowManager) {
  if (const std::string missing = bdtest::TPrivateMutter::Missing(); !missing.empty())
    GTEST_SKIP() << missing;
  for (const char* tool : {"xwininfo", "xprop"})
    if (!bdtest::OnPath(tool))
      GTEST_SKIP() << tool << " is not installed (Debian package x11-utils)";
  bdtest::TPrivateMutter mutter;
  std::string why;
  ASSERT_TRUE(mutter.Start(why)) << why;
  const bdtest::TScopedEnv display("DISPLAY", mutter.Display);
  const bdtest::TScopedEnv authority("XAUTHORITY", mutter.Authority);
  const bdtest::TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", mutter.BusAddress);
  const bdtest::TScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "app_frame_tests";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);  // gone before the compositor ends
  QApplication::setQuitOnLastWindowClosed(false);

  bdtest::TWindowRun run;  // the simulated screen is 1024x768 too
  run.Install("MP3=0\nWAV=0\nRes=0\n");
  QRect frame, inside, fromServer;
  run.beforeOk = [&](bdtest::TWindowRun& r) {
    // The window manager frames the window some time after it is shown, and the window places
    // itself again then.
    if (!QTest::qWaitFor([&] { return r.form->frameGeometry() != r.form->geometry(); }, 5000))
      return;
    QTest::qWait(300);
    frame = r.form->frameGeometry();
    inside = r.form->geometry();
    fromServer = OuterRectFromTheServer(r.form->winId());
  };
  ASSERT_TRUE(run.Run());
  const QRect expected((1024 - 800) / 2, (768 - 600) / 2, 800, 600);
  ASSERT_NE(frame, inside) << "no frame came from the window manager: " << mutter.Log();
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(fromServer, expected);
  EXPECT_TRUE(frame.contains(inside));
}

}  // namespace
