// SPDX-License-Identifier: MIT
#include "support/AllocationHooks.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace bdtest {
namespace {

// Every allocation on every thread reads these, so both hooks are atomics; null, the start value,
// skips the call.
std::atomic<TAllocationHook> gOnAllocate{nullptr};
std::atomic<TReleaseHook> gOnRelease{nullptr};

// The plain, array and nothrow forms share this. A request of 0 bytes asks malloc for 1, so a
// successful new of 0 bytes still gets a non-null block.
void* Allocate(size_t size) noexcept {
  if (TAllocationHook hook = gOnAllocate.load()) hook(size);
  return std::malloc(size != 0 ? size : 1);
}

void* AllocateAligned(size_t size, std::align_val_t align) {
  if (TAllocationHook hook = gOnAllocate.load()) hook(size);
  const auto a = static_cast<size_t>(align);
  // aligned_alloc takes a size that is a multiple of the alignment, so the size is rounded up: 10
  // bytes at 16 become 16, and 40 at 16 become 48.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

// Every delete form lands here and frees with free, which also takes blocks from aligned_alloc;
// the hook sees only non-null blocks.
void Release(void* block) noexcept {
  if (block == nullptr) return;
  if (TReleaseHook hook = gOnRelease.load()) hook(block);
  std::free(block);
}

}  // namespace

// These are two separate stores, so a thread that allocates at that moment can see the new
// allocation hook with the old release hook.
void SetAllocationHooks(TAllocationHook OnAllocate, TReleaseHook OnRelease) {
  gOnAllocate = OnAllocate;
  gOnRelease = OnRelease;
}

}  // namespace bdtest

// Every form, so that whatever allocates frees through the same pair.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return bdtest::Allocate(size); }
void* operator new(size_t size) {
  if (void* p = bdtest::Allocate(size)) return p;
  throw std::bad_alloc();
}
// This goes through the plain form, so an array allocation calls the hook once and throws the same
// way.
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return bdtest::Allocate(size); }
void* operator new(size_t size, std::align_val_t align) {
  return bdtest::AllocateAligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align) {
  return bdtest::AllocateAligned(size, align);
}
void operator delete(void* p) noexcept { bdtest::Release(p); }
void operator delete[](void* p) noexcept { bdtest::Release(p); }
void operator delete(void* p, size_t) noexcept { bdtest::Release(p); }
void operator delete[](void* p, size_t) noexcept { bdtest::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { bdtest::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { bdtest::Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { bdtest::Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { bdtest::Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { bdtest::Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { bdtest::Release(p); }
