// SPDX-License-Identifier: MIT
// The container commands of the sfs tool, run as a program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/ContainerInternals.h"
#include "support/Bytes.h"
#include "support/Container.h"
#include "support/Files.h"
#include "support/Journals.h"
#include "support/SmallDisk.h"
#include "support/ToolRun.h"

namespace {

using bdtest::RandomBytes;
using bdtest::RandomString;
using bdtest::ReadFile;
using bdtest::WriteFile;
using TRun = bdtest::TToolRun;

class ContainerCommands : public bdtest::SfsToolTest {};

// The environment in which the tool's N-th call of those in Calls fails.
std::string FailingCallEnvironment(const std::string& Calls, int N, const std::string& Log) {
  return bdtest::FailingCallEnvironment(BD_FAILING_CALLS, Calls, N, Log);
}

}  // namespace

TEST_F(ContainerCommands, RoundTripsInPlainEncipheredAndMultiPartContainers) {
  struct Kind {
    const char* label;
    std::string createArgs, openArgs;
  } kinds[] = {
      {"plain", "--format 1", ""},
      {"enciphered", "--format 1 --pass pass:secret", "--pass pass:secret"},
      {"multi-part", "--format 1 --part-size 300000 --page-size 1024", ""},
  };
  const std::vector<size_t> sizes = {0, 1, 4063, 4064, 4065, 10 << 20};
  for (const auto& k : kinds) {
    const std::string c = FDir / (std::string(k.label) + ".sfs");
    ASSERT_EQ(Sfs("create " + c + " " + k.createArgs).Status, 0) << k.label;
    for (size_t i = 0; i < sizes.size(); ++i) {
      WriteFile(FDir / ("in" + std::to_string(i)), RandomBytes(sizes[i], static_cast<uint32_t>(i)));
      const TRun put = Sfs("put " + c + " sub/dir/f" + std::to_string(i) + " " +
                           (FDir / ("in" + std::to_string(i))) + " " + k.openArgs);
      ASSERT_EQ(put.Status, 0) << k.label << " size " << sizes[i] << " " << put.Err;
    }
    // Every command opens the container again.
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string out = FDir / ("out" + std::to_string(i));
      ASSERT_EQ(
          Sfs("get " + c + " SUB/dir/f" + std::to_string(i) + " " + out + " " + k.openArgs).Status,
          0)
          << k.label;
      EXPECT_EQ(ReadFile(out), RandomString(sizes[i], static_cast<uint32_t>(i)))
          << k.label << " size " << sizes[i];
    }
    const TRun check = Sfs("check " + c + " " + k.openArgs);
    EXPECT_EQ(check.Status, 0) << k.label << ": " << check.Out;
    EXPECT_EQ(check.Out, "ok\n");
    if (std::string(k.label) == "multi-part") {
      EXPECT_TRUE(std::filesystem::exists(c + "30"));
      EXPECT_EQ(std::filesystem::file_size(c), 300000u);
      int parts = 1;
      while (std::filesystem::exists(c + std::to_string(parts))) ++parts;
      const TRun info = Sfs("info " + c);
      EXPECT_NE(info.Out.find("parts: " + std::to_string(parts) + "\npart size: 300000\n"),
                std::string::npos)
          << info.Out;
    }
  }
}

TEST_F(ContainerCommands, ListingReplacingAndRemoving) {
  const std::string c = FDir / "c.sfs";
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  WriteFile(FDir / "a", std::vector<uint8_t>{1, 2, 3});
  WriteFile(FDir / "b", std::vector<uint8_t>{4, 5});
  ASSERT_EQ(Sfs("put " + c + " x/y/a " + (FDir / "a")).Status, 0);
  ASSERT_EQ(Sfs("put " + c + " top " + (FDir / "a")).Status, 0);
  ASSERT_EQ(Sfs("put " + c + " top " + (FDir / "b")).Status, 0);  // replaced
  ASSERT_EQ(Sfs("put " + c + " own " + (FDir / "b") + " --file-pass pass:fp").Status, 0);
  const TRun ls = Sfs("ls " + c);
  ASSERT_EQ(ls.Status, 0);
  EXPECT_EQ(ls.Out, "own\ntop\nx/\nx/y/\nx/y/a\n");
  const TRun ll = Sfs("ls -l " + c);
  ASSERT_EQ(ll.Status, 0);
  EXPECT_NE(ll.Out.find("           2  "), std::string::npos) << ll.Out;
  EXPECT_NE(ll.Out.find("-p-  own"), std::string::npos) << ll.Out;
  EXPECT_NE(ll.Out.find("d--  x/"), std::string::npos) << ll.Out;
  ASSERT_EQ(Sfs("get " + c + " top " + (FDir / "t")).Status, 0);
  EXPECT_EQ(ReadFile(FDir / "t"), "\x04\x05");
  // Passwords: the file's own, wrong or missing, is exit 1 with a message.
  EXPECT_EQ(Sfs("get " + c + " own " + (FDir / "o") + " --file-pass pass:fp").Status, 0);
  EXPECT_EQ(ReadFile(FDir / "o"), "\x04\x05");
  const TRun wrong = Sfs("get " + c + " own " + (FDir / "o2") + " --file-pass pass:no");
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_NE(wrong.Err.find("sfs: wrong file password"), std::string::npos) << wrong.Err;
  EXPECT_FALSE(std::filesystem::exists(FDir / "o2"));
  EXPECT_EQ(Sfs("get " + c + " own " + (FDir / "o3")).Status, 1);
  // Removing, and what cannot be removed.
  EXPECT_EQ(Sfs("rm " + c + " x").Status, 1);  // a folder that is not empty
  EXPECT_EQ(Sfs("rm " + c + " x/y/a").Status, 0);
  EXPECT_EQ(Sfs("rm " + c + " x/y/a").Status, 1);
  EXPECT_EQ(Sfs("get " + c + " x/y/a").Status, 1);
  const TRun check = Sfs("check " + c);
  EXPECT_EQ(check.Status, 0) << check.Out;
  const TRun info = Sfs("info " + c);
  ASSERT_EQ(info.Status, 0);
  EXPECT_NE(info.Out.find("format: 2\nformat version: 2.0\npage size: 4096\npages per extent: 8\n"),
            std::string::npos)
      << info.Out;
  EXPECT_NE(info.Out.find("encryption: none"), std::string::npos);
  EXPECT_NE(info.Out.find("default level: sfsNone"), std::string::npos);
}

TEST_F(ContainerCommands, FailuresExitWithOne) {
  const std::string c = FDir / "c.sfs";
  ASSERT_EQ(Sfs("create " + c + " --pass pass:right").Status, 0);
  EXPECT_EQ(Sfs("create " + c).Status, 1);  // exists
  const TRun wrong = Sfs("ls " + c + " --pass pass:wrong");
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_NE(wrong.Err.find("sfs: wrong container password"), std::string::npos) << wrong.Err;
  const TRun noPass = Sfs("ls " + c);  // no terminal to ask on
  EXPECT_EQ(noPass.Status, 1);
  EXPECT_NE(noPass.Err.find("--pass"), std::string::npos) << noPass.Err;
  const TRun info = Sfs("info " + c);  // the header needs no password
  ASSERT_EQ(info.Status, 0);
  EXPECT_NE(info.Out.find("encryption: rijndael"), std::string::npos);
  EXPECT_EQ(Sfs("ls " + (FDir / "missing.sfs")).Status, 1);
  WriteFile(FDir / "junk", RandomBytes(10000, 1));
  EXPECT_EQ(Sfs("ls " + (FDir / "junk")).Status, 1);
  EXPECT_EQ(Sfs("check " + (FDir / "junk")).Status, 1);
  EXPECT_EQ(Sfs("create " + (FDir / "p.sfs") + " --page-size 1000").Status, 2);
  EXPECT_EQ(Sfs("create " + (FDir / "l.sfs") + " --level nonsense").Status, 2);
  // A damaged page is named by check.
  const std::string d = FDir / "d.sfs";
  ASSERT_EQ(Sfs("create " + d).Status, 0);
  WriteFile(FDir / "in", RandomBytes(50000, 2));
  ASSERT_EQ(Sfs("put " + d + " f " + (FDir / "in")).Status, 0);
  {
    std::fstream f(d, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(280 + 4096 * 10 + 100);
    f.put('\x55');
  }
  const TRun check = Sfs("check " + d);
  EXPECT_EQ(check.Status, 1);
  EXPECT_NE(check.Out.find("page 10"), std::string::npos) << check.Out;
  EXPECT_EQ(Sfs("get " + d + " f " + (FDir / "out")).Status, 1);
  EXPECT_FALSE(std::filesystem::exists(FDir / "out"));
}

// A put that fills the disk (a small tmpfs; needs the right to mount, skipped without it) fails
// with exit 1 and "disk full", keeps what was stored before, and leaves a container that check
// finds sound.
TEST_F(ContainerCommands, PutOnAFullDiskFailsCleanly) {
  const bdtest::TSmallDisk disk(FDir.Path() / "small", 1 << 20);
  if (!disk.Ready()) GTEST_SKIP() << "no right to mount a small file system";
  const std::string c = (disk.Path() / "c.sfs").string();
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  WriteFile(FDir / "keep", RandomBytes(200000, 1));
  WriteFile(FDir / "big", RandomBytes(3 << 20, 2));
  ASSERT_EQ(Sfs("put " + c + " keep " + (FDir / "keep")).Status, 0);
  const TRun full = Sfs("put " + c + " keep " + (FDir / "big"));
  ASSERT_EQ(full.Status, 1);
  EXPECT_NE(full.Err.find("disk full"), std::string::npos) << full.Err;
  EXPECT_EQ(Sfs("get " + c + " keep " + (FDir / "back")).Status, 0);
  EXPECT_EQ(ReadFile(FDir / "back"), RandomString(200000, 1));
  const TRun check = Sfs("check " + c);
  EXPECT_EQ(check.Status, 0) << check.Out;
  const TRun ls = Sfs("ls " + c);
  EXPECT_EQ(ls.Status, 0);
  EXPECT_EQ(ls.Out, "keep\n");
}

// On a disk a put filled, a file removed makes room for one of its size: pages free when an
// update begins are written without copies, and a freed end of the container is cut off. Whether
// the removed file lay inside the container or ended it.
TEST_F(ContainerCommands, RemovingAFileFromAFullDiskMakesRoomForOneOfItsSize) {
  for (const bool last : {false, true}) {
    bdtest::TSmallDisk disk(FDir.Path() / "small", 16 << 20);
    if (!disk.Ready()) GTEST_SKIP() << "no right to mount a small file system";
    const std::string c = (disk.Path() / "c.sfs").string();
    ASSERT_EQ(Sfs("create " + c).Status, 0);
    constexpr size_t cSize = 3 << 20;
    int stored = 0;
    for (;; ++stored) {
      ASSERT_LT(stored, 10) << "the disk never filled up";
      WriteFile(FDir / "in", RandomBytes(cSize, static_cast<uint32_t>(stored)));
      const TRun put = Sfs("put " + c + " f" + std::to_string(stored) + " " + (FDir / "in"));
      if (put.Status == 0) continue;
      ASSERT_NE(put.Err.find("disk full"), std::string::npos) << put.Err;
      break;
    }
    ASSERT_GE(stored, 2);
    const int gone = last ? stored - 1 : 0;
    const TRun rm = Sfs("rm " + c + " f" + std::to_string(gone));
    ASSERT_EQ(rm.Status, 0) << rm.Err;
    WriteFile(FDir / "in", RandomBytes(cSize, 99));
    const TRun put = Sfs("put " + c + " g " + (FDir / "in"));
    EXPECT_EQ(put.Status, 0) << (last ? "last: " : "first: ") << put.Err;
    EXPECT_EQ(put.Err, "");
    ASSERT_EQ(Sfs("get " + c + " g " + (FDir / "back")).Status, 0);
    EXPECT_EQ(ReadFile(FDir / "back"), RandomString(cSize, 99));
    for (int i = 0; i < stored; ++i) {
      if (i == gone) continue;
      ASSERT_EQ(Sfs("get " + c + " f" + std::to_string(i) + " " + (FDir / "back")).Status, 0);
      EXPECT_EQ(ReadFile(FDir / "back"), RandomString(cSize, static_cast<uint32_t>(i))) << i;
    }
    const TRun check = Sfs("check " + c);
    EXPECT_EQ(check.Status, 0) << check.Out;
  }
}

// rm of two files from a container in five parts, while calls of one kind into the system fail,
// one after the other in turn (a failing or full disk): it ends with exit 1 and the container as
// it was, or, for a failure after the commit point, with exit 0, the files gone, and a warning
// for it on standard error. The container checks sound either way.
TEST_F(ContainerCommands, EveryFailedCallOfAnRmEndsItOrIsAWarning) {
  const std::filesystem::path box = FDir.Path() / "box", saved = FDir.Path() / "saved";
  std::filesystem::create_directory(box);
  const std::string c = box / "c.sfs";
  ASSERT_EQ(Sfs("create " + c + " --format 1 --page-size 1024 --part-size 14000").Status, 0);
  for (const auto& [name, size] : {std::pair{"keep", 9000}, {"mid", 6000}, {"tail", 30000}}) {
    WriteFile(FDir / name, RandomBytes(static_cast<size_t>(size), static_cast<uint32_t>(size)));
    ASSERT_EQ(Sfs("put " + c + " " + name + " " + (FDir / name)).Status, 0);
  }
  ASSERT_TRUE(std::filesystem::exists(c + "4"));
  std::filesystem::copy(box, saved);
  struct TWalk {
    std::string Calls;
    int Error;
  };
  for (const TWalk& walk : {TWalk{"fsync,fdatasync", EIO},
                            TWalk{"pwrite,pwritev,ftruncate", ENOSPC}, TWalk{"unlink", EIO}}) {
    int failed = 0, committed = 0;
    for (int n = 1;; ++n) {
      std::filesystem::remove_all(box);
      std::filesystem::copy(saved, box);
      const std::string log = FDir / "failed-call";
      std::filesystem::remove(log);
      const std::string environment = FailingCallEnvironment(walk.Calls, n, log) +
                                      " BDTEST_FAIL_ERRNO=" + std::to_string(walk.Error);
      const TRun rm = bdtest::RunSfs("rm " + c + " mid tail", FDir.Path(), "", environment);
      if (!std::filesystem::exists(log)) {
        EXPECT_EQ(rm.Status, 0) << rm.Err;
        break;
      }
      const std::string where = walk.Calls + ", call " + std::to_string(n) + " failing: " + rm.Err;
      const TRun ls = Sfs("ls " + c);
      ASSERT_EQ(ls.Status, 0) << where << ls.Err;
      if (rm.Status == 0) {
        ++committed;
        EXPECT_EQ(ls.Out, "keep\n") << where;
        std::istringstream lines(rm.Err);
        for (std::string line; std::getline(lines, line);)
          EXPECT_EQ(line.rfind("sfs: warning: ", 0), 0u) << where;
        EXPECT_NE(rm.Err, "") << where;
      } else {
        ++failed;
        EXPECT_EQ(rm.Status, 1) << where;
        EXPECT_EQ(ls.Out, "keep\nmid\ntail\n") << where;
        EXPECT_EQ(rm.Err.rfind("sfs: cannot delete", 0), 0u) << where;
      }
      const TRun check = Sfs("check " + c);
      EXPECT_EQ(check.Status, 0) << where << check.Out;
    }
    std::cout << walk.Calls << ": " << failed << " ended the update, " << committed
              << " came after its commit\n";
    EXPECT_GT(failed + committed, 0) << walk.Calls;
  }
}

// Two creates of one name at the same moment: one makes the container, the other says that the
// name is taken, and nothing of it is left beside the container.
TEST_F(ContainerCommands, OfTwoCreatesOfOneNameOneWins) {
  const std::filesystem::path race = FDir.Path() / "race";
  const std::string c = race / "c.sfs";
  const std::string sfs = bdtest::SfsToolPath().string();
  for (int round = 0; round < 10; ++round) {
    std::filesystem::remove_all(race);
    std::filesystem::create_directory(race);
    const std::string script = sfs + " create " + c + " 2>" + (FDir / "err1") + " & " + sfs +
                               " create " + c + " 2>" + (FDir / "err2") + " & wait";
    ASSERT_EQ(std::system(script.c_str()), 0);
    const std::string errors = ReadFile(FDir / "err1") + ReadFile(FDir / "err2");
    EXPECT_EQ(errors, "sfs: " + c + " already exists\n") << "round " << round;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(race)) ++entries;
    EXPECT_EQ(entries, 1u) << "round " << round;
    const TRun check = Sfs("check " + c);
    EXPECT_EQ(check.Status, 0) << check.Out;
  }
}

// Commands in separate processes at the same moment wait for one another: every writer's file
// arrives, readers see whole files, and the container checks clean.
TEST_F(ContainerCommands, RacingProcessesWaitForEachOther) {
  const std::string c = FDir / "c.sfs";
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  const auto first = RandomBytes(200000, 1);
  WriteFile(FDir / "first", first);
  ASSERT_EQ(Sfs("put " + c + " shared " + (FDir / "first")).Status, 0);
  std::string script;
  for (int i = 0; i < 8; ++i) {
    const std::string in = FDir / ("in" + std::to_string(i));
    WriteFile(in, RandomBytes(150000, 10 + i));
    script += bdtest::SfsToolPath().string() + " put " + c + " f" + std::to_string(i) + " " + in +
              " || echo put" + std::to_string(i) + " >>" + (FDir / "failed") + " &\n";
    script += bdtest::SfsToolPath().string() + " get " + c + " shared " +
              (FDir / ("out" + std::to_string(i))) + " || echo get" + std::to_string(i) + " >>" +
              (FDir / "failed") + " &\n";
  }
  script += "wait\n";
  WriteFile(FDir / "race.sh", script);
  ASSERT_EQ(std::system(("sh " + (FDir / "race.sh")).c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(FDir / "failed")) << ReadFile(FDir / "failed");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ReadFile<bdtest::TBytes>(FDir / ("out" + std::to_string(i))), first) << i;
    ASSERT_EQ(Sfs("get " + c + " f" + std::to_string(i) + " " + (FDir / "back")).Status, 0) << i;
    EXPECT_EQ(ReadFile<bdtest::TBytes>(FDir / "back"), RandomBytes(150000, 10 + i)) << i;
  }
  const TRun check = Sfs("check " + c);
  EXPECT_EQ(check.Status, 0) << check.Out;
}

// A writer killed at any of its writes, syncs, size changes or removals (dying there, with what it
// wrote so far in the file system) leaves the container for the next command to restore: f is the
// old file or the new one, never a mix, the container checks sound, and once a kill leaves the new
// file (past the commit point) every later one does too. The walk ends at the first n the put
// gets through without meeting.
TEST_F(ContainerCommands, AWriterKilledAtAnyCallLeavesTheOldFileOrTheNew) {
  const std::filesystem::path box = FDir.Path() / "box", saved = FDir.Path() / "saved";
  std::filesystem::create_directory(box);
  const std::string c = box / "c.sfs";
  const auto old = RandomBytes(100000, 1), replacement = RandomBytes(200000, 2);
  WriteFile(FDir / "old", old);
  WriteFile(FDir / "new", replacement);
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  ASSERT_EQ(Sfs("put " + c + " f " + (FDir / "old")).Status, 0);
  std::filesystem::copy(box, saved);
  const std::string log = FDir / "killed-at";
  int keptOld = 0, keptNew = 0;
  for (int n = 1;; ++n) {
    std::filesystem::remove_all(box);
    std::filesystem::copy(saved, box);
    std::filesystem::remove(log);
    const TRun put = bdtest::RunSfs(
        "put " + c + " f " + (FDir / "new"), FDir.Path(), "",
        FailingCallEnvironment("pwrite,pwritev,fsync,fdatasync,ftruncate,unlink", n, log) +
            " BDTEST_FAIL_KILL=1");
    if (!std::filesystem::exists(log)) {
      EXPECT_EQ(put.Status, 0) << put.Err;
      break;
    }
    const std::string where = "killed at call " + std::to_string(n) + ", " + ReadFile(log);
    // The shell reports the kill, or passes it on when it ran the tool in its own place.
    EXPECT_TRUE(put.Status == 128 + SIGKILL || put.Status == -1) << where << put.Status;
    const TRun check = Sfs("check " + c);
    ASSERT_EQ(check.Status, 0) << where << check.Out;
    ASSERT_EQ(Sfs("get " + c + " f " + (FDir / "back")).Status, 0) << where;
    const auto back = ReadFile<bdtest::TBytes>(FDir / "back");
    if (back == replacement) {
      ++keptNew;
    } else {
      EXPECT_EQ(back, old) << where;
      EXPECT_EQ(keptNew, 0) << where << ": the old file after a kill that kept the new one";
      ++keptOld;
    }
  }
  std::cout << "killed writers: " << keptOld << " left the old file, " << keptNew
            << " the new one\n";
  EXPECT_GT(keptOld, 0);
  EXPECT_GT(keptNew, 0);
}

// A writer that finds the container in use fails at once with --wait 0. This test holds it as a
// reader does, with a shared lock on its first file; released, the same command gets through.
TEST_F(ContainerCommands, AWriterThatWillNotWaitFailsOnABusyContainer) {
  const std::string c = FDir / "c.sfs";
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  WriteFile(FDir / "in", RandomBytes(1000, 1));
  ASSERT_EQ(Sfs("put " + c + " f " + (FDir / "in")).Status, 0);
  const int reader = ::open(c.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const bool held = ::flock(reader, LOCK_SH) == 0;
  const TRun busy = held ? Sfs("rm " + c + " f --wait 0") : TRun{};
  ::close(reader);
  ASSERT_TRUE(held);
  EXPECT_EQ(busy.Status, 1);
  EXPECT_EQ(busy.Err, "sfs: container is in use: " + c + "\n");
  const TRun free = Sfs("rm " + c + " f --wait 0");
  EXPECT_EQ(free.Status, 0) << free.Err;
}

// A put that fails changes nothing: a name with an empty segment ends with exit 1 and leaves no
// folder or file behind. Names up to what a record holds round-trip: 259 bytes, and 130 umlauts
// (260 bytes of UTF-8, 130 in the container); longer ones are refused (FolderCommandsTest).
TEST_F(ContainerCommands, RefusedPutsLeaveNothingAndTheLongestNamesRoundTrip) {
  const std::string c = FDir / "c.sfs";
  ASSERT_EQ(Sfs("create --format 1 " + c).Status, 0);
  WriteFile(FDir / "in", RandomBytes(5000, 1));
  EXPECT_EQ(Sfs("put " + c + " 'a//b.txt' " + (FDir / "in")).Status, 1);
  const TRun ls = Sfs("ls " + c);
  ASSERT_EQ(ls.Status, 0);
  EXPECT_EQ(ls.Out, "");
  std::string longUmlauts;
  for (int i = 0; i < 130; ++i) longUmlauts += "\xc3\xbc";
  for (const std::string& name : {std::string(259, 'a'), longUmlauts}) {
    ASSERT_EQ(Sfs("put " + c + " '" + name + "' " + (FDir / "in")).Status, 0) << name.size();
    ASSERT_EQ(Sfs("get " + c + " '" + name + "' " + (FDir / "back")).Status, 0) << name.size();
    EXPECT_EQ(ReadFile<bdtest::TBytes>(FDir / "back"), RandomBytes(5000, 1));
  }
  const TRun check = Sfs("check " + c);
  EXPECT_EQ(check.Status, 0) << check.Out;
}

// What is not a container is called so, and a folder of the container is not a file to get.
TEST_F(ContainerCommands, WhatIsNoContainerIsCalledSo) {
  const std::string c = FDir / "c.sfs";
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  ASSERT_EQ(Sfs("put " + c + " docs/readme.txt stdin", "read me").Status, 0);
  std::filesystem::create_directory(FDir / "folder");
  WriteFile(FDir / "empty", "");
  WriteFile(FDir / "noise", RandomBytes(10000, 1));
  struct TCase {
    std::string Args, Message;
  } cases[] = {
      {"ls folder", "folder: is a folder, not a container"},
      {"ls empty", "empty: not a container"},
      {"ls noise", "noise: not a container"},
      {"info noise", "noise: not a container"},
      {"extract noise -C out", "noise: not a container"},
      {"get c.sfs docs", "docs is a folder, not a file (extract writes folders)"},
  };
  for (const auto& k : cases) {
    const TRun run = Sfs(k.Args);
    EXPECT_EQ(run.Status, 1) << k.Args;
    EXPECT_EQ(run.Err, "sfs: " + k.Message + "\n") << k.Args;
  }
  const TRun check = Sfs("check noise");
  EXPECT_EQ(check.Status, 1);
  EXPECT_EQ(check.Out, "noise: not a container\n");
}

// The note on atomic changes and waiting belongs to the commands that open a container.
TEST_F(ContainerCommands, OnlyContainerCommandsDescribeUpdatesInTheirHelp) {
  const std::string note = "Every command that changes a container is one atomic update";
  for (const char* command :
       {"create", "put", "get", "add", "extract", "ls", "rm", "info", "check"})
    EXPECT_NE(Sfs(std::string(command) + " --help").Out.find(note), std::string::npos) << command;
  for (const char* command : {"digest", "cipher", "format", "compress", "decompress", "random"})
    EXPECT_EQ(Sfs(std::string(command) + " --help").Out.find(note), std::string::npos) << command;
}

// A name with control characters is listed on one line, quoted as a shell reads it back.
TEST_F(ContainerCommands, ListingQuotesNamesWithControlCharacters) {
  const std::string c = FDir / "c.sfs";
  ASSERT_EQ(Sfs("create " + c).Status, 0);
  ASSERT_EQ(Sfs("put " + c + " \"$(printf 'two\\nlines/it'\\''s')\" stdin", "x").Status, 0);
  ASSERT_EQ(Sfs("put " + c + " plain.txt stdin", "x").Status, 0);
  EXPECT_EQ(Sfs("ls " + c).Out, "plain.txt\n'two'$'\\n''lines/'\n'two'$'\\n''lines/it'\\''s'\n");
  const TRun listed = Sfs("ls -l " + c);
  EXPECT_NE(listed.Out.find("  d--  'two'$'\\n''lines/'\n"), std::string::npos) << listed.Out;
}

// Every command that opens a container says so when it finds a journal it does not apply (one
// of another container, one that claims what cannot be), names it and where it is kept; the
// container is read as it is.
TEST_F(ContainerCommands, AJournalThatIsNotAppliedIsNamed) {
  const std::string x = FDir / "x/c.sfs", y = FDir / "y/c.sfs";
  std::filesystem::create_directories(FDir.Path() / "x");
  std::filesystem::create_directories(FDir.Path() / "y");
  ASSERT_EQ(Sfs("create " + x).Status, 0);
  WriteFile(FDir / "big", RandomBytes(300000, 1));
  ASSERT_EQ(Sfs("put " + x + " big " + (FDir / "big")).Status, 0);
  const auto interrupted = bdtest::InterruptedUpdate(
      x, [](brindel::sfs::TSingleFileSystem& fs) { return fs.DeleteFile("big"); });
  ASSERT_EQ(interrupted.count("c.sfs-journal"), 1u);
  ASSERT_EQ(Sfs("create " + y).Status, 0);
  ASSERT_EQ(Sfs("put " + y + " mine stdin", "mine").Status, 0);
  WriteFile(y + "-journal", interrupted.at("c.sfs-journal"));
  const TRun ls = Sfs("ls " + y);
  EXPECT_EQ(ls.Status, 0);
  EXPECT_EQ(ls.Out, "mine\n");
  EXPECT_EQ(ls.Err, "sfs: the journal " + y + "-journal was not applied: it belongs to another " +
                        "container; it is kept as " + y + "-journal.foreign\n");
  EXPECT_EQ(Sfs("check " + y).Out, "ok\n");

  uint64_t identity = 0;
  {
    brindel::sfs::TSingleFileSystem fs;
    fs.OpenContainer(y, {}, true);
    identity = brindel::sfs::ContainerIdentity(brindel::sfs::TContainerInternals(fs).Header());
  }
  WriteFile(y + "-journal", bdtest::MakeJournal(identity, {{"c.sfs", int64_t{1} << 62}}, {}));
  const TRun get = Sfs("get " + y + " mine");
  EXPECT_EQ(get.Status, 0);
  EXPECT_EQ(get.Out, "mine");
  EXPECT_EQ(get.Err, "sfs: the journal " + y + "-journal was not applied: it claims that " +
                         "\"c.sfs\" was 4611686018427387904 bytes long, but holds not all of the " +
                         "bytes past its " + std::to_string(std::filesystem::file_size(y)) +
                         " bytes now; it is kept as " + y + "-journal.refused\n");
}

// On read-only media the container reads as it was before an interrupted update, and check says
// that the update was rolled back in memory only.
TEST_F(ContainerCommands, ReadOnlyMediaShowTheContainerAsBeforeAnInterruptedUpdate) {
  const std::string made = FDir / "made/c.sfs";
  std::filesystem::create_directories(FDir.Path() / "made");
  ASSERT_EQ(Sfs("create " + made).Status, 0);
  ASSERT_EQ(Sfs("put " + made + " a stdin", "before").Status, 0);
  WriteFile(FDir / "big", RandomBytes(300000, 1));
  ASSERT_EQ(Sfs("put " + made + " big " + (FDir / "big")).Status, 0);
  const auto interrupted = bdtest::InterruptedUpdate(made, [](brindel::sfs::TSingleFileSystem& fs) {
    const std::string after = "after";
    return bdtest::PutFile(fs, "a", {after.begin(), after.end()}) && fs.DeleteFile("big");
  });
  ASSERT_EQ(interrupted.count("c.sfs-journal"), 1u);
  const bdtest::TReadOnlyFolder place(FDir.Path() / "ro", interrupted);
  if (!place.Ready()) GTEST_SKIP() << "no read-only place can be made here";
  const std::string c = FDir / "ro/c.sfs";
  EXPECT_EQ(Sfs("ls " + c).Out, "a\nbig\n");
  EXPECT_EQ(Sfs("get " + c + " a").Out, "before");
  const TRun check = Sfs("check " + c);
  EXPECT_EQ(check.Status, 0);
  EXPECT_EQ(check.Out,
            "recovered: an interrupted update was rolled back in memory (the container cannot be "
            "written; its journal stays)\nok\n");
  EXPECT_EQ(bdtest::FolderFiles(FDir.Path() / "ro"), interrupted);
}
