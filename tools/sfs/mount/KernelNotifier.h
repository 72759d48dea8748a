// SPDX-License-Identifier: MIT
// TKernelNotifier: tells the kernel of a FUSE session which names to drop from its cache, from a
// thread of its own. A request cannot tell it itself: the kernel holds the folder while it waits
// for the request's reply, and the notice waits for the folder.
#pragma once

#include <fuse_lowlevel.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "MountNodes.h"

namespace sfstool::mount {

class TKernelNotifier {
 public:
  // Names are of a container of format Format.
  TKernelNotifier(fuse_session* Session, int32_t Format);
  // Stops; names still queued are not told (the session has ended).
  ~TKernelNotifier();
  TKernelNotifier(const TKernelNotifier&) = delete;
  TKernelNotifier& operator=(const TKernelNotifier&) = delete;

  // Queues the names for the kernel to drop; returns at once.
  void Drop(const std::vector<TKernelName>& Names);

 private:
  void Serve(std::stop_token Stop);

  fuse_session* FSession;
  int32_t FFormat;
  std::mutex FMutex;
  std::condition_variable_any FWake;
  std::deque<TKernelName> FQueue;
  std::jthread FThread;  // last: it starts once the rest is made
};

}  // namespace sfstool::mount
