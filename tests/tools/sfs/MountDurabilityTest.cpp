// SPDX-License-Identifier: MIT
// A mounted container when things go wrong: the mount killed during a copy or after writes to a
// file still open, a damaged container under the mount, a disk that fills up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/Bytes.h"
#include "support/Files.h"
#include "support/Mount.h"
#include "support/SmallDisk.h"

namespace {

namespace fs = std::filesystem;
using bdtest::RandomString;
using bdtest::ReadFile;
using bdtest::WriteFile;

std::string Q(const fs::path& Path) { return "'" + Path.string() + "'"; }

int Shell(const std::string& Command) {
  const int raw = std::system((Command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Flips one byte of File at Offset.
void Flip(const fs::path& File, std::streamoff Offset) {
  std::fstream f(File, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(Offset);
  const char c = static_cast<char>(f.get() ^ 0x5A);
  f.seekp(Offset);
  f.put(c);
}

class MountDurability : public bdtest::SfsMountTest {};

TEST_F(MountDurability, AMountKilledDuringACopyKeepsTheFilesOfEarlierCommits) {
  for (const std::string level : {"sfsNone", "zlibFastest"}) {
    SCOPED_TRACE(level);
    const fs::path c = FDir.Path() / (level + ".sfs");
    ASSERT_EQ(Sfs("create " + Q(c) + " --level " + level).Status, 0);
    // Small files, and one of many blocks after the first eight, during whose copy the mount
    // dies.
    constexpr int cFiles = 20, cKilledIn = 8;
    auto content = [](int i) {
      return RandomString(i == cKilledIn ? 12 << 20 : 50000 + 70000 * (i % 5), 300 + i);
    };
    for (int i = 0; i < cFiles; ++i) WriteFile(FDir.Path() / "src" / std::to_string(i), content(i));
    Mount(c.filename(), {"--commit", "0.2"});
    // cp copies file after file; the first files are done more than a commit interval before
    // the kill.
    std::atomic<int> copied{0};
    std::thread copy([&] {
      for (int i = 0; i < cFiles; ++i) {
        if (Shell("cp " + Q(FDir.Path() / "src" / std::to_string(i)) + " " +
                  Q(Mnt() / std::to_string(i))) != 0)
          return;
        copied = i + 1;
        if (i == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
    // The kill comes while the large file is half copied: two of its blocks are in.
    const fs::path killedIn = Mnt() / std::to_string(cKilledIn);
    std::error_code error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((copied < cKilledIn || fs::file_size(killedIn, error) < (2u << 20) || error) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FMount.Kill();
    copy.join();
    ASSERT_LT(copied, cFiles) << "the copy ended before the kill";
    const auto check = Sfs("check " + Q(c));
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    const fs::path out = FDir.Path() / ("out-" + level);
    ASSERT_EQ(Sfs("extract " + Q(c) + " -C " + Q(out)).Status, 0);
    // The files copied a second before the kill are whole; of every later one, the container
    // holds nothing or what some of its writes had written when a commit came (its start).
    for (int i = 0; i < cFiles; ++i) {
      const fs::path file = out / std::to_string(i);
      if (i < 2) {
        EXPECT_EQ(ReadFile(file), content(i)) << "file " << i;
      } else if (fs::exists(file)) {
        const std::string kept = ReadFile(file);
        EXPECT_TRUE(content(i).starts_with(kept)) << "file " << i << ": " << kept.size();
      }
    }
    // The container goes on: mounted again, it takes the rest.
    Mount(c.filename());
    const std::string last = std::to_string(cFiles - 1);
    EXPECT_EQ(Shell("cp " + Q(FDir.Path() / "src" / last) + " " + Q(Mnt() / last)), 0);
    EXPECT_EQ(FMount.Unmount(), 0);
    EXPECT_EQ(Sfs("get " + Q(c) + " " + last).Out, content(cFiles - 1));
    fs::remove_all(FDir.Path() / "src");
  }
}

// Writes a program synced survive a kill of the mount; a write that nobody synced and that the
// kill cut off leaves the old content or the new one, whole.
TEST_F(MountDurability, WhatWasSyncedSurvivesAKilledMount) {
  for (const std::string level : {"sfsNone", "zlibFastest"}) {
    SCOPED_TRACE(level);
    const fs::path c = FDir.Path() / (level + ".sfs");
    ASSERT_EQ(Sfs("create " + Q(c) + " --level " + level).Status, 0);
    const std::string old = RandomString(3 << 20, 8);
    ASSERT_EQ(Sfs("put " + Q(c) + " old.bin", old).Status, 0);
    // No commit but the fsync comes within the test.
    Mount(c.filename(), {"--commit", "600"});
    // Whole blocks, a short tail, then a change in the middle; the file is never closed.
    std::string expected = RandomString((3 << 20) + 1000, 7);
    const int fd = ::open((Mnt() / "open.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    for (size_t at = 0; at < expected.size(); at += 1 << 20) {
      const size_t n = std::min<size_t>(1 << 20, expected.size() - at);
      ASSERT_EQ(::write(fd, expected.data() + at, n), static_cast<ssize_t>(n));
    }
    const std::string patch(4096, 'X');
    expected.replace(1536 << 10, patch.size(), patch);
    ASSERT_EQ(::pwrite(fd, patch.data(), patch.size(), 1536 << 10),
              static_cast<ssize_t>(patch.size()));
    ASSERT_EQ(::fdatasync(fd), 0);
    // Not synced: a write over the old file, and a new file.
    const std::string piece = RandomString(1 << 20, 9);
    std::string changed = old;
    changed.replace(1 << 20, piece.size(), piece);
    const int over = ::open((Mnt() / "old.bin").c_str(), O_WRONLY);
    ASSERT_GE(over, 0);
    ASSERT_EQ(::pwrite(over, piece.data(), piece.size(), 1 << 20),
              static_cast<ssize_t>(piece.size()));
    WriteFile(Mnt() / "unsynced.bin", piece);
    FMount.Kill();
    ::close(fd);
    ::close(over);
    const auto check = Sfs("check " + Q(c));
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    const auto got = Sfs("get " + Q(c) + " open.bin");
    EXPECT_EQ(got.Status, 0) << got.Err;
    EXPECT_TRUE(got.Out == expected) << "got " << got.Out.size() << " bytes";
    const std::string after = Sfs("get " + Q(c) + " old.bin").Out;
    EXPECT_TRUE(after == old || after == changed) << "got " << after.size() << " bytes";
  }
}

// Changes nobody synced wait for the commit interval: a kill before it loses them, a kill after
// it keeps them.
TEST_F(MountDurability, UnsyncedChangesAreCommittedWithinTheInterval) {
  const fs::path c = FDir.Path() / "c.sfs";
  ASSERT_EQ(Sfs("create " + Q(c)).Status, 0);
  const std::string data = RandomString(2 << 20, 11);
  for (const bool waited : {false, true}) {
    SCOPED_TRACE(waited ? "killed after the interval" : "killed within the interval");
    Mount(c.filename(), {"--commit", waited ? "0.5" : "600"});
    const std::string name = waited ? "late" : "early";
    WriteFile(Mnt() / (name + ".bin"), data);  // written and closed
    ASSERT_EQ(::mkdir((Mnt() / (name + "-folder")).c_str(), 0755), 0);
    ASSERT_EQ(::rename((Mnt() / (name + ".bin")).c_str(),
                       (Mnt() / (name + "-folder") / "moved.bin").c_str()),
              0);
    if (waited) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    FMount.Kill();
    EXPECT_EQ(Sfs("check " + Q(c)).Out, "ok\n");
    const std::string listing = Sfs("ls " + Q(c)).Out;
    if (waited) {
      EXPECT_EQ(Sfs("get " + Q(c) + " late-folder/moved.bin").Out, data);
      EXPECT_EQ(listing.find("late.bin"), std::string::npos) << listing;
    } else {
      EXPECT_EQ(listing, "") << "nothing was committed";
    }
  }
}

TEST_F(MountDurability, ADamagedContainerGivesClearErrorsWithoutACrash) {
  const fs::path c = FDir.Path() / "c.sfs";
  // Format 1: its compressed streams have the narrow layout, whose mark the damage is aimed at.
  ASSERT_EQ(Sfs("create --format 1 " + Q(c)).Status, 0);
  const std::string good = RandomString(20000, 1), bad = RandomString(50000, 2);
  ASSERT_EQ(Sfs("put " + Q(c) + " good", good).Status, 0);
  ASSERT_EQ(Sfs("put " + Q(c) + " dir/bad", bad).Status, 0);
  ASSERT_EQ(Sfs("put " + Q(c) + " packed --level zlibFastest", RandomString(300000, 3)).Status, 0);
  // Plain pages hold the bytes as they are: the damage lands inside the file's data.
  const std::string image = ReadFile(c);
  const size_t at = image.find(bad.substr(30000, 64));
  ASSERT_NE(at, std::string::npos);
  Flip(c, static_cast<std::streamoff>(at));
  const size_t stream = image.find("AACS");
  ASSERT_NE(stream, std::string::npos);
  Flip(c, static_cast<std::streamoff>(stream + 3000));

  Mount("c.sfs");
  EXPECT_EQ(ReadFile(Mnt() / "good"), good);
  const int fd = open((Mnt() / "dir/bad").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string buffer(400000, '\0');
  errno = 0;
  ssize_t total = 0;
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) total += n;
  EXPECT_EQ(errno, EIO) << "read " << total << " bytes";
  close(fd);
  // The damaged page holds the stream's header: whether the file is compressed cannot be told,
  // so it does not open.
  errno = 0;
  EXPECT_EQ(open((Mnt() / "packed").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(FMount.Running());
  EXPECT_EQ(ReadFile(Mnt() / "good"), good);
  const std::string err = FMount.Err();
  EXPECT_NE(err.find("sfs mount: read "), std::string::npos) << err;
  EXPECT_NE(err.find("sfs mount: open "), std::string::npos) << err;
  EXPECT_NE(err.find("error reading the stream header"), std::string::npos) << err;
  EXPECT_EQ(FMount.Unmount(), 0);

  // A container that is no container any more does not mount, and says why.
  fs::resize_file(c, 5000);
  bdtest::TMountProcess broken;
  EXPECT_FALSE(broken.Start(c, Mnt(), {}, FDir.Path() / "broken.err"));
  EXPECT_NE(broken.Err().find("damaged container"), std::string::npos) << broken.Err();
}

TEST_F(MountDurability, AFullDiskGivesNoSpaceAndKeepsWhatWasStored) {
  const bdtest::TSmallDisk disk(FDir.Path() / "small", 3 << 20);
  if (!disk.Ready()) GTEST_SKIP() << "cannot mount a small file system here";
  const fs::path small = disk.Path();
  ASSERT_EQ(Sfs("create " + Q(small / "c.sfs")).Status, 0);
  Mount((small / "c.sfs").string());
  int stored = 0, error = 0;
  for (int i = 0; i < 40 && error == 0; ++i) {
    const std::string data = RandomString(200000, 400 + i);
    const int fd = open((Mnt() / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) {
      error = errno;
      break;
    }
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0) stored = i + 1;
  }
  EXPECT_EQ(error, ENOSPC);
  EXPECT_GT(stored, 3);
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(Sfs("check " + Q(small / "c.sfs")).Out, "ok\n");
  for (int i = 0; i < stored; ++i)
    EXPECT_EQ(Sfs("get " + Q(small / "c.sfs") + " " + std::to_string(i)).Out,
              RandomString(200000, 400 + i))
        << "file " << i;
}

// A write that does not fit fails alone: the rename of an editor's save and a folder made just
// before it, within the same second, stay. The mount then goes on.
TEST_F(MountDurability, AWriteThatDoesNotFitUndoesNoEarlierCall) {
  const bdtest::TSmallDisk disk(FDir.Path() / "small", 3 << 20);
  if (!disk.Ready()) GTEST_SKIP() << "cannot mount a small file system here";
  const fs::path small = disk.Path(), c = small / "c.sfs";
  ASSERT_EQ(Sfs("create " + Q(c)).Status, 0);
  ASSERT_EQ(Sfs("put " + Q(c) + " doc", "old text").Status, 0);
  // Room the container cannot take: it fills up, then this gives the disk some room back.
  WriteFile(small / "ballast", RandomString(600 << 10, 1));
  Mount(c.string());
  const int filler = open((Mnt() / "filler").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(filler, 0);
  const std::string piece = RandomString(64 << 10, 2);
  while (write(filler, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size())) {
  }
  EXPECT_EQ(errno, ENOSPC);
  ASSERT_EQ(close(filler), 0);
  fs::remove(small / "ballast");

  // An editor's save: the new text in a file of its own, synced, then renamed over the old one.
  const int temp = open((Mnt() / "doc.new").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(temp, 0);
  ASSERT_EQ(write(temp, "new text", 8), 8);
  ASSERT_EQ(fsync(temp), 0);
  ASSERT_EQ(close(temp), 0);
  ASSERT_EQ(rename((Mnt() / "doc.new").c_str(), (Mnt() / "doc").c_str()), 0);
  ASSERT_EQ(mkdir((Mnt() / "kept").c_str(), 0755), 0);
  const std::string large = RandomString(2 << 20, 3);
  const int big = open((Mnt() / "big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(big, 0);
  errno = 0;
  EXPECT_EQ(write(big, large.data(), large.size()), -1);
  EXPECT_EQ(errno, ENOSPC);
  close(big);
  EXPECT_EQ(ReadFile(Mnt() / "doc"), "new text");
  EXPECT_TRUE(fs::is_directory(Mnt() / "kept"));
  WriteFile(Mnt() / "kept" / "after", "goes on");
  EXPECT_EQ(FMount.Unmount(), 0);
  EXPECT_EQ(Sfs("check " + Q(c)).Out, "ok\n");
  EXPECT_EQ(Sfs("get " + Q(c) + " doc").Out, "new text");
  EXPECT_EQ(Sfs("get " + Q(c) + " kept/after").Out, "goes on");
  EXPECT_EQ(Sfs("ls " + Q(c) + " kept").Out, "kept/after\n");
}

}  // namespace
