// SPDX-License-Identifier: MIT
#include "display/CompositorConfiguration.h"

#include <limits>

namespace display {

// The checks run in order, so any flag besides CDS_TEST gives DISP_CHANGE_BADPARAM even when the
// depth is wrong too; a field not set in dmFields is not checked at all.
int32_t RequestError(const DEVMODE& devMode, uint32_t dwFlags, uint32_t bitsPerPel) {
  if ((dwFlags & ~CDS_TEST) != 0) return DISP_CHANGE_BADPARAM;
  if ((devMode.dmFields & DM_BITSPERPEL) && devMode.dmBitsPerPel != bitsPerPel)
    return DISP_CHANGE_BADMODE;
  if ((devMode.dmFields & DM_DISPLAYORIENTATION) && devMode.dmDisplayOrientation > DMDO_270)
    return DISP_CHANGE_BADMODE;
  return DISP_CHANGE_SUCCESSFUL;
}

// Depth and planes come from the arguments without reading the screen; only the size and refresh
// indexes call `current`, and any other index gives 0.
int32_t DeviceCapsOf(int32_t nIndex, uint32_t bitsPerPel,
                     const std::function<bool(DEVMODE&)>& current) {
  if (nIndex == BITSPIXEL) return static_cast<int32_t>(bitsPerPel);
  if (nIndex == PLANES) return 1;
  if (nIndex != HORZRES && nIndex != VERTRES && nIndex != VREFRESH) return 0;
  DEVMODE m;
  if (!current(m)) return 0;
  if (nIndex == HORZRES) return static_cast<int32_t>(m.dmPelsWidth);
  if (nIndex == VERTRES) return static_cast<int32_t>(m.dmPelsHeight);
  return static_cast<int32_t>(m.dmDisplayFrequency);
}

int32_t ChangeOnFreshState(const std::function<int32_t(bool& stale)>& attempt,
                           const std::function<void(const std::string&)>& note) {
  // Each stale attempt is noted, the second as well; two stale attempts in a row give
  // DISP_CHANGE_FAILED.
  for (int tries = 0; tries < 2; ++tries) {
    bool stale = false;
    const int32_t result = attempt(stale);
    if (!stale) return result;
    note("the display configuration changed while it was being applied; it is read again");
  }
  return DISP_CHANGE_FAILED;
}

TJoinedLayout::TJoinedLayout(int32_t x, int32_t y, int64_t oldWidth, int64_t oldHeight,
                             int64_t newWidth, int64_t newHeight)
    : FRight(int64_t{x} + oldWidth),
      FBottom(int64_t{y} + oldHeight),
      FGrowX(newWidth - oldWidth),
      FGrowY(newHeight - oldHeight) {}

bool TJoinedLayout::Move(int32_t& x, int32_t& y) const {
  // Worked out in 64 bits, so that a place past the range is seen rather than wrapped round.
  const int64_t movedX = x + (x >= FRight ? FGrowX : 0);
  const int64_t movedY = y + (y >= FBottom ? FGrowY : 0);
  constexpr int64_t cLowest = std::numeric_limits<int32_t>::min();
  constexpr int64_t cHighest = std::numeric_limits<int32_t>::max();
  // Both coordinates are checked before either is written, so a refusal leaves x and y as they
  // were.
  if (movedX < cLowest || movedX > cHighest || movedY < cLowest || movedY > cHighest) return false;
  x = static_cast<int32_t>(movedX);
  y = static_cast<int32_t>(movedY);
  return true;
}

}  // namespace display
