// SPDX-License-Identifier: MIT
// The compressed block stream over an in-memory inner stream: layout, plain files, block failures,
// repair on open, size changes, re-chaining, the block cache, progress, and random operations
// against a plain model at every level.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "brindel/sfs/AdvancedFileStream.h"
#include "sfs/codecs/Checksum.h"
#include "support/Bytes.h"
#include "support/Codecs.h"
#include "support/Exceptions.h"
#include "support/StreamSupport.h"

namespace brindel::sfs {
namespace {

using namespace bdtest;
using brindel::platform::fmCreate;
using brindel::platform::fmOpenRead;
using brindel::platform::fmOpenReadWrite;
using brindel::platform::soBeginning;
using brindel::platform::soCurrent;
using brindel::platform::soEnd;

// SetSize grows capacity in steps of 100, 200, 400, 800 and so on: 1 gives 100, 101 gives
// 100+200=300, 301 gives 300+400=700, and 251 gives 250+800=1050. Shrinking to 650 or 450 keeps
// 700 or 500, because only 50 entries would be freed. Shrinking to 500 or 250 frees 200 or 250
// entries, and capacity drops to the size itself.
TEST(AdvancedFileStreamHeadersArray, GrowsAndShrinksInDoublingSteps) {
  TSFSHeadersArray a;
  struct Step {
    int32_t size;
    int32_t capacity;
  };
  // Growth steps 100, 200, 400, 800 ...; shrinking frees only past the de-allocation step.
  const Step steps[] = {{1, 100},   {100, 100}, {101, 300}, {301, 700},  {650, 700},
                        {500, 500}, {450, 500}, {250, 250}, {251, 1050}, {0, 0}};
  for (const Step& s : steps) {
    // Each step runs on the array left by the one before, so the expected capacities hold only in
    // this order.
    a.SetSize(s.size);
    EXPECT_EQ(a.Count(), s.size);
    EXPECT_EQ(a.Capacity(), s.capacity) << "after SetSize(" << s.size << ")";
  }
  // Because the size is 0 after the last step, the appended header lands at index 0, with its
  // stream position stored beside it.
  a.AppendItem(TSFSBlock{5, 6, 7, 8}, 1234);
  ASSERT_EQ(a.Count(), 1);
  EXPECT_EQ(a.Items(0).trueSize, 6);
  EXPECT_EQ(a.Positions(0), 1234);
  // Entries that come back into use start blank.
  a.SetSize(0);
  a.SetSize(1);
  EXPECT_EQ(a.Items(0).packedSize, 0);
  EXPECT_EQ(a.Positions(0), 0);
}

// The narrow layout is a 128-byte stream header followed by one 16-byte block header per block,
// then that block's packed bytes.
TEST(AdvancedFileStreamLayout, HeaderAndBlockHeaderAreStoredAsLaidOut) {
  auto bytes = std::make_shared<TSharedBytes>();
  {
    // The inner scope ends the stream before its bytes are inspected below.
    auto s = OpenOn(bytes, fmCreate, zlibNormal);
    ASSERT_EQ(s->Write("abc", 3), 3);
  }
  const TBytes& b = bytes->data;
  // 144 is the 128-byte stream header plus one 16-byte block header, with the packed data still to
  // come.
  ASSERT_GE(b.size(), 144u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "AACS");
  // Offset 4 holds the block size, which the block-size test below ties to SFSInternalGetBlockSize
  // for each level.
  EXPECT_EQ(GetI32(b, 4), 1 << 20);
  EXPECT_EQ(GetI32(b, 8), 0);
  // Offset 12 holds the block count: one block for three bytes.
  EXPECT_EQ(GetI32(b, 12), 1);
  EXPECT_EQ((TBytes(b.begin() + 16, b.begin() + 20)), (TBytes{0x00, 0x00, 0x00, 0x40}));
  EXPECT_EQ(b[20], 2);  // zlibNormal
  // Every header byte after the level byte is zero in a fresh stream.
  for (size_t i = 21; i < 128; ++i) EXPECT_EQ(b[i], 0) << "offset " << i;
  // Block 0's header starts at 128. Its fields are packed size at +0, true size at +4, checksum at
  // +8 and chain at +12.
  const int32_t packed = GetI32(b, 128);
  EXPECT_EQ(GetI32(b, 132), 3);
  EXPECT_EQ(static_cast<uint32_t>(GetI32(b, 136)), 0x9738u);
  // The chain holds the offset where the next block header would begin, which is this block's end:
  // 128 + 16 + packed.
  EXPECT_EQ(GetI32(b, 140), 128 + 16 + packed);
  // With one block the file ends exactly where that block's chain points, so nothing follows the
  // last block.
  EXPECT_EQ(b.size(), static_cast<size_t>(128 + 16 + packed));

  // Reopening needs no level: the header alone marks the stream as compressed and gives its level.
  auto r = OpenOn(bytes, fmOpenRead);
  EXPECT_TRUE(r->IsCompressed());
  EXPECT_EQ(r->CompressionLevel(), zlibNormal);
  EXPECT_EQ(r->GetSize(), 3);
  EXPECT_EQ(ReadAll(*r), (TBytes{'a', 'b', 'c'}));
}

// Every compressing level writes its own block size into the header at creation.
TEST(AdvancedFileStreamLayout, BlockSizeFollowsTheLevel) {
  for (const TSFSCompressionLevel level : cAllLevels) {
    // sfsNone is skipped because it makes no compressed stream to inspect.
    if (level == sfsNone) continue;
    auto bytes = std::make_shared<TSharedBytes>();
    auto s = OpenOn(bytes, fmCreate, level);
    EXPECT_EQ(s->BlockSize(), SFSInternalGetBlockSize(level));
    EXPECT_EQ(GetI32(bytes->data, 4), SFSInternalGetBlockSize(level));
    // A new stream with nothing written is the 128-byte header alone, with no block headers.
    EXPECT_EQ(bytes->data.size(), 128u);
  }
}

// The fifth argument is the container format. Format 2 writes the wide layout, whose block headers
// take 24 bytes.
TEST(AdvancedFileStreamLayout, WideHeaderAndBlockHeaderAreStoredAsLaidOut) {
  auto bytes = std::make_shared<TSharedBytes>();
  {
    // This test pins the wide layout's header byte by byte, with a 64-bit count at 16 and the
    // level byte at 24.
    auto s = OpenOn(bytes, fmCreate, zlibNormal, sfsNone, 2);
    EXPECT_EQ(s->Layout(), slWide);
    ASSERT_EQ(s->Write("abc", 3), 3);
  }
  const TBytes& b = bytes->data;
  ASSERT_GE(b.size(), 152u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "AACW");
  EXPECT_EQ(GetI32(b, 4), 1 << 20);
  EXPECT_EQ(GetI32(b, 8), 0);
  // These four bytes differ from the narrow header's bytes at 16..20, and here they sit at 12..16.
  EXPECT_EQ((TBytes(b.begin() + 12, b.begin() + 16)), (TBytes{0x00, 0x00, 0x40, 0x40}));  // 3.0
  // In the wide header the block count is 64 bits wide, at offset 16.
  EXPECT_EQ(GetI64(b, 16), 1);
  EXPECT_EQ(b[24], 2);  // zlibNormal
  for (size_t i = 25; i < 128; ++i) EXPECT_EQ(b[i], 0) << "offset " << i;
  const int32_t packed = GetI32(b, 128);
  EXPECT_EQ(GetI32(b, 132), 3);
  EXPECT_EQ(static_cast<uint32_t>(GetI32(b, 136)), 0x9738u);
  // In a wide block header, offset 12 is zero and the 64-bit chain follows at 16.
  EXPECT_EQ(GetI32(b, 140), 0);
  // The chain is this block's end: 128 + 24 + packed, because the wide block header is 24 bytes.
  EXPECT_EQ(GetI64(b, 144), 128 + 24 + packed);
  EXPECT_EQ(b.size(), static_cast<size_t>(128 + 24 + packed));
  // Reading the wide layout back needs format 2. Format 1 would see plain bytes, as the next test
  // shows.
  EXPECT_EQ(ReadAll(*OpenOn(bytes, fmOpenRead, sfsNone, sfsNone, 2)), (TBytes{'a', 'b', 'c'}));
}

// Format 1 writes and reads the narrow layout only: wide bytes there are the plain content every
// other reader of format 1 sees. Format 2 writes wide and reads both; a narrow stream keeps its
// layout when it changes.
TEST(AdvancedFileStreamLayout, TheContainerFormatPicksTheLayoutWrittenAndTheLayoutsRead) {
  // 3 * 4096 + 10 bytes fill three whole 4 KiB blocks plus a 10-byte fourth block.
  const TBytes content = TextBytes(3 * 4096 + 10, 21);
  // The array has three entries so it can be indexed by format number directly; entry 0 is unused.
  std::shared_ptr<TSharedBytes> written[3];
  for (const int32_t format : {1, 2}) {
    written[format] = std::make_shared<TSharedBytes>();
    auto s = CreateWithBlockSize(written[format], zlibFastest, 4096, format);
    EXPECT_EQ(s->Layout(), format == 1 ? slNarrow : slWide);
    WriteAt(*s, 0, content);
  }
  EXPECT_EQ(std::string(written[1]->data.begin(), written[1]->data.begin() + 4), "AACS");
  EXPECT_EQ(std::string(written[2]->data.begin(), written[2]->data.begin() + 4), "AACW");

  // A format 1 reader does not recognise the wide signature, so it shows every stored byte
  // unchanged, header included.
  auto wideInFormat1 = OpenOn(written[2], fmOpenRead, sfsNone, sfsNone, 1);
  EXPECT_FALSE(wideInFormat1->IsCompressed());
  EXPECT_EQ(ReadAll(*wideInFormat1), written[2]->data);

  // A narrow stream opened from a format 2 container stays narrow rather than being rewritten
  // wide.
  auto narrowInFormat2 = OpenOn(written[1], fmOpenReadWrite, sfsNone, sfsNone, 2);
  EXPECT_EQ(narrowInFormat2->Layout(), slNarrow);
  const TBytes more = TextBytes(5000, 22);
  // The append lands right after the existing content and goes through the narrow layout.
  WriteAt(*narrowInFormat2, static_cast<int64_t>(content.size()), more);
  TBytes expected = content;
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(std::string(written[1]->data.begin(), written[1]->data.begin() + 4), "AACS");
  // After the append the stream still reads in format 1, which only reads narrow.
  EXPECT_EQ(ReadAll(*OpenOn(written[1], fmOpenRead)), expected);  // format 1 reads it still
}

// Any file without a full, signed header is shown and changed byte for byte, even when the
// container default would compress.
TEST(AdvancedFileStreamPlain, FilesWithoutTheHeaderAreReadAndWrittenAsPlainBytes) {
  struct Case {
    const char* name;
    TBytes content;
  };
  TBytes shortAacs = {'A', 'A', 'C', 'S'};
  // 100 bytes starting with the signature are shorter than the 128-byte header, so they count as
  // plain.
  shortAacs.resize(100, 7);
  TBytes noSignature = TextBytes(300, 1);
  noSignature[0] = 'X';
  const Case cases[] = {{"shorter than the header, starting with AACS", shortAacs},
                        {"no AACS signature", noSignature},
                        {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = std::make_shared<TSharedBytes>();
    bytes->data = c.content;
    // The fourth argument is the container default level. It applies only when creating, so an
    // existing plain file stays plain.
    auto s = OpenOn(bytes, fmOpenReadWrite, sfsNone, zlibNormal);
    EXPECT_FALSE(s->IsCompressed());
    EXPECT_EQ(s->GetSize(), static_cast<int64_t>(c.content.size()));
    // A chunk size of 7 makes the read cross many short steps through the plain bytes.
    EXPECT_EQ(ReadAll(*s, 7), c.content);
    WriteAt(*s, 2, {'x', 'y'});
    TBytes expected = c.content;
    // Writing at offset 2 of an empty file grows it to 4 bytes, with zeros at 0 and 1 and the
    // written bytes at 2 and 3.
    if (expected.size() < 4) expected.resize(4);
    expected[2] = 'x';
    expected[3] = 'y';
    EXPECT_EQ(bytes->data, expected);
  }
}

// With no level of its own, a created stream takes the container default: sfsNone gives plain
// bytes, bzipFastest gives a compressed stream.
TEST(AdvancedFileStreamPlain, CreatingWithoutLevelFollowsTheContainerDefault) {
  auto plain = std::make_shared<TSharedBytes>();
  {
    auto s = OpenOn(plain, fmCreate, sfsNone, sfsNone);
    WriteAt(*s, 0, TextBytes(5000, 2));
    EXPECT_FALSE(s->IsCompressed());
  }
  // The plain stream's inner bytes are the content itself.
  EXPECT_EQ(plain->data, TextBytes(5000, 2));

  auto packed = std::make_shared<TSharedBytes>();
  {
    auto s = OpenOn(packed, fmCreate, sfsNone, bzipFastest);
    WriteAt(*s, 0, TextBytes(5000, 2));
    EXPECT_EQ(s->CompressionLevel(), bzipFastest);
  }
  EXPECT_EQ(std::string(packed->data.begin(), packed->data.begin() + 4), "AACS");
  EXPECT_EQ(ReadAll(*OpenOn(packed, fmOpenRead)), TextBytes(5000, 2));
}

// Seek lets the position pass the end, but only clamps it at the start; a Read there returns 0
// rather than failing.
TEST(AdvancedFileStreamRead, AtOrPastTheEndReturnsNothing) {
  auto bytes = std::make_shared<TSharedBytes>();
  auto s = CreateWithBlockSize(bytes, zlibFastest, 4096);
  const TBytes data = TextBytes(10000, 3);
  WriteAt(*s, 0, data);
  uint8_t buffer[64];
  EXPECT_EQ(s->Seek(0, soEnd), 10000);
  EXPECT_EQ(s->Read(buffer, 64), 0);
  // Seeking past the end keeps the requested position, 50000, even though the stream holds 10000
  // bytes.
  EXPECT_EQ(s->Seek(50000, soBeginning), 50000);
  EXPECT_EQ(s->Read(buffer, 64), 0);
  EXPECT_EQ(s->Seek(-20, soBeginning), 0);  // before the start: clamped
  EXPECT_EQ(s->Seek(-10, soEnd), 9990);
  // From 9990 only 10 of the 64 requested bytes remain, so the read comes back short.
  ASSERT_EQ(s->Read(buffer, 64), 10);
  EXPECT_EQ(0, std::memcmp(buffer, data.data() + 9990, 10));
  // The short read still moves the position to the end.
  EXPECT_EQ(s->Seek(0, soCurrent), 10000);
  EXPECT_EQ(s->Read(buffer, 0), 0);
}

// A stream of several 4 KiB blocks, and the offset of block `index`'s header in its bytes.
struct TSmallStream {
  // The inner bytes are shared, so a test can damage them and then open new streams over the
  // result.
  std::shared_ptr<TSharedBytes> bytes = std::make_shared<TSharedBytes>();
  TBytes content;
  std::vector<int64_t> positions;

  // The default of 3 * 4096 + 1000 bytes makes four blocks, and the last holds 1000 bytes.
  explicit TSmallStream(TSFSCompressionLevel level = zlibNormal, size_t size = 3 * 4096 + 1000) {
    content = TextBytes(size, 11);
    auto s = CreateWithBlockSize(bytes, level, 4096);
    WriteAt(*s, 0, content);
    // The block-header offsets are recorded so that At can find a header field after the stream is
    // closed.
    for (int32_t i = 0; i < s->NumBlocks(); ++i) positions.push_back(s->Headers().Positions(i));
  }
  // At adds a field offset to a block header's position, for example At(3, 8) is block 3's
  // checksum.
  size_t At(int32_t block, size_t field) const {
    return static_cast<size_t>(positions[block]) + field;
  }
};

// Each damage hits block 3 only in places that opening does not check, so the open succeeds and
// the failure appears when the block loads.
TEST(AdvancedFileStreamCorrupt, BlockFailuresRaiseTheirMessagesAndLeaveTheStreamUsable) {
  struct Case {
    const char* name;
    std::function<void(TSmallStream&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"stored crc differs", [](TSmallStream& t) { t.bytes->data[t.At(3, 8)] ^= 0x01; },
       "TSFSAdvancedFileStream.LoadBlock - decompression crc error."},
      {"trueSize larger than the packed data",
       [](TSmallStream& t) {
         // Raising the trueSize by one makes the unpacked data one byte short of what the header
         // claims.
         PutI32(t.bytes->data, t.At(3, 4), GetI32(t.bytes->data, t.At(3, 4)) + 1);
       },
       "TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size."},
      {"packed bytes are not a zlib stream",
       [](TSmallStream& t) { std::memset(t.bytes->data.data() + t.At(3, 16), 0xFF, 4); },
       "TSFSAdvancedFileStream.LoadBlock - decompression error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSmallStream t;
    c.damage(t);
    // The open checks layout and chains only. The checksum and the unpacked size are tested when a
    // block is loaded.
    auto s = OpenOn(t.bytes, fmOpenReadWrite);
    ASSERT_EQ(s->NumBlocks(), 4);
    const int64_t size = s->GetSize();
    // Taking a snapshot lets the test show the failed write stored nothing.
    const TBytes damaged = t.bytes->data;
    uint8_t buffer[100];
    // Offset 3 * 4096 + 10 lies inside block 3, the damaged one.
    s->Seek(3 * 4096 + 10, soBeginning);
    EXPECT_EQ(MessageOf([&] { s->Read(buffer, 100); }), c.message);
    // A write that has to reload the damaged block fails the same way and stores nothing.
    s->Seek(3 * 4096, soBeginning);
    // Writing into an existing block needs its current content first, so the write fails at the
    // load, before anything is stored.
    EXPECT_EQ(MessageOf([&] { s->Write("zz", 2); }), c.message);
    EXPECT_EQ(t.bytes->data, damaged);
    // The stream is as it was: same size and blocks, the sound blocks still read.
    EXPECT_EQ(s->GetSize(), size);
    EXPECT_EQ(s->NumBlocks(), 4);
    // Block 0 is undamaged and still decodes after the failures.
    s->Seek(4000, soBeginning);
    ASSERT_EQ(s->Read(buffer, 100), 100);
    EXPECT_EQ(0, std::memcmp(buffer, t.content.data() + 4000, 100));
  }
}

// A block that unpacks to more than its trueSize is one of the wrong size, not a damaged one, with
// every codec.
TEST(AdvancedFileStreamCorrupt, BlockLargerThanItsTrueSizeIsOfInvalidSize) {
  // All three codecs must report an oversized block the same way, as a size error and not as a
  // decompression error.
  for (const TSFSCompressionLevel level : {zlibNormal, bzipFastest, ppmFastest}) {
    SCOPED_TRACE(SFSCompressionLevelName(level));
    TSmallStream t(level);
    // Lowering trueSize by one makes the block unpack to one byte more than it claims.
    PutI32(t.bytes->data, t.At(3, 4), GetI32(t.bytes->data, t.At(3, 4)) - 1);
    auto s = OpenOn(t.bytes, fmOpenRead);
    uint8_t buffer[100];
    s->Seek(3 * 4096 + 10, soBeginning);
    EXPECT_EQ(MessageOf([&] { s->Read(buffer, 100); }),
              "TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size.");
  }
}

// Each of these damages must fail the open and leave the file untouched. The level byte is valid
// only from 1 to 9, and offset 23 holds a custom-header length.
TEST(AdvancedFileStreamCorrupt, DamagedHeadersAndChainsAreRejectedOnOpen) {
  struct Case {
    const char* name;
    std::function<void(TSmallStream&)> damage;
    const char* message;
  };
  const std::string header = "TSFSAdvancedFileStream.LoadHeaders - invalid stream header.";
  const std::string block = "TSFSAdvancedFileStream.LoadHeaders - invalid block header.";
  const Case cases[] = {
      {"block size 0", [](TSmallStream& t) { PutI32(t.bytes->data, 4, 0); }, header.c_str()},
      {"block size 1 GiB", [](TSmallStream& t) { PutI32(t.bytes->data, 4, 1 << 30); },
       header.c_str()},
      {"negative block count", [](TSmallStream& t) { PutI32(t.bytes->data, 12, -1); },
       header.c_str()},
      {"level 0", [](TSmallStream& t) { t.bytes->data[20] = 0; }, header.c_str()},
      {"level above 9", [](TSmallStream& t) { t.bytes->data[20] = 10; }, header.c_str()},
      {"negative custom header", [](TSmallStream& t) { PutI32(t.bytes->data, 23, -16); },
       header.c_str()},
      {"custom header beyond the file", [](TSmallStream& t) { PutI32(t.bytes->data, 23, 1 << 30); },
       header.c_str()},
      {"chain points back to block 0",
       [](TSmallStream& t) {
         // In the narrow layout the chain sits at +12. Pointing block 1's chain back at block 0
         // would make a loop.
         PutI32(t.bytes->data, t.At(1, 12), static_cast<int32_t>(t.positions[0]));
       },
       block.c_str()},
      {"chain points into the block's own bytes",
       [](TSmallStream& t) {
         // position + 20 lies inside block 0's own header and packed bytes, so the next header
         // would overlap this block.
         PutI32(t.bytes->data, t.At(0, 12), static_cast<int32_t>(t.positions[0] + 20));
       },
       block.c_str()},
      {"packed size 0", [](TSmallStream& t) { PutI32(t.bytes->data, t.At(1, 0), 0); },
       block.c_str()},
      // Not a cut tail: the blocks behind it are whole, and opening must not cut them off.
      {"packed size of a middle block beyond the file",
       [](TSmallStream& t) { PutI32(t.bytes->data, t.At(1, 0), 1 << 24); }, block.c_str()},
      {"trueSize 0", [](TSmallStream& t) { PutI32(t.bytes->data, t.At(1, 4), 0); }, block.c_str()},
      {"trueSize above the block size",
       [](TSmallStream& t) { PutI32(t.bytes->data, t.At(2, 4), 4097); }, block.c_str()},
      {"short block before the last",
       [](TSmallStream& t) { PutI32(t.bytes->data, t.At(1, 4), 4000); }, block.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSmallStream t;
    c.damage(t);
    const TBytes damaged = t.bytes->data;
    // The open itself throws; MessageOf gives the text of what was raised.
    EXPECT_EQ(MessageOf([&] { OpenOn(t.bytes, fmOpenReadWrite); }), c.message);
    // A failed open must not write the file, for example by cutting it to what it could read.
    EXPECT_EQ(t.bytes->data, damaged);  // nothing "repaired" into a corrupt file
  }
}

// A header that the file's size says is there but that does not read back is a read failure: not
// plain bytes, not a cut tail, and nothing is written. A stream whose reload failed loads again
// before it is used.
TEST(AdvancedFileStreamCorrupt, AHeaderThatDoesNotReadBackIsAReadFailure) {
  // Every message starts with this text and ends by naming what failed to read.
  const std::string prefix = "TSFSAdvancedFileStream.LoadHeaders - error reading ";
  const TBytes more = TextBytes(3000, 14);
  // With 0 reads allowed the stream header fails. With k allowed, block header k - 1 fails, which
  // covers blocks 0 to 3 of the four.
  for (int64_t readsBefore = 0; readsBefore < 5; ++readsBefore) {
    const std::string message =
        prefix + (readsBefore == 0 ? "the stream header."
                                   : "block header " + std::to_string(readsBefore - 1) + ".");
    SCOPED_TRACE(message);
    TSmallStream t;
    const TBytes stored = t.bytes->data;
    // Exactly readsBefore inner reads succeed, and the next one fails.
    t.bytes->readsBeforeFailure = readsBefore;
    EXPECT_EQ(MessageOf([&] { OpenOn(t.bytes, fmOpenReadWrite); }), message);
    EXPECT_EQ(t.bytes->data, stored);

    // This stream opens successfully, and a second stream then appends, so this one's headers are
    // out of date.
    auto s = OpenOn(t.bytes, fmOpenReadWrite);
    WriteAt(*OpenOn(t.bytes, fmOpenReadWrite), static_cast<int64_t>(t.content.size()), more);
    t.bytes->readsBeforeFailure = readsBefore;
    // A reload over the failing reads raises the same message.
    EXPECT_EQ(MessageOf([&] { s->LoadHeaders(); }), message);
    TBytes expected = t.content;
    expected.insert(expected.end(), more.begin(), more.end());
    // Reading after the failed reload shows the appended bytes too, so the stream loaded its
    // headers again before it was used.
    EXPECT_EQ(ReadAll(*s), expected);
  }
}

// An interrupted append leaves a tail that is not whole. Opening shows only the whole blocks, and
// the first change cuts the tail off.
TEST(AdvancedFileStreamRepair, AnIncompleteTailIsCutToTheWholeBlocks) {
  struct Case {
    const char* name;
    std::function<void(TSmallStream&)> damage;
    int32_t blocksLeft;
  };
  const Case cases[] = {
      {"NumBlocks larger than the blocks present",
       [](TSmallStream& t) { PutI32(t.bytes->data, 12, 9); }, 4},
      {"partial trailing block header",
       [](TSmallStream& t) {
         // The count claims a fifth block whose header is only 10 bytes, less than the 16 a header
         // needs.
         PutI32(t.bytes->data, 12, 5);
         t.bytes->data.resize(t.bytes->data.size() + 10, 0x5A);
       },
       4},
      {"packed bytes of the last block cut short",
       [](TSmallStream& t) { t.bytes->data.resize(t.At(3, 16) + 5); }, 3},
      {"block header of the last block cut short",
       [](TSmallStream& t) { t.bytes->data.resize(t.At(3, 7)); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSmallStream t;
    c.damage(t);

    // Opening shows the whole blocks and writes nothing, whether it may write or not.
    const TBytes damaged = t.bytes->data;
    // Read-only and read-write opens must both report the cut-short state and must both leave the
    // file as it was.
    for (const uint16_t mode : {fmOpenRead, fmOpenReadWrite}) {
      auto r = OpenOn(t.bytes, mode);
      EXPECT_EQ(r->State(), ssCutShort);
      EXPECT_EQ(r->NumBlocks(), c.blocksLeft);
      // Four blocks give min(16384, 13288) = 13288, the full content. Three blocks give 12288, the
      // whole blocks only.
      EXPECT_EQ(r->GetSize(),
                std::min<int64_t>(c.blocksLeft * 4096, static_cast<int64_t>(t.content.size())));
      EXPECT_EQ(ReadAll(*r), TBytes(t.content.begin(), t.content.begin() + r->GetSize()));
      EXPECT_EQ(t.bytes->data, damaged);
    }

    // The first change cuts the file to the whole blocks and stores their number.
    auto s = OpenOn(t.bytes, fmOpenReadWrite);
    const int64_t kept = s->GetSize();
    const TBytes more = TextBytes(5000, 12);
    // Appending at the kept size is the first change. It removes the tail and writes the new
    // blocks after the last whole one.
    WriteAt(*s, kept, more);
    EXPECT_EQ(s->State(), ssWhole);
    // The stored count now matches the blocks present, so a later open finds the stream whole.
    EXPECT_EQ(GetI32(t.bytes->data, 12), s->NumBlocks());
    const int32_t last = s->NumBlocks() - 1;
    // The file ends at the last block's end, with no leftover junk after it.
    EXPECT_EQ(t.bytes->data.size(),
              s->Headers().Positions(last) + 16 + s->Headers().Items(last).packedSize);
    TBytes expected(t.content.begin(), t.content.begin() + kept);
    expected.insert(expected.end(), more.begin(), more.end());
    auto back = OpenOn(t.bytes, fmOpenRead);
    EXPECT_EQ(back->State(), ssWhole);
    EXPECT_EQ(ReadAll(*back), expected);
  }
}

// The damaged chain of the last block points about 2 GiB away. The next append must go after the
// block's actual end instead.
TEST(AdvancedFileStreamRepair, ADamagedChainAfterTheLastBlockDoesNotMoveTheNextAppend) {
  // Exactly four full blocks, so the append below opens block 4 rather than extending block 3.
  TSmallStream t(zlibNormal, 4 * 4096);  // whole blocks: the append starts a new block
  PutI32(t.bytes->data, t.At(3, 12), 0x7FFFFF00);
  const TBytes damaged = t.bytes->data;
  const size_t size = damaged.size();
  auto s = OpenOn(t.bytes, fmOpenReadWrite);
  EXPECT_EQ(ReadAll(*s), t.content);
  EXPECT_EQ(t.bytes->data, damaged);  // corrected by the first change, not by opening
  const TBytes more = TextBytes(4096, 13);
  // The 4096 appended bytes make one new block.
  WriteAt(*s, static_cast<int64_t>(t.content.size()), more);
  // Growth below 8192 bytes proves the new block was written right after block 3. Following the
  // damaged chain would have grown the file by gigabytes.
  EXPECT_LT(t.bytes->data.size(), size + 8192);
  TBytes expected = t.content;
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAll(*OpenOn(t.bytes, fmOpenRead)), expected);
}

// When the packed bytes vanish after the open, a read stops short at the last block it could load
// instead of raising an error.
TEST(AdvancedFileStreamRead, MissingPackedBytesEndTheReadShort) {
  TSmallStream t;
  auto s = OpenOn(t.bytes, fmOpenRead);
  // Block 1 loses its packed bytes after the open, so the open's checks still passed.
  t.bytes->data.resize(t.At(1, 16) + 3);  // block 1 loses its packed bytes after the open
  TBytes buffer(t.content.size());
  s->Seek(0, soBeginning);
  // Only block 0's 4096 bytes come back for a request that covers the whole content.
  EXPECT_EQ(s->Read(buffer.data(), static_cast<int32_t>(buffer.size())), 4096);
  EXPECT_EQ(0, std::memcmp(buffer.data(), t.content.data(), 4096));
  EXPECT_EQ(s->Read(buffer.data(), 10), 0);
}

// Block counts follow from the new size: 4196 and 8192 need 2 blocks, 5 needs 1, 0 needs none, and
// 6 * 4096 + 7 needs 7.
TEST(AdvancedFileStreamSetSize, ShrinkingAndGrowingKeepTheBytesBelowTheCut) {
  struct Case {
    int64_t newSize;
    int32_t blocks;
  };
  // Inside block 1, at a block boundary, inside block 0, to nothing, and growing across blocks.
  const Case cases[] = {{4096 + 100, 2}, {8192, 2}, {5, 1}, {0, 0}, {6 * 4096 + 7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newSize);
    TSmallStream t;
    auto s = OpenOn(t.bytes, fmOpenReadWrite);
    // The position is set before the resize to show that SetSize does not depend on it.
    s->Seek(3, soBeginning);
    s->SetSize(c.newSize);
    EXPECT_EQ(s->GetSize(), c.newSize);
    EXPECT_EQ(s->NumBlocks(), c.blocks);
    TBytes expected = t.content;
    // When the stream grows, the new bytes read back as zeros, just like the model's resize.
    expected.resize(static_cast<size_t>(c.newSize), 0);
    EXPECT_EQ(ReadAll(*s), expected);
    auto r = OpenOn(t.bytes, fmOpenRead);
    EXPECT_EQ(r->NumBlocks(), c.blocks);
    EXPECT_EQ(ReadAll(*r), expected);
    // The file ends where the last block's chain ends.
    const int64_t end = c.blocks == 0 ? 128
                                      : r->Headers().Positions(c.blocks - 1) + 16 +
                                            r->Headers().Items(c.blocks - 1).packedSize;
    EXPECT_EQ(static_cast<int64_t>(t.bytes->data.size()), end);
  }
}

// When a block packs larger than its old slot, every block after it moves, and each chain must
// name the next header's new position.
TEST(AdvancedFileStreamWrite, AGrowingBlockRechainsEveryFollowingBlock) {
  auto bytes = std::make_shared<TSharedBytes>();
  auto s = CreateWithBlockSize(bytes, zlibNormal, 4096);
  // Zeros pack small, so five zero blocks leave no slack for block 1 to grow into.
  TBytes model(5 * 4096, 0);
  WriteAt(*s, 0, model);
  ASSERT_EQ(s->NumBlocks(), 5);
  const std::vector<int64_t> before = {s->Headers().Positions(2), s->Headers().Positions(3)};

  // Random bytes in block 1 make it pack much larger: blocks 2.. must move behind it.
  const TBytes noise = RandomBytes(3000, 5);
  // The noise fills bytes 500 to 3499 of block 1.
  WriteAt(*s, 4096 + 500, noise);
  std::copy(noise.begin(), noise.end(), model.begin() + 4096 + 500);
  // The loop stops before the last block because the last block's chain marks the file end and not
  // another header.
  for (int32_t i = 1; i + 1 < s->NumBlocks(); ++i) {
    const TSFSBlock& h = s->Headers().Items(i);
    EXPECT_EQ(h.nextHeaderNo, s->Headers().Positions(i) + 16 + h.packedSize) << "block " << i;
    EXPECT_EQ(s->Headers().Positions(i + 1), h.nextHeaderNo);
  }
  EXPECT_GT(s->Headers().Positions(2), before[0]);
  EXPECT_EQ(ReadAll(*OpenOn(bytes, fmOpenRead)), model);

  // Zeros again: block 1 shrinks in place and keeps its chain; nothing after it moves.
  const std::vector<int64_t> moved = {s->Headers().Positions(2), s->Headers().Positions(3),
                                      s->Headers().Positions(4)};
  // The chain value is kept so the test can show that shrinking does not rewrite it.
  const int32_t oldNext = s->Headers().Items(1).nextHeaderNo;
  WriteAt(*s, 4096 + 500, TBytes(3000, 0));
  std::fill(model.begin() + 4096 + 500, model.begin() + 4096 + 3500, 0);
  EXPECT_EQ(s->Headers().Items(1).nextHeaderNo, oldNext);
  // After shrinking, a gap lies between block 1's end and its chain. The gap stays unused until
  // block 1 grows into it.
  EXPECT_LT(s->Headers().Positions(1) + 16 + s->Headers().Items(1).packedSize, oldNext);
  EXPECT_EQ((std::vector<int64_t>{s->Headers().Positions(2), s->Headers().Positions(3),
                                  s->Headers().Positions(4)}),
            moved);
  EXPECT_EQ(ReadAll(*OpenOn(bytes, fmOpenRead)), model);
}

// Writing 3 bytes at 10000 creates blocks 0 to 2, and every byte before 10000 reads as zero.
TEST(AdvancedFileStreamWrite, WritingPastTheEndFillsTheGapWithZeros) {
  auto bytes = std::make_shared<TSharedBytes>();
  auto s = CreateWithBlockSize(bytes, bzipFastest, 4096);
  WriteAt(*s, 10000, {'e', 'n', 'd'});
  TBytes expected(10003, 0);
  expected[10000] = 'e';
  expected[10001] = 'n';
  expected[10002] = 'd';
  EXPECT_EQ(s->GetSize(), 10003);
  EXPECT_EQ(ReadAll(*OpenOn(bytes, fmOpenRead)), expected);
}

// With a write budget of 0 every inner write fails. The stream must raise an error and keep its
// old size and content.
TEST(AdvancedFileStreamWrite, AFailingInnerStreamRaisesAndKeepsTheOldContent) {
  TSmallStream t;
  auto s = OpenOn(t.bytes, fmOpenReadWrite);
  t.bytes->writeBudget = 0;
  s->Seek(100, soBeginning);
  EXPECT_EQ(MessageOf([&] { s->Write("new bytes", 9); }),
            "TSFSAdvancedFileStream.Write - error writing to data stream.");
  t.bytes->writeBudget = -1;
  // The failed write did not change the stream's own size either.
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(t.content.size()));
  EXPECT_EQ(ReadAll(*s), t.content);
}

// BlocksDecompressed counts decodes, so the test can show that the block cache spares repeated
// work.
TEST(AdvancedFileStreamCache, SmallReadsDecodeEachBlockOnceAndWritesAreSeen) {
  TSmallStream t(zlibFastest);
  auto s = OpenOn(t.bytes, fmOpenReadWrite);
  const int64_t before = s->BlocksDecompressed();
  // 13288 bytes read 100 at a time take 133 reads, yet each of the four blocks must decode only
  // once.
  EXPECT_EQ(ReadAll(*s, 100), t.content);
  EXPECT_EQ(s->BlocksDecompressed() - before, s->NumBlocks());

  // Reading block 0 caches it; a write into it, a shrink and a regrow must all be visible.
  uint8_t c = 0;
  s->Seek(10, soBeginning);
  ASSERT_EQ(s->Read(&c, 1), 1);
  // Block 0 is cached from the read just before, so the write must reach the cached copy too.
  WriteAt(*s, 11, {'#'});
  s->Seek(11, soBeginning);
  ASSERT_EQ(s->Read(&c, 1), 1);
  EXPECT_EQ(c, '#');
  // Shrinking to 11 and regrowing to 20 must read bytes 11 to 19 as zeros, not as the old text
  // still in the cache.
  s->SetSize(11);
  s->SetSize(20);
  s->Seek(11, soBeginning);
  uint8_t tail[9];
  ASSERT_EQ(s->Read(tail, 9), 9);
  EXPECT_EQ(TBytes(tail, tail + 9), TBytes(9, 0));
}

// Progress runs from 0 to 100 without going back. Growing the stream by SetSize reports no
// progress.
TEST(AdvancedFileStreamProgress, EventsRunFromZeroToHundredAndAreSilentWhileExtending) {
  auto bytes = std::make_shared<TSharedBytes>();
  auto s = CreateWithBlockSize(bytes, zlibFastest, 4096);
  std::vector<double> seen;
  // The handler checks that the sender is the stream itself.
  s->OnProgress = [&](void* sender, double percent) {
    EXPECT_EQ(sender, s.get());
    seen.push_back(percent);
  };
  WriteAt(*s, 0, TextBytes(4 * 4096, 4));
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  seen.clear();
  // Growing from 4 to 9 blocks adds zero blocks without any events.
  s->SetSize(9 * 4096);
  EXPECT_TRUE(seen.empty());

  seen.clear();
  s->Seek(0, soBeginning);
  TBytes buffer(3 * 4096);
  s->Read(buffer.data(), static_cast<int32_t>(buffer.size()));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// The rate is (1 - packed / true) * 100. For example, 8192 packed bytes out of 20480 would give
// 60.
TEST(AdvancedFileStreamRate, RateComesFromPackedAndTrueSizes) {
  TSmallStream t(zlibNormal, 5 * 4096);
  auto s = OpenOn(t.bytes, fmOpenRead);
  int64_t packed = 0;
  // The packed size is the sum of the blocks' packedSize fields; block headers do not count.
  for (int32_t i = 0; i < s->NumBlocks(); ++i) packed += s->Headers().Items(i).packedSize;
  EXPECT_EQ(s->PackedSize(), packed);
  EXPECT_DOUBLE_EQ(s->CompressionRate(), (1.0 - static_cast<double>(packed) / (5 * 4096)) * 100.0);
  EXPECT_GT(s->CompressionRate(), 50.0);
  auto plain = std::make_shared<TSharedBytes>();
  plain->data = t.content;
  auto p = OpenOn(plain, fmOpenRead);
  // For a plain file the packed size equals the file's size, and the rate is 0.
  EXPECT_EQ(p->PackedSize(), 5 * 4096);
  EXPECT_EQ(p->CompressionRate(), 0);
}

// Random writes (inside, across and past the end), reads (at random places and continuing where
// the last ended), size changes and reopens, checked against a plain vector holding the same
// bytes, on one thread and on three.
class AdvancedFileStreamModel
    : public ::testing::TestWithParam<std::tuple<TSFSCompressionLevel, int32_t, int32_t>> {};

// Every step is applied to the stream and to a plain vector, and the stream's size is checked
// after each step.
TEST_P(AdvancedFileStreamModel, RandomOperationsMatchAPlainModel) {
  const auto [level, threads, format] = GetParam();
  // ppm levels run 40 operations instead of 120.
  const bool ppm = level == ppmNormal || level == ppmMax || level == ppmFastest;
  // 2048-byte blocks let short writes and reads cross block boundaries often.
  const int32_t bs = 2048;
  const int operations = ppm ? 40 : 120;
  // Seeding from the level makes each run repeat its sequence of operations.
  std::mt19937 rng(1000 + static_cast<uint32_t>(level));
  auto bytes = std::make_shared<TSharedBytes>();
  auto s = CreateWithBlockSize(bytes, level, bs, format);
  s->SetThreads(threads);
  TBytes model;
  // pick returns a value from 0 to n inclusive. With an empty model and n = 2048, a write can
  // start up to one block past the end.
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint32_t>(n + 1)); };

  for (int op = 0; op < operations; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op));
    // The kinds split as writes 0 to 4, reads 5 to 7, resize 8 and reopen 9.
    const uint32_t kind = rng() % 10;
    if (kind < 5) {
      const int64_t offset = pick(static_cast<int64_t>(model.size()) + bs);
      // A write of up to 3 * bs bytes can span four blocks.
      const size_t length = 1 + rng() % (3 * bs);
      const TBytes data = rng() % 2 ? RandomBytes(length, rng()) : TextBytes(length, rng());
      WriteAt(*s, offset, data);
      // Zero-filling the model matches the stream's zero fill when a write starts past the end.
      if (model.size() < offset + length) model.resize(offset + length, 0);
      std::copy(data.begin(), data.end(), model.begin() + offset);
      // After a write, the position is just past the written bytes.
      ASSERT_EQ(s->Seek(0, soCurrent), offset + static_cast<int64_t>(length));
    } else if (kind < 8) {
      // Half the reads continue from the current position, testing sequential reads after writes
      // and other reads.
      const int64_t offset =
          rng() % 2 ? s->Seek(0, soCurrent) : pick(static_cast<int64_t>(model.size()) + 10);
      const int32_t length = 1 + static_cast<int32_t>(rng() % (2 * bs));
      TBytes got(static_cast<size_t>(length));
      s->Seek(offset, soBeginning);
      const int32_t n = s->Read(got.data(), length);
      // For example, a model of 5000 bytes read at 4990 for 100 bytes yields 10. An offset past
      // the end clamps the count to 0.
      const int64_t expected =
          std::clamp<int64_t>(static_cast<int64_t>(model.size()) - offset, 0, length);
      ASSERT_EQ(n, expected);
      if (n > 0) {
        ASSERT_EQ(0, std::memcmp(got.data(), model.data() + offset, static_cast<size_t>(n)));
      }
    } else if (kind == 8) {
      const int64_t newSize = pick(static_cast<int64_t>(model.size()) + 2 * bs);
      s->SetSize(newSize);
      model.resize(static_cast<size_t>(newSize), 0);
    } else {
      // Reopening builds a new stream over the same bytes, so the thread count has to be set
      // again.
      s = OpenOn(bytes, fmOpenReadWrite, sfsNone, sfsNone, format);
      s->SetThreads(threads);
    }
    ASSERT_EQ(s->GetSize(), static_cast<int64_t>(model.size()));
  }
  // A final read through a new stream checks the stored form, not a state that lives only in
  // memory.
  EXPECT_EQ(ReadAll(*OpenOn(bytes, fmOpenRead, sfsNone, sfsNone, format)), model);
}

// Every level runs with 1 and 3 threads and under formats 1 and 2.
INSTANTIATE_TEST_SUITE_P(EveryLevel, AdvancedFileStreamModel,
                         ::testing::Combine(::testing::ValuesIn(cAllLevels),
                                            ::testing::Values(1, 3), ::testing::Values(1, 2)),
                         [](const auto& info) {
                           // The name joins the level name, the thread count and the format, for
                           // example "<level>_3threads_format2".
                           return std::string(SFSCompressionLevelName(std::get<0>(info.param))) +
                                  "_" + std::to_string(std::get<1>(info.param)) + "threads_format" +
                                  std::to_string(std::get<2>(info.param));
                         });

// At the real block size, 2 * 512 KiB + 3333 bytes make three blocks, and the last one holds 3333
// bytes.
TEST(AdvancedFileStreamRoundTrip, WholeBlocksAtTheRealBlockSize) {
  // A little over two real blocks, so that the writer's own block size is exercised too.
  for (const TSFSCompressionLevel level : {zlibFastest, bzipFastest}) {
    SCOPED_TRACE(std::string(SFSCompressionLevelName(level)));
    auto bytes = std::make_shared<TSharedBytes>();
    // The trueSize of 3333 checked below ties these levels' block size to 512 KiB.
    const TBytes data = TextBytes(2 * 512 * 1024 + 3333, 9);
    {
      auto s = OpenOn(bytes, fmCreate, level);
      WriteAt(*s, 0, data);
      EXPECT_EQ(s->NumBlocks(), 3);
    }
    auto r = OpenOn(bytes, fmOpenRead);
    EXPECT_EQ(r->Headers().Items(2).trueSize, 3333);
    // 4096-byte chunks read across the 512 KiB block boundaries.
    EXPECT_EQ(ReadAll(*r, 4096), data);
  }
}

// A wide stream of four 4 KiB blocks written by a format 2 container, and the offset of a field of
// block `index`'s header in its bytes.
struct TWideStream {
  // Like TSmallStream, but written with format 2, so block headers are 24 bytes and chains are
  // 64-bit at +16.
  std::shared_ptr<TSharedBytes> bytes = std::make_shared<TSharedBytes>();
  TBytes content = TextBytes(3 * 4096 + 1000, 31);
  std::vector<int64_t> positions;

  TWideStream() {
    auto s = CreateWithBlockSize(bytes, zlibNormal, 4096, 2);
    WriteAt(*s, 0, content);
    for (int32_t i = 0; i < s->NumBlocks(); ++i) positions.push_back(s->Headers().Positions(i));
  }
  size_t At(int32_t block, size_t field) const {
    return static_cast<size_t>(positions[block]) + field;
  }
  // Opening with format 2 is needed, because format 1 would show these bytes as plain.
  std::unique_ptr<TSFSAdvancedFileStream> Open(uint16_t mode) const {
    return OpenOn(bytes, mode, sfsNone, sfsNone, 2);
  }
};

// Hostile 64-bit fields: values out of range are refused; counts and chains that point far past
// the end are what an interrupted append leaves (the file's size bounds what is read, never the
// claimed figure), and the first change cuts them back.
TEST(AdvancedFileStreamWide, HostileSizesAndChainsAreRefusedOrCutWithoutLargeAllocations) {
  struct Case {
    const char* name;
    std::function<void(TWideStream&)> damage;
    // A null message means the open succeeds and reports blocksLeft whole blocks.
    const char* message;  // null: opened as cut short, with `blocksLeft` whole blocks
    int32_t blocksLeft = 0;
  };
  const char* header = "TSFSAdvancedFileStream.LoadHeaders - invalid stream header.";
  const char* block = "TSFSAdvancedFileStream.LoadHeaders - invalid block header.";
  // cMax is the largest int64, used as a chain position.
  constexpr int64_t cMax = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {"negative block count", [](TWideStream& t) { PutI64(t.bytes->data, 16, -1); }, header},
      {"custom header beyond the file", [](TWideStream& t) { PutI32(t.bytes->data, 28, 1 << 30); },
       header},
      {"level 0", [](TWideStream& t) { t.bytes->data[24] = 0; }, header},
      {"packed size above what a codec makes",
       [](TWideStream& t) { PutI32(t.bytes->data, t.At(1, 0), 2 * 4096 + 1025); }, block},
      {"chain points back to block 0",
       [](TWideStream& t) { PutI64(t.bytes->data, t.At(1, 16), t.positions[0]); }, block},
      {"negative chain", [](TWideStream& t) { PutI64(t.bytes->data, t.At(0, 16), -cMax); }, block},
      {"block count of 2^62", [](TWideStream& t) { PutI64(t.bytes->data, 16, int64_t{1} << 62); },
       nullptr, 4},
      {"chain of a middle block 1 TiB on",
       [](TWideStream& t) { PutI64(t.bytes->data, t.At(1, 16), int64_t{1} << 40); }, nullptr, 2},
      {"chain of a middle block at the largest position",
       [](TWideStream& t) { PutI64(t.bytes->data, t.At(1, 16), cMax); }, nullptr, 2},
      {"chain of the last block at the largest position",
       [](TWideStream& t) { PutI64(t.bytes->data, t.At(3, 16), cMax); }, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWideStream t;
    c.damage(t);
    const TBytes damaged = t.bytes->data;
    // The refused cases stop here once the test has shown that the file is unchanged.
    if (c.message) {
      EXPECT_EQ(MessageOf([&] { t.Open(fmOpenReadWrite); }), c.message);
      EXPECT_EQ(t.bytes->data, damaged);
      continue;
    }
    auto s = t.Open(fmOpenReadWrite);
    EXPECT_EQ(s->NumBlocks(), c.blocksLeft);
    const int64_t kept = s->GetSize();
    // Two blocks keep 8192 bytes, and four blocks keep all 13288.
    EXPECT_EQ(kept, std::min<int64_t>(c.blocksLeft * 4096, static_cast<int64_t>(t.content.size())));
    // Opening a cut-short stream does not write, even in read-write mode.
    EXPECT_EQ(t.bytes->data, damaged);
    const TBytes more = TextBytes(5000, 32);
    WriteAt(*s, kept, more);
    // Growth below two blocks shows the append followed the kept blocks, not a claimed chain or
    // count.
    EXPECT_LT(t.bytes->data.size(), damaged.size() + 2 * 4096);  // appended behind, not far off
    TBytes expected(t.content.begin(), t.content.begin() + kept);
    expected.insert(expected.end(), more.begin(), more.end());
    auto back = t.Open(fmOpenRead);
    EXPECT_EQ(back->State(), ssWhole);
    EXPECT_EQ(ReadAll(*back), expected);
  }
}

// A stream in a sparse file whose blocks from block 1 on were moved to `at` (the gap before them
// stays unused, as a writer may leave it): positions of any size without writing gigabytes.
struct TFarStream {
  // TSparseBytes allows positions beyond 4 GiB without storing the gap.
  std::shared_ptr<TSparseBytes> bytes = std::make_shared<TSparseBytes>();
  int32_t format;
  TBytes content;

  // The stream is built in steps: create it, patch the block size, reopen, write, then move blocks
  // 1 to last to `at` and rewrite every chain.
  TFarStream(int32_t format, int64_t at, size_t size) : format(format) {
    content = TextBytes(size, 41);
    auto s = Open(fmCreate, zlibNormal);
    // Offset 4 is the block-size field. Setting it to 4096 makes the reopened stream cut the
    // content into 4 KiB blocks.
    PutI32Sparse(4, 4096);
    // Reopening is what makes the patched block size take effect before anything is written.
    s = Open(fmOpenReadWrite);
    WriteAt(*s, 0, content);
    const TSFSHeadersArray& h = s->Headers();
    const int64_t from = h.Positions(1);
    const int32_t last = s->NumBlocks() - 1;
    // BlockHeaderSize is 16 or 24 depending on the layout, so `end` is the last block's end in
    // either format.
    const int64_t end = h.Positions(last) + s->BlockHeaderSize() + h.Items(last).packedSize;
    TBytes moved(static_cast<size_t>(end - from));
    TSparseStream raw(bytes);
    raw.Seek(from, soBeginning);
    raw.ReadBuffer(moved.data(), static_cast<int64_t>(moved.size()));
    raw.Seek(at, soBeginning);
    raw.WriteBuffer(moved.data(), static_cast<int64_t>(moved.size()));
    // Block 0 stays where it is, and every later header shifts by at - from. Block 0's chain,
    // which pointed at `from`, now points at `at`.
    for (int32_t i = 0; i <= last; ++i)
      PutNext(i == 0 ? h.Positions(0) : at + h.Positions(i) - from,
              at + h.Items(i).nextHeaderNo - from);
  }
  std::unique_ptr<TSFSAdvancedFileStream> Open(uint16_t mode,
                                               TSFSCompressionLevel level = sfsNone) {
    return std::make_unique<TSFSAdvancedFileStream>(std::make_unique<TSparseStream>(bytes),
                                                    "far.bin", mode, level, sfsNone, format);
  }
  // The value is written raw, in the machine's byte order.
  void PutI32Sparse(int64_t offset, int32_t value) {
    TSparseStream raw(bytes);
    raw.Seek(offset, soBeginning);
    raw.WriteBuffer(&value, 4);
  }
  // The chain field of the block header at `position`, in the stream's layout.
  void PutNext(int64_t position, int64_t next) {
    TSparseStream raw(bytes);
    // Format 2 keeps a 64-bit chain at +16. Format 1 keeps a 32-bit chain at +12, so `next` is cut
    // to 32 bits there.
    if (format == 2) {
      raw.Seek(position + 16, soBeginning);
      raw.WriteBuffer(&next, 8);
    } else {
      const auto narrow = static_cast<int32_t>(next);
      raw.Seek(position + 12, soBeginning);
      raw.WriteBuffer(&narrow, 4);
    }
  }
};

TEST(AdvancedFileStreamWide, BlocksPast4GiBAreReadRewrittenMovedAndCut) {
  // 5 GiB + 3 puts block 1 past 4 GiB, at an odd offset.
  const int64_t at = (int64_t{5} << 30) + 3;
  // 4 * 4096 - 500 bytes make four blocks, and the last is 500 bytes short of full.
  TFarStream t(2, at, 4 * 4096 - 500);
  TBytes model = t.content;
  auto s = t.Open(fmOpenReadWrite);
  ASSERT_EQ(s->NumBlocks(), 4);
  EXPECT_EQ(s->Headers().Positions(1), at);
  EXPECT_EQ(ReadAll(*s), model);

  // Reading inside block 2 decodes that block alone (block 3 is the one cached).
  const int64_t before = s->BlocksDecompressed();
  uint8_t piece[100];
  s->Seek(2 * 4096 + 7, soBeginning);
  ASSERT_EQ(s->Read(piece, 100), 100);
  EXPECT_EQ(0, std::memcmp(piece, model.data() + 2 * 4096 + 7, 100));
  EXPECT_EQ(s->BlocksDecompressed() - before, 1);

  // Noise makes block 1 grow: the blocks behind it move on past 5 GiB.
  const TBytes noise = RandomBytes(3000, 42);
  WriteAt(*s, 4096 + 500, noise);
  std::copy(noise.begin(), noise.end(), model.begin() + 4096 + 500);
  // Noise makes block 1 pack larger than its slot, so the blocks after it move more than 3000
  // bytes past `at`.
  EXPECT_GT(s->Headers().Positions(2), at + 3000);
  // Zeros make block 2 shrink in place; appending adds blocks behind the last one.
  WriteAt(*s, 2 * 4096, TBytes(4096, 0));
  std::fill_n(model.begin() + 2 * 4096, 4096, 0);
  const TBytes more = TextBytes(2 * 4096, 43);
  // The 8192 appended bytes fill the rest of block 3 and add blocks 4 and 5.
  WriteAt(*s, static_cast<int64_t>(model.size()), more);
  model.insert(model.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAll(*t.Open(fmOpenRead)), model);

  // Cutting inside block 4 cuts the file behind that block's new end.
  s->SetSize(4 * 4096 + 10);
  model.resize(4 * 4096 + 10);
  auto r = t.Open(fmOpenRead);
  EXPECT_EQ(ReadAll(*r), model);
  const int32_t last = r->NumBlocks() - 1;
  // The sparse file's size equals the last block's end, with a 24-byte wide block header.
  EXPECT_EQ(t.bytes->size, r->Headers().Positions(last) + 24 + r->Headers().Items(last).packedSize);
  EXPECT_GT(t.bytes->size, int64_t{1} << 32);
}

// A narrow stream that reaches its 32-bit positions refuses the block that would end past them,
// before it writes it, with the words a caller shows; the content stays as it was.
TEST(AdvancedFileStreamNarrow, BlocksThatWouldEndPast2GiBAreRefusedAndNothingIsLost) {
  const std::string message =
      "TSFSAdvancedFileStream.Write - stream too large for format 1: a compressed file there "
      "holds at most 2 GiB of packed bytes.";
  // Whole blocks, so that an append only adds a block; the last ends 200 bytes short of 2 GiB.
  TFarStream probe(1, 1 << 20, 4 * 4096);
  auto p = probe.Open(fmOpenRead);
  // span is the last block's end minus 1 MiB, the point where block 1 started.
  const int64_t span =
      p->Headers().Positions(3) + 16 + p->Headers().Items(3).packedSize - (1 << 20);
  // Placing block 1 at INT32_MAX - span - 200 makes the last block end 200 bytes short of
  // INT32_MAX.
  TFarStream t(1, std::numeric_limits<int32_t>::max() - span - 200, 4 * 4096);
  auto s = t.Open(fmOpenReadWrite);
  ASSERT_EQ(ReadAll(*s), t.content);
  const int64_t size = t.bytes->size;

  // Noise in block 1 makes it grow, so the blocks behind it would have to move past the limit.
  s->Seek(4096 + 500, soBeginning);
  const TBytes noise = RandomBytes(3000, 44);
  EXPECT_EQ(MessageOf([&] { s->Write(noise.data(), 3000); }), message);
  const TBytes more = RandomBytes(4096, 45);
  // An append needs a fifth block, which would also end past the limit.
  s->Seek(0, soEnd);
  EXPECT_EQ(MessageOf([&] { s->Write(more.data(), 4096); }), message);

  // Both refused writes left the sparse file's size as it was.
  EXPECT_EQ(t.bytes->size, size);
  EXPECT_EQ(ReadAll(*s), t.content);
  // A fresh open still reads the original content, so nothing stored was lost.
  EXPECT_EQ(ReadAll(*t.Open(fmOpenRead)), t.content);
}

// Tests may give a stream of a format 1 container the wide layout: the container keeps it as
// bytes, which format 1 shows plain.
TEST(AdvancedFileStreamWide, AFormat1ContainerTakesAForcedWideStreamAsPlainBytes) {
  // An in-memory file system gives a real container, so the format is chosen through the stream
  // constructor.
  TSingleFileSystem fs;
  fs.CreateInMemory();
  const TBytes content = TextBytes(70000, 46);
  {
    // The last argument forces format 2, which gives this stream the wide layout.
    TSFSAdvancedFileStream s(&fs, "w.bin", fmCreate, "", "", "", bzipFastest, 2);
    EXPECT_EQ(s.Layout(), slWide);
    WriteAt(s, 0, content);
  }
  // Opening with format 2 recognises the wide header and decompresses the content.
  TSFSAdvancedFileStream wide(&fs, "w.bin", fmOpenRead, "", "", "", sfsNone, 2);
  EXPECT_EQ(ReadAll(wide), content);
  // Without a format argument the stream reads as format 1, so the wide header is not recognised.
  TSFSAdvancedFileStream plain(&fs, "w.bin", fmOpenRead, "", "", "", sfsNone);
  EXPECT_FALSE(plain.IsCompressed());
  // The plain view shows every stored byte, so it is larger than the stream header alone.
  EXPECT_GT(plain.GetSize(), static_cast<int64_t>(cStreamHeaderSize));
  uint8_t head[4];
  ASSERT_EQ(plain.Read(head, 4), 4);
  // The first plain bytes are the wide signature itself.
  EXPECT_EQ(std::string(head, head + 4), "AACW");
}

}  // namespace
}  // namespace brindel::sfs
