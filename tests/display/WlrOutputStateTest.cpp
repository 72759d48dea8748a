// SPDX-License-Identifier: MIT
// How the wlroots driver reads a compositor's events: which output it changes, how an output is
// shown when the compositor reports a custom mode as off, and what it lists.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace display::wlr
