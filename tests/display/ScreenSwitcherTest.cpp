// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "display/ModeRestore.h"
#include "display/ScreenSwitcher.h"
#include "platform/Registry.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/RestoreChild.h"
#include "support/TempDir.h"
#include "support/TestDisplayDriver.h"

namespace display {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The rate is explicit here because the switcher orders its candidates by refresh rate.
DEVMODE M(uint32_t w, uint32_t h, uint32_t bits, uint32_t hz) {
  return MakeDevMode(w, h, bits, hz);
}

// A clock that moves `step` ms on every reading, starting at `start` (wrapping like the hardware
// counter would).
struct FakeClock {
  // Kept unsigned so that adding step wraps at 2^64 instead of overflowing; each reading is then
  // cast to int64_t.
  uint64_t now;
  uint64_t step;
  // Every value handed out, in order; the tests measure the settle wait as the last reading minus
  // the first.
  std::vector<int64_t> readings;
  // The lambda captures this, not the values, so a later assignment to FClock (as in the
  // settle-wait test) still feeds the same function. The clock must outlive any switcher that
  // holds it.
  std::function<int64_t()> Fn() {
    return [this] {
      // The value is read before advancing, so the first reading equals the start value.
      const auto value = static_cast<int64_t>(now);
      readings.push_back(value);
      now += step;
      return value;
    };
  }
};

// The fixture gives each test a fresh temporary directory, a caption file and XDG_CONFIG_HOME
// pointed inside that directory. It records every message, cursor and clock reading the switcher
// produces.
class ScreenSwitcher : public ::testing::Test {
 protected:
  void SetUp() override {
    FCaptions = FDir / "captions.ini";
    // This caption is what the no-candidate test expects to see shown.
    bdtest::WriteFile(FCaptions,
                      "[ScreenSwitcher]\nTargetVideoModeNotFound=Kein passender Modus\n");
  }

  // Builds a switcher whose hooks append to FMessages and FCursors and read FClock. The creation
  // result lands in FReturnValue.
  std::unique_ptr<TScreenSwitcher> Create(std::shared_ptr<bdtest::TTestDisplayDriver> driver,
                                          int32_t resX, int32_t resY, int32_t bits, int32_t freq,
                                          bool useLowerFreq) {
    TScreenSwitcherHooks hooks;
    hooks.Driver = std::move(driver);
    hooks.ShowMessage = [this](const std::string& text) { FMessages.push_back(text); };
    hooks.SetScreenCursor = [this](int32_t cursor) { FCursors.push_back(cursor); };
    hooks.TickCount = FClock.Fn();
    return TScreenSwitcher::ConfigCreateAndWait(resX, resY, bits, freq, useLowerFreq,
                                                FCaptions.string(), FReturnValue, std::move(hooks));
  }

  // The order of ConfigDevmodList is the order in which candidates are tried; index is the
  // driver's enumeration number of that mode.
  static std::vector<int32_t> Indices(const TScreenSwitcher& sw) {
    std::vector<int32_t> result;
    for (const auto& e : sw.ConfigDevmodList) result.push_back(e.Object.index);
    return result;
  }
  static std::vector<uint32_t> Depths(const TScreenSwitcher& sw) {
    std::vector<uint32_t> result;
    for (const auto& e : sw.ConfigDevmodList) result.push_back(e.Object.devm.dmBitsPerPel);
    return result;
  }

  // The key is "_AllPrograms", then the pair, then the suffix. For example, the pair
  // "1024768800600" is the current 1024x768 followed by the required 800x600. max is the mode
  // count the choice was stored with.
  void StoreChoice(const std::string& pair, int32_t target, int32_t max) {
    brindel::platform::TRegistry reg(brindel::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.OpenKey("Software\\Brindel\\Config", true));
    reg.WriteInteger("_AllPrograms" + pair + "TargetIndex", target);
    reg.WriteInteger("_AllPrograms" + pair + "MaxIndex", max);
  }

  bdtest::TTempDir FDir;
  const bdtest::TScopedEnv FConfigHome{"XDG_CONFIG_HOME", FDir / "config"};
  fs::path FCaptions;
  // Starts at 1000 and moves 100 ms per reading, so a two-second wait takes about 21 readings.
  FakeClock FClock{1000, 100, {}};
  // A sentinel; creation must overwrite it.
  int32_t FReturnValue = -99;
  std::vector<std::string> FMessages;
  std::vector<int32_t> FCursors;
};

// The modes are 0: 16@60, 1: 32@75, 2: 16@75, 3: 32@60, 4: 16@60 at 800x600, plus the current
// 1024x768 (5), a 24-bit 85 Hz mode (6) and 640x480 (7). The 24-bit mode is skipped because
// neither pass uses depth 24.
TEST_F(ScreenSwitcher, TwoPassesOrderedByFallingRate) {
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 16, 60), M(800, 600, 32, 75), M(800, 600, 16, 75),
                           M(800, 600, 32, 60), M(800, 600, 16, 60), M(1024, 768, 32, 60),
                           M(800, 600, 24, 85), M(640, 480, 16, 75)},
      5);
  auto sw = Create(driver, 800, 600, 16, 100, false);
  EXPECT_EQ(FReturnValue, VideoModeChangedSuccessfully);
  // 16-bit candidates first (75 before the two 60s, which keep enumeration order), then 32-bit.
  EXPECT_THAT(Indices(*sw), ElementsAre(2, 0, 4, 1, 3));
  std::vector<std::string> texts;
  for (const auto& e : sw->ConfigDevmodList) texts.push_back(e.Text);
  // The text of each entry is its refresh rate.
  EXPECT_THAT(texts, ElementsAre("75", "60", "60", "75", "60"));
  // All eight enumerated modes are counted, not just the five candidates.
  EXPECT_EQ(sw->ConfigMaxIndex, 8);
  // No candidate has been tried yet.
  EXPECT_EQ(sw->ConfigCurrentPos, -1);
  EXPECT_TRUE(FMessages.empty());
}

// currentRate is the rate of the current 1024x768 mode, and depths is the expected depth of each
// candidate in order.
struct DepthCase {
  int32_t bits;
  uint32_t currentRate;  // modes of 800x600 are all at 60 Hz
  std::vector<uint32_t> depths;
};

class ScreenSwitcherDepths : public ScreenSwitcher,
                             public ::testing::WithParamInterface<DepthCase> {};

// Each 800x600 depth appears once, so the list of depths shows which depth each pass used.
TEST_P(ScreenSwitcherDepths, SecondPassAndRepetitionUseTheSwitchedDepth) {
  const DepthCase& c = GetParam();
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 32, 60), M(800, 600, 24, 60), M(800, 600, 16, 60),
                           M(800, 600, 8, 60), M(1024, 768, 32, c.currentRate)},
      4);
  // With freq 0 the window stays at the current rate, so a current rate of 75 leaves no candidate
  // until lower rates are allowed.
  auto sw = Create(driver, 800, 600, c.bits, 0, false);
  EXPECT_THAT(Depths(*sw), ElementsAreArray(c.depths))
      << "bits " << c.bits << " at " << c.currentRate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenSwitcherDepths,
    ::testing::Values(DepthCase{16, 60, {16, 32}}, DepthCase{32, 60, {32, 16}},
                      DepthCase{24, 60, {24, 16}}, DepthCase{8, 60, {8, 16}},
                      // Nothing at or above 75 Hz: the search repeats with lower rates allowed and
                      // the depth switched twice (16 and 32 stay, 24 becomes 32).
                      DepthCase{16, 75, {16, 32}}, DepthCase{32, 75, {32, 16}},
                      DepthCase{24, 75, {32, 16}}));

// The 800x600 modes run at 60, 75 and 85 Hz, and the current mode is 1024x768 at 75 Hz.
TEST_F(ScreenSwitcher, RefreshRateWindow) {
  const std::vector<DEVMODE> modes{M(800, 600, 16, 60), M(800, 600, 16, 75), M(800, 600, 16, 85),
                                   M(1024, 768, 16, 75)};
  // freq below the current rate: only the current rate qualifies.
  auto sw = Create(std::make_shared<bdtest::TTestDisplayDriver>(modes, 3), 800, 600, 16, 60, false);
  // Request 60 against a current 75: the window is just 75, so only index 1 qualifies.
  EXPECT_THAT(Indices(*sw), ElementsAre(1));
  // Lower rates allowed from the start: up to max(freq, current).
  sw = Create(std::make_shared<bdtest::TTestDisplayDriver>(modes, 3), 800, 600, 16, 60, true);
  // With useLowerFreq the ceiling is max(60, 75) = 75, and falling rate puts 75 (index 1) before
  // 60 (index 0).
  EXPECT_THAT(Indices(*sw), ElementsAre(1, 0));
  sw = Create(std::make_shared<bdtest::TTestDisplayDriver>(modes, 3), 800, 600, 16, 85, false);
  // Request 85 against a current 75: rates from 75 up to 85 qualify, giving 85 (index 2) and then
  // 75 (index 1).
  EXPECT_THAT(Indices(*sw), ElementsAre(2, 1));
  // Nothing at or above the current rate: one repetition with lower rates allowed.
  const std::vector<DEVMODE> slow{M(800, 600, 16, 60), M(800, 600, 16, 75), M(1024, 768, 16, 85)};
  // The current rate is 85 and the 800x600 modes offer only 60 and 75, so the first search is
  // empty and the repeat orders them 75, 60.
  sw = Create(std::make_shared<bdtest::TTestDisplayDriver>(slow, 2), 800, 600, 16, 0, false);
  EXPECT_THAT(Indices(*sw), ElementsAre(1, 0));
}

TEST_F(ScreenSwitcher, RotatedModesAreNeverCandidates) {
  DEVMODE rotated = M(800, 600, 16, 60);
  rotated.dmFields |= DM_DISPLAYORIENTATION;
  rotated.dmDisplayOrientation = DMDO_90;
  DEVMODE upright = rotated;
  upright.dmDisplayOrientation = DMDO_DEFAULT;
  DEVMODE unflagged = M(800, 600, 16, 60);
  unflagged.dmDisplayOrientation = DMDO_180;  // not flagged in dmFields: the value means nothing
  auto sw = Create(std::make_shared<bdtest::TTestDisplayDriver>(
                       std::vector<DEVMODE>{rotated, upright, unflagged, M(1024, 768, 16, 60)}, 3),
                   800, 600, 16, 60, false);
  // Only index 0 is excluded: it is flagged with DMDO_90. Index 1 is flagged upright, and index
  // 2's orientation is not flagged.
  EXPECT_THAT(Indices(*sw), ElementsAre(1, 2));
}

// The rates are 60, 75 and 70 at 800x600, and the current mode is 1024x768 at 60 Hz, so the plain
// order by falling rate is 1, 2, 0.
TEST_F(ScreenSwitcher, StoredChoiceComesFirstWhileTheModeCountIsUnchanged) {
  const std::vector<DEVMODE> modes{M(800, 600, 32, 60), M(800, 600, 32, 75), M(800, 600, 32, 70),
                                   M(1024, 768, 32, 60)};
  const std::string pair = "1024768800600";
  auto sw =
      Create(std::make_shared<bdtest::TTestDisplayDriver>(modes, 3), 800, 600, 32, 100, false);
  EXPECT_THAT(Indices(*sw), ElementsAre(1, 2, 0));  // nothing stored

  // The stored target moves to the front, and the rest keep their rate order.
  StoreChoice(pair, 0, 4);
  sw = Create(std::make_shared<bdtest::TTestDisplayDriver>(modes, 3), 800, 600, 32, 100, false);
  EXPECT_THAT(Indices(*sw), ElementsAre(0, 1, 2));

  StoreChoice(pair, 2, 4);
  sw = Create(std::make_shared<bdtest::TTestDisplayDriver>(modes, 3), 800, 600, 32, 100, false);
  EXPECT_THAT(Indices(*sw), ElementsAre(2, 1, 0));

  // The driver now enumerates another number of modes: the stored number means nothing.
  StoreChoice(pair, 0, 5);
  // 5 differs from the four modes the driver enumerates, so the stored target is ignored.
  sw = Create(std::make_shared<bdtest::TTestDisplayDriver>(modes, 3), 800, 600, 32, 100, false);
  EXPECT_THAT(Indices(*sw), ElementsAre(1, 2, 0));

  // Stored for another screen/requirement pair: not ours.
  StoreChoice("1280102480060", 0, 4);
  sw = Create(std::make_shared<bdtest::TTestDisplayDriver>(modes, 3), 800, 600, 32, 100, false);
  EXPECT_THAT(Indices(*sw), ElementsAre(1, 2, 0));
}

// Neither 1024x768 nor 640x480 matches 800x600, so the list is empty.
TEST_F(ScreenSwitcher, NoCandidateShowsTheCaptionAndEndsAtOnce) {
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(1024, 768, 32, 60), M(640, 480, 32, 60)}, 0);
  auto sw = Create(driver, 800, 600, 16, 0, false);
  EXPECT_EQ(FReturnValue, TargetVideoModeNotFound);
  EXPECT_THAT(FMessages, ElementsAre("Kein passender Modus"));
  int32_t current = 77, max = 77;
  // Fails without touching current, but still reports the mode count in max.
  EXPECT_FALSE(sw->ConfigSwitchNext(current, max));
  EXPECT_EQ(current, 77);
  EXPECT_EQ(max, 2);
  EXPECT_FALSE(sw->displayChanged);
  // No mode was even test-changed.
  EXPECT_EQ(driver->TestCount(), 0);

  // A missing caption file gives an empty text, not a failure.
  FMessages.clear();
  FCaptions = FDir / "missing.ini";
  sw = Create(driver, 800, 600, 16, 0, false);
  // The message hook is still called, with an empty text.
  EXPECT_THAT(FMessages, ElementsAre(""));
}

// The "stranded" window lies beyond 800x600 and the "hung" one overlaps the edge; the third is
// invisible.
TEST_F(ScreenSwitcher, TrialRoundTripPutsWindowsBack) {
  // The candidate is the driver's mode number 0.
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 32, 60), M(1024, 768, 32, 60)}, 1);
  const TWindowHandle stranded = driver->AddWindow({900, 700, 1000, 760});
  const TWindowHandle hung = driver->AddWindow({850, 650, 950, 700});
  const TWindowHandle hidden = driver->AddWindow({10, 10, 20, 20}, false);
  auto sw = Create(driver, 800, 600, 16, 0, false);
  ASSERT_EQ(FReturnValue, VideoModeChangedSuccessfully);

  int32_t current = -5, max = -5;
  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));
  EXPECT_TRUE(sw->displayChanged);
  EXPECT_EQ(current, 0);
  // max is the driver's mode count (2), not the candidate count.
  EXPECT_EQ(max, 2);
  EXPECT_EQ(sw->ConfigCurrentPos, 0);
  EXPECT_EQ(driver->CurrentIndex(), 0);
  // The restore registry now holds this switcher, so exit and signal paths can give the screen
  // back.
  EXPECT_TRUE(TModeRestore::IsArmed(sw.get()));
  // The settle wait: busy cursor around at least two seconds of the clock.
  EXPECT_THAT(FCursors, ElementsAre(crHourGlass, crDefault));
  ASSERT_GE(FClock.readings.size(), 2u);
  EXPECT_GE(FClock.readings.back() - FClock.readings.front(), 2000);
  // Visible windows were saved; the hidden one was not.
  ASSERT_EQ(sw->WindowList().size(), 2u);
  // The saved list starts with hung, though it was added after stranded.
  EXPECT_EQ(sw->WindowList()[0].Handle, hung);
  EXPECT_EQ(sw->WindowList()[1].Handle, stranded);
  EXPECT_NE(sw->WindowList()[0].Handle, hidden);

  // Made unresponsive after saving, so the switch back cannot move it.
  driver->SetWindowResponding(hung, false);
  sw->ConfigSwitchBack();
  EXPECT_FALSE(sw->displayChanged);
  EXPECT_FALSE(TModeRestore::IsArmed(sw.get()));
  EXPECT_EQ(driver->CurrentIndex(), 1);
  TRect r;
  ASSERT_TRUE(driver->GetWindowRect(stranded, r));
  EXPECT_EQ(r, (TRect{900, 700, 1000, 760}));
  ASSERT_TRUE(driver->GetWindowRect(hung, r));
  // The simulated mode change had moved it to the origin, and it stays there.
  EXPECT_EQ(r, (TRect{0, 0, 100, 50}));  // not responding: left where the desktop put it
  EXPECT_TRUE(sw->WindowList().empty());

  // Switching back again changes nothing.
  sw->ConfigSwitchBack();
  // The history is the trial mode 0 and then the start mode 1; the second switch-back adds
  // nothing.
  EXPECT_THAT(driver->ChangeHistory(), ElementsAre(0, 1));
  // The single candidate is used up, and current keeps its last value.
  EXPECT_FALSE(sw->ConfigSwitchNext(current, max));
  EXPECT_EQ(current, 0);
  EXPECT_FALSE(sw->ConfigSwitchNext(current, max));
}

TEST_F(ScreenSwitcher, CandidateEqualToTheCurrentModeIsSwitchedTo) {
  auto driver =
      std::make_shared<bdtest::TTestDisplayDriver>(std::vector<DEVMODE>{M(800, 600, 16, 60)}, 0);
  auto sw = Create(driver, 800, 600, 16, 0, false);
  int32_t current = -1, max = -1;
  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));
  EXPECT_TRUE(sw->displayChanged);
  EXPECT_EQ(current, 0);
  sw->ConfigSwitchBack();
  // The history shows the current mode set as the trial and then set again as the start mode.
  EXPECT_THAT(driver->ChangeHistory(), ElementsAre(0, 0));
}

// Three 800x600 candidates at 75, 70 and 60 Hz. The test change of mode 0 and the real change of
// mode 1 are set to fail.
TEST_F(ScreenSwitcher, RejectedChangesAreSkippedQuietly) {
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 32, 75), M(800, 600, 32, 70), M(800, 600, 32, 60),
                           M(1024, 768, 32, 60)},
      3);
  driver->AddWindow({900, 700, 1000, 760});
  driver->RejectTest(0);
  driver->RejectChange(1);
  auto sw = Create(driver, 800, 600, 32, 100, false);
  ASSERT_THAT(Indices(*sw), ElementsAre(0, 1, 2));
  int32_t current = -1, max = -1;

  // A failed candidate still returns true and advances the position, so the caller can go on to
  // the next one.
  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));  // the test change fails
  EXPECT_FALSE(sw->displayChanged);
  EXPECT_EQ(current, 0);
  EXPECT_TRUE(sw->WindowList().empty());  // windows are saved only after a successful test
  EXPECT_TRUE(FCursors.empty());

  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));  // the real change fails
  EXPECT_FALSE(sw->displayChanged);
  EXPECT_EQ(current, 1);
  // The test change of mode 1 passed, so its windows were saved before the real change failed.
  EXPECT_EQ(sw->WindowList().size(), 1u);
  EXPECT_FALSE(TModeRestore::IsArmed(sw.get()));
  // Neither failure enters the change history.
  EXPECT_TRUE(driver->ChangeHistory().empty());

  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));
  EXPECT_TRUE(sw->displayChanged);
  EXPECT_EQ(current, 2);
  EXPECT_EQ(sw->ConfigCurrentPos, 2);
  EXPECT_FALSE(sw->ConfigSwitchNext(current, max));
  // Mode 2 reached the screen, so not every candidate was refused.
  EXPECT_FALSE(sw->EveryCandidateRefused());  // one was shown
}

// Both candidates fail, one at the test and one at the real change.
TEST_F(ScreenSwitcher, EveryCandidateRefusedIsToldOnceAllWereTried) {
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 32, 75), M(800, 600, 32, 60), M(1024, 768, 32, 60)}, 2);
  driver->RejectTest(0);
  driver->RejectChange(1);
  auto sw = Create(driver, 800, 600, 32, 100, false);
  int32_t current = -1, max = -1;
  while (sw->ConfigSwitchNext(current, max)) {
    EXPECT_FALSE(sw->displayChanged);
    // Only true once the list is exhausted with nothing shown.
    EXPECT_FALSE(sw->EveryCandidateRefused());  // not yet all tried
  }
  EXPECT_TRUE(sw->EveryCandidateRefused());
  // The start mode was never left.
  EXPECT_EQ(driver->CurrentIndex(), 2);
}

TEST_F(ScreenSwitcher, SwitchBackWithoutCandidateOnlyClearsTheFlag) {
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 32, 60), M(1024, 768, 32, 60)}, 1);
  driver->AddWindow({900, 700, 1000, 760});
  driver->RejectChange(0);
  auto sw = Create(driver, 800, 600, 32, 0, false);
  // Nothing to restore yet; this must not disturb the driver.
  sw->ConfigSwitchBack();  // before any candidate
  int32_t current = -1, max = -1;
  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));  // windows saved, but the change failed
  ASSERT_FALSE(sw->displayChanged);
  sw->ConfigSwitchBack();
  EXPECT_FALSE(sw->displayChanged);
  EXPECT_TRUE(driver->ChangeHistory().empty());
  EXPECT_EQ(driver->CurrentIndex(), 1);
  // Windows were saved for the failed change, yet none are moved back because the screen never
  // changed.
  EXPECT_EQ(driver->MoveCount(), 0);
}

// The history records the trial mode 0, then the start mode 2, then the next trial mode 1.
TEST_F(ScreenSwitcher, ScreenIsGivenBackByDestroyAndBeforeTheNextCandidate) {
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 32, 75), M(800, 600, 32, 60), M(1024, 768, 32, 60)}, 2);
  auto sw = Create(driver, 800, 600, 32, 100, false);
  int32_t current = -1, max = -1;
  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));
  ASSERT_TRUE(sw->displayChanged);
  // The caller moves on without switching back: the old candidate leaves the screen first.
  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));
  EXPECT_THAT(driver->ChangeHistory(), ElementsAre(0, 2, 1));
  // Kept only to ask the restore registry after destruction; it is never dereferenced.
  const TScreenSwitcher* raw = sw.get();
  sw.reset();
  // Destroying the switcher while a candidate is shown puts the start mode back and disarms the
  // restore.
  EXPECT_THAT(driver->ChangeHistory(), ElementsAre(0, 2, 1, 2));
  EXPECT_EQ(driver->CurrentIndex(), 2);
  EXPECT_FALSE(TModeRestore::IsArmed(raw));
}

TEST_F(ScreenSwitcher, AnotherProgramsChangeStopsTheTrialAndStays) {
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 32, 75), M(800, 600, 32, 60), M(1024, 768, 32, 60)}, 2);
  auto sw = Create(driver, 800, 600, 32, 100, false);
  int32_t current = -1, max = -1;
  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));
  ASSERT_TRUE(sw->displayChanged);
  EXPECT_FALSE(sw->ChangedByAnotherProgram());

  // Sets mode 1 without recording it in the change history.
  driver->ChangeByAnotherProgram(1);
  EXPECT_TRUE(sw->ChangedByAnotherProgram());
  sw->ConfigSwitchBack();
  // The other program's mode is kept, not replaced by the start mode.
  EXPECT_EQ(driver->CurrentIndex(), 1);
  EXPECT_FALSE(TModeRestore::IsArmed(sw.get()));  // no exit path puts the start mode back
  // No further candidate, however often asked; the end changes nothing either.
  EXPECT_FALSE(sw->ConfigSwitchNext(current, max));
  EXPECT_FALSE(sw->ConfigSwitchNext(current, max));
  sw.reset();
  EXPECT_EQ(driver->CurrentIndex(), 1);
  // Only the trial change appears; neither switch-back nor destruction changed the mode.
  EXPECT_THAT(driver->ChangeHistory(), ElementsAre(0));
}

// The current mode cannot be enumerated, so the mode to return to is built from the device caps
// (1024x768, 32 bits, 72 Hz). With useLowerFreq the 60 Hz candidate qualifies below the current
// 72.
TEST_F(ScreenSwitcher, UnreadableCurrentModeIsRebuiltFromTheDeviceCaps) {
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 32, 60), M(1024, 768, 32, 72)}, 1);
  driver->SetCurrentUnreadable(true);
  auto sw = Create(driver, 800, 600, 32, 0, true);
  const DEVMODE& back = sw->CurrentDevmod();
  EXPECT_EQ(back.dmPelsWidth, 1024u);
  EXPECT_EQ(back.dmPelsHeight, 768u);
  EXPECT_EQ(back.dmBitsPerPel, 32u);
  EXPECT_EQ(back.dmDisplayFrequency, 72u);
  EXPECT_EQ(back.dmFields & (DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY),
            DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY);
  int32_t current = -1, max = -1;
  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));
  EXPECT_TRUE(sw->displayChanged);
  EXPECT_EQ(current, 0);
  sw->ConfigSwitchBack();
  // Returning to index 1 shows that the rebuilt mode matched the driver's real current mode.
  EXPECT_EQ(driver->CurrentIndex(), 1);
}

// The clock starts 500 ms below an integer limit, so every two-second wait crosses that limit.
class ScreenSwitcherSettleWait : public ScreenSwitcher,
                                 public ::testing::WithParamInterface<uint64_t> {};

TEST_P(ScreenSwitcherSettleWait, LastsTwoSecondsWhateverTheCount) {
  // A step of 7 makes the first reading at least 2000 ms after the start 286 × 7 = 2002. The wait
  // must stop there, within one step of two seconds.
  FClock = FakeClock{GetParam(), 7, {}};
  auto driver = std::make_shared<bdtest::TTestDisplayDriver>(
      std::vector<DEVMODE>{M(800, 600, 32, 60), M(1024, 768, 32, 60)}, 1);
  auto sw = Create(driver, 800, 600, 32, 0, false);
  int32_t current = -1, max = -1;
  ASSERT_TRUE(sw->ConfigSwitchNext(current, max));
  ASSERT_TRUE(sw->displayChanged);
  ASSERT_GE(FClock.readings.size(), 2u);
  // Subtracting as uint64_t gives the true distance even when the counter wrapped between the two
  // readings.
  const uint64_t elapsed = static_cast<uint64_t>(FClock.readings.back()) -
                           static_cast<uint64_t>(FClock.readings.front());
  EXPECT_GE(elapsed, 2000u);
  EXPECT_LT(elapsed, 2007u);
}

// One start value for each of the signed and unsigned 32- and 64-bit limits.
INSTANTIATE_TEST_SUITE_P(Boundaries, ScreenSwitcherSettleWait,
                         ::testing::Values(uint64_t{0x7FFFFFFF} - 500,          // 32-bit signed
                                           uint64_t{0xFFFFFFFF} - 500,          // 32-bit unsigned
                                           uint64_t{0x7FFFFFFFFFFFFFFF} - 500,  // 64-bit signed
                                           std::numeric_limits<uint64_t>::max() - 500));

// The tick counter must advance by the steady_clock duration of a 30 ms sleep. One millisecond
// below allows for truncation to whole milliseconds, and 50 above allows for the reads outside the
// measured interval.
TEST(ScreenSwitcherTickCount, CountsMillisecondsOfTheMonotonicClock) {
  const int64_t a = BDGetTickCount64();
  const auto before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto after = std::chrono::steady_clock::now();
  const int64_t b = BDGetTickCount64();
  const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count();
  EXPECT_GE(b - a, slept - 1);
  EXPECT_LE(b - a, slept + 50);
}

// The end of the process while a candidate is on the screen: a helper process (a fresh one, not
// a fork of this multi-threaded test) switches and then ends in one of the catchable ways; the
// simulated driver's change log shows what happened.
struct EndCase {
  const char* name;
  // Either the signal that must end the helper, or one of the two non-signal ways.
  int signal;  // 0: exit(3); -1: a fault (which a sanitizer may report, ending with its own status)
};

class ScreenSwitcherProcessEnd : public ScreenSwitcher,
                                 public ::testing::WithParamInterface<EndCase> {};

// The log must hold the trial mode and then the start mode, whatever the ending.
TEST_P(ScreenSwitcherProcessEnd, GivesTheScreenBack) {
  const fs::path log = FDir / "changes.log";
  const EndCase& c = GetParam();
  const int status = bdtest::RunRestoreChild({"simulated", log.string(), c.name});
  if (c.signal == 0) {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
  } else if (c.signal < 0) {
    // -1 marks a status that is not a normal exit.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A fault counts if the helper died of SIGSEGV, or if it exited with a nonzero status other
    // than the helper's own failure codes 10, 11 and 13 and 127.
    EXPECT_TRUE(WIFSIGNALED(status)
                    ? WTERMSIG(status) == SIGSEGV
                    : code != 0 && code != 10 && code != 11 && code != 13 && code != 127)
        << status;
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
  EXPECT_EQ(bdtest::ReadFile(log), "800x600\n1024x768\n");
}

TEST_F(ScreenSwitcher, SignalReachesTheProgramsOwnHandlerAfterTheRestore) {
  const fs::path log = FDir / "changes.log";
  const int status = bdtest::RunRestoreChild({"simulated", log.string(), "SIGTERM-own"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 5);
  // "own" follows the restore, so the program's handler ran only after the screen was given back.
  EXPECT_EQ(bdtest::ReadFile(log), "800x600\n1024x768\nown\n");
}

TEST_F(ScreenSwitcher, IgnoredSignalStaysIgnored) {
  const fs::path log = FDir / "changes.log";
  const int status = bdtest::RunRestoreChild({"simulated", log.string(), "SIGHUP-ignored"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 4);
  // The helper raised SIGHUP and then exited with status 4, so the signal stayed ignored.
  EXPECT_EQ(bdtest::ReadFile(log), "800x600\n1024x768\n");  // given back by the exit path
}

// Each name is both the helper's how argument and the test's name.
INSTANTIATE_TEST_SUITE_P(Ways, ScreenSwitcherProcessEnd,
                         ::testing::Values(EndCase{"SIGTERM", SIGTERM}, EndCase{"SIGINT", SIGINT},
                                           EndCase{"SIGHUP", SIGHUP}, EndCase{"SIGQUIT", SIGQUIT},
                                           EndCase{"SIGPIPE", SIGPIPE}, EndCase{"SIGABRT", SIGABRT},
                                           EndCase{"exit", 0}, EndCase{"fault", -1}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           // The same name is passed to the helper as its way of ending.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace display
