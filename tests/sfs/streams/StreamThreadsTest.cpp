// SPDX-License-Identifier: MIT
// The block stream on several threads: the stored bytes do not depend on the thread count,
// sequential reads unpack ahead and give the same bytes, failures found by a worker are reported
// as on the caller's thread, and writes and size changes are seen after a read ahead.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "brindel/sfs/AdvancedFileStream.h"
#include "support/Bytes.h"
#include "support/Exceptions.h"
#include "support/StreamSupport.h"

namespace brindel::sfs {
namespace {

using namespace bdtest;
using brindel::platform::fmOpenRead;
using brindel::platform::fmOpenReadWrite;
using brindel::platform::soBeginning;

constexpr int32_t cBlock = 4096;

// The file bytes after writing `content` in calls of `chunk` bytes (0: one call), then noise
// across three middle blocks (they grow and move the rest) and zeros over two (they shrink), in
// the stream layout of container format `format`.
TBytes WrittenWith(int32_t threads, TSFSCompressionLevel level, const TBytes& content, size_t chunk,
                   int32_t format) {
  auto bytes = std::make_shared<TSharedBytes>();
  auto s = CreateWithBlockSize(bytes, level, cBlock, format);
  s->SetThreads(threads);
  if (chunk == 0) chunk = content.size();
  for (size_t at = 0; at < content.size(); at += chunk)
    WriteAt(*s, static_cast<int64_t>(at),
            TBytes(content.begin() + static_cast<std::ptrdiff_t>(at),
                   content.begin() +
                       static_cast<std::ptrdiff_t>(std::min(at + chunk, content.size()))));
  if (content.size() > 6 * cBlock) {
    WriteAt(*s, cBlock + 100, RandomBytes(2 * cBlock + 50, 3));
    WriteAt(*s, 4 * cBlock - 10, TBytes(cBlock + 20, 0));
  }
  return bytes->data;
}

TEST(StreamThreads, StoredBytesAreTheSameForEveryThreadCount) {
  const TSFSCompressionLevel levels[] = {zlibFastest, zlibMax, bzipFastest, ppmFastest};
  // One whole block, a partial last block, many whole blocks.
  const size_t sizes[] = {cBlock, 7 * cBlock + 123, 17 * cBlock};
  // One call, the stream's own chunk (several blocks), and pieces that cut blocks.
  const size_t chunks[] = {0, 6 * cBlock, 3000};
  for (const int32_t format : {1, 2})
    for (const TSFSCompressionLevel level : levels)
      for (const size_t size : sizes)
        for (const size_t chunk : chunks) {
          SCOPED_TRACE("format " + std::to_string(format) + ", " +
                       std::string(SFSCompressionLevelName(level)) + ", " + std::to_string(size) +
                       " bytes in calls of " + std::to_string(chunk));
          const TBytes content = TextBytes(size, static_cast<uint32_t>(size));
          const TBytes one = WrittenWith(1, level, content, chunk, format);
          for (const int32_t threads : {2, 3, 8})
            EXPECT_EQ(WrittenWith(threads, level, content, chunk, format), one)
                << threads << " threads";
          auto bytes = std::make_shared<TSharedBytes>();
          bytes->data = one;
          TBytes expected = content;
          if (size > 6 * cBlock) {
            const TBytes noise = RandomBytes(2 * cBlock + 50, 3);
            std::copy(noise.begin(), noise.end(), expected.begin() + cBlock + 100);
            std::fill_n(expected.begin() + 4 * cBlock - 10, cBlock + 20, 0);
          }
          EXPECT_EQ(ReadAll(*OpenOn(bytes, fmOpenRead, sfsNone, sfsNone, format)), expected);
        }
}

TEST(StreamThreads, RealBlocksInOneCallMatchOneThread) {
  const TBytes content = TextBytes(3 * (1 << 20) + 777, 5);
  auto write = [&](int32_t threads) {
    auto bytes = std::make_shared<TSharedBytes>();
    auto s = OpenOn(bytes, brindel::platform::fmCreate, zlibNormal);
    s->SetThreads(threads);
    EXPECT_EQ(s->WriteChunkSize(), 2 * threads * (1 << 20));
    EXPECT_EQ(s->Write(content.data(), static_cast<int32_t>(content.size())),
              static_cast<int32_t>(content.size()));
    return bytes;
  };
  const auto one = write(1);
  const auto three = write(3);
  EXPECT_EQ(three->data, one->data);
  auto r = OpenOn(three, fmOpenRead);
  r->SetThreads(3);
  EXPECT_EQ(ReadAll(*r, 100000), content);
}

// A stream of `blocks` blocks of cBlock bytes (the last one partial) with its content.
struct TBlocks {
  std::shared_ptr<TSharedBytes> bytes = std::make_shared<TSharedBytes>();
  TBytes content;
  std::vector<int64_t> positions;
  std::vector<int32_t> packed;

  explicit TBlocks(int32_t blocks) {
    content = TextBytes(static_cast<size_t>(blocks - 1) * cBlock + 1000, 21);
    auto s = CreateWithBlockSize(bytes, zlibNormal, cBlock);
    WriteAt(*s, 0, content);
    for (int32_t i = 0; i < s->NumBlocks(); ++i) {
      positions.push_back(s->Headers().Positions(i));
      packed.push_back(s->Headers().Items(i).packedSize);
    }
  }
  // The end of block `index`'s packed bytes in the file.
  int64_t EndOf(int32_t index) const { return positions[index] + 16 + packed[index]; }
  std::unique_ptr<TSFSAdvancedFileStream> Open(int32_t threads, uint16_t mode = fmOpenRead) const {
    auto s = OpenOn(bytes, mode);
    s->SetThreads(threads);
    return s;
  }
};

TEST(StreamThreads, SequentialReadsReadAheadAboutOneBlockPerThread) {
  const TBlocks t(12);
  for (const int32_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    auto s = t.Open(threads);
    t.bytes->readEnd = 0;
    uint8_t head[100];
    ASSERT_EQ(s->Read(head, 100), 100);
    // One thread reads block 0 only; three also fetch the next three blocks, and no more.
    EXPECT_EQ(t.bytes->readEnd, t.EndOf(threads == 1 ? 0 : 3));
    EXPECT_EQ(0, std::memcmp(head, t.content.data(), 100));
    TBytes rest(t.content.size() - 100);
    size_t at = 0;
    for (const int32_t piece : {100, cBlock, 3 * cBlock + 5, 1})
      at += static_cast<size_t>(s->Read(rest.data() + at, piece));
    at += static_cast<size_t>(s->Read(rest.data() + at, static_cast<int32_t>(rest.size() - at)));
    EXPECT_EQ(at, rest.size());
    EXPECT_EQ(rest, TBytes(t.content.begin() + 100, t.content.end()));
    EXPECT_EQ(s->BlocksDecompressed(), s->NumBlocks());  // each block once, none wasted
  }
}

// However many threads a stream has, the blocks it holds ahead of the reader and the chunk it
// asks writers for stay within a few megabytes.
TEST(StreamThreads, ManyThreadsHoldABoundedNumberOfBlocksAhead) {
  constexpr int32_t cLargeBlock = 1 << 20;
  constexpr int32_t cAhead = cStreamBlockBytesAtOnce / cLargeBlock;
  auto bytes = std::make_shared<TSharedBytes>();
  const TBytes content = RepeatedBytes(size_t{cAhead + 4} * cLargeBlock);
  WriteAt(*CreateWithBlockSize(bytes, zlibFastest, cLargeBlock), 0, content);

  auto s = OpenOn(bytes, fmOpenRead);
  s->SetThreads(cMaxStreamThreads);
  EXPECT_LE(s->WriteChunkSize(), cStreamBlockBytesAtOnce);
  EXPECT_EQ(s->WriteChunkSize() % cLargeBlock, 0);
  const auto endOf = [&s](int32_t index) {
    return s->Headers().Positions(index) + cBlockHeaderSize + s->Headers().Items(index).packedSize;
  };
  bytes->readEnd = 0;
  TBytes piece(cLargeBlock);
  ASSERT_EQ(s->Read(piece.data(), 100), 100);
  EXPECT_EQ(bytes->readEnd, endOf(cAhead));
  // Reading on, the window moves with the reader and never widens.
  ASSERT_EQ(s->Read(piece.data(), cLargeBlock), cLargeBlock);
  EXPECT_EQ(bytes->readEnd, endOf(cAhead + 1));
  EXPECT_EQ(ReadAll(*s), content);
}

TEST(StreamThreads, RandomAndSequentialReadsMixedGiveTheSameBytes) {
  const TBlocks t(20);
  auto s = t.Open(3);
  std::mt19937 rng(4);
  const auto size = static_cast<int64_t>(t.content.size());
  for (int i = 0; i < 300; ++i) {
    if (rng() % 3 == 0) s->Seek(static_cast<int64_t>(rng() % (size + 10)), soBeginning);
    const int64_t offset = s->Seek(0, brindel::platform::soCurrent);
    const int32_t length = 1 + static_cast<int32_t>(rng() % (3 * cBlock));
    TBytes got(static_cast<size_t>(length));
    const int32_t n = s->Read(got.data(), length);
    ASSERT_EQ(n, std::clamp<int64_t>(size - offset, 0, length)) << "read " << i;
    ASSERT_EQ(0, std::memcmp(got.data(), t.content.data() + offset, static_cast<size_t>(n)))
        << "read " << i;
    if (offset + n >= size) s->Seek(0, soBeginning);
  }
}

TEST(StreamThreads, ADamagedBlockFoundByAWorkerRaisesItsMessageWhenReached) {
  struct Case {
    const char* name;
    std::function<void(TBlocks&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"stored crc differs",
       [](TBlocks& t) { t.bytes->data[static_cast<size_t>(t.positions[3] + 8)] ^= 0x01; },
       "TSFSAdvancedFileStream.LoadBlock - decompression crc error."},
      {"trueSize one below what the packed data holds",
       [](TBlocks& t) {
         const auto at = static_cast<size_t>(t.positions[3] + 4);
         PutI32(t.bytes->data, at, GetI32(t.bytes->data, at) - 1);
       },
       "TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size."},
      {"packed bytes are not a zlib stream",
       [](TBlocks& t) { std::memset(t.bytes->data.data() + t.positions[3] + 16, 0xFF, 4); },
       "TSFSAdvancedFileStream.LoadBlock - decompression error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBlocks t(4);  // block 3, the last, holds 1000 bytes
    c.damage(t);
    auto s = t.Open(3);
    TBytes buffer(cBlock);
    // Block 3 is unpacked ahead while blocks 0 to 2 are read: nothing shows until it is reached.
    for (int32_t block = 0; block < 3; ++block) {
      ASSERT_EQ(s->Read(buffer.data(), cBlock), cBlock);
      EXPECT_EQ(0, std::memcmp(buffer.data(), t.content.data() + block * cBlock, cBlock));
    }
    EXPECT_GE(t.bytes->readEnd, t.EndOf(3));
    EXPECT_EQ(MessageOf([&] { s->Read(buffer.data(), cBlock); }), c.message);
    // The same again, and the sound blocks still read.
    s->Seek(3 * cBlock, soBeginning);
    EXPECT_EQ(MessageOf([&] { s->Read(buffer.data(), 10); }), c.message);
    s->Seek(cBlock, soBeginning);
    ASSERT_EQ(s->Read(buffer.data(), cBlock), cBlock);
    EXPECT_EQ(0, std::memcmp(buffer.data(), t.content.data() + cBlock, cBlock));
  }
}

TEST(StreamThreads, MissingPackedBytesEndASequentialReadShort) {
  const TBlocks t(6);
  auto s = t.Open(3);
  t.bytes->data.resize(static_cast<size_t>(t.positions[2] + 20));
  TBytes buffer(t.content.size());
  EXPECT_EQ(s->Read(buffer.data(), static_cast<int32_t>(buffer.size())), 2 * cBlock);
  EXPECT_EQ(0, std::memcmp(buffer.data(), t.content.data(), 2 * cBlock));
  EXPECT_EQ(s->Read(buffer.data(), 10), 0);
}

TEST(StreamThreads, WritesAndSizeChangesAfterAReadAheadAreSeen) {
  struct Case {
    const char* name;
    std::function<void(TBlocks&, TSFSAdvancedFileStream&, TBytes&)> change;
  };
  const Case cases[] = {
      {"noise into a block read ahead (it grows, the rest moves)",
       [](TBlocks&, TSFSAdvancedFileStream& s, TBytes& model) {
         const TBytes noise = RandomBytes(cBlock, 8);
         WriteAt(s, 2 * cBlock + 7, noise);
         std::copy(noise.begin(), noise.end(), model.begin() + 2 * cBlock + 7);
       }},
      {"shrunk into a block read ahead",
       [](TBlocks&, TSFSAdvancedFileStream& s, TBytes& model) {
         s.SetSize(2 * cBlock + 500);
         model.resize(2 * cBlock + 500);
       }},
      {"grown by zeros",
       [](TBlocks&, TSFSAdvancedFileStream& s, TBytes& model) {
         s.SetSize(static_cast<int64_t>(model.size()) + 3 * cBlock);
         model.resize(model.size() + 3 * cBlock, 0);
       }},
      {"headers reloaded after the file changed below the stream",
       [](TBlocks& t, TSFSAdvancedFileStream& s, TBytes& model) {
         const TBytes noise = RandomBytes(100, 9);
         WriteAt(*OpenOn(t.bytes, fmOpenReadWrite), 3 * cBlock, noise);
         std::copy(noise.begin(), noise.end(), model.begin() + 3 * cBlock);
         s.LoadHeaders();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBlocks t(8);
    auto s = t.Open(3, fmOpenReadWrite);
    TBytes buffer(cBlock);
    ASSERT_EQ(s->Read(buffer.data(), cBlock), cBlock);  // blocks 1 to 3 are read ahead
    TBytes model = t.content;
    c.change(t, *s, model);
    // Continue where the read ended, as if nothing happened in between.
    s->Seek(cBlock, soBeginning);
    TBytes rest(model.size() - cBlock);
    ASSERT_EQ(s->Read(rest.data(), static_cast<int32_t>(rest.size())),
              static_cast<int32_t>(rest.size()));
    EXPECT_EQ(rest, TBytes(model.begin() + cBlock, model.end()));
    EXPECT_EQ(ReadAll(*OpenOn(t.bytes, fmOpenRead)), model);
  }
}

TEST(StreamThreads, ChangingTheThreadCountKeepsTheStreamReadable) {
  const TBlocks t(10);
  auto s = t.Open(3);
  TBytes buffer(cBlock);
  ASSERT_EQ(s->Read(buffer.data(), cBlock), cBlock);
  s->SetThreads(0);
  EXPECT_GE(s->Threads(), 1);
  s->SetThreads(1000);
  EXPECT_EQ(s->Threads(), cMaxStreamThreads);
  s->SetThreads(2);
  TBytes rest(t.content.size() - cBlock);
  ASSERT_EQ(s->Read(rest.data(), static_cast<int32_t>(rest.size())),
            static_cast<int32_t>(rest.size()));
  EXPECT_EQ(rest, TBytes(t.content.begin() + cBlock, t.content.end()));
}

}  // namespace
}  // namespace brindel::sfs
