// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "brindel/platform/Exception.h"
#include "display/DisplayDriver.h"
#include "display/FixedDisplayDriver.h"
#include "display/GnomeDisplayDriver.h"
#include "display/SimulatedDisplayDriver.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace display {
namespace {

// A mode file of the given text in `dir`.
std::string ModeFile(const bdtest::TTempDir& dir, const std::string& name,
                     const std::string& text) {
  // Writes the text and returns the file's path as a string, ready for FromFile.
  bdtest::WriteFile(dir.Path() / name, text);
  return dir / name;
}

TEST(DisplayDriverSimulated, ReadsAModeFile) {
  const bdtest::TTempDir dir;
  // Blank lines and lines starting with '#' are skipped, and leading spaces are allowed. '*' marks
  // the current mode, and modes are numbered in file order, so 800x600 is mode 1.
  const auto file = ModeFile(dir, "modes.txt",
                             "# width height bits hz [orientation]\n"
                             "1024 768 32 60\n"
                             "\n"
                             "* 800 600 16 75\n"
                             "  768 1024 32 60 1\n");
  const auto driver = TSimulatedDisplayDriver::FromFile(file);
  DEVMODE m;
  ASSERT_TRUE(driver->EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m));
  EXPECT_EQ(m.dmPelsWidth, 800u);
  EXPECT_EQ(m.dmBitsPerPel, 16u);
  EXPECT_EQ(m.dmDisplayFrequency, 75u);
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 800);
  EXPECT_EQ(driver->GetDeviceCaps(VREFRESH), 75);
  // Mode 2 carries orientation 1, which comes back as DMDO_90 with the orientation field flagged.
  // Mode 0 gives no orientation and gets no flag, and there is no mode 3.
  ASSERT_TRUE(driver->EnumDisplaySettings(2, m));
  EXPECT_TRUE(m.dmFields & DM_DISPLAYORIENTATION);
  EXPECT_EQ(m.dmDisplayOrientation, DMDO_90);
  ASSERT_TRUE(driver->EnumDisplaySettings(0, m));
  EXPECT_FALSE(m.dmFields & DM_DISPLAYORIENTATION);
  EXPECT_FALSE(driver->EnumDisplaySettings(3, m));
}

TEST(DisplayDriverSimulated, RejectsMalformedModeFiles) {
  const bdtest::TTempDir dir;
  // Each text is broken in one way: three fields, orientation 7, a non-numeric field, a sixth
  // field, no modes at all, a negative width, a non-decimal orientation, or a control character.
  for (const char* text : {"1024 768 32\n", "1024 768 32 60 7\n", "1024 768 x 60\n",
                           "1024 768 32 60 0 9\n", "# only a comment\n", "-800 600 16 60\n",
                           "1024 768 32 60 x\n", "1024 768 32 60 0x1\n", "1024 768 32 60 \x17\n"}) {
    EXPECT_THROW(TSimulatedDisplayDriver::FromFile(ModeFile(dir, "bad.txt", text)),
                 brindel::platform::Exception)
        << text;
  }
  // A missing file throws too; it does not give an empty list.
  EXPECT_THROW(TSimulatedDisplayDriver::FromFile(dir / "no-such-file"),
               brindel::platform::Exception);
}

TEST(DisplayDriverSimulated, ChangesModesMatchedByNumberOrFields) {
  // Starts with two modes, with mode 0 current.
  TSimulatedDisplayDriver driver({MakeDevMode(1024, 768, 32, 60), MakeDevMode(800, 600, 32, 60)},
                                 0);
  DEVMODE m;
  // A hand-made record is matched by its fields; a test changes nothing.
  EXPECT_EQ(driver.ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), CDS_TEST),
            DISP_CHANGE_SUCCESSFUL);
  ASSERT_TRUE(driver.EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m));
  EXPECT_EQ(m.dmDriverMode, 1u);
  // Only the bit depth differs from a listed mode, and that is enough for the mode to be refused.
  EXPECT_EQ(driver.ChangeDisplaySettings(MakeDevMode(800, 600, 16, 60), 0), DISP_CHANGE_BADMODE);
  ASSERT_EQ(driver.ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(driver.GetDeviceCaps(HORZRES), 800);
  // An enumerated record is matched by its number.
  ASSERT_TRUE(driver.EnumDisplaySettings(0, m));
  // A record from EnumDisplaySettings carries its index in dmDriverMode. Setting it to 3, beyond
  // the two modes, gives BADMODE, while flags of 4 give BADPARAM.
  ASSERT_EQ(driver.ChangeDisplaySettings(m, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(driver.GetDeviceCaps(HORZRES), 1024);
  m.dmDriverMode = 3;
  EXPECT_EQ(driver.ChangeDisplaySettings(m, 0), DISP_CHANGE_BADMODE);
  EXPECT_EQ(driver.ChangeDisplaySettings(m, 4), DISP_CHANGE_BADPARAM);
}

TEST(DisplayDriverFixed, ReportsOnlyTheScreenAndRefusesEveryChange) {
  const DEVMODE screen = MakeDevMode(1280, 1024, 32, 60);
  TFixedDisplayDriver driver(screen);
  DEVMODE m;
  ASSERT_TRUE(driver.EnumDisplaySettings(0, m));
  EXPECT_EQ(m.dmPelsWidth, 1280u);
  ASSERT_TRUE(driver.EnumDisplaySettings(ENUM_CURRENT_SETTINGS, m));
  EXPECT_FALSE(driver.EnumDisplaySettings(1, m));
  // The fixed driver fails every change, even a test of its own screen mode.
  EXPECT_EQ(driver.ChangeDisplaySettings(screen, CDS_TEST), DISP_CHANGE_FAILED);
  EXPECT_EQ(driver.ChangeDisplaySettings(screen, 0), DISP_CHANGE_FAILED);
  EXPECT_EQ(driver.GetDeviceCaps(VERTRES), 1024);
  EXPECT_EQ(driver.GetDeviceCaps(BITSPIXEL), 32);
}

TEST(DisplayDriverFactory, HonoursTheOverrides) {
  const bdtest::TTempDir dir;
  const auto file = ModeFile(dir, "modes.txt", "640 480 16 60\n* 800 600 32 60\n");
  {
    // A mode file named in BD_DISPLAY_MODES selects the simulated driver with that file's current
    // mode.
    bdtest::TScopedEnv modes("BD_DISPLAY_MODES", file.c_str());
    const auto driver = CreateDisplayDriver();
    EXPECT_EQ(driver->Name(), "simulated");
    EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 800);
  }
  {
    bdtest::TScopedEnv modes("BD_DISPLAY_MODES", nullptr);
    // A forced fixed driver with DISPLAY unset takes the fallback record it is given.
    bdtest::TScopedEnv fixed("BD_DISPLAY_DRIVER", "fixed");
    bdtest::TScopedEnv display("DISPLAY", nullptr);
    const DEVMODE fallback = MakeDevMode(1366, 768, 24, 0);
    const auto driver = CreateDisplayDriver(&fallback);
    EXPECT_EQ(driver->Name(), "fixed");
    EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 1366);
  }
  {
    // A named mode file that is missing throws rather than falling back to another driver.
    bdtest::TScopedEnv modes("BD_DISPLAY_MODES", (dir / "missing.txt").c_str());
    EXPECT_THROW(CreateDisplayDriver(), brindel::platform::Exception);
  }
}

TEST(DisplayDriverFactory, FallsBackToTheFixedDriverWithoutAnXServer) {
  bdtest::TScopedEnv modes("BD_DISPLAY_MODES", nullptr);
  bdtest::TScopedEnv forced("BD_DISPLAY_DRIVER", nullptr);
  // With no overrides and no X server answering, the fixed driver is used. Without a fallback
  // record its screen reports a width of 0.
  bdtest::TScopedEnv display("DISPLAY", ":999");  // nothing listens there
  const auto driver = CreateDisplayDriver();
  EXPECT_EQ(driver->Name(), "fixed");
  EXPECT_EQ(driver->GetDeviceCaps(HORZRES), 0);
  EXPECT_EQ(driver->ChangeDisplaySettings(MakeDevMode(800, 600, 32, 60), CDS_TEST),
            DISP_CHANGE_FAILED);
}

// A socket file at `path`, as a bus leaves one.
void MakeSocket(const std::filesystem::path& path) {
  // Binds a Unix socket and closes it without listening. This leaves the socket file in place.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path is copied with room left for the terminator, which the zeroed address supplies.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The runtime folder's bus counts only when the folder is given from the root: a relative one
// would lead to a socket below whatever folder the program runs in.
TEST(DisplayDriverSessionBus, TheRuntimeFoldersBusCountsOnlyFromTheRoot) {
  const bdtest::TTempDir dir;
  std::filesystem::create_directory(dir.Path() / "run");
  MakeSocket(dir.Path() / "run" / "bus");
  bdtest::TScopedEnv variable("DBUS_SESSION_BUS_ADDRESS", nullptr);
  const std::filesystem::path started = std::filesystem::current_path();
  // Moves into the temporary folder so that the relative "run" below would reach the real socket.
  // An empty result then shows that a relative runtime folder is ignored.
  std::filesystem::current_path(dir.Path());
  {
    bdtest::TScopedEnv runtime("XDG_RUNTIME_DIR", (dir.Path() / "run").string());
    EXPECT_EQ(SessionBusAddress(), "unix:path=" + (dir.Path() / "run" / "bus").string());
  }
  {
    bdtest::TScopedEnv runtime("XDG_RUNTIME_DIR", "run");
    EXPECT_EQ(SessionBusAddress(), "");
  }
  // Restores the starting folder before the address checks that do not depend on it.
  std::filesystem::current_path(started);
  // An address passed in is returned as given.
  EXPECT_EQ(SessionBusAddress("unix:path=/given"), "unix:path=/given");
  bdtest::TScopedEnv given("DBUS_SESSION_BUS_ADDRESS", "unix:path=/from/the/variable");
  // A set DBUS_SESSION_BUS_ADDRESS gives the address when none is passed in.
  EXPECT_EQ(SessionBusAddress(), "unix:path=/from/the/variable");
}

}  // namespace
}  // namespace display
