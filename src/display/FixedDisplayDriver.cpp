// SPDX-License-Identifier: MIT
#include "display/FixedDisplayDriver.h"

namespace display {

TFixedDisplayDriver::TFixedDisplayDriver(const DEVMODE& screen) : FScreen(screen) {}

// Only mode 0 and ENUM_CURRENT_SETTINGS exist, and both give the stored record. Any other number
// fails without writing devMode.
bool TFixedDisplayDriver::EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) {
  if (iModeNum != 0 && iModeNum != ENUM_CURRENT_SETTINGS) return false;
  devMode = FScreen;
  return true;
}

int32_t TFixedDisplayDriver::ChangeDisplaySettings(const DEVMODE&, uint32_t) {
  return DISP_CHANGE_FAILED;
}

// PLANES is always 1. The rest is copied from the stored record, so an all-zero fallback screen
// reports 0 for each.
int32_t TFixedDisplayDriver::GetDeviceCaps(int32_t nIndex) {
  switch (nIndex) {
    case HORZRES:
      return static_cast<int32_t>(FScreen.dmPelsWidth);
    case VERTRES:
      return static_cast<int32_t>(FScreen.dmPelsHeight);
    case BITSPIXEL:
      return static_cast<int32_t>(FScreen.dmBitsPerPel);
    case PLANES:
      return 1;
    case VREFRESH:
      return static_cast<int32_t>(FScreen.dmDisplayFrequency);
    default:
      return 0;
  }
}

}  // namespace display
