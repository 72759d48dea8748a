// SPDX-License-Identifier: MIT
// Wildcard patterns over the paths of a container, as archivers take them: `*` any run of
// characters within one segment (it never crosses "/"), `?` one character, `[...]` one character
// of a class (ranges a-z, negated by a leading `!` or `^`, a `]` first in it taken as itself).
// How characters compare is a parameter of the pattern, the name rules of the container's format:
// format 1 compares Windows-1252 bytes without regard to case and separates folders with "/" and
// "\"; format 2 compares UTF-8 names byte for byte, separates with "/" only, and takes `\` as an
// escape (`\*` is a star).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sfstool {

struct TNameRules {
  bool IgnoreCase = true;  // letters compare by their Windows-1252 upper-case forms
  bool Utf8 = false;       // a character is one UTF-8 sequence; `\` escapes, "/" alone separates
};

inline constexpr TNameRules cFormat1Names{true, false};
inline constexpr TNameRules cFormat2Names{false, true};

// Whether Name holds a wildcard (`*`, `?` or `[`) and is therefore taken as a pattern.
bool HasWildcards(std::string_view Name);

// A pattern, split into segments at the separators of its rules (empty and "." segments left out).
class TNamePattern {
 public:
  TNamePattern(std::string_view Pattern, TNameRules Rules);

  // Whether the path of Segments, all of it, matches: as many segments, each matched by its own.
  bool Matches(const std::vector<std::string_view>& Segments) const;
  // Whether a trailing part of the path matches (its last segments, as many as the pattern has):
  // "*.o" matches every path ending in .o, "build" every path whose last segment is build.
  bool MatchesTail(const std::vector<std::string_view>& Segments) const;
  // Whether a path below the folder of Segments can match: the folder has fewer segments than the
  // pattern and they match its first ones.
  bool MayMatchBelow(const std::vector<std::string_view>& Segments) const;

  const std::string& Text() const { return FText; }

 private:
  // One element of a segment: a character, `?`, `*` or a class.
  struct TToken {
    enum TKind : uint8_t { tkChar, tkAny, tkStar, tkClass };
    explicit TToken(TKind OfKind, uint32_t OfChar = 0) : Kind(OfKind), Char(OfChar) {}
    TKind Kind;
    uint32_t Char;                                      // tkChar
    bool Negated = false;                               // tkClass
    std::vector<std::pair<uint32_t, uint32_t>> Ranges;  // tkClass, inclusive
  };
  using TSegment = std::vector<TToken>;

  TSegment ParseSegment(std::string_view Text) const;
  bool SegmentMatches(const TSegment& Pattern, std::string_view Name) const;
  bool TokenMatches(const TToken& Token, uint32_t Char) const;
  bool SegmentsMatch(const std::vector<std::string_view>& Segments, size_t From) const;

  std::string FText;
  TNameRules FRules;
  std::vector<TSegment> FSegments;
};

// The segments of a "/"-separated stored path, empty ones left out.
std::vector<std::string_view> SplitStoredPath(std::string_view Path);

// Several patterns of --exclude: a path is excluded when one of them matches a trailing part.
class TExcludeList {
 public:
  TExcludeList() = default;
  TExcludeList(const std::vector<std::string>& Patterns, TNameRules Rules);
  bool Excludes(const std::vector<std::string_view>& Segments) const;
  bool Empty() const { return FPatterns.empty(); }

 private:
  std::vector<TNamePattern> FPatterns;
};

}  // namespace sfstool
