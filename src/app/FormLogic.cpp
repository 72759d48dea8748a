// SPDX-License-Identifier: MIT
#include "app/FormLogic.h"

#include <charconv>

namespace app {

// Plain three-way comparison: installed 904 against required 900 gives 1, and 900 against 904
// gives -1.
int32_t CompareVersion(int32_t installed, int32_t required) {
  if (installed == required) return 0;
  return installed < required ? -1 : 1;
}

bool ParseDirectXBuild(std::string_view version, int32_t& installed) {
  // Reset first, so every false return leaves 0 in `installed`.
  installed = 0;
  size_t position = 0;  // index just after the third dot; 0: the whole string
  int dots = 0;
  for (size_t i = 0; i < version.size(); ++i) {
    // `dots` only grows on a dot, and the scan stops at the third one. In "4.09.00.0904" that dot
    // is at index 7, so `position` becomes 8.
    if (version[i] == '.' && ++dots == 3) {
      position = i + 1;
      break;
    }
  }
  const std::string_view rest = version.substr(position);
  if (rest.empty()) return false;
  int32_t value = 0;
  const char* begin = rest.data();
  const char* end = rest.data() + rest.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // from_chars must use up the whole rest. "0904" gives 904, while "0904a" or "0904 " fails and
  // `installed` stays 0.
  if (ec != std::errc() || ptr != end) return false;
  installed = value;
  return true;
}

int32_t DirectXOutcome(std::string_view version, int32_t required, int32_t& installed) {
  // An unreadable build returns -1 before any comparison, the same value as a build below the
  // requirement.
  if (!ParseDirectXBuild(version, installed)) return -1;
  return CompareVersion(installed, required);
}

int32_t FlashMajorVersion(int64_t flashVersion) {
  // Integer division keeps the upper 16 bits: 720897 (11 * 65536 + 1) gives 11.
  return static_cast<int32_t>(flashVersion / 65536);
}

int32_t SwitchValue(int32_t checkStat, bool keepCurrentResolution) {
  if (checkStat <= -1) return -1;
  // Only status 1 with the current resolution not kept yields 1. Statuses 0 and 2, or 1 with the
  // current resolution kept, give 0, and -2 or -1 give -1.
  if (checkStat == 1 && !keepCurrentResolution) return 1;
  return 0;
}

std::string TrialQuestionText(int32_t reqHorzRes, int32_t reqVertRes, int32_t candidate,
                              int32_t candidates, std::string_view question2) {
  // For 800, 600, candidate 1 of 3 the text is "800 x 600", nine spaces, "1 / 3", a CR, then
  // question2.
  return std::to_string(reqHorzRes) + " x " + std::to_string(reqVertRes) + std::string(9, ' ') +
         std::to_string(candidate) + " / " + std::to_string(candidates) + '\r' +
         std::string(question2);
}

}  // namespace app
