// sfs compress and sfs decompress, run as a program.
#include <gtest/gtest.h>

#include <string>

#include "sfs/codecs/Compression.h"
#include "support/Bytes.h"
#include "support/Files.h"
#include "support/ToolRun.h"

namespace sfs {
namespace {

using bdtest::ReadFile;
using bdtest::WriteFile;
using TRun = bdtest::TToolRun;

class CodecsCli : public bdtest::SfsToolTest {};

TEST_F(CodecsCli, EveryLevelRoundTripsAndMatchesTheLayer) {
  const auto bytes = bdtest::MixedBytes(60000);
  const std::string input(bytes.begin(), bytes.end());
  WriteFile(FDir / "in", input);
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
    const TRun unpacked =
        Sfs("decompress --size " + std::to_string(input.size()) + " " + name, packed.Out);
    EXPECT_EQ(unpacked.Status, 0) << name << ": " << unpacked.Err;
    EXPECT_EQ(unpacked.Out, input) << name;
  }
}

TEST_F(CodecsCli, FailuresAndUsageErrors) {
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
  for (const auto& c : cases) {
    const TRun r = Sfs(c.args, c.input);
    EXPECT_EQ(r.Status, c.status) << c.args << ": " << r.Err;
    EXPECT_EQ(r.Err.rfind(c.errStart, 0), 0u) << c.args << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << c.args;
  }
  EXPECT_EQ(Sfs("decompress zlibmax --size " + n, packed).Out, text);
}

}  // namespace
}  // namespace sfs
