// SPDX-License-Identifier: MIT
// sfs compress and sfs decompress, run as a program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <limits>
#include <string>
#include <vector>

#include "brindel/sfs/Compression.h"
#include "support/Bytes.h"
#include "support/Files.h"
#include "support/ToolRun.h"

namespace brindel::sfs {
namespace {

using bdtest::ReadFile;
using bdtest::WriteFile;
using TRun = bdtest::TToolRun;

// The fixture adds nothing of its own; FDir and Sfs come from SfsToolTest.
class CodecCommands : public bdtest::SfsToolTest {};

TEST_F(CodecCommands, EveryLevelRoundTripsAndMatchesTheLayer) {
  const auto bytes = bdtest::MixedBytes(60000);
  const std::string input(bytes.begin(), bytes.end());
  WriteFile(FDir / "in", input);
  // Walks every level by ordinal from 0 to cSFSCompressionLevelCount - 1, so it relies on the
  // levels being numbered without gaps.
  for (int ordinal = 0; ordinal < cSFSCompressionLevelCount; ++ordinal) {
    const auto level = static_cast<TSFSCompressionLevel>(ordinal);
    const std::string name(SFSCompressionLevelName(level));
    const TRun packed = Sfs("compress " + name + " " + (FDir / "in"));
    ASSERT_EQ(packed.Status, 0) << name << ": " << packed.Err;
    TSFSBuffer expected;
    int32_t size = 0;
    ASSERT_TRUE(
        SFSInternalCompressBuffer(bytes.data(), int32_t(bytes.size()), expected, size, level));
    EXPECT_EQ(packed.Out, std::string(expected.begin(), expected.end())) << name;
    // decompress cannot know the original length, so it is passed with --size, and the packed
    // bytes come in on standard input.
    const TRun unpacked =
        Sfs("decompress --size " + std::to_string(input.size()) + " " + name, packed.Out);
    EXPECT_EQ(unpacked.Status, 0) << name << ": " << unpacked.Err;
    EXPECT_EQ(unpacked.Out, input) << name;
  }
}

TEST_F(CodecCommands, FailuresAndUsageErrors) {
  const std::string text = "a line of text, a line of text, a line of text\n";
  const std::string packed = Sfs("compress ZLIBMAX", text).Out;
  const std::string n = std::to_string(text.size());
  ASSERT_FALSE(packed.empty());
  const struct {
    std::string args, input;
    int status;
    std::string errStart;
  } cases[] = {
      {"compress zlibMax", "", 1, "sfs: empty input"},
      {"compress zlibMaximal", text, 2, "sfs: unknown compression level: zlibMaximal"},
      {"compress", text, 2, "sfs: "},
      {"decompress zlibMax", packed, 2, "sfs: --size is required"},
      {"decompress zlibMax --size 0", packed, 2, "sfs: --size must be"},
      {"decompress zlibMax --size 20", packed, 1,
       "sfs: decompression with zlibMax gave more than the expected 20 bytes"},
      {"decompress zlibMax --size 400", packed, 1,
       "sfs: decompression gave " + n + " bytes, expected 400"},
      {"decompress zlibMax --size " + n, packed.substr(0, packed.size() - 3), 1,
       "sfs: decompression with zlibMax"},
      {"decompress ppmMax --size " + n, packed, 1, "sfs: decompression with ppmMax failed"},
      {"decompress bzipNormal --size " + n, packed, 1, "sfs: decompression with bzipNormal failed"},
      {"decompress zlibMax --size " + n + " " + (FDir / "missing"), "", 1, "sfs: cannot"},
  };
  // Each case gives an exit status: 1 for a failed run and 2 for a usage error.
  for (const auto& c : cases) {
    const TRun r = Sfs(c.args, c.input);
    EXPECT_EQ(r.Status, c.status) << c.args << ": " << r.Err;
    // rfind with position 0 only matches at the start, so this checks that standard error begins
    // with errStart.
    EXPECT_EQ(r.Err.rfind(c.errStart, 0), 0u) << c.args << ": " << r.Err;
    // A run that fails writes nothing to standard output, not even part of a result.
    EXPECT_EQ(r.Out, "") << c.args;
  }
  // Control case: the same packed bytes with the right size decompress back to the text.
  EXPECT_EQ(Sfs("decompress zlibmax --size " + n, packed).Out, text);
}

// Runs the tool with `args`, standard input from `input` and the other two to files in `dir`;
// gives its exit status and its peak resident memory in bytes.
std::pair<int, int64_t> RunMeasured(const std::vector<std::string>& args,
                                    const std::filesystem::path& input,
                                    const std::filesystem::path& dir) {
  const std::string tool = bdtest::SfsToolPath().string();
  // posix_spawn takes char* const[], so const is cast away; the strings in tool and args outlive
  // the call.
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // In the child, descriptors 0, 1 and 2 are replaced by the input file and two fresh files in
  // dir, truncated by O_TRUNC so that an earlier run leaves nothing behind.
  posix_spawn_file_actions_addopen(&files, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, tool.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return {-1, 0};
  int status = 0;
  rusage usage{};
  // wait4 both reaps the child and fills usage with its resource use, including the peak resident
  // set.
  if (wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  // On Linux ru_maxrss counts kilobytes, hence the factor of 1024 to give bytes.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, int64_t{usage.ru_maxrss} * 1024};
}

// A few bytes that claim to unpack to 2 GiB must fail without taking memory for 2 GiB first.
TEST_F(CodecCommands, AHugeSizeForATinyInputTakesOnlyWhatTheInputGives) {
  const std::string text = "twenty-four bytes of it\n";
  ASSERT_EQ(text.size(), 24u);
  // The size passed is 2147483647, the largest int32_t, which is about 2 GiB.
  const std::string max = std::to_string(std::numeric_limits<int32_t>::max());
  // One level from each of the zlib, bzip and ppm families.
  for (const char* level : {"zlibMax", "bzipNormal", "ppmFastest"}) {
    SCOPED_TRACE(level);
    WriteFile(FDir / "packed", Sfs(std::string("compress ") + level, text).Out);
    const auto [status, peak] =
        RunMeasured({"decompress", level, "--size", max}, FDir / "packed", FDir.Path());
    EXPECT_EQ(status, 1);
    // The tool reports the 24 bytes it actually got, which shows that it stopped at the end of the
    // input instead of failing earlier on the size claimed.
    EXPECT_EQ(ReadFile(FDir / "stderr"),
              "sfs: decompression gave 24 bytes, expected " + max + "\n");
    // The limit is 256 MiB (256 shifted left by 20), an eighth of the 2 GiB claimed, so a buffer
    // sized from --size up front would fail this check.
    EXPECT_LT(peak, int64_t{256} << 20);
  }
}

}  // namespace
}  // namespace brindel::sfs
