// SPDX-License-Identifier: MIT
// TContainerGate: the one way into the mounted container. The container object serves one thread
// at a time, while the kernel sends requests on several; every call goes through Run, which holds
// one mutex for the whole call, so no two threads are ever inside the library at once. Everything
// else the mount keeps about the container (its open files, its nodes) is touched only inside Run
// as well.
#pragma once

#include <memory>
#include <mutex>

#include "brindel/sfs/SingleFileSystem.h"

namespace sfstool::mount {

class TContainerGate {
 public:
  explicit TContainerGate(std::unique_ptr<brindel::sfs::TSingleFileSystem> Fs)
      : FFs(std::move(Fs)) {}

  // The container, for objects that keep it to be used inside Run only.
  brindel::sfs::TSingleFileSystem& Container() { return *FFs; }

  // Op(container)'s result, under the gate.
  template <class TOp>
  auto Run(TOp&& Op) {
    std::lock_guard<std::mutex> lock(FMutex);
    return Op(*FFs);
  }

 private:
  std::mutex FMutex;
  std::unique_ptr<brindel::sfs::TSingleFileSystem> FFs;
};

}  // namespace sfstool::mount
