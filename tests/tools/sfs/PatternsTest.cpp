// SPDX-License-Identifier: MIT
// Wildcard patterns over stored paths, under the name rules of both container formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Patterns.h"

namespace {

using sfstool::cFormat1Names;
using sfstool::cFormat2Names;
using sfstool::SplitStoredPath;
using sfstool::TNamePattern;
using sfstool::TNameRules;

struct TCase {
  const char* Pattern;
  std::string Path;  // "/"-separated, as stored
  bool Format1;      // matches under format 1's rules (Windows-1252, no case)
  bool Format2;      // matches under format 2's rules (UTF-8, exact)
};

TEST(Patterns, MatchWholePathsUnderBothFormatsRules) {
  const TCase cases[] = {
      // `*` within one segment, never across "/"
      {"*.txt", "a.txt", true, true},
      {"*.txt", "docs/a.txt", false, false},
      {"*/*.txt", "docs/a.txt", true, true},
      {"docs/*", "docs/deep/a.txt", false, false},
      {"*", "", false, false},
      {"*", ".hidden", true, true},
      {"a*b*c", "aXbYbZc", true, true},
      {"a*b*c", "aXbYbZ", false, false},
      {"**", "x", true, true},
      {"*a", "aaaa", true, true},
      // `?` one character: a byte in format 1, a UTF-8 character in format 2
      {"?.txt", "a.txt", true, true},
      {"?.txt", ".txt", false, false},
      {"??", "\xE4", false, false},
      {"?", "\xC3\xA4", false, true},  // "ä" in UTF-8 is two bytes
      {"??", "\xC3\xA4", true, false},
      {"?", "\xFF", true, true},  // a byte that begins no character is one of its own
      // classes: ranges, negation by ! and ^, "]" first, a "[" without "]"
      {"[abc].o", "b.o", true, true},
      {"[a-c].o", "d.o", false, false},
      {"[!a-c].o", "d.o", true, true},
      {"[^a-c].o", "b.o", false, false},
      {"[]x]", "]", true, true},
      {"[!]]", "]", false, false},
      {"a[", "a[", true, true},
      {"[a-", "[a-", true, true},
      {"x[0-9][0-9]", "x42", true, true},
      {"x[0-9][0-9]", "x4a", false, false},
      {"[\xC3\xA4-\xC3\xB6]", "\xC3\xB6", false, true},  // a range of UTF-8 characters
      // case: ignored by format 1 (Windows-1252 letters too), kept by format 2
      {"README.*", "readme.md", true, false},
      {"[A-C]*", "beta", true, false},
      {"[a-c]*", "BETA", true, false},
      {"\xC4*", "\xE4rger", true, false},  // Ä matches ä in Windows-1252
      // separators: "\" parts folders in format 1, escapes in format 2
      {"docs\\*.txt", "docs/a.txt", true, false},
      {"\\*.txt", "*.txt", true, true},
      {"\\*.txt", "a.txt", true, false},
      {"a\\?", "a?", false, true},
      // empty and "." segments are no segments
      {"./docs//*.txt", "docs/a.txt", true, true},
  };
  for (const auto& c : cases) {
    const auto segments = SplitStoredPath(c.Path);
    EXPECT_EQ(TNamePattern(c.Pattern, cFormat1Names).Matches(segments), c.Format1)
        << c.Pattern << " on " << c.Path << " (format 1)";
    EXPECT_EQ(TNamePattern(c.Pattern, cFormat2Names).Matches(segments), c.Format2)
        << c.Pattern << " on " << c.Path << " (format 2)";
  }
}

TEST(Patterns, ExcludesMatchTrailingPartsAndFoldersLeadTheWay) {
  const TNameRules rules = cFormat1Names;
  const auto segments = SplitStoredPath("src/build/out/main.o");
  EXPECT_TRUE(TNamePattern("*.o", rules).MatchesTail(segments));
  EXPECT_TRUE(TNamePattern("out/*.O", rules).MatchesTail(segments));
  EXPECT_TRUE(TNamePattern("src/build/out/main.o", rules).MatchesTail(segments));
  EXPECT_FALSE(TNamePattern("build", rules).MatchesTail(segments));
  EXPECT_TRUE(TNamePattern("build", rules).MatchesTail(SplitStoredPath("src/build")));
  EXPECT_FALSE(TNamePattern("x/src/build/out/main.o", rules).MatchesTail(segments));
  const sfstool::TExcludeList excludes({"*.tmp", "cache"}, rules);
  EXPECT_TRUE(excludes.Excludes(SplitStoredPath("a/CACHE")));
  EXPECT_TRUE(excludes.Excludes(SplitStoredPath("a/b/x.TMP")));
  EXPECT_FALSE(excludes.Excludes(SplitStoredPath("a/cache.txt")));
  EXPECT_FALSE(sfstool::TExcludeList().Excludes(segments));

  // A pattern can match below a folder only when the folder's path begins as the pattern does.
  const TNamePattern pattern("src/*/out/*.o", rules);
  EXPECT_TRUE(pattern.MayMatchBelow(SplitStoredPath("src")));
  EXPECT_TRUE(pattern.MayMatchBelow(SplitStoredPath("src/build/out")));
  EXPECT_FALSE(pattern.MayMatchBelow(SplitStoredPath("lib")));
  EXPECT_FALSE(pattern.MayMatchBelow(SplitStoredPath("src/build/in")));
  EXPECT_FALSE(pattern.MayMatchBelow(segments));  // as deep as the pattern: nothing below
}

// Stars that could each take any run cost no more than the product of the lengths: a pattern
// that would take exponential time with naive backtracking ends at once.
TEST(Patterns, ManyStarsStayCheap) {
  const std::string name(4000, 'a');
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  EXPECT_FALSE(TNamePattern(pattern + "*b", cFormat2Names).Matches({name}));
  EXPECT_TRUE(TNamePattern(pattern + "*", cFormat2Names).Matches({name}));
}

}  // namespace
