// SPDX-License-Identifier: MIT
// `sfs put`, `get`, `ls -l` and `check` on compressed and plain files, run as the real tool.
#include <gtest/gtest.h>

#include <string>

#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "brindel/sfs/UserFileStream.h"
#include "support/Bytes.h"
#include "support/Codecs.h"
#include "support/Files.h"
#include "support/StreamSupport.h"
#include "support/ToolRun.h"

namespace brindel::sfs {
namespace {

using namespace bdtest;
using TRun = TToolRun;

class StreamCommands : public bdtest::SfsToolTest {};

TEST_F(StreamCommands, PutAndGetRoundTripAtEveryLevel) {
  const std::string c = "'" + FDir / "c.sfs" + "'";
  ASSERT_EQ(Sfs("create " + c + " --level zlibFastest").Status, 0);
  std::string listing;
  for (const TSFSCompressionLevel level : cAllLevels) {
    const std::string name(SFSCompressionLevelName(level));
    SCOPED_TRACE(name);
    const bool ppm = level == ppmNormal || level == ppmMax || level == ppmFastest;
    // Three blocks or more at every block size; the PPM coder is slow under sanitizers, so its
    // files are kept smaller.
    const TBytes data =
        TextBytes(ppm ? 3 * 1024 * 1024 + 99 : 5 * 1024 * 1024 + 99, static_cast<uint32_t>(level));
    WriteFile(FDir / "in", data);
    const TRun put = Sfs("put " + c + " dir/" + name + " '" + FDir / "in" + "' --level " + name);
    ASSERT_EQ(put.Status, 0) << put.Err;
    const TRun get = Sfs("get " + c + " dir/" + name + " '" + FDir / "got" + "'");
    ASSERT_EQ(get.Status, 0) << get.Err;
    EXPECT_EQ(ReadFile(FDir / "got"), std::string(data.begin(), data.end()));
  }
  // Without --level the container's default applies.
  WriteFile(FDir / "in", TextBytes(700 * 1024, 99));
  ASSERT_EQ(Sfs("put " + c + " default.txt '" + FDir / "in" + "'").Status, 0);
  const TRun ls = Sfs("ls -l " + c);
  ASSERT_EQ(ls.Status, 0) << ls.Err;
  EXPECT_NE(ls.Out.find("--c  default.txt"), std::string::npos) << ls.Out;
  // A compressed file is listed with the size of its content, not of its packed blocks.
  const size_t line = ls.Out.find("default.txt");
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(std::stoll(ls.Out.substr(ls.Out.rfind('\n', line) + 1)), 700 * 1024) << ls.Out;
  EXPECT_NE(ls.Out.find("---  dir/sfsNone"), std::string::npos) << ls.Out;
  EXPECT_NE(ls.Out.find("--c  dir/bzipMax"), std::string::npos) << ls.Out;
  const TRun check = Sfs("check " + c);
  EXPECT_EQ(check.Status, 0) << check.Out;
  EXPECT_EQ(check.Out, "ok\n");
}

TEST_F(StreamCommands, PlainContentThatLooksLikeAStreamRoundTrips) {
  // As plain bytes it would be read back as a compressed stream; it is stored in blocks instead.
  const std::string c = "'" + FDir / "c.sfs" + "'";
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  TBytes data = RandomBytes(300, 31);
  std::copy_n("AACS", 4, data.begin());
  WriteFile(FDir / "in", data);
  const TRun put = Sfs("put " + c + " x.bin '" + FDir / "in" + "' --level sfsNone");
  ASSERT_EQ(put.Status, 0) << put.Err;
  const TRun get = Sfs("get " + c + " x.bin '" + FDir / "got" + "'");
  ASSERT_EQ(get.Status, 0) << get.Err;
  EXPECT_EQ(ReadFile(FDir / "got"), std::string(data.begin(), data.end()));
  EXPECT_EQ(Sfs("check " + c).Out, "ok\n");
  // Shorter than a stream header it is read as plain bytes anyway, and stays plain.
  data.resize(100);
  WriteFile(FDir / "in", data);
  ASSERT_EQ(Sfs("put " + c + " y.bin '" + FDir / "in" + "'").Status, 0);
  EXPECT_EQ(Sfs("get " + c + " y.bin").Out, std::string(data.begin(), data.end()));
  EXPECT_NE(Sfs("ls -l " + c).Out.find("---  y.bin"), std::string::npos);
}

TEST_F(StreamCommands, CheckAndGetReportDamagedStreams) {
  const std::string path = FDir / "c.sfs";
  {
    TSingleFileSystem fs;
    fs.CreateContainer(path);
    const TBytes data = TextBytes(1200 * 1024, 7);
    for (const char* name : {"crc.bin", "cut.bin", "good.bin"})
      PutStream(fs, name, data, zlibNormal);
    // Damage through the container, so that its pages stay sound and only the stream is wrong.
    TSFSUserFileStream crc(&fs, "crc.bin", brindel::platform::fmOpenReadWrite, "", "", "");
    crc.Seek(128 + 8, brindel::platform::soBeginning);
    uint32_t value = 0;
    crc.ReadBuffer(&value, 4);
    value ^= 0x10;
    crc.Seek(128 + 8, brindel::platform::soBeginning);
    crc.WriteBuffer(&value, 4);
    TSFSUserFileStream cut(&fs, "cut.bin", brindel::platform::fmOpenReadWrite, "", "", "");
    cut.SetSize(cut.GetSize() - 100);
  }
  const std::string c = "'" + path + "'";
  // Checked on one thread block by block, and on several through the blocks read ahead.
  const TRun check = Sfs("check " + c + " --threads 1");
  EXPECT_EQ(check.Status, 1);
  EXPECT_EQ(check.Out,
            "crc.bin: block 0: decompression crc error\n"
            "cut.bin: the block list ends inside a block: 1 of 2 blocks are whole\n");
  EXPECT_EQ(Sfs("check " + c + " --threads 3").Out, check.Out);

  const TRun crc = Sfs("get " + c + " crc.bin --threads 2");
  EXPECT_EQ(crc.Status, 1);
  EXPECT_EQ(crc.Err, "sfs: cannot read crc.bin: damaged container: decompression crc error\n");
  const TRun cut = Sfs("get " + c + " cut.bin");
  EXPECT_EQ(cut.Status, 1);
  EXPECT_EQ(cut.Err,
            "sfs: cannot read cut.bin: damaged container: the compressed stream is cut short\n");
  EXPECT_EQ(Sfs("get " + c + " good.bin").Status, 0);
  // Reading changed nothing: the damage is still reported.
  EXPECT_EQ(Sfs("check " + c).Out, check.Out);
}

// Blocks packed side by side are stored as one thread stores them.
TEST_F(StreamCommands, StoredBytesAreTheSameOnEveryThreadCount) {
  const std::string c = "'" + FDir / "c.sfs" + "'";
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  WriteFile(FDir / "in", TextBytes(5 * 1024 * 1024 + 333, 11));
  for (const char* level : {"zlibNormal", "bzipFastest"})
    for (const char* threads : {"1", "2", "3"}) {
      const TRun put = Sfs("put " + c + " " + level + threads + " in --level " + level +
                           " --threads " + threads);
      ASSERT_EQ(put.Status, 0) << put.Err;
    }
  TSingleFileSystem fs;
  fs.OpenContainer(FDir / "c.sfs");
  auto packed = [&](const std::string& name) {
    TSFSUserFileStream raw(&fs, name, brindel::platform::fmOpenRead, "", "", "");
    std::string bytes(static_cast<size_t>(raw.GetSize()), '\0');
    raw.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  };
  for (const std::string level : {"zlibNormal", "bzipFastest"}) {
    EXPECT_EQ(packed(level + "2"), packed(level + "1")) << level;
    EXPECT_EQ(packed(level + "3"), packed(level + "1")) << level;
  }
}

}  // namespace
}  // namespace brindel::sfs
