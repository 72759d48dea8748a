// SPDX-License-Identifier: MIT
// Reading a compressed stream on several threads uses the same block buffers again: once the
// first blocks are read, reading on allocates nothing of a block's size, on any thread. Memory
// that workers allocate and free block after block stays with each worker's allocator and makes
// a process grow with its thread count. A program of its own: it watches the global allocation
// functions (support/AllocationHooks.h) to count the large allocations.
#include <gtest/gtest.h>

#include <atomic>

#include "brindel/sfs/AdvancedFileStream.h"
#include "support/AllocationHooks.h"
#include "support/Bytes.h"
#include "support/StreamSupport.h"

namespace {

constexpr int32_t cBlock = 64 << 10;

std::atomic<bool> gCounting{false};
std::atomic<int> gBlockSizedAllocations{0};

void CountBlockSized(size_t size) {
  if (size >= static_cast<size_t>(cBlock) && gCounting.load()) ++gBlockSizedAllocations;
}

}  // namespace

namespace brindel::sfs {
namespace {

using namespace bdtest;

TEST(BlockBuffers, ReadingOnAllocatesNoBlockBuffers) {
  constexpr int32_t cBlocks = 40;
  auto bytes = std::make_shared<TSharedBytes>();
  const TBytes content = TextBytes(size_t{cBlocks} * cBlock, 9);
  SetAllocationHooks(CountBlockSized, nullptr);
  WriteAt(*CreateWithBlockSize(bytes, zlibNormal, cBlock), 0, content);

  for (const int32_t threads : {2, 5}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    auto s = OpenOn(bytes, brindel::platform::fmOpenRead);
    s->SetThreads(threads);
    TBytes back(content.size());
    constexpr int32_t cWarmUp = 10;
    for (int32_t i = 0; i < cBlocks; ++i) {
      gCounting = i >= cWarmUp;
      ASSERT_EQ(s->Read(back.data() + size_t{static_cast<uint32_t>(i)} * cBlock, cBlock), cBlock);
    }
    gCounting = false;
    EXPECT_EQ(back, content);
    EXPECT_EQ(gBlockSizedAllocations.exchange(0), 0);
  }
}

}  // namespace
}  // namespace brindel::sfs
