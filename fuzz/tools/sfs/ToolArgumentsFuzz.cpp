// SPDX-License-Identifier: MIT
// What the `sfs` tool reads from its command line and environment before it touches a container:
// names (a user's path, the names stored in a container as the user sees them), --key and --iv in
// hexadecimal, the pass-phrase argument (pass:, env:, file:) and the folder for temporary files.
// Checks:
//  - a user's name the container can hold shows as that name again, and every stored name shows
//    as well-formed UTF-8, one character per byte, that leads back to it (what `ls` shows, `get`
//    finds);
//  - a path splits into segments with nothing empty, "." or ".." among them and no separator in
//    them, refused exactly when it has a ".." segment; the joined segments split the same again;
//  - a stored name taken as one entry of a folder on the disk stays in that folder;
//  - hexadecimal reads back to the bytes it spells, refused exactly when it is not an even number
//    of hexadecimal digits; --key takes 1 to 32 bytes, --iv 16;
//  - a pass-phrase argument gives its text, its variable or its file's first line without the line
//    end, and any other form is a usage error;
//  - the folder for temporary files is $TMPDIR when it is set and not empty, else /tmp.
//
// Input (see support/FuzzBytes.h): texts with a length byte each: a user's name, a stored name,
// hexadecimal, a pass-phrase argument (one beginning "file:" reads a file holding the rest of the
// input, whatever path it names), the value of BD_FUZZ_PASS, $TMPDIR; a byte whose lowest bit
// unsets TMPDIR; then the rest.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Files.h"
#include "Names.h"
#include "Tool.h"
#include "support/FuzzBytes.h"
#include "support/Utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace sfstool;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Runs `parse`: its result, or nothing when it throws E.
template <typename E, typename F>
auto Refused(F parse) -> std::optional<decltype(parse())> {
  try {
    return parse();
  } catch (const E&) {
    return std::nullopt;
  }
}

void CheckNames(const std::string& given, const std::string& stored) {
  if (const auto name = Refused<TToolError>([&] { return ContainerName(given, 1); }))
    Check(UserName(*name, 1) == given);
  const std::string shown = UserName(stored, 1);
  Check(bdtest::IsValidUtf8(shown) && bdtest::CountCharacters(shown) == stored.size());
  Check(ContainerName(shown, 1) == stored);

  bool parent = false;
  for (size_t from = 0; from <= given.size();) {
    const size_t to = std::min(given.find_first_of("/\\", from), given.size());
    parent = parent || given.compare(from, to - from, "..") == 0;
    from = to + 1;
  }
  // A place in the container, where both separators count.
  const auto segments =
      Refused<TToolError>([&] { return PathSegments(given, cContainerSeparators); });
  Check(segments.has_value() != parent);
  if (segments) {
    for (const std::string& s : *segments)
      Check(!s.empty() && s != "." && s != ".." && s.find_first_of("/\\") == std::string::npos);
    const std::string joined = JoinedPath(*segments);
    Check(PathSegments(joined, cContainerSeparators) == *segments);
  }

  if (IsPlainDiskName(shown, 1)) {
    const fs::path entry = fs::path("/target") / shown;
    Check(entry.parent_path() == "/target" && entry.filename() == shown);
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void CheckHex(const std::string& text) {
  const bool hex = text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
                     return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                   });
  const auto bytes = Refused<TUsageError>([&] { return ParseHexArgument(text, "--key"); });
  Check(bytes.has_value() == hex);
  if (!bytes) return;
  static const char digits[] = "0123456789abcdef";
  std::string spelled;
  for (const char c : *bytes) {
    spelled += digits[static_cast<uint8_t>(c) >> 4];
    spelled += digits[static_cast<uint8_t>(c) & 15];
  }
  Check(spelled == Lower(text));
  const size_t n = bytes->size();
  Check(Refused<TUsageError>([&] { return ParseKeyArgument(text); }).has_value() ==
        (n >= 1 && n <= 32));
  Check(Refused<TUsageError>([&] { return ParseIVArgument(text); }).has_value() == (n == 16));
}

// What a pass-phrase argument should give; nothing for a usage error or a missing variable.
std::optional<std::string> ExpectedPass(const std::string& arg, const std::string& content) {
  if (arg.starts_with("pass:")) return arg.substr(5);
  if (arg.starts_with("file:")) {
    std::string line = content.substr(0, content.find('\n'));
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }
  if (arg.starts_with("env:") && arg.size() > 4) {
    const char* value = std::getenv(arg.c_str() + 4);
    if (value != nullptr) return std::string(value);
  }
  return std::nullopt;
}

// The file that a "file:" argument reads, removed at the end of the run.
struct TPassFile {
  const fs::path Path = fs::temp_directory_path() / ("bd-pass-" + std::to_string(::getpid()));
  ~TPassFile() {
    std::error_code ec;
    fs::remove(Path, ec);
  }
};

void CheckPass(std::string arg, const std::string& content) {
  static const TPassFile file;
  if (arg.starts_with("file:")) {
    arg = "file:" + file.Path.string();
    std::ofstream(file.Path, std::ios::binary | std::ios::trunc) << content;
  }
  const bool form = arg.starts_with("pass:") || arg.starts_with("env:") || arg.starts_with("file:");
  std::optional<std::string> got;
  try {
    got = ParsePassArgument(arg);
  } catch (const TUsageError&) {
    Check(!form);
  } catch (const TToolError&) {
    Check(arg.starts_with("env:"));
  }
  Check(got == ExpectedPass(arg, content));
}

std::string WithoutNul(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bdtest::TFuzzBytes in(data, size);
  // Arguments and variables cannot hold a NUL; a stored name can.
  const std::string given = WithoutNul(in.Text()), stored = in.Text();
  const std::string hex = WithoutNul(in.Text()), pass = WithoutNul(in.Text());
  const std::string passValue = WithoutNul(in.Text()), tmpdir = WithoutNul(in.Text());
  const bool unsetTmpdir = in.Flag();
  const std::string rest = in.Rest();

  CheckNames(given, stored);
  CheckHex(hex);
  ::setenv("BD_FUZZ_PASS", passValue.c_str(), 1);
  CheckPass(pass, rest);
  if (unsetTmpdir)
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
  Check(TempFolder() == (!unsetTmpdir && !tmpdir.empty() ? tmpdir : std::string("/tmp")));
  return 0;
}
