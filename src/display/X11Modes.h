// SPDX-License-Identifier: MIT
// What the X11 display driver makes of the server's RandR replies: an output's modes as records,
// the mode a record names, and the screen that covers the lit CRTCs. Plain functions of the reply
// structures, without a connection, so that any reply may be tried on them.
//
// The replies come from the server: a mode id may be missing from the screen resources or be
// listed twice, and every number may take any value its field carries in the protocol.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <vector>

#include "display/DisplayDriver.h"

namespace display::x11 {

// The refresh rate of a mode's timings, rounded to whole Hz; 0 when the timings are missing or
// give a rate beyond 32 bits.
uint32_t RefreshOf(const XRRModeInfo& mode);

bool IsQuarterTurn(Rotation rotation);
// dmDisplayOrientation of a CRTC rotation (its reflection aside), and back.
uint32_t OrientationOf(Rotation rotation);
Rotation RotationOf(uint32_t orientation);

// The record of `mode` seen with `rotation`, at the screen's `bitsPerPixel`.
DEVMODE ModeRecord(const XRRModeInfo& mode, Rotation rotation, int bitsPerPixel);

// The first mode of the screen resources with `id`, or nullptr.
const XRRModeInfo* FindMode(const XRRScreenResources& res, RRMode id);

// The output's mode number `index` as the driver lists them; nullptr past the last one or when
// the resources lack its id.
const XRRModeInfo* ListedMode(const XRRScreenResources& res, const XRROutputInfo& output,
                              uint32_t index);

// The output's mode that `devMode` names: by its id when the record came from the driver and the
// output still has it, else the first by size (as seen on the screen, `turned` by a quarter turn
// or not) and refresh rate (any rate when the record gives none); nullptr when none fits.
const XRRModeInfo* FindTargetMode(const XRRScreenResources& res, const XRROutputInfo& output,
                                  const DEVMODE& devMode, bool turned);

// Where a lit CRTC lies on the screen.
struct TCrtcArea {
  int X = 0;
  int Y = 0;
  unsigned Width = 0;
  unsigned Height = 0;
};

// The size of a screen that covers every area (what lies left of or above the screen's origin
// needs no room).
void CoveringSize(const std::vector<TCrtcArea>& areas, unsigned& width, unsigned& height);

}  // namespace display::x11
