// SPDX-License-Identifier: MIT
#include "sfs/streams/BlockWorkers.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace brindel::sfs {

// Runs tasks on a pool of worker threads fed from one queue of packaged tasks guarded by FLock,
// and the waiting caller takes tasks from the same queue. Submit wraps a task, pushes it and wakes
// one worker. WorkerLoop and RunOne both pop from the front under the lock, so a queued task runs
// once, on whichever thread takes it first. Wait runs queued tasks while its future is not ready.
// Stop sets FStopping, empties the queue and joins the workers; both constructor failure and the
// destructor go through it.
int32_t SFSProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

TSFSBlockWorkers::TSFSBlockWorkers(int32_t Threads) {
  // Threads = 4 gives 3 workers; 1, 0 or a negative value gives none, so every task then runs
  // inside Wait on the caller.
  const int32_t workers = Threads > 1 ? Threads - 1 : 0;
  FWorkers.reserve(static_cast<size_t>(workers));
  try {
    for (int32_t i = 0; i < workers; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
  } catch (...) {
    Stop();  // joins the workers that did start
    throw;
  }
}

TSFSBlockWorkers::~TSFSBlockWorkers() { Stop(); }

void TSFSBlockWorkers::Stop() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
    FQueue.clear();
  }
  FWake.notify_all();
  for (std::thread& worker : FWorkers)
    if (worker.joinable()) worker.join();
  FWorkers.clear();
}

std::future<void> TSFSBlockWorkers::Submit(std::function<void()> Task) {
  std::packaged_task<void()> task(std::move(Task));
  std::future<void> done = task.get_future();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FQueue.push_back(std::move(task));
  }
  FWake.notify_one();
  return done;
}

bool TSFSBlockWorkers::RunOne() {
  std::packaged_task<void()> task;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FQueue.empty()) return false;
    task = std::move(FQueue.front());
    FQueue.pop_front();
  }
  task();  // a packaged task keeps its exception in the future
  return true;
}

void TSFSBlockWorkers::WorkerLoop() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
      // On stop a worker leaves even if tasks are still queued; Stop clears them, and their
      // futures then report a broken promise.
      if (FStopping) return;
      task = std::move(FQueue.front());
      FQueue.pop_front();
    }
    task();
  }
}

void TSFSBlockWorkers::Wait(std::future<void>& Done) {
  while (Done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    if (!RunOne()) Done.wait();
  Done.get();
}

void TSFSBlockWorkers::ForEach(int32_t Count, const std::function<void(int32_t)>& Task) {
  std::vector<std::future<void>> done;
  done.reserve(static_cast<size_t>(std::max(Count, 0)));
  for (int32_t i = 0; i < Count; ++i) done.push_back(Submit([&Task, i] { Task(i); }));
  // Every task refers to the caller's data: all of them finish before the first error is raised.
  std::exception_ptr first;
  for (std::future<void>& f : done) {
    try {
      Wait(f);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace brindel::sfs
