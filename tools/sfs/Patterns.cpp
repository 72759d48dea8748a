// SPDX-License-Identifier: MIT
#include "Patterns.h"

#include <algorithm>

#include "Names.h"
#include "brindel/sfs/ContainerNames.h"

namespace sfstool {

namespace {

// A byte that begins no valid UTF-8 sequence stands for itself, apart from every character.
constexpr uint32_t cStrayByte = 0x80000000u;

// The character at Text[At] under the rules, moving At past it.
uint32_t NextChar(std::string_view Text, size_t& At, bool Utf8) {
  // Without UTF-8 rules, every byte is one character from 0 to 255.
  if (!Utf8) return static_cast<unsigned char>(Text[At++]);
  const size_t from = At;
  // A byte that begins no valid sequence becomes cStrayByte with the byte, a value no code point
  // reaches, so it matches only the same stray byte.
  return NextUtf8Char(Text, At).value_or(cStrayByte | static_cast<unsigned char>(Text[from]));
}

uint32_t Folded(uint32_t Char, bool IgnoreCase) {
  // Only values below 0x100 fold; larger code points and stray bytes compare as they stand.
  return IgnoreCase && Char < 0x100 ? brindel::sfs::AnsiUpperChar(static_cast<uint8_t>(Char))
                                    : Char;
}

std::vector<std::string_view> Split(std::string_view Path, std::string_view Separators) {
  std::vector<std::string_view> segments;
  size_t from = 0;
  while (from <= Path.size()) {
    const size_t to = std::min(Path.find_first_of(Separators, from), Path.size());
    // The views point into Path, which must outlive the result.
    const std::string_view segment = Path.substr(from, to - from);
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    from = to + 1;
  }
  return segments;
}

}  // namespace

bool HasWildcards(std::string_view Name) {
  // An escaped \* still makes Name a pattern; the escape acts only when the pattern is parsed.
  return Name.find_first_of("*?[") != std::string_view::npos;
}

std::vector<std::string_view> SplitStoredPath(std::string_view Path) { return Split(Path, "/"); }

TNamePattern::TNamePattern(std::string_view Pattern, TNameRules Rules)
    : FText(Pattern), FRules(Rules) {
  // UTF-8 rules split at "/" alone, because there a backslash escapes instead of separating.
  for (const std::string_view segment : Split(FText, Rules.Utf8 ? "/" : "/\\"))
    FSegments.push_back(ParseSegment(segment));
}

TNamePattern::TSegment TNamePattern::ParseSegment(std::string_view Text) const {
  TSegment tokens;
  const bool utf8 = FRules.Utf8;
  // The next character, taking an escape's character as it stands.
  const auto literal = [&](size_t& At) {
    // Under UTF-8 rules, a backslash takes the next character as it stands; a backslash that ends
    // the segment stands for itself.
    if (utf8 && Text[At] == '\\' && At + 1 < Text.size()) ++At;
    return NextChar(Text, At, utf8);
  };
  for (size_t at = 0; at < Text.size();) {
    const char c = Text[at];
    if (c == '*' || c == '?') {
      ++at;
      // Stars in a row are one star.
      if (c == '*' && !tokens.empty() && tokens.back().Kind == TToken::tkStar) continue;
      tokens.emplace_back(c == '*' ? TToken::tkStar : TToken::tkAny);
      continue;
    }
    if (c == '[') {
      TToken token(TToken::tkClass);
      size_t in = at + 1;
      if (in < Text.size() && (Text[in] == '!' || Text[in] == '^')) {
        token.Negated = true;
        ++in;
      }
      bool closed = false;
      for (bool first = true; in < Text.size(); first = false) {
        // A ] straight after [ or [! is a member, not the end: "[]a]" holds ] and a.
        if (Text[in] == ']' && !first) {
          closed = true;
          ++in;
          break;
        }
        const uint32_t low = literal(in);
        uint32_t high = low;
        // A - before ] is a member, not a range: "[a-]" holds a and -.
        if (in + 1 < Text.size() && Text[in] == '-' && Text[in + 1] != ']') {
          ++in;
          high = literal(in);
        }
        token.Ranges.emplace_back(low, high);
      }
      if (closed) {
        tokens.push_back(std::move(token));
        at = in;
        continue;
      }
      // A "[" without its "]" is a character of its own.
    }
    // When the class had no ], at still points at the [, which becomes a character of its own, and
    // what followed it is parsed again as ordinary tokens.
    tokens.emplace_back(TToken::tkChar, literal(at));
  }
  return tokens;
}

bool TNamePattern::TokenMatches(const TToken& Token, uint32_t Char) const {
  switch (Token.Kind) {
    case TToken::tkAny:
      return true;
    case TToken::tkChar:
      return Folded(Token.Char, FRules.IgnoreCase) == Folded(Char, FRules.IgnoreCase);
    case TToken::tkClass: {
      const uint32_t folded = Folded(Char, FRules.IgnoreCase);
      const bool in = std::any_of(Token.Ranges.begin(), Token.Ranges.end(), [&](const auto& R) {
        // A character matches a range either as it stands or with the character and both ends
        // folded, so under format 1 rules b can match [A-C] through its folded form.
        return (Char >= R.first && Char <= R.second) ||
               (folded >= Folded(R.first, FRules.IgnoreCase) &&
                folded <= Folded(R.second, FRules.IgnoreCase));
      });
      return in != Token.Negated;
    }
    // Stars are handled by SegmentMatches and never come here.
    case TToken::tkStar:
      break;
  }
  return false;
}

bool TNamePattern::SegmentMatches(const TSegment& Pattern, std::string_view Name) const {
  std::vector<uint32_t> chars;
  // The name is read by the same rules as the pattern, so stray bytes line up with stray bytes.
  for (size_t at = 0; at < Name.size();) chars.push_back(NextChar(Name, at, FRules.Utf8));
  // A star takes as little as it can; when the rest fails to match, the last star takes one
  // character more. Stars never need to go back further, so the cost stays at most the product
  // of the lengths.
  size_t p = 0, n = 0;
  // SIZE_MAX while no star has been met.
  size_t afterStar = SIZE_MAX, starTook = 0;
  while (n < chars.size()) {
    if (p < Pattern.size() && Pattern[p].Kind == TToken::tkStar) {
      afterStar = ++p;
      starTook = n;
    } else if (p < Pattern.size() && TokenMatches(Pattern[p], chars[n])) {
      ++p;
      ++n;
    } else if (afterStar != SIZE_MAX) {
      // Back to just after the last star, which now takes one more character: for "*.c" against
      // "a.b.c", the star takes nothing, then a, then a., then a.b, after which .c matches.
      p = afterStar;
      n = ++starTook;
    } else {
      return false;
    }
  }
  while (p < Pattern.size() && Pattern[p].Kind == TToken::tkStar) ++p;
  // Stars left over once the name has run out match nothing, so "*" matches an empty name.
  return p == Pattern.size();
}

bool TNamePattern::SegmentsMatch(const std::vector<std::string_view>& Segments, size_t From) const {
  // Callers make sure that Segments has at least From plus the pattern's count of segments.
  for (size_t i = 0; i < FSegments.size(); ++i)
    if (!SegmentMatches(FSegments[i], Segments[From + i])) return false;
  return true;
}

bool TNamePattern::Matches(const std::vector<std::string_view>& Segments) const {
  return Segments.size() == FSegments.size() && SegmentsMatch(Segments, 0);
}

bool TNamePattern::MatchesTail(const std::vector<std::string_view>& Segments) const {
  // A pattern with no segments, such as "/", matches no tail.
  return !FSegments.empty() && Segments.size() >= FSegments.size() &&
         SegmentsMatch(Segments, Segments.size() - FSegments.size());
}

bool TNamePattern::MayMatchBelow(const std::vector<std::string_view>& Segments) const {
  if (Segments.size() >= FSegments.size()) return false;
  for (size_t i = 0; i < Segments.size(); ++i)
    if (!SegmentMatches(FSegments[i], Segments[i])) return false;
  return true;
}

TExcludeList::TExcludeList(const std::vector<std::string>& Patterns, TNameRules Rules) {
  for (const auto& pattern : Patterns) FPatterns.emplace_back(pattern, Rules);
}

bool TExcludeList::Excludes(const std::vector<std::string_view>& Segments) const {
  return std::any_of(FPatterns.begin(), FPatterns.end(),
                     [&](const TNamePattern& P) { return P.MatchesTail(Segments); });
}

}  // namespace sfstool
