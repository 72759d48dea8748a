// SPDX-License-Identifier: MIT
// The registry store under several processes: concurrent writers, a writer killed mid-write, and
// another process writing while a session works on its copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "support/RegistryStore.h"

namespace {

namespace fs = std::filesystem;
using brindel::platform::TRegistry;

constexpr const char* cKey = "Software\\Brindel\\Config";

// Runs `body` in a child process that ends with _exit (no test teardown runs in the child).
template <typename F>
pid_t Spawn(F&& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child %d: %s\n", getpid(), e.what());
      code = 1;
    }
    _exit(code);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class RegistryProcess : public bdtest::RegistryStoreTest {};

TEST_F(RegistryProcess, TwoConcurrentWritersLoseNoValue) {
  constexpr int cCount = 120;
  // Both start on a store that already holds a value, so every write is a read-modify-write.
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(cKey, true));
    reg.WriteInteger("Seed", 1);
  }
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  auto writer = [&](char prefix) {
    return Spawn([&, prefix] {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) < 0) _exit(2);  // start together
      TRegistry reg;
      if (!reg.OpenKey(cKey, false)) _exit(3);
      for (int i = 0; i < cCount; ++i) {
        reg.WriteInteger(std::string(1, prefix) + std::to_string(i), i);
        reg.WriteString("Last" + std::string(1, prefix), std::to_string(i));
      }
    });
  };
  const pid_t a = writer('A');
  const pid_t b = writer('B');
  close(go[0]);
  close(go[1]);  // end of file wakes both
  const int statusA = WaitExit(a);
  const int statusB = WaitExit(b);
  ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << statusA;
  ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << statusB;

  TRegistry reg(brindel::platform::KEY_READ);
  ASSERT_TRUE(reg.OpenKey(cKey, false));
  EXPECT_EQ(reg.ReadInteger("Seed"), 1);
  for (int i = 0; i < cCount; ++i) {
    ASSERT_EQ(reg.ReadInteger("A" + std::to_string(i)), i);
    ASSERT_EQ(reg.ReadInteger("B" + std::to_string(i)), i);
  }
  EXPECT_EQ(reg.ReadString("LastA"), std::to_string(cCount - 1));
  EXPECT_EQ(reg.ReadString("LastB"), std::to_string(cCount - 1));
}

TEST_F(RegistryProcess, AKilledWriterLeavesTheOldOrTheNewStore) {
  // A writer in a loop reports each value after its write returned; it is killed at a random
  // moment, mostly in the middle of a write. Whatever it acknowledged must be there, and the
  // store must parse.
  std::mt19937 random(12345);
  const std::string bulk(4000, 'x');  // makes each write long enough to be hit
  std::vector<int> acknowledged;      // values reported done, over all rounds
  int next = 0;
  for (int round = 0; round < 12; ++round) {
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const int first = next;
    const pid_t child = Spawn([&] {
      close(acks[0]);
      TRegistry reg;
      if (!reg.OpenKey(cKey, true)) _exit(3);
      for (int i = first;; ++i) {
        reg.WriteString("Bulk" + std::to_string(i % 7), bulk + std::to_string(i));
        reg.WriteInteger("V" + std::to_string(i), i);
        if (write(acks[1], &i, sizeof i) != sizeof i) _exit(4);
      }
    });
    close(acks[1]);
    // Let it acknowledge a few values, then kill it after a random short delay.
    const int wanted = 2 + static_cast<int>(random() % 5);
    int value = 0;
    for (int got = 0; got < wanted && read(acks[0], &value, sizeof value) == sizeof value; ++got)
      acknowledged.push_back(value);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    kill(child, SIGKILL);
    const int status = WaitExit(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << status;
    // Acknowledgements written before the kill still count.
    while (read(acks[0], &value, sizeof value) == sizeof value) acknowledged.push_back(value);
    close(acks[0]);

    TRegistry reg(brindel::platform::KEY_READ);
    ASSERT_TRUE(reg.OpenKey(cKey, false)) << "round " << round;  // throws if damaged
    for (const int i : acknowledged)
      ASSERT_EQ(reg.ReadInteger("V" + std::to_string(i)), i) << "round " << round;
    next = acknowledged.back() + 2;  // the value in flight may or may not be there
  }
  EXPECT_GE(acknowledged.size(), 24u);
  for (const auto& entry : fs::directory_iterator(brindel::platform::RegistryStoreFolder()))
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
}

// Another process writes while a session works on its copy: the commit keeps what it wrote, and
// a value both wrote ends as the session left it.
TEST_F(RegistryProcess, ASessionKeepsWhatAnotherProcessWroteMeanwhile) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(cKey, true));
    reg.WriteInteger("Seed", 1);
    reg.WriteString("Both", "before");
  }
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  // The other process starts before the session, so it has none.
  const pid_t other = Spawn([&] {
    close(go[1]);
    close(done[0]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(2);
    TRegistry reg;
    if (!reg.OpenKey(cKey, false)) _exit(3);
    reg.WriteInteger("Other", 2);
    reg.WriteString("Both", "other");
    if (!reg.OpenKey("\\Software\\Elsewhere", true)) _exit(4);
    reg.WriteInteger("Key", 3);
    if (write(done[1], "x", 1) != 1) _exit(5);
  });
  close(go[0]);
  close(done[1]);
  {
    brindel::platform::TRegistrySession session;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(cKey, false));
    reg.WriteInteger("Mine", 4);
    reg.WriteString("Both", "mine");
    char c;
    ASSERT_EQ(write(go[1], "x", 1), 1);
    ASSERT_EQ(read(done[0], &c, 1), 1);
    EXPECT_FALSE(reg.ValueExists("Other")) << "the session reads its copy";
    session.Commit();
    EXPECT_EQ(reg.ReadInteger("Other"), 2) << "the commit read the file again";
  }
  const int status = WaitExit(other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(go[1]);
  close(done[0]);

  TRegistry reg(brindel::platform::KEY_READ);
  ASSERT_TRUE(reg.OpenKey(cKey, false));
  EXPECT_EQ(reg.ReadInteger("Seed"), 1);
  EXPECT_EQ(reg.ReadInteger("Other"), 2);
  EXPECT_EQ(reg.ReadInteger("Mine"), 4);
  EXPECT_EQ(reg.ReadString("Both"), "mine");
  ASSERT_TRUE(reg.OpenKey("\\Software\\Elsewhere", false));
  EXPECT_EQ(reg.ReadInteger("Key"), 3);
}

}  // namespace
