// SPDX-License-Identifier: MIT
#include "display/CompositorDriver.h"

namespace display {

// Flags are checked before the mode, so unknown flags give DISP_CHANGE_BADPARAM first; fields
// missing from dmFields are not checked.
int32_t CheckCompositorChange(const DEVMODE& devMode, uint32_t dwFlags, uint32_t bitsPerPixel) {
  if ((dwFlags & ~CDS_TEST) != 0) return DISP_CHANGE_BADPARAM;
  if ((devMode.dmFields & DM_BITSPERPEL) && devMode.dmBitsPerPel != bitsPerPixel)
    return DISP_CHANGE_BADMODE;
  if ((devMode.dmFields & DM_DISPLAYORIENTATION) && devMode.dmDisplayOrientation > DMDO_270)
    return DISP_CHANGE_BADMODE;
  return DISP_CHANGE_SUCCESSFUL;
}

int32_t ChangeOnFreshState(const std::function<int32_t(bool& stale)>& attempt,
                           const std::function<void(const std::string&)>& note) {
  // Two stale attempts give DISP_CHANGE_FAILED, with `note` told after each; a result from an
  // attempt that was not stale is returned as it is, failures included.
  for (int tries = 0; tries < 2; ++tries) {
    bool stale = false;
    const int32_t result = attempt(stale);
    if (!stale) return result;
    note("the display configuration changed while it was being applied; it is read again");
  }
  return DISP_CHANGE_FAILED;
}

int32_t CompositorDeviceCaps(int32_t nIndex, uint32_t bitsPerPixel,
                             const std::function<bool(DEVMODE&)>& current) {
  if (nIndex == BITSPIXEL) return static_cast<int32_t>(bitsPerPixel);
  if (nIndex == PLANES) return 1;
  if (nIndex != HORZRES && nIndex != VERTRES && nIndex != VREFRESH) return 0;
  DEVMODE m;
  // Only the size and refresh indexes reach this read; when it fails they give 0 rather than
  // fields of the unfilled DEVMODE.
  if (!current(m)) return 0;
  if (nIndex == HORZRES) return static_cast<int32_t>(m.dmPelsWidth);
  if (nIndex == VERTRES) return static_cast<int32_t>(m.dmPelsHeight);
  return static_cast<int32_t>(m.dmDisplayFrequency);
}

}  // namespace display
