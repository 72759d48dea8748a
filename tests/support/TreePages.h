// SPDX-License-Identifier: MIT
// Nodes of a name tree kept in memory (TTreePages), for the tree's tests and fuzz target: it counts
// reads and writes, fails the n-th allocation or write on request, takes and restores snapshots
// (what the container's rollback gives a tree), and refuses what a sound tree never does (reading
// or freeing a page it does not hold).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brindel/platform/Exception.h"
#include "sfs/storage/NameTree.h"

namespace bdtest {

class TMemoryTreePages : public brindel::sfs::TTreePages {
 public:
  struct TSnapshot {
    std::vector<std::vector<uint8_t>> Nodes;
    std::vector<bool> Used;
    std::vector<int32_t> FreeList;
  };

  explicit TMemoryTreePages(int32_t NodeSize) : FNodeSize(NodeSize) {}

  int32_t NodeSize() const override { return FNodeSize; }

  int32_t Allocate() override {
    Fault("Allocate");
    size_t page = 0;
    if (FFreeList.empty()) {
      page = Grow();
    } else {
      page = static_cast<size_t>(FFreeList.back());
      FFreeList.pop_back();
    }
    FUsed[page] = true;
    return static_cast<int32_t>(page);
  }
  void Free(int32_t PageNo) override {
    Held(PageNo, "Free");
    FUsed[static_cast<size_t>(PageNo)] = false;
    FFreeList.push_back(PageNo);
  }
  void Read(int32_t PageNo, uint8_t* Node) override {
    Held(PageNo, "Read");
    ++Reads;
    std::memcpy(Node, FNodes[static_cast<size_t>(PageNo)].data(), static_cast<size_t>(FNodeSize));
  }
  void Write(int32_t PageNo, const uint8_t* Node) override {
    Held(PageNo, "Write");
    Fault("Write");
    ++Writes;
    std::memcpy(FNodes[static_cast<size_t>(PageNo)].data(), Node, static_cast<size_t>(FNodeSize));
  }

  // A held page with the node Bytes (NodeSize() of them) on it.
  int32_t Add(const uint8_t* Bytes) {
    const size_t page = Grow();
    FUsed[page] = true;
    std::memcpy(FNodes[page].data(), Bytes, static_cast<size_t>(FNodeSize));
    return static_cast<int32_t>(page);
  }
  // The pages held, in order.
  std::vector<int32_t> UsedPages() const {
    std::vector<int32_t> pages;
    for (size_t page = 1; page < FUsed.size(); ++page)
      if (FUsed[page]) pages.push_back(static_cast<int32_t>(page));
    return pages;
  }
  // The bytes of a held page, to damage it.
  std::vector<uint8_t>& Bytes(int32_t PageNo) { return FNodes.at(static_cast<size_t>(PageNo)); }

  // The n-th allocation or write from now (1: the next) throws; 0 never.
  void FailAfter(int64_t Calls) { FFailIn = Calls; }
  TSnapshot Snapshot() const { return {FNodes, FUsed, FFreeList}; }
  void Restore(const TSnapshot& Snapshot) {
    FNodes = Snapshot.Nodes;
    FUsed = Snapshot.Used;
    FFreeList = Snapshot.FreeList;
  }

  int64_t Reads = 0;
  int64_t Writes = 0;

 private:
  size_t Grow() {
    FNodes.emplace_back(static_cast<size_t>(FNodeSize), uint8_t{0xA5});
    FUsed.push_back(false);
    return FUsed.size() - 1;
  }
  void Held(int32_t PageNo, const char* Call) const {
    if (PageNo <= 0 || static_cast<size_t>(PageNo) >= FUsed.size() ||
        !FUsed[static_cast<size_t>(PageNo)])
      throw brindel::platform::Exception(std::string("TMemoryTreePages.") + Call + " - page " +
                                         std::to_string(PageNo) + " is not held");
  }
  void Fault(const char* Call) {
    if (FFailIn > 0 && --FFailIn == 0)
      throw brindel::platform::Exception(std::string("TMemoryTreePages.") + Call +
                                         " - injected failure");
  }

  int32_t FNodeSize;
  // Page 0 is never a node's.
  std::vector<std::vector<uint8_t>> FNodes{std::vector<uint8_t>{}};
  std::vector<bool> FUsed{true};
  std::vector<int32_t> FFreeList;
  int64_t FFailIn = 0;
};

}  // namespace bdtest
