// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "brindel/platform/Stream.h"
#include "support/TempDir.h"

namespace {

using namespace brindel::platform;

TEST(Stream, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream s;
  EXPECT_EQ(s.Write("abcdef", 6), 6);
  EXPECT_EQ(s.Position(), 6);
  EXPECT_EQ(s.GetSize(), 6);
  // Seeking 2 back from the end of a 6-byte stream lands at 4, so only 2 of the 8 requested bytes
  // remain to read.
  EXPECT_EQ(s.Seek(-2, soEnd), 4);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);  // short read at the end
  EXPECT_EQ(std::string(buf, 2), "ef");
  // The size is 6 here, so the write at 8 leaves bytes 6 and 7 as zeros and grows the stream to 9.
  s.SetPosition(8);  // past the end: a write fills the gap with zeros
  s.Write("Z", 1);
  EXPECT_EQ(s.GetSize(), 9);
  EXPECT_EQ(s.Memory()[6], 0);
  // A seek whose resulting position would be negative throws instead of clamping to 0.
  EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
  s.SetSize(3);
  // Shrinking below the current position pulls the position back to the new size: 9 becomes 3.
  EXPECT_EQ(s.Position(), 3);
  s.SetPosition(0);
  try {
    // Unlike Read, ReadBuffer demands the full count: only 3 bytes exist, so asking for 4 throws
    // EReadError.
    s.ReadBuffer(buf, 4);
    FAIL() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

TEST(Stream, FileStreamAndCopies) {
  bdtest::TTempDir dir;
  const std::string name = (dir.Path() / "f.bin").string();
  {
    // The inner scope closes the file before LoadFromFile reads it back.
    TFileStream f(name, fmCreate);
    f.WriteBuffer("hello world", 11);
    EXPECT_EQ(f.GetSize(), 11);
    EXPECT_EQ(f.Position(), 11);
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 11), "hello world");
  TMemoryStream copy;
  m.SetPosition(5);
  EXPECT_EQ(copy.CopyFrom(m, 0), 11);  // 0 copies all, from the start
  EXPECT_EQ(copy.GetSize(), 11);
  m.SetPosition(6);
  TMemoryStream part;
  // Starting at position 6, five bytes remain, which are exactly "world".
  EXPECT_EQ(part.CopyFrom(m, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.Memory()), 5), "world");
  EXPECT_THROW(part.CopyFrom(m, 1), EReadError);  // nothing left in m
}

TEST(Stream, OpeningAMissingFileNamesIt) {
  bdtest::TTempDir dir;
  const std::string name = (dir.Path() / "missing.bin").string();
  try {
    TFileStream f(name, fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    // The message quotes the full path and appends the system's error text.
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + name + "\". No such file or directory");
  }
}

}  // namespace
