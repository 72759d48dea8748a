// SPDX-License-Identifier: MIT
// The tool run as a program on a machine without a display, as an installer may call it: a silent
// run needs no display and does its work; a normal run ends with a message on standard error and
// a non-zero exit, never with an abort.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/AppSupport.h"
#include "support/FileEvents.h"
#include "support/Files.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    FInst.MakeStandard("MP3=0\nWAV=0\n");
    bdtest::WriteFile(FInst.root / "bin" / "program.ini",
                      "[Language]\nConfigIniPath=deutsch\\\n[Program]\nExeName=lesen\n");
    // The tool finds its installation from where it lies: a copy, with its sound library.
    const fs::path bin = fs::path(BD_TEST_BINARY_DIR) / "bin";
    for (const char* file : {"config", "libbdsound.so"})
      fs::copy_file(bin / file, FInst.root / "bin" / file, fs::copy_options::overwrite_existing);
  }

  // Runs the tool with no display named in its environment, or only the Wayland socket
  // `wayland`.
  bdtest::TToolRun Run(const std::string& args, const fs::path& wayland = {}) {
    const fs::path out = FInst.root / "stdout", err = FInst.root / "stderr";
    const std::string waylandSetting =
        wayland.empty() ? "-u WAYLAND_DISPLAY" : "WAYLAND_DISPLAY='" + wayland.string() + "'";
    const std::string command = "env -u DISPLAY -u QT_QPA_PLATFORM " + waylandSetting +
                                " ASAN_OPTIONS=detect_leaks=0 '" + FInst.exe + "' " + args +
                                " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, bdtest::ReadFile(out), bdtest::ReadFile(err)};
  }

  bdtest::TTestInstall FInst;
};

TEST_F(HeadlessRun, SilentRunNeedsNoDisplay) {
  const bdtest::TToolRun run = Run("SILENT");
  EXPECT_EQ(run.Status, 0) << run.Err;
  // It did its work: the compatibility entry of the program is stored.
  EXPECT_NE(FInst.StoreText().find("bin/lesen\""), std::string::npos) << FInst.StoreText();
}

// However many values a silent run reads and writes, it reads the registry store once and
// replaces it once (reading it again under the lock just before), keeping what others stored.
TEST_F(HeadlessRun, SilentRunReadsTheStoreOnceAndWritesItOnce) {
  // The DirectX and Flash checks read and write values of their own too.
  bdtest::WriteFile(FInst.root / "deutsch" / "settings.ini",
                    "[Options]\nPrgName=Lesen\nMP3=0\nWAV=0\nDirectX=1\nFlash=1\n");
  const fs::path folder = FInst.root / "xdg" / "Brindel";
  bdtest::WriteFile(folder / "registry.reg",
                    "Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Other]\n\"Kept\"=dword:00000005\n");
  bdtest::TFileEvents events(folder, "registry.reg");
  const bdtest::TToolRun run = Run("SILENT");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(events.Opens(), 2);
  EXPECT_EQ(events.Replacements(), 1);
  const std::string store = FInst.StoreText();
  EXPECT_NE(store.find("\"Kept\"=dword:00000005"), std::string::npos) << store;
  EXPECT_NE(store.find("bin/lesen\""), std::string::npos) << store;
  EXPECT_NE(store.find("\"LesenDirectX\"=dword:00000000"), std::string::npos) << store;
  EXPECT_NE(store.find("\"LesenFlashInstalled\"=dword:00000000"), std::string::npos) << store;
}

TEST_F(HeadlessRun, NormalRunWithoutADisplaySaysSoAndFails) {
  const bdtest::TToolRun run = Run("");
  EXPECT_NE(run.Status, 0);
  EXPECT_NE(run.Status, 128 + 6) << "ended by SIGABRT";
  EXPECT_NE(run.Err.find("display"), std::string::npos) << run.Err;
}

// A compositor that was killed leaves its Wayland socket behind: a socket file that nothing
// answers counts as no display.
TEST_F(HeadlessRun, LeftOverWaylandSocketCountsAsNone) {
  const fs::path socket = FInst.root / "wayland-0";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  const bdtest::TToolRun silent = Run("SILENT", socket);
  EXPECT_EQ(silent.Status, 0) << silent.Err;
  const bdtest::TToolRun normal = Run("", socket);
  EXPECT_NE(normal.Status, 0);
  EXPECT_NE(normal.Status, 128 + 6) << "ended by SIGABRT";
  EXPECT_NE(normal.Err.find("display"), std::string::npos) << normal.Err;
}

}  // namespace
