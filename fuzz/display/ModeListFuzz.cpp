// SPDX-License-Identifier: MIT
// A display-mode list file from outside, read by the simulated driver. A list the reader accepts
// must enumerate exactly its modes and the marked current one; every mode must be reachable both
// by its number and by its fields; written back in the file format, the list must read back the
// same. Malformed lists are refused with brindel::platform::Exception; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "brindel/platform/Exception.h"
#include "display/SimulatedDisplayDriver.h"

namespace {

using display::DEVMODE;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameFields(const DEVMODE& a, const DEVMODE& b) {
  return a.dmFields == b.dmFields && a.dmPelsWidth == b.dmPelsWidth &&
         a.dmPelsHeight == b.dmPelsHeight && a.dmBitsPerPel == b.dmBitsPerPel &&
         a.dmDisplayFrequency == b.dmDisplayFrequency &&
         a.dmDisplayOrientation == b.dmDisplayOrientation;
}

// Whether `mode` answers a request made by fields, as the driver compares them.
bool Matches(const DEVMODE& request, const DEVMODE& mode) {
  return mode.dmPelsWidth == request.dmPelsWidth && mode.dmPelsHeight == request.dmPelsHeight &&
         mode.dmBitsPerPel == request.dmBitsPerPel &&
         mode.dmDisplayFrequency == request.dmDisplayFrequency &&
         (!(request.dmFields & display::DM_DISPLAYORIENTATION) ||
          mode.dmDisplayOrientation == request.dmDisplayOrientation);
}

std::vector<DEVMODE> Modes(display::TDisplayDriver& driver) {
  std::vector<DEVMODE> modes;
  DEVMODE m;
  while (driver.EnumDisplaySettings(static_cast<uint32_t>(modes.size()), m)) modes.push_back(m);
  return modes;
}

// The position of the current mode (its record's driver mode number less one).
int32_t CurrentIndex(display::TDisplayDriver& driver) {
  DEVMODE current;
  Check(driver.EnumDisplaySettings(display::ENUM_CURRENT_SETTINGS, current));
  return static_cast<int32_t>(current.dmDriverMode) - 1;
}

std::string ModeLine(const DEVMODE& m, bool current) {
  std::string line = current ? "*" : "";
  line += std::to_string(m.dmPelsWidth) + " " + std::to_string(m.dmPelsHeight) + " " +
          std::to_string(m.dmBitsPerPel) + " " + std::to_string(m.dmDisplayFrequency);
  if (m.dmFields & display::DM_DISPLAYORIENTATION)
    line += " " + std::to_string(m.dmDisplayOrientation);
  return line + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<display::TSimulatedDisplayDriver> driver;
  try {
    driver = display::TSimulatedDisplayDriver::FromText(
        std::string(reinterpret_cast<const char*>(data), size), "fuzz.modes");
  } catch (const brindel::platform::Exception&) {
    return 0;
  }
  const std::vector<DEVMODE> modes = Modes(*driver);
  Check(!modes.empty() && CurrentIndex(*driver) >= 0 &&
        static_cast<size_t>(CurrentIndex(*driver)) < modes.size());
  DEVMODE current;
  Check(driver->EnumDisplaySettings(display::ENUM_CURRENT_SETTINGS, current));
  Check(SameFields(current, modes[static_cast<size_t>(CurrentIndex(*driver))]));

  // The list written out reads back the same, current mode included.
  std::string text;
  for (size_t i = 0; i < modes.size(); ++i)
    text += ModeLine(modes[i], static_cast<int32_t>(i) == CurrentIndex(*driver));
  const auto again = display::TSimulatedDisplayDriver::FromText(text, "written.modes");
  const std::vector<DEVMODE> reread = Modes(*again);
  Check(reread.size() == modes.size() && CurrentIndex(*again) == CurrentIndex(*driver));
  for (size_t i = 0; i < modes.size(); ++i) Check(SameFields(reread[i], modes[i]));

  // Every mode (the first few hundred) by its number, then by its fields alone: the first mode
  // that matches them is the one set (the orientation counts only where the record names one).
  const size_t reach = std::min<size_t>(modes.size(), 256);
  for (size_t i = 0; i < reach; ++i) {
    Check(driver->ChangeDisplaySettings(modes[i], display::CDS_TEST) ==
          display::DISP_CHANGE_SUCCESSFUL);
    Check(driver->ChangeDisplaySettings(modes[i], 0) == display::DISP_CHANGE_SUCCESSFUL);
    Check(CurrentIndex(*driver) == static_cast<int32_t>(i));
    Check(driver->GetDeviceCaps(display::HORZRES) == static_cast<int32_t>(modes[i].dmPelsWidth));
    DEVMODE byFields = modes[i];
    byFields.dmDriverMode = 0;
    Check(driver->ChangeDisplaySettings(byFields, 0) == display::DISP_CHANGE_SUCCESSFUL);
    const auto found = static_cast<size_t>(CurrentIndex(*driver));
    Check(found <= i && Matches(byFields, modes[found]));
    for (size_t j = 0; j < found; ++j) Check(!Matches(byFields, modes[j]));
  }
  return 0;
}
