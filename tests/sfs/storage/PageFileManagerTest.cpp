// SPDX-License-Identifier: MIT
// The page file: page checksums, encryption, header-only access, growth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include "brindel/crypto/Rijndael.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/codecs/Checksum.h"
#include "sfs/storage/ContainerInternals.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/PageFileManager.h"
#include "support/Bytes.h"
#include "support/FaultFile.h"
#include "support/TempDir.h"

using namespace brindel::sfs;
using namespace bdtest;

namespace {

// Sixteen consecutive data pages written in one run, plain or enciphered with the container's
// key, in a container on disk or in memory.
struct TPageRun {
  static constexpr int32_t cPages = 16;
  TTempDir Dir;
  TSingleFileSystem FS;
  std::string Password;
  int32_t First = 0;
  int32_t DataSize = 0;
  std::vector<uint8_t> Data;

  TPageRun(bool OnDisk, bool Enciphered) : Password(Enciphered ? "k" : "") {
    TSFSCreateOptions o;
    o.Password = Password;
    if (OnDisk)
      FS.CreateContainer(FileName(), o);
    else
      FS.CreateInMemory(o);
    TIntegerArray pages;
    EXPECT_TRUE(TContainerInternals(FS).FSM().GetPages(cPages, 1000, pages, true));
    First = pages[0];
    DataSize = FS.PageDataSize();
    Data = RandomBytes(static_cast<size_t>(cPages * DataSize), 2);
    TPageHeader header{};
    header.NextPageNo = -1;
    header.PageType = UFPage;
    header.EncType = Enciphered ? encRijndael : encNone;
    std::vector<const uint8_t*> sources;
    for (int32_t i = 0; i < cPages; ++i) sources.push_back(Page(i));
    EXPECT_EQ(TContainerInternals(FS).PFM().WritePages(First, cPages, sources.data(), header, {}),
              cPages);
  }
  std::string FileName() const { return Dir / "run.sfs"; }
  const uint8_t* Page(int32_t i) const { return Data.data() + int64_t{i} * DataSize; }
  // Where page i of the run starts in the file (no stub: behind the 280-byte part header).
  int64_t FileOffset(int32_t i) const {
    return HFPHeaderSize + int64_t{First + i} * FS.Info().PageSize;
  }
  // Reads the run into Into; returns the pages read.
  int32_t Read(TSingleFileSystem& From, std::vector<uint8_t>& Into) const {
    Into.assign(Data.size(), 0);
    std::vector<uint8_t*> dests;
    for (int32_t i = 0; i < cPages; ++i) dests.push_back(Into.data() + int64_t{i} * DataSize);
    std::vector<TPageHeader> headers(cPages);
    return TContainerInternals(From).PFM().ReadPages(First, cPages, dests.data(), headers.data(),
                                                     {});
  }
};

}  // namespace

TEST(PageFileManager, ChecksumTypes) {
  TSingleFileSystem fs;
  fs.CreateInMemory();
  TIntegerArray pages;
  ASSERT_TRUE(TContainerInternals(fs).FSM().GetPages(2, 1, pages, false));
  TPageBuffer page(fs.PageDataSize());
  page.PageHeader.CrcType = 0;
  ASSERT_TRUE(TContainerInternals(fs).PFM().WritePage(page, pages[0]));
  EXPECT_EQ(+page.PageHeader.CRC, 0u);
  std::memcpy(page.pData, "abc", 3);
  page.PageHeader.CrcType = 1;
  ASSERT_TRUE(TContainerInternals(fs).PFM().WritePage(page, pages[1], {}, 3));
  EXPECT_EQ(+page.PageHeader.CRC, 0x9738u);
  ASSERT_TRUE(TContainerInternals(fs).PFM().ReadPage(page, pages[1], false, {}, 3));
  page.PageHeader.CrcType = 7;  // no checksum: every check passes, the stored value is 0
  ASSERT_TRUE(TContainerInternals(fs).PFM().WritePage(page, pages[1]));
  EXPECT_EQ(+page.PageHeader.CRC, 0u);
}

// The word-wise checksum, alone and while copying (every byte copied, also those past the last
// whole word).
TEST(PageFileManager, WordWiseChecksumEqualsCountCRC) {
  std::mt19937 rng(3);
  for (int32_t size :
       {0, 1, 3, 4, 5, 7, 8, 9, 31, 32, 33, 63, 64, 65, 68, 72, 100, 127, 128, 4063, 4064}) {
    const auto data = RandomBytes(static_cast<size_t>(size), rng());
    for (const TCRCMode mode : {crcFast, crcFull}) {
      EXPECT_EQ(PageCRC(data.data(), size, mode), CountCRC(data.data(), size, mode)) << size;
      std::vector<uint8_t> copy(data.size() + 1, 0xEE);
      EXPECT_EQ(CopyWithPageCRC(data.data(), copy.data(), size, mode),
                CountCRC(data.data(), size, mode))
          << size;
      EXPECT_TRUE(std::equal(data.begin(), data.end(), copy.begin())) << size;
      EXPECT_EQ(copy.back(), 0xEE) << "nothing past the end, size " << size;
    }
  }
}

TEST(PageFileManager, HeaderOnlyIgnoreEncryptedAndDamage) {
  TSFSCreateOptions o;
  o.Password = "k";
  TSingleFileSystem fs;
  fs.CreateInMemory(o);
  TIntegerArray pages;
  ASSERT_TRUE(TContainerInternals(fs).FSM().GetPages(1, 1, pages, false));
  const int32_t no = pages[0];
  const auto plain = RandomBytes(static_cast<size_t>(fs.PageDataSize()), 1);
  TPageBuffer page(fs.PageDataSize());
  std::memcpy(page.pData, plain.data(), plain.size());
  page.PageHeader.EncType = encRijndael;
  page.PageHeader.PageType = UFPage;
  ASSERT_TRUE(TContainerInternals(fs).PFM().WritePage(page, no));
  // The stored bytes are those of a fresh cipher made from the key for this one page.
  std::vector<uint8_t> expect = plain;
  brindel::crypto::TCipher_Rijndael fresh(TContainerInternals(fs).PFM().Key());
  fresh.EncodeBuffer(expect.data(), expect.data(), static_cast<int32_t>(expect.size()));
  TPageBuffer raw(fs.PageDataSize());
  ASSERT_TRUE(TContainerInternals(fs).PFM().ReadPage(raw, no, true));
  EXPECT_EQ(0, std::memcmp(raw.pData, expect.data(), expect.size()));
  ASSERT_TRUE(TContainerInternals(fs).PFM().ReadPage(raw, no, false));
  EXPECT_EQ(0, std::memcmp(raw.pData, plain.data(), plain.size()));
  // Header only: no data buffer needed.
  TFFPage bare;
  ASSERT_TRUE(TContainerInternals(fs).PFM().ReadPage(bare, no, false, {}, 0));
  EXPECT_EQ(+bare.PageHeader.PageType, UFPage);
  // A changed data byte fails the checksum before anything is deciphered.
  auto image = fs.SaveToImage();
  image[280 + static_cast<size_t>(no) * 4096 + 32 + 10] ^= 1;
  TSingleFileSystem other;
  other.OpenFromImage(image, "k");
  EXPECT_FALSE(TContainerInternals(other).PFM().ReadPage(raw, no, false));
  EXPECT_EQ(TContainerInternals(other).PFM().LastError(), erCRCError);
  // Outside the page space, and a page that starts at the end of the file.
  EXPECT_FALSE(TContainerInternals(fs).PFM().ReadPage(raw, 0, false));
  EXPECT_EQ(TContainerInternals(fs).PFM().LastError(), erReadPageHeaderError);
  EXPECT_FALSE(TContainerInternals(fs).PFM().WritePage(
      raw, TContainerInternals(fs).Header().TOTALPageCount));
  EXPECT_EQ(TContainerInternals(fs).PFM().LastError(), erWritePageHeaderError);
}

// A run is read from where the file holds it in memory (a memory file, a disk file's mapping):
// a damaged page stops it with the checksum error, the pages before it deciphered, the damaged
// one left as stored, not deciphered.
TEST(PageFileManager, RunsCheckEveryPageBeforeDecipheringIt) {
  for (const bool onDisk : {false, true}) {
    for (const bool enciphered : {false, true}) {
      SCOPED_TRACE(std::string(onDisk ? "disk" : "memory") +
                   (enciphered ? ", enciphered" : ", plain"));
      TPageRun run(onDisk, enciphered);
      std::vector<uint8_t> back;
      ASSERT_EQ(run.Read(run.FS, back), TPageRun::cPages);
      EXPECT_EQ(back, run.Data);
      // Page 5 as stored, with one byte of its data changed.
      std::vector<uint8_t> stored(run.Page(5), run.Page(6));
      if (enciphered)
        brindel::crypto::TCipher_Rijndael(TContainerInternals(run.FS).PFM().Key())
            .EncodeBuffer(stored.data(), stored.data(), run.DataSize);
      stored[40] ^= 1;
      const int64_t at = run.FileOffset(5) + PageHeaderSize + 40;
      TSingleFileSystem damaged;
      if (onDisk) {
        run.FS.Close();
        std::fstream f(run.FileName(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        f.put(static_cast<char>(stored[40]));
        f.close();
        damaged.OpenContainer(run.FileName(), run.Password);
      } else {
        auto image = run.FS.SaveToImage();
        image[static_cast<size_t>(at)] = stored[40];
        damaged.OpenFromImage(image, run.Password);
      }
      EXPECT_EQ(run.Read(damaged, back), 5);
      EXPECT_EQ(TContainerInternals(damaged).PFM().LastError(), erCRCError);
      EXPECT_TRUE(std::equal(run.Page(0), run.Page(5), back.begin()));
      EXPECT_TRUE(std::equal(stored.begin(), stored.end(), back.begin() + 5 * run.DataSize));
    }
  }
}

// Another holder shrinks the file while the run is mapped: the read ends at the cut, with the
// error that says whether the cut page lost its header or part of its data, and no crash (the
// deciphering of the page before the cut asks the cache for the vanished bytes).
TEST(PageFileManager, ARunCutShortBehindTheReadersBackEndsAtTheCut) {
  for (const bool enciphered : {false, true}) {
    for (const auto& [intoPage, error] :
         {std::pair{10, erReadPageHeaderError}, std::pair{PageHeaderSize + 100, erReadPageError}}) {
      SCOPED_TRACE(std::string(enciphered ? "enciphered" : "plain") + ", cut at " +
                   std::to_string(intoPage));
      TPageRun run(true, enciphered);
      std::vector<uint8_t> back;
      ASSERT_EQ(run.Read(run.FS, back), TPageRun::cPages);
      ASSERT_EQ(
          ::truncate(run.FileName().c_str(), static_cast<off_t>(run.FileOffset(8) + intoPage)), 0);
      EXPECT_EQ(run.Read(run.FS, back), 8);
      EXPECT_EQ(TContainerInternals(run.FS).PFM().LastError(), error);
      EXPECT_TRUE(std::equal(run.Page(0), run.Page(8), back.begin()));
    }
  }
}

TEST(PageFileManager, RunsReadAndWriteLikeSinglePages) {
  TSingleFileSystem fs;
  fs.CreateInMemory();
  TIntegerArray pages;
  ASSERT_TRUE(TContainerInternals(fs).FSM().GetPages(16, 1000, pages, true));
  const int32_t d = fs.PageDataSize();
  const auto data = RandomBytes(static_cast<size_t>(16 * d), 2);
  TPageHeader header{};
  header.NextPageNo = -1;
  header.PageType = UFPage;
  std::vector<const uint8_t*> sources;
  for (int32_t i = 0; i < 16; ++i) sources.push_back(data.data() + i * d);
  ASSERT_EQ(TContainerInternals(fs).PFM().WritePages(pages[0], 16, sources.data(), header, {}), 16);
  TPageBuffer page(d);
  for (int32_t i = 0; i < 16; ++i) {
    ASSERT_TRUE(TContainerInternals(fs).PFM().ReadPage(page, pages[0] + i, false));
    EXPECT_EQ(0, std::memcmp(page.pData, data.data() + i * d, static_cast<size_t>(d)));
  }
  std::vector<uint8_t> back(data.size());
  std::vector<TPageHeader> headers(16);
  std::vector<uint8_t*> dests;
  for (int32_t i = 0; i < 16; ++i) dests.push_back(back.data() + i * d);
  EXPECT_EQ(TContainerInternals(fs).PFM().ReadPages(pages[0], 16, dests.data(), headers.data(), {}),
            16);
  EXPECT_EQ(back, data);
  // A damaged page in the middle stops the run there.
  auto image = fs.SaveToImage();
  image[280 + static_cast<size_t>(pages[0] + 5) * 4096 + 40] ^= 1;
  TSingleFileSystem other;
  other.OpenFromImage(image);
  EXPECT_EQ(
      TContainerInternals(other).PFM().ReadPages(pages[0], 16, dests.data(), headers.data(), {}),
      5);
  EXPECT_EQ(TContainerInternals(other).PFM().LastError(), erCRCError);
}

// A batch writes each page as WritePage would, neighbours in one transfer, and stops at the
// first page it may not or cannot write.
TEST(PageFileManager, BatchesWriteLikeSinglePagesAndStopAtTheFirstFailure) {
  auto plan = std::make_shared<TSFSFaultPlan>();
  plan->Kinds = TSFSFaultPlan::fkWrite;
  plan->FailAt = std::numeric_limits<int64_t>::max();  // counts the writes, fails none
  TSingleFileSystem fs;
  fs.CreateInMemory(InMemoryWith(plan));
  TIntegerArray pages;
  ASSERT_TRUE(TContainerInternals(fs).FSM().GetPages(8, 1000, pages, true));
  const int32_t first = pages[0];
  const auto data = RandomBytes(4 * 100, 3);
  std::vector<TPageWrite> batch(4);
  for (int32_t i = 0; i < 4; ++i) {
    // Pages first, first + 1, first + 2 and first + 4; the third without its data.
    batch[i].PageNo = first + i + (i == 3 ? 1 : 0);
    batch[i].Header.NextPageNo = -1;
    batch[i].Header.PageType = static_cast<uint8_t>(GAMPage + i);
    batch[i].Header.CrcType = cCrcTypeFull;
    batch[i].Data = i == 2 ? nullptr : data.data() + i * 100;
    batch[i].DataSize = i == 2 ? 0 : 100 - i;
  }
  const int64_t writesBefore = plan->Count;
  EXPECT_EQ(TContainerInternals(fs).PFM().WritePageBatch(batch), 4);
  EXPECT_EQ(plan->Count - writesBefore, 2);  // first .. first + 2, then first + 4
  TPageBuffer page(fs.PageDataSize());
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(
        TContainerInternals(fs).PFM().ReadPage(page, batch[i].PageNo, true, {}, batch[i].DataSize))
        << i;
    EXPECT_EQ(page.PageHeader.PageType, batch[i].Header.PageType) << i;
    if (batch[i].Data != nullptr) {
      EXPECT_EQ(0, std::memcmp(page.pData, batch[i].Data, static_cast<size_t>(batch[i].DataSize)))
          << i;
    }
  }
  // A page outside the page space is refused; the pages before it are written.
  batch[1].PageNo = TContainerInternals(fs).Header().TOTALPageCount;
  EXPECT_EQ(TContainerInternals(fs).PFM().WritePageBatch(batch), 1);
  EXPECT_EQ(TContainerInternals(fs).PFM().LastError(), erWritePageHeaderError);
  // A transfer that fails: the pages of the runs before it count as written.
  batch[1].PageNo = first + 1;
  plan->FailAt = plan->Count + 2;
  EXPECT_EQ(TContainerInternals(fs).PFM().WritePageBatch(batch), 3);
  EXPECT_EQ(TContainerInternals(fs).PFM().LastError(), erWritePageHeaderError);
}
