// SPDX-License-Identifier: MIT
// The fixed display driver, used where no other back end applies: only the current screen. Mode 0
// and ENUM_CURRENT_SETTINGS report it, every change (and every test of a change) fails with
// DISP_CHANGE_FAILED, and there are no windows to keep in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/DisplayDriver.h"

namespace display {

class TFixedDisplayDriver : public TWindowlessDisplayDriver {
 public:
  explicit TFixedDisplayDriver(const DEVMODE& screen);

  std::string Name() const override { return "fixed"; }
  bool EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) override;
  int32_t ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) override;
  int32_t GetDeviceCaps(int32_t nIndex) override;

 private:
  DEVMODE FScreen;
};

}  // namespace display
