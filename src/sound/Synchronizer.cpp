// SPDX-License-Identifier: MIT
#include "sound/Synchronizer.h"

#include <chrono>
#include <exception>
#include <utility>

namespace sound {

// Synchronize builds each TCall on its own stack and queues only the address, so a call must be
// popped and marked Done before that Synchronize returns. Method points at the caller's function
// for the same span.
struct TQueuedSynchronizer::TCall {
  const std::function<void()>* Method;
  bool Done = false;
  std::exception_ptr Error;
};

TQueuedSynchronizer::TQueuedSynchronizer(std::function<void()> wakeUp)
    : FWakeUp(std::move(wakeUp)) {}

TQueuedSynchronizer::~TQueuedSynchronizer() = default;

void TQueuedSynchronizer::Synchronize(const std::function<void()>& method) {
  TCall call{&method, false, nullptr};
  {
    std::lock_guard lock(FLock);
    FCalls.push_back(&call);
  }
  FQueued.notify_all();
  if (FWakeUp) FWakeUp();
  std::unique_lock lock(FLock);
  // Done is set under the same FLock by CheckSynchronize, so waiting with this predicate cannot
  // miss it.
  FDone.wait(lock, [&] { return call.Done; });
  if (call.Error) std::rethrow_exception(call.Error);
}

void TQueuedSynchronizer::CheckSynchronize() {
  std::unique_lock lock(FLock);
  while (!FCalls.empty()) {
    TCall* call = FCalls.front();
    FCalls.pop_front();
    // The lock is dropped while the method runs so other threads can queue meanwhile; calls queued
    // during the run are taken by this same loop.
    lock.unlock();
    try {
      (*call->Method)();
    } catch (...) {
      // The exception is stored for the waiting thread to rethrow and does not leave the
      // user-interface thread.
      call->Error = std::current_exception();
    }
    lock.lock();
    call->Done = true;
    FDone.notify_all();
  }
}

bool TQueuedSynchronizer::WaitAndCheckSynchronize(int ms) {
  {
    std::unique_lock lock(FLock);
    // This returns false only when the queue is still empty when the time runs out.
    if (!FQueued.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !FCalls.empty(); }))
      return false;
  }
  CheckSynchronize();
  return true;
}

}  // namespace sound
