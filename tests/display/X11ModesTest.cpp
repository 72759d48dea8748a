// SPDX-License-Identifier: MIT
// What the X11 display driver makes of RandR replies, without a server.
#include <gtest/gtest.h>

#include <vector>

// After the test framework: the X headers define names such as None as macros.
#include "display/X11Modes.h"

namespace display::x11 {
namespace {

// A record of the mode on a CRTC, handed back as it is, names that mode again: its size and its
// orientation tell the same turn, whatever rotation bits the server reports.
TEST(X11Modes, TheRecordOfAModeOnATurnedCrtcLeadsBackToIt) {
  std::vector<XRRModeInfo> modes(2);
  modes[0].id = 7;
  modes[0].width = 1920;
  modes[0].height = 1200;
  modes[1].id = 8;
  modes[1].width = 1200;
  modes[1].height = 1920;
  std::vector<RRMode> listed{7, 8};
  XRRScreenResources res{};
  res.nmode = 2;
  res.modes = modes.data();
  XRROutputInfo output{};
  output.nmode = 2;
  output.modes = listed.data();

  const Rotation rotations[] = {RR_Rotate_0,
                                RR_Rotate_90,
                                RR_Rotate_180,
                                RR_Rotate_270,
                                RR_Rotate_90 | RR_Reflect_X,
                                RR_Rotate_180 | RR_Rotate_270,
                                RR_Rotate_0 | RR_Rotate_90,
                                RR_Reflect_Y};
  for (const Rotation rotation : rotations) {
    SCOPED_TRACE(rotation);
    DEVMODE record = ModeRecord(modes[0], rotation, 24);
    EXPECT_EQ(record.dmPelsWidth == 1200, (record.dmDisplayOrientation & 1) == 1);
    const bool turned = IsQuarterTurn(RotationOf(record.dmDisplayOrientation));
    EXPECT_EQ(FindTargetMode(res, output, record, turned), &modes[0]);
    record.dmDriverMode = 0;
    EXPECT_EQ(FindTargetMode(res, output, record, turned), &modes[0]);
  }
}

// The refresh rate from the timings: lines counted twice when scanned twice, half when interlaced;
// timings that are missing or give a rate beyond 32 bits tell none.
TEST(X11Modes, RefreshRateOfTheTimings) {
  const struct {
    unsigned hTotal, vTotal;
    unsigned long dotClock;
    XRRModeFlags flags;
    uint32_t hz;
  } cases[] = {
      {2200, 1125, 148500000, 0, 60},
      {2200, 1125, 74250000, RR_Interlace, 60},
      {800, 449, 25175000, RR_DoubleScan, 35},
      {0, 1125, 148500000, 0, 0},
      {2200, 0, 148500000, 0, 0},
      {1, 1, 0xFFFFFFFF, 0, 0xFFFFFFFF},
      {1, 1, 0xFFFFFFFF, RR_Interlace, 0},
  };
  for (const auto& c : cases) {
    XRRModeInfo mode{};
    mode.hTotal = c.hTotal;
    mode.vTotal = c.vTotal;
    mode.dotClock = c.dotClock;
    mode.modeFlags = c.flags;
    EXPECT_EQ(RefreshOf(mode), c.hz) << c.hTotal << " " << c.vTotal << " " << c.dotClock;
  }
}

}  // namespace
}  // namespace display::x11
