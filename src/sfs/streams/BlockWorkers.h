// SPDX-License-Identifier: MIT
// TSFSBlockWorkers: a small pool of threads that pack and unpack the blocks of a compressed
// stream while the stream's caller does the container I/O.
//
// A pool for N threads starts N - 1 workers; the thread that waits for a task (Wait, ForEach)
// runs queued tasks itself meanwhile, so N threads are busy in all. With N = 1 there are no
// workers and every task runs inside Wait or ForEach on the calling thread.
//
// Tasks must not touch the container or the stream's inner byte stream: they work on buffers
// that stay alive until the task has finished (Wait or ForEach returned, or the task owns them).
// A task's exception is kept and raised again on the thread that waits for it.
//
// Submit, Wait and ForEach may be called from several threads at once. The destructor drops the
// tasks nobody has started (their futures report a broken promise) and joins every worker; it
// must not run while another thread still uses the pool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace brindel::sfs {

// Processors this process may run on (its affinity mask), at least 1.
int32_t SFSProcessorsAvailable();

class TSFSBlockWorkers {
 public:
  // Threads in all, counting the waiting caller; values below 1 count as 1.
  explicit TSFSBlockWorkers(int32_t Threads);
  ~TSFSBlockWorkers();
  TSFSBlockWorkers(const TSFSBlockWorkers&) = delete;
  TSFSBlockWorkers& operator=(const TSFSBlockWorkers&) = delete;

  int32_t Threads() const { return static_cast<int32_t>(FWorkers.size()) + 1; }

  // Queues Task; the future becomes ready when it has run (or threw).
  std::future<void> Submit(std::function<void()> Task);
  // Returns when Done is ready, running queued tasks meanwhile; raises the task's exception.
  void Wait(std::future<void>& Done);
  // Runs Task(0) .. Task(Count - 1) on the pool and the caller and returns when every one has
  // finished; then raises the exception of the lowest index that failed, if any.
  void ForEach(int32_t Count, const std::function<void(int32_t)>& Task);

 private:
  void WorkerLoop();
  // Drops the queued tasks and joins the workers.
  void Stop();
  // Runs one queued task on this thread; false when the queue is empty.
  bool RunOne();

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::packaged_task<void()>> FQueue;
  bool FStopping = false;
  std::vector<std::thread> FWorkers;
};

}  // namespace brindel::sfs
