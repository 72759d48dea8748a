// Running the sfs tool of this build from a test, as a program: standard input from a string,
// standard output and error captured.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bdtest {

struct TToolRun {
  int Status = -1;  // exit status, -1 when the tool did not exit normally
  std::string Out;
  std::string Err;
};

// The tool of the same build.
std::filesystem::path SfsToolPath();

// Runs `sfs Args` (a shell fragment) with Input on standard input (a file, not a terminal); the
// capture files "stdin", "stdout" and "stderr" live in Dir.
TToolRun RunSfs(const std::string& Args, const std::filesystem::path& Dir,
                std::string_view Input = "");

}  // namespace bdtest
