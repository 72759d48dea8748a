// SPDX-License-Identifier: MIT
// Names of a container as `sfs ls` prints them. The line holds no control character, and it is
// either the name itself or quoting that a shell reads back as the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "Names.h"

namespace {

bool HoldsControl(const std::string& Text) {
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < Text.size() && static_cast<unsigned char>(Text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(Text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// The word a shell makes of Quoted: runs in '...', \' for a quote, and runs in $'...' of C escapes
// and three octal digits. Nothing when Quoted is anything else.
std::optional<std::string> ShellWord(const std::string& Quoted) {
  const std::string letters = "abtnvfr", meant = "\a\b\t\n\v\f\r";
  auto octal = [&](size_t At) {
    return At < Quoted.size() && Quoted[At] >= '0' && Quoted[At] <= '7';
  };
  std::string word;
  for (size_t i = 0; i < Quoted.size();) {
    if (Quoted[i] == '\'') {
      const size_t end = Quoted.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word.append(Quoted, i + 1, end - i - 1);
      i = end + 1;
    } else if (Quoted.compare(i, 2, "\\'") == 0) {
      word += '\'';
      i += 2;
    } else if (Quoted.compare(i, 2, "$'") == 0) {
      for (i += 2; i < Quoted.size() && Quoted[i] != '\'';) {
        if (Quoted[i] != '\\' || i + 1 >= Quoted.size()) return std::nullopt;
        if (const size_t at = letters.find(Quoted[i + 1]); at != std::string::npos) {
          word += meant[at];
          i += 2;
        } else if (octal(i + 1) && octal(i + 2) && octal(i + 3)) {
          word += static_cast<char>((Quoted[i + 1] - '0') * 64 + (Quoted[i + 2] - '0') * 8 +
                                    (Quoted[i + 3] - '0'));
          i += 4;
        } else {
          return std::nullopt;
        }
      }
      if (i >= Quoted.size()) return std::nullopt;
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string name(reinterpret_cast<const char*>(Data), Size);
  const std::string listed = sfstool::ListedName(name);
  if (HoldsControl(listed)) std::abort();
  if (listed != name && ShellWord(listed) != name) std::abort();
  return 0;
}
