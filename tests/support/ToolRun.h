// SPDX-License-Identifier: MIT
// Running the sfs tool of this build from a test, as a program: standard input from a string,
// standard output and error captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/TempDir.h"

namespace bdtest {

struct TToolRun {
  int Status = -1;  // exit status, -1 when the tool did not exit normally
  std::string Out;
  std::string Err;
};

// The tool of the same build.
std::filesystem::path SfsToolPath();

// Runs `sfs Args` (a shell fragment) in the folder Dir with Input on standard input (a file, not
// a terminal) and the variables of Environment ("NAME=value ...") added to its environment; the
// capture files "stdin", "stdout" and "stderr" live in Dir.
TToolRun RunSfs(const std::string& Args, const std::filesystem::path& Dir,
                std::string_view Input = "", const std::string& Environment = "");

// The Environment of RunSfs in which the tool's N-th call of those in Calls (comma-separated)
// fails, the call's name written to Log: Library is the preload library of
// tests/support/FailingCalls.c, which describes the calls and further variables.
std::string FailingCallEnvironment(const std::string& Library, const std::string& Calls, int N,
                                   const std::string& Log);

// A test of the tool as a program: a folder of its own (FDir) holds its files and the tool's
// capture files, and goes with the test.
class SfsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(SfsToolPath())) << SfsToolPath() << " is not built";
  }
  TToolRun Sfs(const std::string& Args, std::string_view Input = "") const {
    return RunSfs(Args, FDir.Path(), Input);
  }

  TTempDir FDir;
};

}  // namespace bdtest
