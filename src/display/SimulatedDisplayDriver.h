// SPDX-License-Identifier: MIT
// The simulated display driver: a mode list held in memory (from code or a small text file), for
// demonstrations (BD_DISPLAY_MODES, see DisplayDriver.h) and as the base of the tests' display.
// Changes only alter its state; it has no windows.
//
// Mode numbers are positions in the list; dmDriverMode of an enumerated record is its position
// + 1. A change to a record with dmDriverMode 0 picks the first mode with the same width, height,
// depth, refresh rate (and orientation when DM_DISPLAYORIENTATION is set).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/DisplayDriver.h"

namespace display {

class TSimulatedDisplayDriver : public TWindowlessDisplayDriver {
 public:
  // `currentIndex` names the mode on the screen at start; it must be a position in `modes`.
  TSimulatedDisplayDriver(std::vector<DEVMODE> modes, int32_t currentIndex);

  // Reads a mode file: one mode a line as "width height bits hz [orientation]", the current mode
  // marked by a leading "*" (else the first one is current); blank lines and lines starting with
  // "#" are ignored. Throws brindel::platform::Exception for an unreadable or malformed file.
  static std::shared_ptr<TSimulatedDisplayDriver> FromFile(const std::string& path);
  // The same for the text of a mode file; `path` names it in the messages.
  static std::shared_ptr<TSimulatedDisplayDriver> FromText(const std::string& text,
                                                           const std::string& path);

  std::string Name() const override { return "simulated"; }
  bool EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) override;
  int32_t ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) override;
  int32_t GetDeviceCaps(int32_t nIndex) override;

 protected:
  // Position of the mode that `devMode` names (as a change finds it), or -1.
  int32_t ModeIndexOf(const DEVMODE& devMode) const;

 private:
  int32_t FindModeLocked(const DEVMODE& devMode) const;

  mutable std::mutex FLock;
  std::vector<DEVMODE> FModes;
  int32_t FCurrent;
};

}  // namespace display
