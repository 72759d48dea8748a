// SPDX-License-Identifier: MIT
// How the wlroots driver reads a compositor's events: which output it changes, how an output is
// shown when the compositor reports a custom mode as off, and what it lists.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "display/WlrOutputState.h"

namespace display::wlr {
namespace {

// A head `id` named `name` with one mode `id` * 10 of `width` x `height` at 60 Hz; on at `x`,`y`
// when `on`.
void AddHead(TWlrStateBuilder& b, uint32_t id, const std::string& name, int32_t width,
             int32_t height, bool on, int32_t x = 0, int32_t y = 0) {
  b.Head(id);
  b.HeadName(id, name);
  b.HeadMode(id, id * 10);
  b.ModeSize(id * 10, width, height);
  b.ModeRefresh(id * 10, 60000);
  b.HeadEnabled(id, on);
  if (on) {
    b.HeadCurrentMode(id, id * 10);
    b.HeadPosition(id, x, y);
  }
}

TEST(WlrOutputState, TheToolsOutputIsTheOneOnNearestTheTopLeft) {
  const struct {
    const char* what;
    bool leftOn, rightOn;
    int32_t leftY;
    int expected;
  } cases[] = {
      {"both on", true, true, 0, 0},
      {"left one lower", true, true, 100, 1},
      {"left one off", false, true, 0, 1},
      {"none on", false, false, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWlrStateBuilder b;
    AddHead(b, 1, "DP-1", 1920, 1080, c.leftOn, 0, c.leftY);
    AddHead(b, 2, "DP-2", 1920, 1080, c.rightOn, 1920, 0);
    EXPECT_EQ(ToolHead(b.State()), c.expected);
  }
}

// A headless compositor reports its output off, with a mode of no size, while its wl_output
// shows a custom mode: the output is on, lists what it shows and the sizes asked for.
TEST(WlrOutputState, ACustomModeIsSeenThroughTheWlOutput) {
  TWlrStateBuilder b;
  b.Head(1);
  b.HeadName(1, "HEADLESS-1");
  b.HeadMode(1, 2);
  b.HeadEnabled(1, false);
  EXPECT_EQ(ToolHead(b.State()), -1);
  b.OutputName(7, "HEADLESS-1");
  b.OutputCurrentMode(7, 1024, 768, 59000);
  b.OutputTransform(7, 1);
  const TWlrState state = b.State();
  ASSERT_EQ(ToolHead(state), 0);
  const TWlrShown shown = ShownOf(state, state.Heads[0]);
  EXPECT_TRUE(shown.On);
  EXPECT_EQ(shown.Mode.Width, 1024);
  EXPECT_EQ(shown.Transform, 1);

  const std::vector<TWlrMode> listed =
      ListedModes(state, state.Heads[0], {{800, 600}, {1024, 768}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].Width, 800);
  EXPECT_EQ(listed[1].Refresh, 59000) << "at the rate the output shows";
  const DEVMODE record = ModeRecord(listed[1], 1, shown.Transform);
  EXPECT_EQ(record.dmPelsWidth, 600u) << "seen turned";
  EXPECT_EQ(record.dmDisplayFrequency, 59u);
  EXPECT_EQ(FindTargetMode(listed, record, shown.Transform), &listed[1]);

  // Gone with its wl_output: off again.
  b.OutputGone(7);
  EXPECT_EQ(ToolHead(b.State()), -1);
}

TEST(WlrOutputState, ListedModesLeaveOutRepeatsAndModesWithoutSize) {
  TWlrStateBuilder b;
  AddHead(b, 1, "DP-1", 1920, 1080, true);
  b.HeadMode(1, 11);
  b.ModeSize(11, 1920, 1080);
  b.ModeRefresh(11, 60000);  // the same mode again
  b.HeadMode(1, 12);         // no size
  b.HeadMode(1, 13);
  b.ModeSize(13, 1280, 720);
  const TWlrState state = b.State();
  const std::vector<TWlrMode> listed = ListedModes(state, state.Heads[0], {{640, 480}});
  ASSERT_EQ(listed.size(), 2u) << "asked sizes are not added to a real list";
  EXPECT_EQ(listed[0].Id, 10u);
  EXPECT_EQ(listed[1].Id, 13u);
}

TEST(WlrOutputState, SameShownComparesWhatIsShownNotTheSerial) {
  TWlrStateBuilder b;
  AddHead(b, 1, "DP-1", 1920, 1080, true);
  b.Done(1);
  const TWlrState before = b.State();
  b.Done(2);
  EXPECT_TRUE(SameShown(before, b.State()));
  b.HeadTransform(1, 2);
  EXPECT_FALSE(SameShown(before, b.State()));
  b.HeadTransform(1, 0);
  b.HeadScale(1, 2.0);
  EXPECT_FALSE(SameShown(before, b.State()));
}

// DP-2 keeps its mode and moves with DP-1's edge when DP-1, at the corner, goes from 1920x1080
// to 1280x720 (in the layout: turned, divided by its scale).
TEST(WlrOutputState, TheTrialKeepsTheLayoutJoinedOrIsRefused) {
  constexpr int32_t cMax = std::numeric_limits<int32_t>::max();
  const struct {
    const char* what;
    int32_t x, y;       // DP-2's place
    int32_t transform;  // the trial's turn
    double scale;       // DP-1's scale
    bool refused;
    int32_t movedX, movedY;  // DP-2's place during the trial
  } cases[] = {
      {"right of it", 1920, 0, 0, 1.0, false, 1280, 0},
      {"below it", 0, 1080, 0, 1.0, false, 0, 720},
      {"right of and below it", 1920, 1080, 0, 1.0, false, 1280, 720},
      {"turned by a quarter", 1920, 0, 1, 1.0, false, 720, 0},
      {"at scale 2", 960, 0, 0, 2.0, false, 640, 0},
      {"neither right of nor below it", 1000, 500, 0, 1.0, false, 1000, 500},
      {"moved past the coordinates", 0, cMax - 100, 1, 1.0, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWlrStateBuilder b;
    AddHead(b, 1, "DP-1", 1920, 1080, true);
    b.HeadScale(1, c.scale);
    AddHead(b, 2, "DP-2", 1920, 1080, true, c.x, c.y);
    const TWlrState state = b.State();
    TWlrShown trial = ShownOf(state, state.Heads[0]);
    trial.Mode = {0, 1280, 720, 60000, false};
    trial.Transform = c.transform;
    const std::map<std::string, TWlrShown> layout = TrialLayout(state, state.Heads[0], trial, {});
    if (c.refused) {
      EXPECT_TRUE(layout.empty());
      continue;
    }
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(layout.at("DP-1"), trial);
    const TWlrShown& other = layout.at("DP-2");
    EXPECT_EQ(other.Mode, ShownOf(state, state.Heads[1]).Mode);
    EXPECT_EQ(other.X, c.movedX);
    EXPECT_EQ(other.Y, c.movedY);
  }
}

}  // namespace
}  // namespace display::wlr
