// SPDX-License-Identifier: MIT
#include "display/ScreenChecker.h"

namespace display {

int32_t TScreenChecker::ConfigCheckScreen(int32_t ScreenWidth, int32_t ScreenHeight,
                                          int32_t ColorDepth) {
  const auto driver = CurrentDisplayDriver();
  return ConfigCheckScreen(*driver, ScreenWidth, ScreenHeight, ColorDepth);
}

int32_t TScreenChecker::ConfigCheckScreen(TDisplayDriver& driver, int32_t ScreenWidth,
                                          int32_t ScreenHeight, int32_t ColorDepth) {
  bool sysReq = false;
  DEVMODE mode;
  uint32_t i = 0;
  // Find the first mode deep enough ...
  bool deepEnough = false;
  // Stops at the first enumerated mode whose depth reaches ColorDepth and leaves i on it, so the
  // size search below starts with that mode; when no mode reaches it, deepEnough stays false and
  // the size counts as not offered.
  while (driver.EnumDisplaySettings(i, mode)) {
    if (static_cast<int64_t>(mode.dmBitsPerPel) >= ColorDepth) {
      deepEnough = true;
      break;
    }
    ++i;
  }
  // ... and from there on look for the size, at any depth.
  if (deepEnough) {
    // Depth is no longer checked here: with modes 0 = 800x600x16, 1 = 1024x768x32 and 2 =
    // 800x600x16, a 32-bit 800x600 requirement starts at 1, and mode 2 sets sysReq.
    for (; driver.EnumDisplaySettings(i, mode); ++i) {
      if (static_cast<int64_t>(mode.dmPelsWidth) == ScreenWidth &&
          static_cast<int64_t>(mode.dmPelsHeight) == ScreenHeight) {
        sysReq = true;
      }
    }
  }

  const int32_t width = driver.GetDeviceCaps(HORZRES);
  const int32_t height = driver.GetDeviceCaps(VERTRES);
  const int32_t bits = driver.GetDeviceCaps(BITSPIXEL);
  // Falling short on any one measure wins: a 1920x600 screen judged against 1024x768 counts as too
  // small, not as larger.
  if (width < ScreenWidth || height < ScreenHeight || bits < ColorDepth) {
    return sysReq ? VideoModeSupportedButTooLow : VideoModeNotSupported;
  }
  if (width > ScreenWidth || height > ScreenHeight) {
    return sysReq ? VideoModeSupportedButTooHigh : VideoModeNotSupportedAndTooHigh;
  }
  return VideoModeSupportedAndEqual;
}

}  // namespace display
