// SPDX-License-Identifier: MIT
#include "KernelNotifier.h"

#include "MountNames.h"

namespace sfstool::mount {

TKernelNotifier::TKernelNotifier(fuse_session* Session, int32_t Format)
    : FSession(Session), FFormat(Format), FThread([this](std::stop_token Stop) { Serve(Stop); }) {}

TKernelNotifier::~TKernelNotifier() {
  FThread.request_stop();  // wakes its wait
  if (FThread.joinable()) FThread.join();
}

void TKernelNotifier::Drop(const std::vector<TKernelName>& Names) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQueue.insert(FQueue.end(), Names.begin(), Names.end());
  }
  FWake.notify_one();
}

void TKernelNotifier::Serve(std::stop_token Stop) {
  for (;;) {
    TKernelName name;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FWake.wait(lock, Stop, [&] { return !FQueue.empty(); });
      if (Stop.stop_requested()) return;
      name = std::move(FQueue.front());
      FQueue.pop_front();
    }
    // A name the kernel does not keep is no failure; after the unmount nothing is kept.
    const std::string spelled = MountName(name.Name, FFormat);
    fuse_lowlevel_notify_inval_entry(FSession, name.Parent, spelled.c_str(), spelled.size());
  }
}

}  // namespace sfstool::mount
