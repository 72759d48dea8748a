// SPDX-License-Identifier: MIT
// Caption texts from outside, decoded for display in the code page of every character set a
// language file can name (and some it cannot). The result must be well-formed UTF-8, empty only
// for an empty text; a single-byte code page gives one character per byte.
//
// Input: the first byte picks the character set number, the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/CodePage.h"
#include "support/Utf8.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The character set numbers of the language files, then numbers no code page belongs to.
constexpr int cCharsets[] = {0,   1,   2,   128, 129, 130, 134, 136, 161, 162, 163,
                             177, 178, 186, 204, 222, 238, 255, 3,   77,  -1};

bool SingleByte(int codePage) {
  switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
    case 1255:  // these two combine a letter with the marks after it
    case 1258:
      return false;
    default:
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int charset = cCharsets[data[0] % std::size(cCharsets)];
  const int codePage = brindel::platform::CharsetToCodePage(charset);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string utf8 = brindel::platform::DecodeCodePage(text, codePage);
  Check(bdtest::IsValidUtf8(utf8));
  Check(utf8.empty() == text.empty());
  if (SingleByte(codePage)) Check(bdtest::CountCharacters(utf8) == text.size());
  return 0;
}
