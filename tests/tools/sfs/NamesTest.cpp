// SPDX-License-Identifier: MIT
// How a listing prints names: as they are, or quoted when they hold control characters or bytes
// that are no UTF-8; as JSON strings that stay valid whatever bytes a name holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Names.h"

namespace {

// What bash makes of Word: the bytes `printf %s Word` writes. The script goes to bash through
// sh, in single quotes.
std::string AsBashReadsIt(const std::string& Word) {
  std::string script = "'";
  for (const char c : "printf %s " + Word)
    script += c == '\'' ? std::string("'\\''") : std::string(1, c);
  script += "'";
  std::FILE* pipe = ::popen(("bash -c " + script).c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buffer[256];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(Names, QuotesOnlyNamesWithControlCharactersOrNoUtf8AndBashReadsThemBack) {
  struct TCase {
    std::string Name, Listed;
  } cases[] = {
      {"plain name's.txt", "plain name's.txt"},
      {"\xC3\xBC\xC2\xA0nbsp", "\xC3\xBC\xC2\xA0nbsp"},  // "ü", a no-break space: printable
      {"a\nb", "'a'$'\\n''b'"},
      {"\ttab\r\n", "$'\\t''tab'$'\\r\\n'"},
      {"it's\x01", "'it'\\''s'$'\\001'"},
      {"del\x7F", "'del'$'\\177'"},
      {"csi \xC2\x9B"
       "1m",
       "'csi '$'\\302\\233''1m'"},  // U+009B, a terminal's control sequence
      {std::string("nul\0", 4), "'nul'$'\\000'"},
      // Bytes of no UTF-8 character, as a format 2 name may hold: a stray byte, a character
      // cut short, a surrogate, an overlong form; a whole emoji is printed as it is.
      {"bad\xFF", "'bad'$'\\377'"},
      {"cut\xC3", "'cut'$'\\303'"},
      {"\xED\xA0\x80x", "$'\\355\\240\\200''x'"},
      {"\xC0\xAF", "$'\\300\\257'"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sfstool::ListedName(c.Name), c.Listed);
    // NUL is the one byte no shell word holds.
    if (c.Listed != c.Name && c.Name.find('\0') == std::string::npos) {
      EXPECT_EQ(AsBashReadsIt(c.Listed), c.Name) << c.Listed;
    }
  }
}

TEST(Names, JsonStringsEscapeControlsAndStrayBytes) {
  struct TCase {
    std::string Text, Json;
  } cases[] = {
      {"plain.txt", "\"plain.txt\""},
      {"quote\" back\\", "\"quote\\\" back\\\\\""},
      {"a\nb\tc\x01\x1F\x7F", "\"a\\nb\\tc\\u0001\\u001f\\u007f\""},
      {"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xFF\xC3", "\"\\udcff\\udcc3\""},  // stray bytes, a cut sequence
      {"\xC0\xAF \xED\xA0\x80", "\"\\udcc0\\udcaf \\udced\\udca0\\udc80\""},  // overlong, surrogate
      {std::string("nul\0", 4), "\"nul\\u0000\""},
  };
  for (const auto& c : cases) EXPECT_EQ(sfstool::JsonString(c.Text), c.Json) << c.Json;
}

}  // namespace
