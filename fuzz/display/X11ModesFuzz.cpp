// SPDX-License-Identifier: MIT
// The RandR replies of an X server (screen resources with their modes, an output's mode list, its
// CRTC and the other lit CRTCs), as the X11 display driver reads them. The target builds them from
// the bytes, each number within the width the protocol gives its field, and checks:
//  - every mode the output lists is found again by its record (the resources' mode with its id)
//    and by its fields alone (the first listed mode of that size and refresh rate, any rate when
//    the record's is 0), seen turned by the CRTC's rotation or not;
//  - a record's refresh rate is its timings' rate rounded to whole Hz (0 beyond 32 bits), and its
//    orientation is a quarter turn exactly when its size is seen turned;
//  - the covering screen holds every lit CRTC and is no larger than they need.
//
// Input (little-endian, see support/FuzzBytes.h): screen depth u8; mode count u8 (% 8), each:
// id u8 (1 + % 12, as no mode is None), width, height, hTotal, vTotal u16, dot clock u32, flags
// u32; the output's mode count u8 (% 8) and the ids u8 (1 + % 12); the CRTC's rotation u16, x, y
// i16; other lit CRTCs u8 (% 4), each: x, y i16, width, height u16.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/X11Modes.h"
#include "support/FuzzBytes.h"

namespace {

using namespace display;
using namespace display::x11;

constexpr size_t cModes = 8;
constexpr size_t cIds = 12;
constexpr size_t cOtherCrtcs = 4;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The replies, with the arrays the structures point into.
struct TReplies {
  std::vector<XRRModeInfo> Modes;
  std::vector<RRMode> Listed;
  XRRScreenResources Resources{};
  XRROutputInfo Output{};
  Rotation CrtcRotation = RR_Rotate_0;
  TCrtcArea Crtc;
  std::vector<TCrtcArea> Others;
  int BitsPerPixel = 0;
};

void Decode(bdtest::TFuzzBytes& in, TReplies& r) {
  r.BitsPerPixel = in.U8();
  for (size_t n = in.Pick(cModes); n > 0; --n) {
    XRRModeInfo mode{};
    mode.id = 1 + in.Pick(cIds);
    mode.width = in.U16();
    mode.height = in.U16();
    mode.hTotal = in.U16();
    mode.vTotal = in.U16();
    mode.dotClock = in.U32();
    mode.modeFlags = in.U32();
    r.Modes.push_back(mode);
  }
  for (size_t n = in.Pick(cModes); n > 0; --n) r.Listed.push_back(1 + in.Pick(cIds));
  r.Resources.nmode = static_cast<int>(r.Modes.size());
  r.Resources.modes = r.Modes.data();
  r.Output.nmode = static_cast<int>(r.Listed.size());
  r.Output.modes = r.Listed.data();
  r.CrtcRotation = in.U16();
  r.Crtc.X = static_cast<int16_t>(in.U16());
  r.Crtc.Y = static_cast<int16_t>(in.U16());
  for (size_t n = in.Pick(cOtherCrtcs); n > 0; --n) {
    TCrtcArea area;
    area.X = static_cast<int16_t>(in.U16());
    area.Y = static_cast<int16_t>(in.U16());
    area.Width = in.U16();
    area.Height = in.U16();
    r.Others.push_back(area);
  }
}

void CheckRefresh(const XRRModeInfo& mode, uint32_t refresh) {
  double lines = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) lines *= 2;
  if (mode.modeFlags & RR_Interlace) lines /= 2;
  if (mode.hTotal == 0 || lines <= 0) return Check(refresh == 0);
  const double hz = static_cast<double>(mode.dotClock) / (mode.hTotal * lines);
  Check(hz >= 4294967295.5 ? refresh == 0 : std::fabs(refresh - hz) <= 0.5);
}

// Whether `mode` answers `request` by its fields: the same size, and the same refresh rate unless
// the request leaves it open (0).
bool Fits(const DEVMODE& mode, const DEVMODE& request) {
  return mode.dmPelsWidth == request.dmPelsWidth && mode.dmPelsHeight == request.dmPelsHeight &&
         (request.dmDisplayFrequency == 0 || mode.dmDisplayFrequency == request.dmDisplayFrequency);
}

// The output's mode number `index` found again, seen with `rotation`.
void CheckFoundAgain(const TReplies& r, uint32_t index, Rotation rotation) {
  const XRRModeInfo* mode = ListedMode(r.Resources, r.Output, index);
  if (mode == nullptr) return Check(FindMode(r.Resources, r.Listed[index]) == nullptr);
  const bool turned = IsQuarterTurn(rotation);
  const DEVMODE record = ModeRecord(*mode, rotation, r.BitsPerPixel);
  Check(record.dmPelsWidth == (turned ? mode->height : mode->width));
  // The record's orientation is a quarter turn exactly when its size is seen turned.
  Check(record.dmDriverMode == mode->id && record.dmDisplayOrientation <= DMDO_270 &&
        (record.dmDisplayOrientation & 1) == (turned ? 1u : 0u));
  CheckRefresh(*mode, record.dmDisplayFrequency);
  Check(FindTargetMode(r.Resources, r.Output, record, turned) == mode);

  DEVMODE byFields = record;
  byFields.dmDriverMode = 0;
  const XRRModeInfo* found = FindTargetMode(r.Resources, r.Output, byFields, turned);
  Check(found != nullptr && Fits(ModeRecord(*found, rotation, r.BitsPerPixel), byFields));
  for (uint32_t i = 0; i < index; ++i) {
    const XRRModeInfo* before = ListedMode(r.Resources, r.Output, i);
    if (before == found) return;
    Check(before == nullptr || !Fits(ModeRecord(*before, rotation, r.BitsPerPixel), byFields));
  }
}

void CheckCovering(const TReplies& r, const XRRModeInfo& mode) {
  std::vector<TCrtcArea> areas = r.Others;
  const bool turned = IsQuarterTurn(r.CrtcRotation);
  areas.push_back(
      {r.Crtc.X, r.Crtc.Y, turned ? mode.height : mode.width, turned ? mode.width : mode.height});
  unsigned width = 0, height = 0;
  CoveringSize(areas, width, height);
  bool widthNeeded = width == 0, heightNeeded = height == 0;
  for (const TCrtcArea& a : areas) {
    const uint64_t right = static_cast<uint64_t>(std::max(0, a.X)) + a.Width;
    const uint64_t bottom = static_cast<uint64_t>(std::max(0, a.Y)) + a.Height;
    Check(right <= width && bottom <= height);
    widthNeeded = widthNeeded || right == width;
    heightNeeded = heightNeeded || bottom == height;
  }
  Check(widthNeeded && heightNeeded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bdtest::TFuzzBytes in(data, size);
  TReplies r;
  Decode(in, r);
  Check(ListedMode(r.Resources, r.Output, static_cast<uint32_t>(r.Listed.size())) == nullptr);
  for (uint32_t i = 0; i < r.Listed.size(); ++i) {
    CheckFoundAgain(r, i, RR_Rotate_0);
    CheckFoundAgain(r, i, r.CrtcRotation);
    if (const XRRModeInfo* mode = ListedMode(r.Resources, r.Output, i)) CheckCovering(r, *mode);
  }
  return 0;
}
