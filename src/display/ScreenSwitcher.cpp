// SPDX-License-Identifier: MIT
#include "display/ScreenSwitcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "display/ModeRestore.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"

namespace display {

namespace {
// Milliseconds SettleWait keeps the hourglass up after each candidate that reached the screen.
constexpr int64_t cSettleMs = 2000;
// Milliseconds a saved window gets to answer before RestoreWindows leaves it where it is.
constexpr uint32_t cProbeTimeoutMs = 2;
constexpr const char* cConfigKey = "Software\\Brindel\\Config";

// Only 16 maps to 32; every other depth maps to 16, so a search for 24 bits tries 24, then 16, and
// a repeated round tries 32, then 16.
int32_t OtherDepth(int32_t bits) { return bits == 16 ? 32 : 16; }
}  // namespace

int64_t BDGetTickCount64() {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  int64_t ms = ns / 1000000;
  const int64_t rest = ns % 1000000;
  // Rounds to the nearest millisecond, ties to even: 1,500,000 ns gives 2 and 2,500,000 ns also
  // gives 2.
  if (rest > 500000 || (rest == 500000 && (ms & 1) != 0)) ++ms;
  return ms;
}

TScreenSwitcher::TScreenSwitcher(TScreenSwitcherHooks hooks) : FHooks(std::move(hooks)) {
  FDriver = FHooks.Driver ? FHooks.Driver : CurrentDisplayDriver();
}

std::unique_ptr<TScreenSwitcher> TScreenSwitcher::ConfigCreateAndWait(
    int32_t resX, int32_t resY, int32_t bits, int32_t freq, bool useLowerFreq,
    const std::string& PathANDFile, int32_t& returnValue, TScreenSwitcherHooks hooks) {
  std::unique_ptr<TScreenSwitcher> self(new TScreenSwitcher(std::move(hooks)));
  TDisplayDriver& driver = *self->FDriver;

  const int32_t currentRefresh = driver.GetDeviceCaps(VREFRESH);
  // The four numbers are joined without separators, so a 1920x1080 screen and an 800x600 target
  // give "19201080800600", part of the stored value names.
  const std::string pair = std::to_string(driver.GetDeviceCaps(HORZRES)) +
                           std::to_string(driver.GetDeviceCaps(VERTRES)) + std::to_string(resX) +
                           std::to_string(resY);
  // When the current settings cannot be read, currentDisp is not set here and the check below
  // builds currentDevmod from the device caps instead.
  if (driver.EnumDisplaySettings(ENUM_CURRENT_SETTINGS, self->currentDevmod)) self->currentDisp = 0;
  if (resX > 0 && resY > 0)
    driver.AskForMode(static_cast<uint32_t>(resX), static_cast<uint32_t>(resY));

  // Rates from the current one up to the larger of the requested and current rate; with 60 Hz now
  // and 75 asked, a first round accepts 60 to 75 Hz.
  self->SearchCandidates(resX, resY, bits, currentRefresh, std::max(freq, currentRefresh),
                         useLowerFreq);
  // Needs ConfigMaxIndex, which SearchCandidates has just set.
  self->ApplyPreferredMode(pair);

  if (self->currentDisp == -1) {
    DEVMODE& m = self->currentDevmod;
    m = MakeDevMode(
        static_cast<uint32_t>(driver.GetDeviceCaps(HORZRES)),
        static_cast<uint32_t>(driver.GetDeviceCaps(VERTRES)),
        static_cast<uint32_t>(driver.GetDeviceCaps(PLANES) * driver.GetDeviceCaps(BITSPIXEL)),
        static_cast<uint32_t>(currentRefresh));
  }

  if (!self->ConfigDevmodList.empty()) {
    // Success only means candidates were found; the screen is not changed until ConfigSwitchNext.
    returnValue = VideoModeChangedSuccessfully;
  } else {
    const brindel::platform::TIniFile captions(PathANDFile);
    const std::string text = captions.ReadString("ScreenSwitcher", "TargetVideoModeNotFound", "");
    if (self->FHooks.ShowMessage) {
      self->FHooks.ShowMessage(text);
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
    }
    returnValue = TargetVideoModeNotFound;
  }
  // The switcher is returned even when no candidate exists; its empty list makes ConfigSwitchNext
  // return false at once.
  return self;
}

void TScreenSwitcher::SearchCandidates(int32_t resX, int32_t resY, int32_t bits,
                                       int32_t currentRefresh, int32_t freqMax, bool useLowerFreq) {
  uint32_t freqMin = static_cast<uint32_t>(currentRefresh);
  int32_t bitsperpixel = bits;
  do {
    // A second round runs only when the first found nothing and had a lower bound, so there are at
    // most two rounds, the second from 0 Hz.
    if (useLowerFreq) freqMin = 0;
    useLowerFreq = true;  // a repetition always allows lower rates
    SearchPass(resX, resY, static_cast<uint32_t>(bitsperpixel), freqMin,
               static_cast<uint32_t>(freqMax), 0);
    // Entries of the other depth are inserted only behind this position, so every entry of the
    // requested depth comes first.
    const size_t firstPass = ConfigDevmodList.size();
    bitsperpixel = OtherDepth(bitsperpixel);
    SearchPass(resX, resY, static_cast<uint32_t>(bitsperpixel), freqMin,
               static_cast<uint32_t>(freqMax), firstPass);
    // The number of modes the driver enumerated; a stored choice is trusted only while this count
    // is unchanged.
    ConfigMaxIndex = FLastEnumEnd;
    bitsperpixel = OtherDepth(bitsperpixel);
  } while (ConfigDevmodList.empty() && freqMin != 0);
}

void TScreenSwitcher::SearchPass(int32_t resX, int32_t resY, uint32_t bitsPerPel, uint32_t freqMin,
                                 uint32_t freqMax, size_t startPos) {
  DEVMODE m;
  uint32_t i = 0;
  for (; FDriver->EnumDisplaySettings(i, m); ++i) {
    if (static_cast<int64_t>(m.dmPelsWidth) != resX || static_cast<int64_t>(m.dmPelsHeight) != resY)
      continue;
    if (m.dmBitsPerPel != bitsPerPel) continue;
    if (m.dmDisplayFrequency < freqMin || m.dmDisplayFrequency > freqMax) continue;
    // A turned mode is skipped only when its record marks the orientation field as valid.
    if ((m.dmFields & DM_DISPLAYORIENTATION) && m.dmDisplayOrientation != DMDO_DEFAULT) continue;
    // Behind every entry of this pass with a rate not below this one.
    size_t pos = startPos;
    // Sorted by falling rate, equal rates in enumeration order: rates 60, 75, 60 give 75, the
    // first 60, then the second 60.
    while (pos < ConfigDevmodList.size() &&
           ConfigDevmodList[pos].Object.devm.dmDisplayFrequency >= m.dmDisplayFrequency)
      ++pos;
    ConfigDevmodList.insert(
        ConfigDevmodList.begin() + static_cast<std::ptrdiff_t>(pos),
        TDevmodEntry{std::to_string(m.dmDisplayFrequency), TDevObject{static_cast<int32_t>(i), m}});
  }
  FLastEnumEnd = static_cast<int32_t>(i);
}

void TScreenSwitcher::ApplyPreferredMode(const std::string& pair) {
  int32_t storedTarget = -1;
  int32_t storedMax = -1;
  try {
    brindel::platform::TRegistry reg(brindel::platform::KEY_READ);
    reg.SetRootKey(brindel::platform::HKEY_CURRENT_USER);
    if (reg.OpenKey(cConfigKey, false)) {
      storedTarget = reg.ReadInteger("_AllPrograms" + pair + "TargetIndex");
      storedMax = reg.ReadInteger("_AllPrograms" + pair + "MaxIndex");
    }
  } catch (const std::exception&) {
    // No stored choice (or an unreadable store): no preferred mode.
  }
  // Both stay -1 when nothing is stored or reading throws, and no count equals -1, so nothing is
  // moved.
  if (ConfigMaxIndex != storedMax) return;
  const auto it = std::find_if(
      ConfigDevmodList.begin(), ConfigDevmodList.end(),
      [storedTarget](const TDevmodEntry& e) { return e.Object.index == storedTarget; });
  // Moves the stored mode to the front and keeps the others' order: 75, 60, 50 with 50 stored
  // becomes 50, 75, 60.
  if (it != ConfigDevmodList.end()) std::rotate(ConfigDevmodList.begin(), it, it + 1);
}

TScreenSwitcher::~TScreenSwitcher() { Destroy(); }

void TScreenSwitcher::Destroy() {
  try {
    if (displayChanged) ReturnScreen();
  } catch (...) {
    // A destructor must not throw; the exit path retries the armed restore.
  }
  displayChanged = false;
}

bool TScreenSwitcher::ConfigSwitchNext(int32_t& CurrentIndex, int32_t& MaxIndex) {
  // Never leave a candidate on the screen behind the caller's back.
  if (displayChanged) ConfigSwitchBack();
  displayChanged = false;
  const auto count = static_cast<int32_t>(ConfigDevmodList.size());
  // The position grows only up to count, so once past the end, or after another program's change,
  // every later call returns false without touching the screen.
  if (FChangedElsewhere) ConfigCurrentPos = count;   // the trial stops
  if (ConfigCurrentPos < count) ++ConfigCurrentPos;  // stops one past the last entry
  MaxIndex = ConfigMaxIndex;
  if (ConfigCurrentPos >= count) return false;

  const TDevObject& candidate = ConfigDevmodList[static_cast<size_t>(ConfigCurrentPos)].Object;
  targetDisp = candidate.index;
  targetDevmod = candidate.devm;
  if (targetDisp != -1) {
    // A test first, so that windows are saved and a restore armed only for a mode the driver
    // accepts.
    int32_t result = FDriver->ChangeDisplaySettings(targetDevmod, CDS_TEST);
    if (result == DISP_CHANGE_SUCCESSFUL) {
      SaveWindows();
      // Armed before the real change, so a process that dies during it still gets currentDevmod
      // back; Shown tells the guardian the trial is on screen, while Disarm drops the entry when
      // the change failed.
      TModeRestore::Arm(this, FDriver, currentDevmod);
      result = FDriver->ChangeDisplaySettings(targetDevmod, 0);
      displayChanged = result == DISP_CHANGE_SUCCESSFUL;
      if (displayChanged)
        TModeRestore::Shown(this);
      else
        TModeRestore::Disarm(this);
    }
    // FAnyShown lets EveryCandidateRefused tell refusals apart from trials that were seen.
    if (displayChanged)
      FAnyShown = true;
    else
      ReportRefusal(result);
  }
  CurrentIndex = targetDisp;
  if (displayChanged) SettleWait();
  return true;
}

bool TScreenSwitcher::EveryCandidateRefused() const {
  return !ConfigDevmodList.empty() &&
         ConfigCurrentPos >= static_cast<int32_t>(ConfigDevmodList.size()) && !FAnyShown &&
         !FChangedElsewhere;
}

void TScreenSwitcher::ReportRefusal(int32_t result) const {
  const char* why = result == DISP_CHANGE_BADMODE    ? "the mode is not offered now"
                    : result == DISP_CHANGE_BADPARAM ? "the request is not understood"
                    : result == DISP_CHANGE_RESTART  ? "it needs a restart"
                                                     : "the change was refused";
  std::fprintf(stderr, "display: %ux%u at %u Hz was not put on the screen (%s back end): %s\n",
               targetDevmod.dmPelsWidth, targetDevmod.dmPelsHeight, targetDevmod.dmDisplayFrequency,
               FDriver->Name().c_str(), why);
}

void TScreenSwitcher::SettleWait() {
  // The guard restores the default cursor even when the tick hook throws.
  struct CursorGuard {
    const TScreenSwitcherHooks& hooks;
    explicit CursorGuard(const TScreenSwitcherHooks& h) : hooks(h) {
      if (hooks.SetScreenCursor) hooks.SetScreenCursor(crHourGlass);
    }
    ~CursorGuard() {
      if (hooks.SetScreenCursor) hooks.SetScreenCursor(crDefault);
    }
  } cursor(FHooks);
  const auto tick =
      FHooks.TickCount ? FHooks.TickCount : std::function<int64_t()>(BDGetTickCount64);
  // Elapsed time as an unsigned difference: correct across any wrap of the count.
  const auto start = static_cast<uint64_t>(tick());
  // Unsigned subtraction survives a wrap: a start of 2^64 - 10 and a reading of 5 give 15 ms
  // elapsed.
  while (static_cast<uint64_t>(tick()) - start < static_cast<uint64_t>(cSettleMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TScreenSwitcher::ReturnScreen() {
  const bool back = FDriver->ChangeDisplaySettings(currentDevmod, 0) == DISP_CHANGE_SUCCESSFUL;
  // The driver left another program's choice alone; no later restore may overwrite it.
  if (FDriver->ChangedByAnotherProgram()) FChangedElsewhere = true;
  // On failure the entry stays armed, so the exit path, a signal or the guardian tries again;
  // another program's change is final, so it is disarmed too.
  if (back || FChangedElsewhere) TModeRestore::Disarm(this);
  RestoreWindows();
}

bool TScreenSwitcher::ChangedByAnotherProgram() {
  // The driver is asked only while a trial mode is on screen; once true, the answer stays true for
  // this switcher.
  if (!FChangedElsewhere && displayChanged && FDriver->ChangedByAnotherProgram())
    FChangedElsewhere = true;
  return FChangedElsewhere;
}

void TScreenSwitcher::ConfigSwitchBack() {
  if (displayChanged) ReturnScreen();
  displayChanged = false;
}

void TScreenSwitcher::SaveWindows() {
  windowList.clear();
  // Only visible windows whose rectangle can be read are saved.
  for (const TWindowHandle h : FDriver->GetTopLevelWindows()) {
    if (!FDriver->IsWindowVisible(h)) continue;
    TWindowPos pos;
    pos.Handle = h;
    if (FDriver->GetWindowRect(h, pos.WindowRect)) windowList.push_back(pos);
  }
}

void TScreenSwitcher::RestoreWindows() {
  for (const TWindowPos& w : windowList) {
    if (FDriver->IsWindowResponding(w.Handle, cProbeTimeoutMs))
      FDriver->SetWindowPos(w.Handle, w.WindowRect);
  }
  // Cleared so that a later restore moves no window twice.
  windowList.clear();
}

}  // namespace display
