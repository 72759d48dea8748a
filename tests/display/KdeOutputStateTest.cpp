// SPDX-License-Identifier: MIT
// What the KDE Plasma display driver makes of KWin's output events, without a compositor: the
// state they leave, the output it takes for the tool's screen, the modes it lists and the
// configuration that puts that output on another mode, for layouts the virtual outputs of the
// real compositor cannot show (several modes, clones, an order naming another primary).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "display/KdeOutputState.h"

namespace display::kde {
namespace {

constexpr int32_t cMax = std::numeric_limits<int32_t>::max();

struct TModeSpec {
  uint64_t Key;
  int32_t Width, Height, MilliHz;
};

// Announces output `key` named `name` at (x, y) with `modes`, the first one current, and ends
// with its `done`.
void Announce(TKdeStateBuilder& b, uint64_t key, const std::string& name, int32_t x, int32_t y,
              const std::vector<TModeSpec>& modes) {
  b.AddOutput(key);
  b.Name(key, name);
  b.Enabled(key, 1);
  b.Geometry(key, x, y, 0);
  for (const TModeSpec& m : modes) {
    b.Mode(key, m.Key);
    b.ModeSize(m.Key, m.Width, m.Height);
    b.ModeRefresh(m.Key, m.MilliHz);
  }
  if (!modes.empty()) b.CurrentMode(key, modes[0].Key);
  b.Done(key);
}

TEST(KdeOutputState, EventsTakeEffectAtDoneAndRemovedModesAreForgottenAtOnce) {
  TKdeStateBuilder b;
  b.AddOutput(1);
  b.Name(1, "DP-1");
  b.Mode(1, 10);
  b.ModeSize(10, 1920, 1080);
  EXPECT_TRUE(b.State().Outputs.empty());  // no `done` yet
  b.CurrentMode(1, 10);
  b.Enabled(1, 1);
  b.Done(1);
  ASSERT_EQ(b.State().Outputs.size(), 1u);
  EXPECT_EQ(b.State().Outputs[0].Current, 0);

  // A later change shows only at the next `done`.
  b.Geometry(1, 100, 0, 1);
  b.Mode(1, 11);
  b.ModeSize(11, 800, 600);
  EXPECT_EQ(b.State().Outputs[0].X, 0);
  EXPECT_EQ(b.State().Outputs[0].Modes.size(), 1u);
  b.CurrentMode(1, 11);
  b.Done(1);
  EXPECT_EQ(b.State().Outputs[0].X, 100);
  EXPECT_EQ(b.State().Outputs[0].Transform, 1);
  EXPECT_EQ(b.State().Outputs[0].Current, 1);

  // The removed mode object is gone at once: the state names it no more, even before `done`.
  b.ModeRemoved(10);
  ASSERT_EQ(b.State().Outputs[0].Modes.size(), 1u);
  EXPECT_EQ(b.State().Outputs[0].Modes[0].Key, 11u);
  EXPECT_EQ(b.State().Outputs[0].Current, 0);
  b.ModeRemoved(11);
  EXPECT_EQ(b.State().Outputs[0].Current, -1);
  EXPECT_TRUE(ConfigOf(b.State()).empty());  // an enabled output without a mode

  // Events for objects never announced change nothing; a removed output goes.
  b.ModeSize(99, 1, 1);
  b.Done(7);
  b.RemoveOutput(1);
  EXPECT_TRUE(b.State().Outputs.empty());
}

TEST(KdeOutputState, ThePrimaryIsTheFirstShownOutputOfTheCompositorsOrder) {
  TKdeStateBuilder b;
  Announce(b, 1, "DP-1", 0, 0, {{10, 1920, 1080, 60000}});
  Announce(b, 2, "HDMI-1", 1920, 0, {{20, 1280, 1024, 60000}});
  EXPECT_EQ(PrimaryOutput(b.State()), 0);  // no order: the first announced
  b.OrderOutput("HDMI-1");
  b.OrderOutput("DP-1");
  EXPECT_EQ(PrimaryOutput(b.State()), 0);  // the order counts at its `done`
  b.OrderDone();
  EXPECT_EQ(PrimaryOutput(b.State()), 1);
  b.Enabled(2, 0);
  b.Done(2);
  EXPECT_EQ(PrimaryOutput(b.State()), 0);  // a disabled output shows nothing
}

// DP-1 (1920x1080 current, 1280x1024, 800x600 at 60 and 75 Hz) and HDMI-1 (1280x1024 and 800x600
// at 60 Hz) at `hdmiX`: a clone of DP-1 at 0, right of it at 1920.
TKdeState TwoOutputs(int32_t hdmiX) {
  TKdeStateBuilder b;
  Announce(b, 1, "DP-1", 0, 0,
           {{10, 1920, 1080, 60000},
            {11, 1280, 1024, 60000},
            {12, 800, 600, 60000},
            {13, 800, 600, 75000}});
  Announce(b, 2, "HDMI-1", hdmiX, 0, {{20, 1280, 1024, 60000}, {21, 800, 600, 60000}});
  return b.State();
}

TEST(KdeOutputState, ClonesAreListedAndChangedTogether) {
  const TKdeState side = TwoOutputs(1920), clone = TwoOutputs(0);
  EXPECT_EQ(ListedModes(side, 0), (std::vector<int>{0, 1, 2, 3}));
  // The clone cannot show 1920x1080.
  EXPECT_EQ(ListedModes(clone, 0), (std::vector<int>{1, 2, 3}));

  const TKdeConfig config = WithPrimaryMode(clone, 0, 3, 1);
  ASSERT_EQ(config.size(), 2u);
  EXPECT_EQ(config[0].Mode, 13u);
  EXPECT_EQ(config[1].Mode, 21u);  // 800x600 at the closest rate
  EXPECT_EQ(config[0].Transform, 1);
  EXPECT_EQ(config[1].Transform, 1);
  EXPECT_EQ(config[1].X, 0);
  EXPECT_TRUE(WithPrimaryMode(clone, 0, 0, 0).empty());  // a size the clone lacks
}

TEST(KdeOutputState, OutputsBesideThePrimaryMoveWithItsEdgeOrTheChangeIsRefused) {
  const struct {
    int32_t hdmiX, turnedNow;
    int mode;
    int32_t transform, scale;
    bool refused;
    int32_t hdmiAfter;
  } cases[] = {
      {1920, 0, 2, 0, cFixedOne, false, 800},     // right of it: moved by the change of size
      {1920, 0, 1, 1, cFixedOne, false, 1024},    // turned: its height is now its width
      {960, 0, 2, 0, 2 * cFixedOne, false, 400},  // at scale 2, in the compositor's space
      {-1280, 0, 2, 0, cFixedOne, false, -1280},  // left of it: stays
      {cMax - 100, 1, 0, 0, cFixedOne, true, 0},  // moved past the end of the coordinates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hdmiX) + " " + std::to_string(c.mode));
    TKdeState state = TwoOutputs(c.hdmiX);
    state.Outputs[0].Scale = c.scale;
    state.Outputs[0].Transform = c.turnedNow;
    const TKdeConfig config = WithPrimaryMode(state, 0, c.mode, c.transform);
    ASSERT_EQ(config.empty(), c.refused);
    if (c.refused) continue;
    EXPECT_EQ(config[1].X, c.hdmiAfter);
    EXPECT_EQ(config[1].Mode, 20u);  // the other output keeps its mode
    EXPECT_EQ(config[0].Scale, c.scale);
  }
}

TEST(KdeOutputState, RecordsAreTurnedAndFoundAgain) {
  TKdeState state = TwoOutputs(1920);
  state.Outputs[0].Transform = 3;
  const TKdeOutput& dp = state.Outputs[0];
  const DEVMODE record = ModeRecord(dp.Modes[3], 3, dp.Transform);
  EXPECT_EQ(record.dmPelsWidth, 600u);
  EXPECT_EQ(record.dmPelsHeight, 800u);
  EXPECT_EQ(record.dmDisplayFrequency, 75u);
  EXPECT_EQ(record.dmDisplayOrientation, DMDO_270);
  EXPECT_EQ(FindTargetMode(dp, record, dp.Transform), 3);
  // By fields alone: the first of that size and rate, any rate when none is given.
  EXPECT_EQ(FindTargetMode(dp, MakeDevMode(800, 600, 32, 75), 0), 3);
  EXPECT_EQ(FindTargetMode(dp, MakeDevMode(800, 600, 32, 0), 0), 2);
  EXPECT_EQ(FindTargetMode(dp, MakeDevMode(800, 600, 32, 75), 1), -1);
  EXPECT_EQ(FindTargetMode(dp, MakeDevMode(640, 480, 32, 60), 0), -1);
}

TEST(KdeOutputState, ConfigurationsCompareByTheirOutputsNotByObjectsOrOrder) {
  const TKdeState state = TwoOutputs(1920);
  TKdeConfig a = ConfigOf(state), b = ConfigOf(state);
  std::swap(b[0], b[1]);
  b[0].Output = b[0].Mode = 77;  // the same outputs as another connection names them
  EXPECT_TRUE(SameConfig(a, b));
  b[1].Transform = 2;
  EXPECT_FALSE(SameConfig(a, b));
  EXPECT_FALSE(SameConfig(a, {a[0]}));
}

}  // namespace
}  // namespace display::kde
