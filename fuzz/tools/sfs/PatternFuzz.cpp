// SPDX-License-Identifier: MIT
// Wildcard patterns and stored paths as NAME, --exclude and -T give them, under both formats' name
// rules, against a plain recursive matcher written from the rules alone; and the JSON strings of
// `ls --json`, which must be valid JSON (UTF-8, no raw control character) and read back as the
// bytes they were made from.
//
// Input: byte 0 picks the rules (bit 0: format 2's), then the pattern and the path, separated by
// the first NUL. Anything the two matchers disagree on, or a JSON string that does not read back,
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Names.h"
#include "Patterns.h"
#include "brindel/sfs/ContainerNames.h"

namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "pattern_fuzz: %s\n", What);
  std::abort();
}

// The characters of Text under the rules: code points (a stray byte as 0x80000000 | byte) or
// bytes, each with the length it takes.
std::vector<std::pair<uint32_t, size_t>> Characters(std::string_view Text, bool Utf8) {
  std::vector<std::pair<uint32_t, size_t>> chars;
  for (size_t at = 0; at < Text.size();) {
    const size_t from = at;
    uint32_t c = static_cast<unsigned char>(Text[at++]);
    if (Utf8) {
      at = from;
      c = sfstool::NextUtf8Char(Text, at).value_or(0x80000000u | c);
    }
    chars.emplace_back(c, at - from);
  }
  return chars;
}

uint32_t Fold(uint32_t C, bool IgnoreCase) {
  return IgnoreCase && C < 0x100 ? brindel::sfs::AnsiUpperChar(static_cast<uint8_t>(C)) : C;
}

using TChars = std::vector<std::pair<uint32_t, size_t>>;

bool Reference(const TChars& P, size_t p, const TChars& N, size_t n, sfstool::TNameRules Rules,
               std::vector<int8_t>& Known);

// One segment: pattern characters P from p on, name characters N from n on; Known remembers the
// answers found (-1: not yet), so that stars cost no more than the product of the lengths.
bool Matches(const TChars& P, size_t p, const TChars& N, size_t n, sfstool::TNameRules Rules,
             std::vector<int8_t>& Known) {
  if (p == P.size()) return n == N.size();
  const uint32_t c = P[p].first;
  if (c == '*') {
    for (size_t take = n; take <= N.size(); ++take)
      if (Reference(P, p + 1, N, take, Rules, Known)) return true;
    return false;
  }
  if (n == N.size()) return false;
  const uint32_t name = N[n].first;
  if (c == '?') return Reference(P, p + 1, N, n + 1, Rules, Known);
  const auto literal = [&](size_t& At) {
    if (Rules.Utf8 && P[At].first == '\\' && At + 1 < P.size()) ++At;
    return P[At++].first;
  };
  if (c == '[') {
    size_t at = p + 1;
    bool negated = false;
    if (at < P.size() && (P[at].first == '!' || P[at].first == '^')) {
      negated = true;
      ++at;
    }
    bool in = false, closed = false;
    for (bool first = true; at < P.size(); first = false) {
      if (P[at].first == ']' && !first) {
        closed = true;
        ++at;
        break;
      }
      const uint32_t low = literal(at);
      uint32_t high = low;
      if (at + 1 < P.size() && P[at].first == '-' && P[at + 1].first != ']') {
        ++at;
        high = literal(at);
      }
      const uint32_t folded = Fold(name, Rules.IgnoreCase);
      in = in || (name >= low && name <= high) ||
           (folded >= Fold(low, Rules.IgnoreCase) && folded <= Fold(high, Rules.IgnoreCase));
    }
    if (closed) return in != negated && Reference(P, at, N, n + 1, Rules, Known);
  }
  size_t at = p;
  const uint32_t want = literal(at);
  return Fold(want, Rules.IgnoreCase) == Fold(name, Rules.IgnoreCase) &&
         Reference(P, at, N, n + 1, Rules, Known);
}

bool Reference(const TChars& P, size_t p, const TChars& N, size_t n, sfstool::TNameRules Rules,
               std::vector<int8_t>& Known) {
  int8_t& known = Known[p * (N.size() + 1) + n];
  if (known < 0) known = Matches(P, p, N, n, Rules, Known) ? 1 : 0;
  return known == 1;
}

std::vector<std::string_view> Split(std::string_view Text, std::string_view Separators) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (from <= Text.size()) {
    const size_t to = std::min(Text.find_first_of(Separators, from), Text.size());
    const std::string_view part = Text.substr(from, to - from);
    if (!part.empty() && part != ".") parts.push_back(part);
    from = to + 1;
  }
  return parts;
}

// The bytes the JSON string Json stands for, or nothing when it is no valid JSON string of the
// form JsonString makes.
std::optional<std::string> ReadJson(const std::string& Json) {
  if (Json.size() < 2 || Json.front() != '"' || Json.back() != '"') return std::nullopt;
  std::string bytes;
  for (size_t at = 1; at + 1 < Json.size();) {
    const auto c = static_cast<unsigned char>(Json[at]);
    if (c < 0x20 || c == '"') return std::nullopt;
    if (c != '\\') {
      bytes += Json[at++];
      continue;
    }
    const char kind = Json[at + 1];
    if (kind == 'n' || kind == 't' || kind == '"' || kind == '\\') {
      bytes += kind == 'n' ? '\n' : kind == 't' ? '\t' : kind;
      at += 2;
      continue;
    }
    if (kind != 'u' || at + 6 > Json.size() - 1) return std::nullopt;
    const uint32_t unit = static_cast<uint32_t>(std::stoul(Json.substr(at + 2, 4), nullptr, 16));
    if (unit >= 0xDC80 && unit <= 0xDCFF)
      bytes += static_cast<char>(unit & 0xFF);
    else if (unit < 0x80)
      bytes += static_cast<char>(unit);
    else
      return std::nullopt;
    at += 6;
  }
  // What stands as it is must be valid UTF-8: every stray byte was escaped.
  for (size_t at = 1; at + 1 < Json.size();)
    if (!sfstool::NextUtf8Char(Json, at)) return std::nullopt;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 4096) return 0;
  const sfstool::TNameRules rules = (Data[0] & 1) ? sfstool::cFormat2Names : sfstool::cFormat1Names;
  const std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const size_t split = text.find('\0');
  const std::string pattern = text.substr(0, split);
  const std::string path = split == std::string::npos ? std::string() : text.substr(split + 1);

  const std::vector<std::string_view> names = sfstool::SplitStoredPath(path);
  const std::vector<std::string_view> parts = Split(pattern, rules.Utf8 ? "/" : "/\\");
  bool expected = parts.size() == names.size();
  for (size_t i = 0; expected && i < parts.size(); ++i) {
    const TChars p = Characters(parts[i], rules.Utf8), n = Characters(names[i], rules.Utf8);
    std::vector<int8_t> known((p.size() + 1) * (n.size() + 1), -1);
    expected = Reference(p, 0, n, 0, rules, known);
  }
  const sfstool::TNamePattern compiled(pattern, rules);
  Check(compiled.Matches(names) == expected, "the matcher and the reference disagree");
  // An empty pattern matches only the empty path as a whole, and no trailing part.
  if (expected && !parts.empty())
    Check(compiled.MatchesTail(names), "a whole match is no trailing match");

  const std::optional<std::string> back = ReadJson(sfstool::JsonString(path));
  Check(back.has_value(), "a JSON string that is no valid JSON");
  Check(*back == path, "a JSON string that reads back as other bytes");
  return 0;
}
