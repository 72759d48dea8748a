// SPDX-License-Identifier: MIT
// The file streams on an in-memory container: open modes, the read-only guard, the messages,
// compressed and plain files through the container's handle interface, and the handle's life.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "brindel/sfs/UserFileStream.h"
#include "support/Bytes.h"
#include "support/Exceptions.h"
#include "support/StreamSupport.h"

namespace brindel::sfs {
namespace {

using namespace bdtest;
using brindel::platform::fmCreate;
using brindel::platform::fmOpenRead;
using brindel::platform::fmOpenReadWrite;
using brindel::platform::fmOpenWrite;
using brindel::platform::fmShareDenyWrite;

// Builds an empty container in memory; its default level applies to files whose own level is
// sfsNone, as the cases of LevelsAndTheContainerDefault show.
std::unique_ptr<TSingleFileSystem> NewContainer(TSFSCompressionLevel defaultLevel = sfsNone) {
  auto sfs = std::make_unique<TSingleFileSystem>();
  TSFSCreateOptions options;
  options.CompressionLevel = defaultLevel;
  sfs->CreateInMemory(options);
  return sfs;
}

// The bytes the container holds for a file, without the block stream in between.
TBytes RawBytes(TSingleFileSystem& sfs, const std::string& name) {
  // The user stream opens the file without the block stream, so a compressed file comes back as
  // its header and packed blocks rather than as the data written into it.
  TSFSUserFileStream s(&sfs, name, fmOpenRead, "", "", "");
  return ReadAll(s);
}

TEST(FileStream, ModesDecideTheReadOnlyGuard) {
  auto sfs = NewContainer();
  PutStream(*sfs, "a.txt", TextBytes(100, 1), zlibNormal);
  struct Case {
    uint16_t mode;
    bool readOnly;
  };
  // fmShareDenyWrite is added to a read mode and to a read-write mode to show that the share flag
  // never changes the guard; only the access part of the mode decides.
  const Case cases[] = {{fmOpenRead, true},
                        {fmOpenRead | fmShareDenyWrite, true},
                        {fmOpenWrite, false},
                        {fmOpenReadWrite, false},
                        {fmOpenReadWrite | fmShareDenyWrite, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The stream seeks to 10 and reads 5 bytes, so a writable case writes 'x' at offset 15. The
    // later cases still read offsets 10 to 14, which that write leaves alone.
    TSFSFileStream s(sfs.get(), "a.txt", c.mode, "", "", "", sfsNone);
    EXPECT_EQ(s.ReadOnly(), c.readOnly);
    EXPECT_EQ(s.Mode(), c.mode);
    EXPECT_EQ(s.Seek(10, brindel::platform::soBeginning), 10);
    uint8_t b[5];
    EXPECT_EQ(s.Read(b, 5), 5);
    if (c.readOnly) {
      EXPECT_EQ(MessageOf([&] { s.Write("x", 1); }),
                "TSFSFileStream.Write - file is in read only mode.");
      EXPECT_EQ(MessageOf([&] { s.SetSize(3); }),
                "TSFSFileStream.SetSize - file is in read only mode.");
    } else {
      EXPECT_EQ(s.Write("x", 1), 1);
    }
  }
  // fmCreate is not in the table, yet it must also give a writable stream.
  TSFSFileStream created(sfs.get(), "b.txt", fmCreate, "", "", "", sfsNone);
  EXPECT_FALSE(created.ReadOnly());
  EXPECT_EQ(created.Write("new", 3), 3);
}

TEST(FileStream, OpeningFailuresRaiseTheirMessagesAndLeaveNoHandle) {
  auto sfs = NewContainer();
  EXPECT_EQ(
      MessageOf([&] { TSFSFileStream(sfs.get(), "missing.bin", fmOpenRead, "", "", "", sfsNone); }),
      "TSFSUserFileStream.Create - unable to open file \"missing.bin\"");
  EXPECT_EQ(MessageOf([&] {
              TSFSFileStream(sfs.get(), "say \"hi\".txt", fmOpenRead, "", "", "", sfsNone);
            }),
            "TSFSUserFileStream.Create - unable to open file \"say \"\"hi\"\".txt\"");
  EXPECT_EQ(MessageOf([&] { TSFSUserFileStream(nullptr, "a", fmOpenRead, "", "", ""); }),
            "TSFSUserFileStream.Create - Single file system = nil!");
  // With no container the advanced stream fails first, so the user stream's own check is never
  // reached and its message is not seen.
  EXPECT_EQ(MessageOf([&] { TSFSFileStream(nullptr, "a", fmOpenRead, "", "", "", sfsNone); }),
            "TSFSAdvancedFileStream.Create - SingleFileSystem = nil.");
  EXPECT_EQ(sfs->OpenHandleCount(), 0);

  // A stream header the block stream rejects: the handle opened for it is closed again.
  TBytes bad = TextBytes(300, 3);
  // The stream's signature followed by a zero 32-bit field at offset 4. Because the file is stored
  // with sfsNone, these bytes reach the container unchanged and the loader rejects them.
  std::memcpy(bad.data(), "AACS", 4);
  PutI32(bad, 4, 0);
  PutStream(*sfs, "bad.bin", bad, sfsNone);
  EXPECT_EQ(MessageOf([&] { GetStream(*sfs, "bad.bin"); }),
            "TSFSAdvancedFileStream.LoadHeaders - invalid stream header.");
  EXPECT_EQ(sfs->OpenHandleCount(), 0);
  // DeleteFile fails while a handle is open, as TheStreamClosesItsHandle shows, so success here
  // proves the rejected open closed its handle.
  EXPECT_TRUE(sfs->DeleteFile("bad.bin"));  // not held open
}

TEST(FileStream, AWrongPasswordNobodyCorrectsFailsToOpen) {
  auto sfs = NewContainer();
  {
    TSFSFileStream withPassword(sfs.get(), "own.bin", fmCreate, "secret", "", "", zlibFastest);
    withPassword.Write("x", 1);
  }
  // A wrong password gives the same message as a missing file and, as the next check shows, leaves
  // no handle open.
  EXPECT_EQ(MessageOf([&] {
              TSFSFileStream(sfs.get(), "own.bin", fmOpenRead, "wrong", "", "", sfsNone);
            }),
            "TSFSUserFileStream.Create - unable to open file \"own.bin\"");
  EXPECT_EQ(sfs->OpenHandleCount(), 0);
  TSFSFileStream right(sfs.get(), "own.bin", fmOpenRead, "secret", "", "", sfsNone);
  EXPECT_EQ(ReadAll(right), (TBytes{'x'}));
}

TEST(FileStream, TheStreamClosesItsHandle) {
  auto sfs = NewContainer();
  {
    TSFSFileStream s(sfs.get(), "x.bin", fmCreate, "", "", "", zlibFastest);
    EXPECT_EQ(sfs->OpenHandleCount(), 1);
    // The open handle blocks deletion until the stream is destroyed.
    EXPECT_FALSE(sfs->DeleteFile("x.bin"));
  }
  EXPECT_EQ(sfs->OpenHandleCount(), 0);
  EXPECT_TRUE(sfs->DeleteFile("x.bin"));
}

TEST(FileStream, LevelsAndTheContainerDefault) {
  struct Case {
    const char* name;
    TSFSCompressionLevel containerDefault;
    TSFSCompressionLevel given;
    TSFSCompressionLevel stored;  // sfsNone: plain bytes
  };
  const Case cases[] = {{"none on none", sfsNone, sfsNone, sfsNone},
                        {"none takes the default", zlibNormal, sfsNone, zlibNormal},
                        {"given level wins", bzipFastest, zlibFastest, zlibFastest},
                        {"given level on a plain container", sfsNone, zlibMax, zlibMax}};
  // 3 * 512 KiB + 77 = 1,572,941 bytes, a length that is not a round size.
  const TBytes data = TextBytes(3 * 512 * 1024 + 77, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sfs = NewContainer(c.containerDefault);
    PutStream(*sfs, "dir/f.bin", data, c.given);
    const TBytes raw = RawBytes(*sfs, "dir/f.bin");
    if (c.stored == sfsNone) {
      EXPECT_EQ(raw, data);
    } else {
      ASSERT_GE(raw.size(), 128u);
      EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "AACS");
      // The test expects the numeric value of the stored level at byte 20 of the raw header.
      EXPECT_EQ(raw[20], static_cast<uint8_t>(c.stored));
      EXPECT_LT(raw.size(), data.size());
    }
    TSFSFileStream s(sfs.get(), "dir/f.bin", fmOpenRead, "", "", "", sfsNone);
    // Opening with sfsNone reads the level back from the file, so Inner() must report the stored
    // level, not the argument.
    EXPECT_EQ(s.Inner().CompressionLevel(), c.stored);
    EXPECT_EQ(s.GetSize(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(ReadAll(s, 4096), data);
  }
}

TEST(FileStream, EditsThroughTheContainerMatchAModel) {
  // Writes inside, across and beyond blocks, shrinking and growing, on a real container file.
  for (const TSFSCompressionLevel level : {sfsNone, zlibFastest, bzipFastest}) {
    SCOPED_TRACE(std::string(SFSCompressionLevelName(level)));
    auto sfs = NewContainer();
    TBytes model = TextBytes(600 * 1024, 5);
    PutStream(*sfs, "m.bin", model, level);
    {
      TSFSFileStream s(sfs.get(), "m.bin", fmOpenReadWrite, "", "", "", sfsNone);
      const TBytes noise = RandomBytes(70000, 6);
      WriteAt(s, 500000, noise);  // across the first block boundary, grows the packed size
      std::copy(noise.begin(), noise.end(), model.begin() + 500000);
      // The file holds 614,400 bytes, so this grows it to 1,200,001. The model fills offsets
      // 614,400 to 1,199,999 with zeros, and the stream must read zeros there as well.
      WriteAt(s, 1200000, {'z'});  // past the end
      model.resize(1200001, 0);
      model[1200000] = 'z';
      // Cutting back to 900,000 drops the 'z' and part of the zero gap but keeps the noise written
      // at 500,000.
      s.SetSize(900000);
      model.resize(900000);
      EXPECT_EQ(ReadAll(s, 10000), model);
    }
    // The stream has been destroyed by this point, so reading the file again checks that every
    // edit was written to the container.
    EXPECT_EQ(GetStream(*sfs, "m.bin"), model);
  }
}

TEST(FileStream, TheProgressEventIsHandedOnBeforeEveryReadAndWrite) {
  auto sfs = NewContainer();
  TSFSFileStream s(sfs.get(), "p.bin", fmCreate, "", "", "", zlibFastest);
  std::vector<double> seen;
  void* sender = nullptr;
  s.OnProgress = [&](void* from, double percent) {
    sender = from;
    seen.push_back(percent);
  };
  WriteAt(s, 0, TextBytes(600 * 1024, 8));
  ASSERT_FALSE(seen.empty());
  // Events come from the inner advanced stream, not from the TSFSFileStream that wraps it.
  EXPECT_EQ(sender, &s.Inner());
  EXPECT_EQ(seen.back(), 100);
  seen.clear();
  // Clearing the handler must stop all events; the read below leaves seen empty.
  s.OnProgress = nullptr;
  s.Seek(0, brindel::platform::soBeginning);
  uint8_t b[10];
  s.Read(b, 10);
  EXPECT_TRUE(seen.empty());
}

TEST(FileStream, PositionsBeforeTheStartAreRefusedByTheUserStream) {
  auto sfs = NewContainer();
  PutStream(*sfs, "p.bin", TextBytes(100, 7), sfsNone);
  TSFSUserFileStream s(sfs.get(), "p.bin", fmOpenRead, "", "", "");
  s.Seek(40, brindel::platform::soBeginning);
  // 40 - 50 = -10 is before the start, so the seek throws and, as the next check shows, the
  // position stays at 40.
  EXPECT_THROW(s.Seek(-50, brindel::platform::soCurrent), brindel::platform::EStreamError);
  EXPECT_EQ(s.Seek(0, brindel::platform::soCurrent), 40);
  // The end is at 100, so -10 from the end lands on 90.
  EXPECT_EQ(s.Seek(-10, brindel::platform::soEnd), 90);
  EXPECT_EQ(s.GetSize(), 100);
}

}  // namespace
}  // namespace brindel::sfs
