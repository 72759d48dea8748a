// SPDX-License-Identifier: MIT
#include "Tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sfstool {

void PrintWarning(const std::string& Message) {
  std::fprintf(stderr, "sfs: warning: %s\n", Message.c_str());
}

void TReport::Name(const std::string& Name) const {
  if (Verbose) std::printf("%s\n", Name.c_str());
}

void TReport::Warning(const std::string& Message) const {
  if (!Quiet) PrintWarning(Message);
}

// --- pass phrases ---

std::string ParsePassArgument(const std::string& Arg) {
  // rfind at position 0 only tests for the prefix, so "pass:" takes the rest of Arg verbatim, even
  // when that rest is empty.
  if (Arg.rfind("pass:", 0) == 0) return Arg.substr(5);
  if (Arg.rfind("env:", 0) == 0) {
    const std::string name = Arg.substr(4);
    // A bare "env:" never reaches getenv; it fails as an unset variable with an empty name.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr) throw TToolError("environment variable " + name + " is not set");
    return value;
  }
  if (Arg.rfind("file:", 0) == 0) {
    const std::string path = Arg.substr(5);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TToolError("cannot read pass-phrase file " + path);
    std::string line;
    // Only the first line counts. A file without a newline gives its whole content, and an empty
    // file gives an empty phrase.
    std::getline(in, line);
    if (in.bad()) throw TToolError("cannot read pass-phrase file " + path);
    // Drops a carriage return, so a file with CRLF line ends gives the same phrase as one with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  throw TUsageError("invalid pass-phrase argument \"" + Arg +
                    "\" (expected pass:TEXT, env:NAME or file:PATH)");
}

std::string PromptNoEcho(const std::string& Prompt) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) throw TToolError("cannot ask for a pass phrase: no terminal");
  termios saved{};
  // When tcgetattr fails, the prompt is still read, only with the echo left as it was.
  const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    // Echo goes off, but ECHONL still shows the Enter, so the cursor moves on after the hidden
    // input.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  WriteFully(fd, Prompt.data(), Prompt.size());
  std::string line;
  char c;
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // At end of input or on a read error, the text typed so far is kept only if it is not empty.
      // A bare Enter breaks out with ok still true and gives an empty phrase.
      ok = !line.empty();
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  // The terminal is restored before the throw below, so a failed prompt never leaves echo off.
  if (isTerminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
  ::close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!ok) throw TToolError("no pass phrase entered");
  return line;
}

std::string GetPassword(const std::optional<std::string>& Arg, const std::string& Option,
                        const std::string& Prompt) {
  if (Arg) return ParsePassArgument(*Arg);
  if (::isatty(STDIN_FILENO)) return PromptNoEcho(Prompt + ": ");
  throw TToolError("a pass phrase is needed: give " + Option + " pass:TEXT, env:NAME or file:PATH");
}

std::string ParseHexArgument(const std::string& Text, const std::string& What) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The even length is checked first, so Text[i + 1] in the loop is always in range.
  if (Text.size() % 2 != 0)
    throw TUsageError(What + " must have an even number of hexadecimal digits");
  std::string bytes;
  for (size_t i = 0; i < Text.size(); i += 2) {
    const int hi = digit(Text[i]), lo = digit(Text[i + 1]);
    if (hi < 0 || lo < 0) throw TUsageError(What + " must be hexadecimal digits only");
    // For example, "4a" gives 4 * 16 + 10 = 74.
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

std::string ParseKeyArgument(const std::string& Text) {
  std::string key = ParseHexArgument(Text, "--key");
  // An empty Text parses to zero bytes and is refused here.
  if (key.empty() || key.size() > 32) throw TUsageError("--key must give 1 to 32 bytes");
  return key;
}

std::string ParseIVArgument(const std::string& Text) {
  std::string iv = ParseHexArgument(Text, "--iv");
  if (iv.size() != 16) throw TUsageError("--iv must give 16 bytes (32 hexadecimal digits)");
  return iv;
}

std::string VersionText() { return std::string("sfs ") + BD_VERSION; }

}  // namespace sfstool
