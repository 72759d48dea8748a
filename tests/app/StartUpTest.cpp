// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "app/StartUp.h"
#include "platform/IniFile.h"
#include "support/AppSupport.h"
#include "support/Environment.h"

namespace {

using bdtest::TRecordingDialogs;
using bdtest::TTestInstall;
using bdtest::WriteFile;

// Runs app::StartUp against a test installation with fake services: a fixed screen size, a
// resolution check that counts its calls and records the requested size, and dialogs that are
// recorded instead of shown.
class StartUp : public ::testing::Test {
 protected:
  app::TStartupResult Run(const std::vector<std::string>& args = {}) {
    app::TStartupServices services;
    // The default screen of 1024x768 is why every pair string here starts with "1024768".
    services.ScreenSize = [this] { return screen; };
    // Returns whatever verdict the test sets. The call count lets tests prove that silent and
    // install-ended runs skip the check.
    services.CheckResolution = [this](const app::TConfigState& s) {
      ++checks;
      seenReq = {s.reqHorzRes, s.reqVertRes};
      return verdict;
    };
    services.Dialogs = &dialogs;
    // An empty exe means the installation's own executable; a test sets it to try other locations.
    return app::StartUp(state, exe.empty() ? inst.exe : exe, args, services);
  }
  void StoreAllPrograms(const std::string& pair, bool value) {
    brindel::platform::TRegistry reg(brindel::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.OpenKey(app::cConfigKey, true));
    // Writes the same value the install check reads back for a screen/requirement pair.
    reg.WriteBool(std::string(app::cAllPrograms) + pair + "SettingsForAllPrograms", value);
  }
  // Checks that exactly one dialog was shown. It returns an empty string when none was, so that
  // front() is never called on an empty list.
  std::string OnlyMessage() {
    EXPECT_EQ(dialogs.shown.size(), 1u);
    return dialogs.shown.empty() ? std::string() : dialogs.shown.front().text;
  }

  TTestInstall inst;
  TRecordingDialogs dialogs;
  app::TConfigState state;
  app::TScreenSize screen{1024, 768};
  // 0 opens the window; -1 and -2 end the run with their dialogs, as the tests below show.
  int32_t verdict = 0;
  int checks = 0;
  std::pair<int32_t, int32_t> seenReq{};
  std::string exe;
};

TEST_F(StartUp, MissingProgramIniEndsWithItsPath) {
  EXPECT_EQ(Run(), app::TStartupResult::End);
  EXPECT_EQ(OnlyMessage(),
            inst.Folder() + "bin/program.ini not found! Please install the program again!");
  EXPECT_FALSE(dialogs.shown[0].textDialog);
  EXPECT_EQ(inst.StoreText(), "");  // nothing written
}

TEST_F(StartUp, EmptyConfigIniPathEnds) {
  inst.MakeStandard();
  WriteFile(inst.root / "bin" / "program.ini", "[Language]\nConfigIniPath=\n");
  EXPECT_EQ(Run(), app::TStartupResult::End);
  EXPECT_EQ(OnlyMessage(), "No read access on " + inst.Folder() +
                               "bin/program.iniPlease contact your system administrator!");
  EXPECT_EQ(state.progIni, nullptr);
}

// A folder value without a trailing separator is joined straight onto the file name, giving
// "deutschsettings.ini". The lowercase section and key names are still found.
TEST_F(StartUp, ConfigIniPathWithoutSeparatorIsGluedToTheFileName) {
  inst.MakeStandard();
  WriteFile(inst.root / "bin" / "program.ini", "[language]\nconfiginipath=deutsch\n");
  EXPECT_EQ(Run(), app::TStartupResult::End);
  EXPECT_EQ(OnlyMessage(),
            inst.Folder() + "deutschsettings.ini not found! Please install the program again!");
}

TEST_F(StartUp, BackslashFolderValueBecomesAPath) {
  inst.MakeStandard();
  ASSERT_EQ(Run(), app::TStartupResult::OpenWindow);
  EXPECT_EQ(state.ConfigPath, inst.Folder() + "deutsch/");
  EXPECT_EQ(state.ProgramPath, inst.Folder());
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(StartUp, EmptyPrgNameEnds) {
  inst.MakeStandard();
  WriteFile(inst.root / "deutsch" / "settings.ini", "[Options]\nPrgName=\nxRes=640\n");
  EXPECT_EQ(Run(), app::TStartupResult::End);
  EXPECT_EQ(OnlyMessage(), "No read access on " + inst.Folder() +
                               "deutsch/settings.iniPlease contact your system administrator!");
  EXPECT_EQ(state.settingsIni, nullptr);
}

TEST_F(StartUp, MissingCaptionsEndsUnlessSilent) {
  inst.MakeStandard();
  std::filesystem::remove(inst.root / "deutsch" / "captions.ini");
  EXPECT_EQ(Run(), app::TStartupResult::End);
  EXPECT_EQ(OnlyMessage(),
            inst.Folder() + "deutsch/captions.ini not found! Please install the program again!");

  dialogs.shown.clear();
  app::TConfigState silentState;
  // A fresh state keeps values from the first run from leaking into the silent run.
  state = std::move(silentState);
  EXPECT_EQ(Run({"SILENT"}), app::TStartupResult::OpenWindow);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(state.silentMode);
  EXPECT_EQ(checks, 0);  // a silent run has no display check
  ASSERT_NE(state.captionsIni, nullptr);
  // With the captions file missing, a caption reads as empty instead of failing.
  EXPECT_EQ(app::Caption(state.captionsIni.get(), "Audio"), "");
}

TEST_F(StartUp, SilentSettingWithoutCaptionsOpensTheWindow) {
  inst.MakeStandard("Silent=1\n");
  std::filesystem::remove(inst.root / "deutsch" / "captions.ini");
  EXPECT_EQ(Run(), app::TStartupResult::OpenWindow);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(StartUp, ExecutableInTheRootFolderLooksInTheRootBin) {
  // Drops the executable name and a trailing bin folder: "/opt/x/bin/config" gives "/opt/x/", and
  // both root cases give "/".
  EXPECT_EQ(app::ProgramPathFromExe("/config"), "/");
  EXPECT_EQ(app::ProgramPathFromExe("/bin/config"), "/");
  EXPECT_EQ(app::ProgramPathFromExe("/opt/x/bin/config"), "/opt/x/");
  // On a host that really has /bin/program.ini, the run would find it and not fail.
  if (std::filesystem::exists("/bin/program.ini")) GTEST_SKIP() << "/bin/program.ini exists here";
  exe = "/config";
  EXPECT_EQ(Run(), app::TStartupResult::End);
  EXPECT_EQ(OnlyMessage(), "/bin/program.ini not found! Please install the program again!");
}

TEST_F(StartUp, RequirementsAndPairString) {
  inst.MakeStandard("xRes=640\nyRes=480\nBits=32\nFreqMax=75\nUseLowerThanActFreq=1\n");
  ASSERT_EQ(Run(), app::TStartupResult::OpenWindow);
  // Screen width and height, then required width and height, joined as digits: 1024,768,640,480
  // gives "1024768640480".
  EXPECT_EQ(state.PairString, "1024768640480");
  EXPECT_EQ(state.reqColorBits, 32);
  EXPECT_EQ(state.reqFreqMax, 75);
  EXPECT_TRUE(state.reqUseLowerFreq);
  EXPECT_EQ(seenReq, std::make_pair(640, 480));

  app::TConfigState defaults;
  state = std::move(defaults);
  // A value that is not a number falls back to the defaults of 800x600 and 16 bits, so the pair
  // string becomes "1024768800600".
  inst.MakeStandard("xRes=abc\n");
  ASSERT_EQ(Run(), app::TStartupResult::OpenWindow);
  EXPECT_EQ(state.reqHorzRes, 800);
  EXPECT_EQ(state.reqVertRes, 600);
  EXPECT_EQ(state.reqColorBits, 16);
  EXPECT_FALSE(state.reqUseLowerFreq);
  EXPECT_EQ(state.PairString, "1024768800600");
}

TEST(StartUpCommandLine, OnlyTheFirstArgumentCountsInAnyCase) {
  using W = app::TCommandWord;
  // Only the first argument counts. It is matched in any letter case but as a whole word, so
  // "SILENTLY" is None and a second "SILENT" is ignored.
  const std::vector<std::pair<std::vector<std::string>, W>> cases = {
      {{}, W::None},
      {{"SILENT"}, W::Silent},
      {{"silent"}, W::Silent},
      {{"Install"}, W::Install},
      {{"other", "SILENT"}, W::None},
      {{"INSTALL", "SILENT"}, W::Install},
      {{"SILENTLY"}, W::None},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(app::ParseCommandLine(args), expected) << (args.empty() ? "(none)" : args[0]);
}

TEST_F(StartUp, InstallEndsSilentlyWhenAllProgramsWereStored) {
  inst.MakeStandard();
  StoreAllPrograms("1024768800600", true);
  EXPECT_EQ(Run({"install"}), app::TStartupResult::End);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(checks, 0);
}

TEST_F(StartUp, InstallRunsWhenTheValueIsMissingOrFalse) {
  inst.MakeStandard();
  // The value stored for a different pair is not consulted. The requested pair is missing, so the
  // install run goes on and the check box starts checked.
  StoreAllPrograms("1280800800600", true);  // another screen/requirement pair
  EXPECT_EQ(Run({"INSTALL"}), app::TStartupResult::OpenWindow);
  EXPECT_TRUE(state.checkStartAtInstall);
  EXPECT_TRUE(state.setSettingsForAllBDPrograms);  // missing: the check box starts checked

  app::TConfigState again;
  state = std::move(again);
  StoreAllPrograms("1024768800600", false);
  EXPECT_EQ(Run({"INSTALL"}), app::TStartupResult::OpenWindow);
  EXPECT_FALSE(state.setSettingsForAllBDPrograms);
}

TEST_F(StartUp, SilentWordDoesNotSkipTheInstallCheckOfTheSetting) {
  inst.MakeStandard("Silent=1\n");
  StoreAllPrograms("1024768800600", true);
  // The stored true still ends an install run even with the Silent setting on. A run given only
  // the SILENT word opens the window.
  EXPECT_EQ(Run({"INSTALL"}), app::TStartupResult::End);
  EXPECT_EQ(Run({"SILENT"}), app::TStartupResult::OpenWindow);
}

TEST_F(StartUp, VerdictMinus2ShowsTheMinimumRequirementText) {
  inst.MakeStandard("Bits=24\n");
  verdict = -2;
  EXPECT_EQ(Run(), app::TStartupResult::End);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_TRUE(dialogs.shown[0].textDialog);
  // The requirement is filled into the paragraph, and lines are joined with "\r". Charset 1 is
  // what is used when the language file names none.
  EXPECT_EQ(dialogs.shown[0].text, "MR1 (800x600)\rMR2 (24) MR3");
  EXPECT_EQ(dialogs.shown[0].charset, 1);
}

TEST_F(StartUp, VerdictMinus1ShowsTwoDialogs) {
  inst.MakeStandard();
  verdict = -1;
  EXPECT_EQ(Run(), app::TStartupResult::End);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].text, "Config P1 800x600 P2 16 P3\r\rL1\rL2");
  EXPECT_EQ(dialogs.shown[1].text, "C1\rC2\rC3 800x600 C4 16 C5");
  // Neither refusal dialog writes anything to the registry store.
  EXPECT_EQ(inst.StoreText(), "");
}

TEST_F(StartUp, OtherVerdictsOpenTheWindow) {
  inst.MakeStandard();
  for (int32_t v : {0, 1, 2}) {
    verdict = v;
    app::TConfigState fresh;
    state = std::move(fresh);
    EXPECT_EQ(Run(), app::TStartupResult::OpenWindow) << v;
  }
  EXPECT_TRUE(dialogs.shown.empty());
  // Each of the three runs calls the check exactly once.
  EXPECT_EQ(checks, 3);
}

TEST_F(StartUp, StartUpTextDialogsUseTheLanguageCharset) {
  inst.MakeStandard("", "[Charset]\nCharset=204\n[Texte]\nMinReqFail1=\xcf\xf0\xe8\n");
  verdict = -2;
  Run();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].charset, 204);
  // The text is kept in the language file's own bytes; decoding it with the recorded charset must
  // give the expected letters.
  EXPECT_EQ(app::DecodeText(dialogs.shown[0].text, 204).left(3), QString::fromUtf8("При"));
}

TEST(StartUpReadParagraph, StopsAtTheFirstMissingOrEmptyLine) {
  TTestInstall inst;
  const struct {
    const char* lines;
    const char* expected;
  } cases[] = {
      {"LessColRes1=A\nLessColRes2=B\n", "A\rB"},
      {"LessColRes1=A\nLessColRes2=\nLessColRes3=C\n", "A"},
      {"LessColRes2=B\n", ""},
      {"LessColRes1=A\nLessColRes3=C\n", "A"},
  };
  // Joins LessColRes1, 2, ... with "\r" and stops at the first key that is missing or empty. A
  // missing first key gives "", and a gap hides any key after it.
  for (const auto& c : cases) {
    WriteFile(inst.root / "c.ini", std::string("[Texte]\n") + c.lines);
    brindel::platform::TIniFile ini((inst.root / "c.ini").string());
    EXPECT_EQ(app::ReadParagraph(ini, "Texte", "LessColRes", ""), c.expected) << c.lines;
  }
}

TEST(StartUpTitle, ExecutableNameWithoutExtensionFirstLetterKept) {
  // Drops the last extension and lowercases everything after the first letter. The first letter is
  // left as it is, so "config" stays lowercase.
  EXPECT_EQ(app::TitleFromExe("/a/b/CONFIG.EXE"), "Config");
  EXPECT_EQ(app::TitleFromExe("/a/b/config"), "config");
  EXPECT_EQ(app::TitleFromExe("Setup.Tool.bin"), "Setup.tool");
}

TEST(StartUpCharset, OutOfRangeFallsBackToDefault) {
  TTestInstall inst;
  for (const auto& [value, expected] : std::vector<std::pair<std::string, int>>{
           {"204", 204}, {"0", 0}, {"256", 1}, {"-1", 1}, {"x", 1}}) {
    WriteFile(inst.root / "c.ini", "[Charset]\nCharset=" + value + "\n");
    brindel::platform::TIniFile ini((inst.root / "c.ini").string());
    EXPECT_EQ(app::ReadCharset(&ini), expected) << value;
  }
  EXPECT_EQ(app::ReadCharset(nullptr), 1);
}

}  // namespace
