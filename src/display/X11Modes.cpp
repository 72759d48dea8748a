// SPDX-License-Identifier: MIT
#include "display/X11Modes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace display::x11 {

namespace {

// The dmDisplayFlags bit that ModeRecord sets when the RandR mode carries RR_Interlace.
constexpr uint32_t DM_INTERLACED = 0x00000002;

}  // namespace

uint32_t RefreshOf(const XRRModeInfo& mode) {
  double vTotal = mode.vTotal;
  // A double-scan mode draws each line twice, so its frame takes twice the vertical total. An
  // interlaced mode draws half its lines per field, so its field takes half. For example, 1080i
  // with dotClock 74250000, hTotal 2200 and vTotal 1125 gives 74250000 / (2200 × 562.5) = 60 Hz.
  if (mode.modeFlags & RR_DoubleScan) vTotal *= 2;
  if (mode.modeFlags & RR_Interlace) vTotal /= 2;
  // Zero totals would divide by zero, so they report no rate instead.
  if (mode.hTotal == 0 || vTotal <= 0) return 0;
  const long hz = std::lround(static_cast<double>(mode.dotClock) / (mode.hTotal * vTotal));
  // Timings no screen has (a rate beyond 32 bits: an interlaced mode of one line) tell none.
  return hz <= static_cast<long>(std::numeric_limits<uint32_t>::max()) ? static_cast<uint32_t>(hz)
                                                                       : 0;
}

// The bits are tested in the order 90, 180, 270, so the first one set decides. Reflection bits are
// ignored.
uint32_t OrientationOf(Rotation rotation) {
  if (rotation & RR_Rotate_90) return DMDO_90;
  if (rotation & RR_Rotate_180) return DMDO_180;
  if (rotation & RR_Rotate_270) return DMDO_270;
  return DMDO_DEFAULT;
}

// From the orientation, so that a rotation with several turns set (which no server should
// report) is read as one turn everywhere.
bool IsQuarterTurn(Rotation rotation) { return (OrientationOf(rotation) & 1) != 0; }

// Any value other than the three turns, DMDO_DEFAULT included, maps to no rotation.
Rotation RotationOf(uint32_t orientation) {
  switch (orientation) {
    case DMDO_90:
      return RR_Rotate_90;
    case DMDO_180:
      return RR_Rotate_180;
    case DMDO_270:
      return RR_Rotate_270;
    default:
      return RR_Rotate_0;
  }
}

DEVMODE ModeRecord(const XRRModeInfo& mode, Rotation rotation, int bitsPerPixel) {
  // A quarter turn swaps the sides. A 1920×1080 mode on a CRTC rotated by 90 becomes a 1080×1920
  // record.
  const bool turned = IsQuarterTurn(rotation);
  DEVMODE m = MakeDevMode(turned ? mode.height : mode.width, turned ? mode.width : mode.height,
                          static_cast<uint32_t>(bitsPerPixel), RefreshOf(mode));
  m.dmFields |= DM_DISPLAYORIENTATION | DM_DISPLAYFLAGS;
  m.dmDisplayOrientation = OrientationOf(rotation);
  m.dmDisplayFlags = (mode.modeFlags & RR_Interlace) ? DM_INTERLACED : 0;
  // Keeping the RandR id lets FindTargetMode find this exact mode again before matching by size.
  m.dmDriverMode = mode.id;
  return m;
}

const XRRModeInfo* FindMode(const XRRScreenResources& res, RRMode id) {
  for (int i = 0; i < res.nmode; ++i) {
    if (res.modes[i].id == id) return &res.modes[i];
  }
  return nullptr;
}

const XRRModeInfo* ListedMode(const XRRScreenResources& res, const XRROutputInfo& output,
                              uint32_t index) {
  // A negative mode count from the reply is treated as zero.
  if (index >= static_cast<uint32_t>(std::max(0, output.nmode))) return nullptr;
  return FindMode(res, output.modes[index]);
}

const XRRModeInfo* FindTargetMode(const XRRScreenResources& res, const XRROutputInfo& output,
                                  const DEVMODE& devMode, bool turned) {
  // This search runs only for a record that carries an id. An id the resources lack falls through
  // to the search by size.
  for (int i = 0; i < output.nmode && devMode.dmDriverMode != 0; ++i) {
    if (output.modes[i] == devMode.dmDriverMode) {
      if (const XRRModeInfo* mode = FindMode(res, output.modes[i])) return mode;
    }
  }
  for (int i = 0; i < output.nmode; ++i) {
    const XRRModeInfo* mode = FindMode(res, output.modes[i]);
    if (!mode) continue;
    const unsigned w = turned ? mode->height : mode->width;
    const unsigned h = turned ? mode->width : mode->height;
    if (w != devMode.dmPelsWidth || h != devMode.dmPelsHeight) continue;
    // The rate must match only when the record flags it and gives a non-zero value. Otherwise the
    // first mode of the right size wins.
    if ((devMode.dmFields & DM_DISPLAYFREQUENCY) && devMode.dmDisplayFrequency != 0 &&
        RefreshOf(*mode) != devMode.dmDisplayFrequency)
      continue;
    return mode;
  }
  return nullptr;
}

void CoveringSize(const std::vector<TCrtcArea>& areas, unsigned& width, unsigned& height) {
  width = 0;
  height = 0;
  for (const TCrtcArea& area : areas) {
    // A negative origin counts as zero. Areas 1920×1080 at (0,0) and 1280×1024 at (1920,0) give
    // 3200×1080.
    width = std::max(width, static_cast<unsigned>(std::max(0, area.X)) + area.Width);
    height = std::max(height, static_cast<unsigned>(std::max(0, area.Y)) + area.Height);
  }
}

}  // namespace display::x11
