// SPDX-License-Identifier: MIT
// The worker pool of the block streams: tasks run side by side, the caller helps, failures come
// back to the thread that waits, and the pool shuts down with work still queued.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sfs/streams/BlockWorkers.h"
#include "support/Exceptions.h"

namespace brindel::sfs {
namespace {

// Waits until `n` tasks are inside at once, or gives up after a while; true when they met.
class TMeeting {
 public:
  explicit TMeeting(int n) : FNeeded(n) {}
  bool Arrive() {
    std::unique_lock<std::mutex> lock(FLock);
    ++FInside;
    FChanged.notify_all();
    return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FInside >= FNeeded; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FInside = 0;
  const int FNeeded;
};

TEST(BlockWorkers, ForEachRunsEveryIndexOnceOnAllThreadsAtOnce) {
  for (const int32_t threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    TSFSBlockWorkers pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    // Every thread, the caller included, must hold a task at the same time for them to meet.
    TMeeting meeting(threads);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(threads));
    std::mutex lock;
    std::set<std::thread::id> seen;
    std::atomic<bool> met{true};
    pool.ForEach(threads, [&](int32_t i) {
      ++runs[static_cast<size_t>(i)];
      {
        std::lock_guard<std::mutex> guard(lock);
        seen.insert(std::this_thread::get_id());
      }
      if (!meeting.Arrive()) met = false;
    });
    EXPECT_TRUE(met);
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads));
    EXPECT_EQ(seen.count(std::this_thread::get_id()), 1u);
    for (const auto& n : runs) EXPECT_EQ(n.load(), 1);
  }
}

TEST(BlockWorkers, OneThreadRunsEverythingOnTheCaller) {
  for (const int32_t threads : {1, 0, -3}) {
    TSFSBlockWorkers pool(threads);
    EXPECT_EQ(pool.Threads(), 1);
    std::vector<std::thread::id> ids;
    pool.ForEach(5, [&](int32_t) { ids.push_back(std::this_thread::get_id()); });
    ASSERT_EQ(ids.size(), 5u);
    for (const auto& id : ids) EXPECT_EQ(id, std::this_thread::get_id());
    auto done = pool.Submit([&] { ids.push_back(std::this_thread::get_id()); });
    EXPECT_EQ(ids.size(), 5u);  // queued until someone waits
    pool.Wait(done);
    EXPECT_EQ(ids.back(), std::this_thread::get_id());
  }
}

TEST(BlockWorkers, FailuresReachTheWaiterAfterEveryTaskEnded) {
  TSFSBlockWorkers pool(3);
  std::atomic<int> finished{0};
  const std::string message = bdtest::MessageOf<std::runtime_error>([&] {
    pool.ForEach(12, [&](int32_t i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
      ++finished;
      if (i == 4 || i == 9) throw std::runtime_error("task " + std::to_string(i));
    });
  });
  EXPECT_EQ(message, "task 4");  // the lowest index that failed
  EXPECT_EQ(finished.load(), 12);

  auto done = pool.Submit([] { throw std::runtime_error("alone"); });
  EXPECT_EQ(bdtest::MessageOf<std::runtime_error>([&] { pool.Wait(done); }), "alone");
  // The pool keeps working after failures.
  std::atomic<int> runs{0};
  pool.ForEach(7, [&](int32_t) { ++runs; });
  EXPECT_EQ(runs.load(), 7);
}

TEST(BlockWorkers, ClosingWithQueuedTasksDropsThemAndJoins) {
  std::vector<std::future<void>> done;
  std::atomic<int> runs{0};
  {
    TSFSBlockWorkers pool(3);
    for (int i = 0; i < 200; ++i)
      done.push_back(pool.Submit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++runs;
      }));
  }
  const int ran = runs.load();
  EXPECT_LT(ran, 200);
  int dropped = 0;
  for (auto& f : done) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    try {
      f.get();
    } catch (const std::future_error&) {
      ++dropped;
    }
  }
  EXPECT_EQ(ran + dropped, 200);
}

TEST(BlockWorkers, ProcessorsAvailableFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(SFSProcessorsAvailable(), CPU_COUNT(&saved));
  // The test's thread only: restricted to one processor, it sees one.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(SFSProcessorsAvailable(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
}  // namespace brindel::sfs
