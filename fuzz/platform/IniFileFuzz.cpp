// SPDX-License-Identifier: MIT
// An ini file from outside, read as the program reads it. Every key the reader lists must be
// found again by its section and name in any case, with the value of its first occurrence, and
// values come back without surrounding blanks or line ends; integer reads never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/IniFile.h"
#include "platform/StringUtil.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// An ini reader over a text in memory, answering like TMemIniFile.
class TTextIniFile : public brindel::platform::TCustomIniFile {
 public:
  explicit TTextIniFile(std::string_view text)
      : TCustomIniFile("fuzz.ini"), FContent(Parse(text)) {}

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const override {
    const std::string* value = Find(FContent, section, key);
    return value ? *value : std::string(defaultValue);
  }
  const Content& Sections() const { return FContent; }

 protected:
  const Content& Current() const override { return FContent; }

 private:
  Content FContent;
};

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool HasBlankEdges(const std::string& text) {
  return !text.empty() && (static_cast<unsigned char>(text.front()) <= ' ' ||
                           static_cast<unsigned char>(text.back()) <= ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TTextIniFile ini(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string cMissing = "\x01missing";
  for (size_t i = 0; i < ini.Sections().size(); ++i) {
    const auto& section = ini.Sections()[i];
    Check(ini.SectionExists(LowerCase(section.name)));
    Check(!HasBlankEdges(section.name));
    // Only the first section of a name is searched.
    bool first = true;
    for (size_t j = 0; j < i && first; ++j)
      first = !brindel::platform::SameText(ini.Sections()[j].name, section.name);
    for (size_t k = 0; k < section.values.size(); ++k) {
      const auto& [name, value] = section.values[k];
      Check(!HasBlankEdges(name) && !HasBlankEdges(value));
      Check(value.find_first_of("\r\n") == std::string::npos);
      const std::string read = ini.ReadString(brindel::platform::AsciiUpperCase(section.name),
                                              LowerCase(name), cMissing);
      if (first) Check(read != cMissing);
      bool firstKey = first;
      for (size_t j = 0; j < k && firstKey; ++j)
        firstKey = !brindel::platform::SameText(section.values[j].first, name);
      if (firstKey) Check(read == value);
      // A number reads the same whatever the default; anything else gives the default.
      const int32_t a = ini.ReadInteger(section.name, name, 0);
      const int32_t b = ini.ReadInteger(section.name, name, 1);
      Check(a == b || (a == 0 && b == 1));
      Check(ini.ReadBool(section.name, name, false) == (a != 0));
    }
  }
  return 0;
}
