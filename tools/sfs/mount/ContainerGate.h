// TContainerGate: the one way into the mounted container. The container object serves one thread
// at a time, while the kernel sends requests on several; every call goes through Run, which holds
// one mutex for the whole call, so no two threads are ever inside the library at once. Everything
// else the mount keeps about the container (its open files) is touched only inside Run as well.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "MountErrors.h"
#include "sfs/storage/SingleFileSystem.h"

namespace sfstool::mount {

class TContainerGate {
 public:
  explicit TContainerGate(std::unique_ptr<sfs::TSingleFileSystem> Fs) : FFs(std::move(Fs)) {}

  // The container, for objects that keep it to be used inside Run only.
  sfs::TSingleFileSystem& Container() { return *FFs; }

  // Op(container)'s result (0 or more), or the negative errno of the failure it threw; Call and
  // Path name the request in the line a damaged container writes.
  template <class TOp>
  int Run(const char* Call, const std::string& Path, TOp&& Op) {
    std::lock_guard<std::mutex> lock(FMutex);
    try {
      return Op(*FFs);
    } catch (...) {
      return FailureResult(Call, Path);
    }
  }

 private:
  std::mutex FMutex;
  std::unique_ptr<sfs::TSingleFileSystem> FFs;
};

}  // namespace sfstool::mount
