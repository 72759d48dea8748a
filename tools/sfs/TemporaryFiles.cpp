// SPDX-License-Identifier: MIT
#include "TemporaryFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <random>
#include <string_view>

namespace sfstool {

namespace {

constexpr int cFatalSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Far more than the tool ever writes at once (one output at a time).
constexpr size_t cSlots = 8;

// The names live in static storage that the handler can read without allocating.
struct TSlot {
  bool Held = false;
  int DirFd = AT_FDCWD;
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
    if (slot.Held) ::unlinkat(slot.DirFd, slot.Name, 0);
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

void Forget(int DirFd, const std::string& Name) {
  for (TSlot& slot : gSlots)
    if (slot.Held && slot.DirFd == DirFd && Name == slot.Name) {
      slot.Held = false;
      return;
    }
}

// Creates the file Pattern in DirFd with its last six characters made up until the name is new.
int CreateUniqueFile(int DirFd, std::string& Pattern) {
  constexpr std::string_view cLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr size_t cMadeUp = 6;
  constexpr int cAttempts = 100;
  if (!Pattern.ends_with("XXXXXX")) {
    errno = EINVAL;
    return -1;
  }
  static thread_local std::mt19937 generator(std::random_device{}());
  for (int attempt = 0; attempt < cAttempts; ++attempt) {
    for (size_t i = Pattern.size() - cMadeUp; i < Pattern.size(); ++i)
      Pattern[i] = cLetters[generator() % cLetters.size()];
    const int fd =
        ::openat(DirFd, Pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno EEXIST
}

}  // namespace

int CreateTemporaryFile(int DirFd, std::string& Pattern) {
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
  const int fd = CreateUniqueFile(DirFd, Pattern);
  if (fd < 0) return -1;
  std::memcpy(vacant->Name, Pattern.c_str(), Pattern.size() + 1);
  vacant->DirFd = DirFd;
  vacant->Held = true;
  return fd;
}

bool RenameTemporaryFile(int DirFd, const std::string& Temp, const std::string& Target) {
  TSlotsLock lock;
  if (::renameat(DirFd, Temp.c_str(), DirFd, Target.c_str()) != 0) return false;
  Forget(DirFd, Temp);
  return true;
}

void RemoveTemporaryFile(int DirFd, const std::string& Temp) {
  TSlotsLock lock;
  ::unlinkat(DirFd, Temp.c_str(), 0);
  Forget(DirFd, Temp);
}

}  // namespace sfstool
