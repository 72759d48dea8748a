// SPDX-License-Identifier: MIT
#include "display/SimulatedDisplayDriver.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "brindel/platform/Exception.h"

namespace display {

// Each mode's dmDriverMode is set to its position + 1, so FindModeLocked can map an enumerated
// record straight back to its position. A value of 0 then never names a mode and means "match by
// fields".
TSimulatedDisplayDriver::TSimulatedDisplayDriver(std::vector<DEVMODE> modes, int32_t currentIndex)
    : FModes(std::move(modes)), FCurrent(currentIndex) {
  brindel::platform::BDAssert(
      currentIndex >= 0 && static_cast<size_t>(currentIndex) < FModes.size(),
      "TSimulatedDisplayDriver: the current mode must be one of the modes");
  for (size_t i = 0; i < FModes.size(); ++i) FModes[i].dmDriverMode = i + 1;
}

std::shared_ptr<TSimulatedDisplayDriver> TSimulatedDisplayDriver::FromFile(
    const std::string& path) {
  // The file is read as binary, so a "\r" at a line end stays in the text. FromText skips it as
  // whitespace when trimming and when splitting the fields.
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw brindel::platform::Exception("TSimulatedDisplayDriver.FromFile - cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return FromText(text.str(), path);
}

std::shared_ptr<TSimulatedDisplayDriver> TSimulatedDisplayDriver::FromText(
    const std::string& text, const std::string& path) {
  std::istringstream in(text);
  std::vector<DEVMODE> modes;
  int32_t current = -1;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Only leading spaces, tabs and carriage returns are skipped. A line that is empty after them,
    // or whose first remaining character is '#', carries no mode.
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string body = line.substr(first);
    bool isCurrent = false;
    if (body[0] == '*') {
      isCurrent = true;
      body.erase(0, 1);
    }
    // The fields up to a comment; each must be a whole decimal number of 32 bits.
    std::istringstream words(body);
    std::vector<std::string> fields;
    // Reading stops at the first word that begins with '#'. For example, "800 600 16 60 # lcd"
    // yields four fields.
    for (std::string word; words >> word && word[0] != '#';) fields.push_back(word);
    const size_t n = fields.size();
    uint64_t v[5] = {};
    bool ok = n == 4 || n == 5;
    for (size_t i = 0; i < n && ok; ++i) {
      const char* end = fields[i].data() + fields[i].size();
      // from_chars for an unsigned type takes no sign. Together with stop == end, a field such as
      // "-1", "+60" or "800x600" fails. The 64-bit target lets values above 32 bits be caught by
      // the range test instead of wrapping.
      const auto [stop, error] = std::from_chars(fields[i].data(), end, v[i]);
      ok = error == std::errc() && stop == end && v[i] <= 0xFFFFFFFFu;
    }
    // A fifth field is an orientation and must be 0 to 3. For example, "1024 768 32 60 4" is
    // rejected.
    if (ok && n == 5) ok = v[4] <= 3;
    if (!ok) {
      throw brindel::platform::Exception("TSimulatedDisplayDriver.FromFile - " + path + ":" +
                                         std::to_string(lineNo) +
                                         ": expected \"width height bits hz [orientation]\"");
    }
    DEVMODE m = MakeDevMode(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                            static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3]));
    if (n == 5) {
      m.dmFields |= DM_DISPLAYORIENTATION;
      m.dmDisplayOrientation = static_cast<uint32_t>(v[4]);
    }
    // Only the first line marked "*" sets the current mode; later marks are ignored. With no mark
    // at all, position 0 is current.
    if (isCurrent && current < 0) current = static_cast<int32_t>(modes.size());
    modes.push_back(m);
  }
  if (modes.empty())
    throw brindel::platform::Exception("TSimulatedDisplayDriver.FromFile - no modes in " + path);
  return std::make_shared<TSimulatedDisplayDriver>(std::move(modes), current < 0 ? 0 : current);
}

bool TSimulatedDisplayDriver::EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) {
  std::lock_guard guard(FLock);
  // ENUM_CURRENT_SETTINGS returns a copy of the mode on the screen. Any other number past the list
  // end returns false, which ends an enumeration loop.
  if (iModeNum == ENUM_CURRENT_SETTINGS) {
    devMode = FModes[static_cast<size_t>(FCurrent)];
    return true;
  }
  if (iModeNum >= FModes.size()) return false;
  devMode = FModes[iModeNum];
  return true;
}

int32_t TSimulatedDisplayDriver::FindModeLocked(const DEVMODE& devMode) const {
  // A nonzero dmDriverMode is taken as position + 1 without comparing the other fields. Out of
  // range, it names no mode.
  if (devMode.dmDriverMode != 0) {
    return devMode.dmDriverMode <= FModes.size() ? static_cast<int32_t>(devMode.dmDriverMode - 1)
                                                 : -1;
  }
  // With dmDriverMode 0, width and height must match. Depth, refresh rate and orientation are
  // compared only when their dmFields bit is set. For example, {800, 600} without DM_BITSPERPEL
  // matches the first 800x600 mode of any depth.
  for (size_t i = 0; i < FModes.size(); ++i) {
    const DEVMODE& m = FModes[i];
    if (m.dmPelsWidth != devMode.dmPelsWidth || m.dmPelsHeight != devMode.dmPelsHeight) continue;
    if ((devMode.dmFields & DM_BITSPERPEL) && m.dmBitsPerPel != devMode.dmBitsPerPel) continue;
    if ((devMode.dmFields & DM_DISPLAYFREQUENCY) &&
        m.dmDisplayFrequency != devMode.dmDisplayFrequency)
      continue;
    if ((devMode.dmFields & DM_DISPLAYORIENTATION) &&
        m.dmDisplayOrientation != devMode.dmDisplayOrientation)
      continue;
    return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TSimulatedDisplayDriver::ModeIndexOf(const DEVMODE& devMode) const {
  std::lock_guard guard(FLock);
  return FindModeLocked(devMode);
}

int32_t TSimulatedDisplayDriver::ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) {
  std::lock_guard guard(FLock);
  // Any flag other than CDS_TEST is refused. CDS_TEST alone only checks that the mode exists and
  // leaves FCurrent unchanged.
  if ((dwFlags & ~CDS_TEST) != 0) return DISP_CHANGE_BADPARAM;
  const int32_t index = FindModeLocked(devMode);
  if (index < 0) return DISP_CHANGE_BADMODE;
  // The change succeeds even when the named mode is already current.
  if ((dwFlags & CDS_TEST) == 0) FCurrent = index;
  return DISP_CHANGE_SUCCESSFUL;
}

// Answers from the mode now current. PLANES is always 1, and any other index gives 0.
int32_t TSimulatedDisplayDriver::GetDeviceCaps(int32_t nIndex) {
  std::lock_guard guard(FLock);
  const DEVMODE& m = FModes[static_cast<size_t>(FCurrent)];
  switch (nIndex) {
    case HORZRES:
      return static_cast<int32_t>(m.dmPelsWidth);
    case VERTRES:
      return static_cast<int32_t>(m.dmPelsHeight);
    case BITSPIXEL:
      return static_cast<int32_t>(m.dmBitsPerPel);
    case PLANES:
      return 1;
    case VREFRESH:
      return static_cast<int32_t>(m.dmDisplayFrequency);
    default:
      return 0;
  }
}

}  // namespace display
