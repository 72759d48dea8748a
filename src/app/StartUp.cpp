// SPDX-License-Identifier: MIT
#include "app/StartUp.h"

#include "app/Dialogs.h"

namespace app {

namespace {

bool ReadSettingsForAll(const TConfigState& s, bool fallback) {
  try {
    return s.t->ReadBool(cAllPrograms + s.PairString + "SettingsForAllPrograms");
  } catch (const std::exception&) {
    return fallback;
  }
}

// Opens an ini file of the installation that must exist and hold a value at section/key; says
// which of the two it lacks and returns null otherwise.
std::unique_ptr<brindel::platform::TCustomIniFile> OpenInstallationIni(const std::string& file,
                                                                       const char* section,
                                                                       const char* key,
                                                                       TDialogService& dialogs) {
  if (!FileExists(file)) {
    dialogs.ShowPlainMessage(LocalText(file + " not found! Please install the program again!"));
    return nullptr;
  }
  auto ini = std::make_unique<brindel::platform::TIniFile>(file);
  if (ini->ReadString(section, key, "").empty()) {
    dialogs.ShowPlainMessage(
        LocalText("No read access on " + file + "Please contact your system administrator!"));
    return nullptr;
  }
  return ini;
}

// bin/program.ini of the installation names the folder of the configuration files; settings.ini
// there holds the program's requirements.
bool ReadInstallationIni(TConfigState& s, TDialogService& dialogs) {
  s.ProgramPath = ProgramPathFromExe(s.ExePath);
  s.TempStr = s.ProgramPath + "bin/program.ini";
  s.progIni = OpenInstallationIni(s.TempStr, "Language", "ConfigIniPath", dialogs);
  if (!s.progIni) return false;
  s.ConfigPath =
      s.ProgramPath + IniValueToPath(s.progIni->ReadString("language", "ConfigIniPath", ""));
  s.settingsIni = OpenInstallationIni(s.ConfigPath + "settings.ini", "Options", "PrgName", dialogs);
  return s.settingsIni != nullptr;
}

void ReadRequirements(TConfigState& s) {
  const brindel::platform::TCustomIniFile& settings = *s.settingsIni;
  s.reqHorzRes = settings.ReadInteger("Options", "xRes", 800);
  s.reqVertRes = settings.ReadInteger("Options", "yRes", 600);
  s.reqColorBits = settings.ReadInteger("Options", "Bits", 16);
  s.reqFreqMax = settings.ReadInteger("Options", "FreqMax", 0);
  s.reqUseLowerFreq = settings.ReadBool("Options", "UseLowerThanActFreq", false);
}

void OpenConfigKey(TConfigState& s) {
  s.t = std::make_unique<brindel::platform::TRegistry>(brindel::platform::KEY_READ);
  s.t->SetRootKey(brindel::platform::HKEY_CURRENT_USER);
  try {
    s.t->OpenKey(cConfigKey, false);
  } catch (const std::exception&) {
    // An unreadable store behaves like a missing key: every read falls back.
  }
}

void ApplyCommandWord(TConfigState& s, TCommandWord word) {
  s.checkStartAtInstall = word == TCommandWord::Install;
  if (word == TCommandWord::Silent) s.silentMode = true;
}

// A silent run goes on without captions.ini; it reads no text.
bool ReadCaptionsIni(TConfigState& s, TDialogService& dialogs) {
  const std::string captionsFile = s.ConfigPath + "captions.ini";
  if (!FileExists(captionsFile) && !s.silentMode) {
    dialogs.ShowPlainMessage(
        LocalText(captionsFile + " not found! Please install the program again!"));
    return false;
  }
  s.captionsIni = std::make_unique<brindel::platform::TIniFile>(captionsFile);
  return true;
}

// A display that cannot show the program ends the start-up with the texts that say why.
TStartupResult ShowDisplayVerdict(const TConfigState& s, int32_t checkStat,
                                  TDialogService& dialogs) {
  const brindel::platform::TCustomIniFile* captions = s.captionsIni.get();
  switch (checkStat) {
    case -2:
      dialogs.ShowTextDialog(MinReqFailText(captions, s.reqHorzRes, s.reqVertRes, s.reqColorBits),
                             ReadCharset(captions));
      return TStartupResult::End;
    case -1:
      dialogs.ShowTextDialog(
          LessColResStartText(captions, s.reqHorzRes, s.reqVertRes, s.reqColorBits),
          ReadCharset(captions));
      dialogs.ShowTextDialog(ChangeColResText(captions, s.reqHorzRes, s.reqVertRes, s.reqColorBits),
                             ReadCharset(captions));
      return TStartupResult::End;
    default:
      return TStartupResult::OpenWindow;
  }
}

}  // namespace

TStartupResult StartUp(TConfigState& s, const std::string& exePath,
                       const std::vector<std::string>& args, const TStartupServices& services) {
  TDialogService& dialogs = *services.Dialogs;
  s.ExePath = exePath;
  if (!ReadInstallationIni(s, dialogs)) return TStartupResult::End;
  s.silentMode = s.settingsIni->ReadBool("Options", "Silent", false);
  OpenConfigKey(s);
  ReadRequirements(s);
  const TScreenSize screen = services.ScreenSize();
  s.PairString = MakePairString(screen.width, screen.height, s.reqHorzRes, s.reqVertRes);
  s.setSettingsForAllBDPrograms = ReadSettingsForAll(s, false);
  ApplyCommandWord(s, ParseCommandLine(args));

  // At installation, a screen/requirement pair already configured for all programs needs nothing.
  if (s.checkStartAtInstall && s.setSettingsForAllBDPrograms) return TStartupResult::End;

  s.setSettingsForAllBDPrograms = ReadSettingsForAll(s, true);
  s.t->CloseKey();
  if (!ReadCaptionsIni(s, dialogs)) return TStartupResult::End;
  return ShowDisplayVerdict(s, s.silentMode ? 0 : services.CheckResolution(s), dialogs);
}

}  // namespace app
