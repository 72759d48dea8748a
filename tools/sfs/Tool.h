// SPDX-License-Identifier: MIT
// Shared helpers of the `sfs` commands: the conventions every command keeps (errors and exit
// codes, pass-phrase arguments and the terminal prompt); with Files.h (inputs and outputs) and
// Progress.h (the progress bar), which it includes for the commands' convenience.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Files.h"
#include "Progress.h"

namespace sfstool {

// A failed operation: "sfs: <message>" on standard error, exit status 1.
class TToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure that leaves the command's work standing: "sfs: warning: <message>" on standard error;
// the exit status stays 0.
void PrintWarning(const std::string& Message);

// What a command over many files tells as it goes: with -v each name it stores or writes, one
// line each on standard output (quoted by the caller as listings are, Names.h); its warnings
// (PrintWarning) unless -q.
struct TReport {
  bool Verbose = false;
  bool Quiet = false;

  void Name(const std::string& Name) const;
  void Warning(const std::string& Message) const;
};

// A usage error found by a command: "sfs: <message>", the usage line, exit status 2.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A pass phrase from an argument "pass:TEXT", "env:NAME" or "file:PATH" (first line, without its
// line end). TUsageError for another form; TToolError when the variable or file is missing.
std::string ParsePassArgument(const std::string& Arg);

// The pass phrase of an optional argument; without one, asks on the terminal without echo when
// standard input is a terminal ("<Prompt>: "), else TToolError "<What> needed: use <Option>".
std::string GetPassword(const std::optional<std::string>& Arg, const std::string& Option,
                        const std::string& Prompt);

// Reads a line from the terminal with echo off; TToolError when there is no terminal.
std::string PromptNoEcho(const std::string& Prompt);

// Strict hexadecimal (an even number of hex digits, nothing else); TUsageError naming What.
std::string ParseHexArgument(const std::string& Text, const std::string& What);

// The raw key of --key: 1 to 32 bytes as hexadecimal; TUsageError otherwise.
std::string ParseKeyArgument(const std::string& Text);
// The initial vector of --iv: 16 bytes as hexadecimal; TUsageError otherwise.
std::string ParseIVArgument(const std::string& Text);

// The tool's version text ("sfs <version>").
std::string VersionText();

}  // namespace sfstool
