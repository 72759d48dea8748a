// SPDX-License-Identifier: MIT
// What the GNOME display driver makes of the service's state, without a bus: the modes it lists
// and the configuration that puts the primary monitor on another mode, for layouts the service
// may report.
#include <gtest/gtest.h>

#include <QPoint>
#include <cstdint>
#include <limits>

#include "display/GnomeDisplayState.h"

namespace display::gnome {
namespace {

constexpr int32_t cMax = std::numeric_limits<int32_t>::max();
constexpr int32_t cMin = std::numeric_limits<int32_t>::min();

TDcMode Mode(const char* id, int32_t width, int32_t height, bool current = false) {
  TDcMode mode;
  mode.Id = id;
  mode.Width = width;
  mode.Height = height;
  mode.Refresh = 60;
  mode.Scales = {1.0};
  if (current) mode.Properties["is-current"] = true;
  return mode;
}

// DP-1 (primary, 1920x1080, or 3840x2160 to come) at `primaryAt`, HDMI-1 at `otherAt`.
TDcState TwoMonitors(QPoint primaryAt, QPoint otherAt) {
  TDcState state;
  state.Monitors = {
      {{"DP-1", {}, {}, {}}, {Mode("small", 1920, 1080, true), Mode("large", 3840, 2160)}, {}},
      {{"HDMI-1", {}, {}, {}}, {Mode("only", 1280, 1024, true)}, {}}};
  state.LogicalMonitors = {{primaryAt.x(), primaryAt.y(), 1, 0, true, {{"DP-1", {}, {}, {}}}, {}},
                           {otherAt.x(), otherAt.y(), 1, 0, false, {{"HDMI-1", {}, {}, {}}}, {}}};
  return state;
}

TEST(GnomeDisplayState, MonitorsBesideThePrimaryMoveWithItsEdgeOrTheChangeIsRefused) {
  const struct {
    QPoint primaryAt, otherAt;
    bool refused;
    QPoint otherAfter;
  } cases[] = {
      // Right of it and below it: moved by the change of size.
      {{0, 0}, {1920, 0}, false, {3840, 0}},
      {{0, 0}, {0, 1080}, false, {0, 2160}},
      // Left of it: stays.
      {{1280, 0}, {0, 0}, false, {0, 0}},
      // Moved past the end of the coordinates: refused, not wrapped round.
      {{0, 0}, {cMax - 1000, 0}, true, {}},
      {{0, 0}, {0, cMax - 1000}, true, {}},
      // A primary monitor at the very end of the coordinates: its edge lies beyond them, so
      // nothing is right of it.
      {{cMax - 100, 0}, {0, 0}, false, {0, 0}},
      {{cMin, 0}, {cMin + 1920, 0}, false, {cMin + 3840, 0}},
  };
  for (const auto& c : cases) {
    const TDcState state = TwoMonitors(c.primaryAt, c.otherAt);
    const auto config =
        WithPrimaryMode(state, "DP-1", state.Monitors[0].Modes[0], state.Monitors[0].Modes[1], 0);
    SCOPED_TRACE(testing::Message() << c.otherAt.x() << "," << c.otherAt.y());
    if (c.refused) {
      EXPECT_TRUE(config.isEmpty());
      continue;
    }
    ASSERT_EQ(config.size(), 2);
    EXPECT_EQ(config[0].Monitors[0].ModeId, "large");
    EXPECT_EQ(QPoint(config[0].X, config[0].Y), c.primaryAt);
    EXPECT_EQ(QPoint(config[1].X, config[1].Y), c.otherAfter);
    EXPECT_EQ(config[1].Monitors[0].ModeId, "only");
  }
}

// DP-1 (primary) and HDMI-1 show one picture: a mode is listed and set only where HDMI-1 has its
// size too, HDMI-1 then on its closest refresh rate.
TEST(GnomeDisplayState, MirroredMonitorsTakeAModeOfTheSameSize) {
  TDcState state;
  TDcMode tall = Mode("tall", 1440, 2560);
  TDcMode mirrorSlow = Mode("h-large-30", 3840, 2160), mirrorNear = Mode("h-large-59", 3840, 2160);
  mirrorSlow.Refresh = 30;
  mirrorNear.Refresh = 59.94;
  state.Monitors = {
      {{"DP-1", {}, {}, {}},
       {Mode("small", 1920, 1080, true), tall, Mode("large", 3840, 2160)},
       {}},
      {{"HDMI-1", {}, {}, {}}, {mirrorSlow, Mode("h-small", 1920, 1080, true), mirrorNear}, {}}};
  state.LogicalMonitors = {{0, 0, 1, 0, true, {{"DP-1", {}, {}, {}}, {"HDMI-1", {}, {}, {}}}, {}}};
  EXPECT_EQ(ListedModes(state, "DP-1"), (QList<int>{0, 2}));

  const TDcMode& small = state.Monitors[0].Modes[0];
  const auto config = WithPrimaryMode(state, "DP-1", small, state.Monitors[0].Modes[2], 0);
  ASSERT_EQ(config.size(), 1);
  ASSERT_EQ(config[0].Monitors.size(), 2);
  EXPECT_EQ(config[0].Monitors[0].ModeId, "large");
  EXPECT_EQ(config[0].Monitors[1].ModeId, "h-large-59");
  EXPECT_TRUE(WithPrimaryMode(state, "DP-1", small, tall, 0).isEmpty());

  // Side by side, nothing limits the primary monitor's modes.
  state.LogicalMonitors = {{0, 0, 1, 0, true, {{"DP-1", {}, {}, {}}}, {}},
                           {1920, 0, 1, 0, false, {{"HDMI-1", {}, {}, {}}}, {}}};
  EXPECT_EQ(ListedModes(state, "DP-1"), (QList<int>{0, 1, 2}));
}

}  // namespace
}  // namespace display::gnome
