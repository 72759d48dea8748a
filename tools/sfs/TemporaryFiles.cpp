// SPDX-License-Identifier: MIT
#include "TemporaryFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace sfstool {

namespace {

constexpr int cFatalSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Far more than the tool ever writes at once (one output at a time).
constexpr size_t cSlots = 8;

// The names live in static storage that the handler can read without allocating.
struct TSlot {
  bool Held = false;
  char Name[PATH_MAX];
};
TSlot gSlots[cSlots];

// Guards gSlots. Whoever holds it has the fatal signals blocked in its thread, so a handler that
// waits for it runs on another thread, and waits only while a name is noted or dropped.
std::atomic_flag gSlotsBusy = ATOMIC_FLAG_INIT;

void TakeSlots() {
  while (gSlotsBusy.test_and_set(std::memory_order_acquire)) {
  }
}

// Takes gSlots with the fatal signals blocked in this thread, for the life of the object.
class TSlotsLock {
 public:
  TSlotsLock() {
    sigset_t fatal;
    ::sigemptyset(&fatal);
    for (const int number : cFatalSignals) ::sigaddset(&fatal, number);
    ::pthread_sigmask(SIG_BLOCK, &fatal, &FSaved);
    TakeSlots();
  }
  ~TSlotsLock() {
    gSlotsBusy.clear(std::memory_order_release);
    ::pthread_sigmask(SIG_SETMASK, &FSaved, nullptr);
  }
  TSlotsLock(const TSlotsLock&) = delete;
  TSlotsLock& operator=(const TSlotsLock&) = delete;

 private:
  sigset_t FSaved;
};

// Only async-signal-safe calls. The slots are never given back: the process ends here, when the
// handler returns and the signal raised again (blocked until then) takes its default action.
void RemoveTemporaryFilesAndDie(int Signal) {
  TakeSlots();
  for (const TSlot& slot : gSlots)
    if (slot.Held) ::unlink(slot.Name);
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

void InstallHandlers() {
  static const bool installed = [] {
    for (const int number : cFatalSignals) {
      struct sigaction now {};
      if (::sigaction(number, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
      struct sigaction removing {};
      removing.sa_handler = RemoveTemporaryFilesAndDie;
      ::sigemptyset(&removing.sa_mask);
      for (const int other : cFatalSignals) ::sigaddset(&removing.sa_mask, other);
      ::sigaction(number, &removing, nullptr);
    }
    return true;
  }();
  (void)installed;
}

void Forget(const std::string& Name) {
  for (TSlot& slot : gSlots)
    if (slot.Held && Name == slot.Name) {
      slot.Held = false;
      return;
    }
}

}  // namespace

int CreateTemporaryFile(std::string& Pattern) {
  InstallHandlers();
  if (Pattern.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // The file is made and noted with the signals blocked: none can come between the two.
  TSlotsLock lock;
  TSlot* vacant = std::find_if(std::begin(gSlots), std::end(gSlots),
                               [](const TSlot& Slot) { return !Slot.Held; });
  if (vacant == std::end(gSlots)) {
    errno = EMFILE;
    return -1;
  }
  const int fd = ::mkostemp(Pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  std::memcpy(vacant->Name, Pattern.c_str(), Pattern.size() + 1);
  vacant->Held = true;
  return fd;
}

bool RenameTemporaryFile(const std::string& Temp, const std::string& Target) {
  TSlotsLock lock;
  if (::rename(Temp.c_str(), Target.c_str()) != 0) return false;
  Forget(Temp);
  return true;
}

void RemoveTemporaryFile(const std::string& Temp) {
  TSlotsLock lock;
  ::unlink(Temp.c_str());
  Forget(Temp);
}

}  // namespace sfstool
