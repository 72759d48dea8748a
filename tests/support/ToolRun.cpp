// SPDX-License-Identifier: MIT
#include "support/ToolRun.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/Files.h"

namespace bdtest {

std::filesystem::path SfsToolPath() {
  return std::filesystem::path(BD_TEST_BINARY_DIR) / "tools/sfs/sfs";
}

TToolRun RunSfs(const std::string& Args, const std::filesystem::path& Dir, std::string_view Input,
                const std::string& Environment) {
  const auto in = Dir / "stdin", out = Dir / "stdout", err = Dir / "stderr";
  WriteFile(in, Input);
  // Only the paths are single-quoted. Args and Environment go in as they are, so the shell splits
  // and expands them. Environment's assignments precede the tool, so they apply to the tool alone.
  const std::string command = "cd '" + Dir.string() + "' && " + Environment + " '" +
                              SfsToolPath().string() + "' " + Args + " <'" + in.string() + "' >'" +
                              out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  // std::system returns a wait status. A tool killed by a signal fails WIFEXITED and yields Status
  // -1. Output and error are read back from the capture files either way.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

std::string FailingCallEnvironment(const std::string& Library, const std::string& Calls, int N,
                                   const std::string& Log) {
  // The shell expands $ASAN_OPTIONS, so existing sanitizer options are kept and one is appended.
  // Without verify_asan_link_order=0, AddressSanitizer would refuse to run with another library
  // preloaded ahead of it.
  return "ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 LD_PRELOAD=" + Library +
         " BDTEST_FAIL_CALLS=" + Calls + " BDTEST_FAIL_AT=" + std::to_string(N) +
         " BDTEST_FAIL_LOG=" + Log;
}

}  // namespace bdtest
