// SPDX-License-Identifier: MIT
// Windows-1252 texts both ways, as container names are spelled.
#include <gtest/gtest.h>

#include <string>

#include "brindel/sfs/ContainerNames.h"

namespace {

TEST(Windows1252, SpellingsBothWays) {
  struct TCase {
    std::string Utf8;
    std::string Stored;
  };
  const TCase cases[] = {
      {"plain/name.txt", "plain/name.txt"},
      {"\xC3\x9C.txt", "\xDC.txt"},      // Ü
      {"\xC3\x8C.txt", "\xCC.txt"},      // Ì: its own byte, not Ü's
      {"\xE2\x82\xAC", "\x80"},          // €
      {"\xC5\xB8\xC3\xBF", "\x9F\xFF"},  // Ÿ ÿ
      {"\xC2\x81\xC2\x9D", "\x81\x9D"},  // the undefined bytes stand for themselves
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brindel::sfs::Windows1252FromUtf8(c.Utf8), c.Stored) << c.Utf8;
    EXPECT_EQ(brindel::sfs::Utf8FromWindows1252(c.Stored), c.Utf8) << c.Utf8;
  }
  for (int b = 0; b < 256; ++b) {
    const std::string stored(1, static_cast<char>(b));
    EXPECT_EQ(brindel::sfs::Windows1252FromUtf8(brindel::sfs::Utf8FromWindows1252(stored)), stored)
        << b;
  }
}

TEST(Windows1252, TextsWithoutASpellingHaveNone) {
  const std::string refused[] = {
      "\xE4\xB8\xAD",      // a CJK character
      "\xF0\x9F\x98\x80",  // beyond the basic plane
      "\xC3",              // cut off
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xFF",              // not UTF-8 at all
  };
  for (const auto& name : refused) {
    EXPECT_FALSE(brindel::sfs::Windows1252FromUtf8(name)) << name;
    EXPECT_FALSE(brindel::sfs::Windows1252FromUtf8("a/" + name + "/b")) << name;
  }
}

}  // namespace
