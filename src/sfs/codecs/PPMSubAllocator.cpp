// SPDX-License-Identifier: MIT
#include "sfs/codecs/PPMSubAllocator.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace brindel::sfs::ppm {
namespace {

// A free block while the free lists are glued: stamp, size in units, and a doubly linked list.
constexpr uint16_t cFreeStamp = 0xFFFF;
struct TMemBlock {
  uint16_t Stamp;
  uint16_t NU;
  uint32_t Next;
  uint32_t Prev;
};
static_assert(sizeof(TMemBlock) == cUnitSize);

// Free-list class sizes in units: steps of 1 up to 4, then 2 up to 12, 3 up to 24 and 4 up to 128,
// giving 38 classes that end at 128, as the check below confirms.
constexpr std::array<uint8_t, cIndexCount> MakeIndx2Units() {
  std::array<uint8_t, cIndexCount> t{};
  int k = 0;
  for (int i = 0; i < cIndexCount; ++i) {
    int step = i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
    k += step;
    t[i] = static_cast<uint8_t>(k);
  }
  return t;
}
constexpr std::array<uint8_t, cIndexCount> cI2U = MakeIndx2Units();
static_assert(cI2U[cIndexCount - 1] == 128);

// Maps a count of k+1 units to the smallest class that holds it; for 5 units the index moves past
// class 3 (4 units) and stops at class 4 (6 units).
constexpr std::array<uint8_t, 128> MakeUnits2Indx() {
  std::array<uint8_t, 128> t{};
  int i = 0;
  for (int k = 0; k < 128; ++k) {
    if (cI2U[i] < k + 1) ++i;
    t[k] = static_cast<uint8_t>(i);
  }
  return t;
}
constexpr std::array<uint8_t, 128> cU2I = MakeUnits2Indx();

constexpr uint32_t U2B(int nu) { return static_cast<uint32_t>(nu) * cUnitSize; }

// The model is read at random all over its memory; on 2 MiB pages far fewer address
// translations miss.
constexpr size_t cHugePage = size_t(2) << 20;
// aligned_alloc needs a size that is a multiple of the alignment, hence the rounding up; the
// madvise result is ignored because it is only a hint.
uint8_t* DefaultAlloc(size_t size) {
  const size_t rounded = (size + cHugePage - 1) & ~(cHugePage - 1);
  void* p = std::aligned_alloc(cHugePage, rounded);
  if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(p);
}
std::atomic<TPPMAllocHook> gAllocHook{nullptr};

}  // namespace

int TPPMSubAllocator::Units2Indx(int nu) { return cU2I[nu - 1]; }
int TPPMSubAllocator::Indx2Units(int indx) { return cI2U[indx]; }

void SetPPMAllocHook(TPPMAllocHook hook) { gAllocHook.store(hook); }

void TPPMSubAllocator::TFree::operator()(uint8_t* p) const { std::free(p); }

TPPMSubAllocator::TPPMSubAllocator() = default;

bool TPPMSubAllocator::Start(uint32_t size) {
  // The held block is kept with its old content, so Init must run before the model uses it.
  if (FBase && FSize == size) return true;
  Stop();
  TPPMAllocHook hook = gAllocHook.load();
  // One unit more than the model uses: the list head while free blocks are glued.
  uint8_t* p = (hook ? hook : DefaultAlloc)(size_t(size) + cUnitSize);
  if (p == nullptr) return false;
  FBase.reset(p);
  FSize = size;
  return true;
}

void TPPMSubAllocator::Stop() {
  FBase.reset();
  FSize = 0;
}

void TPPMSubAllocator::Init() {
  std::memset(FFreeList, 0, sizeof(FFreeList));
  FNonEmpty = 0;
  Text = 0;
  FHiUnit = FSize;
  // The unit area is seven eighths of the size, rounded down to whole units, and the text area
  // below it gets the rest; for 96 bytes that is 84 bytes of units starting at offset 12. Symbol
  // tables then grow up from FLoUnit and contexts grow down from FHiUnit.
  FLoUnit = UnitsStart = FHiUnit - FSize / 8 / cUnitSize * 7 * cUnitSize;
  FGlueCount = 0;
}

// The link goes at byte 4, where TMemBlock keeps Next, so the stamp and size fields stay usable
// for gluing; lists are last in, first out and end at offset 0.
void TPPMSubAllocator::InsertNode(uint32_t p, int indx) {
  *Ptr<uint32_t>(p + 4) = FFreeList[indx];
  FFreeList[indx] = p;
  FNonEmpty |= uint64_t(1) << indx;
}

// The list must not be empty; its bit in FNonEmpty is cleared when its last block leaves.
uint32_t TPPMSubAllocator::RemoveNode(int indx) {
  const uint32_t p = FFreeList[indx];
  const uint32_t next = *Ptr<uint32_t>(p + 4);
  FFreeList[indx] = next;
  FNonEmpty &= ~(uint64_t(next == 0) << indx);
  return p;
}

// Keeps the first part at p and frees the rest; a rest that is no class size goes out as the next
// smaller class plus what is left. From 128 units to 6, 122 remain, the class above is 124, so 120
// and 2 units are freed.
void TPPMSubAllocator::SplitBlock(uint32_t p, int oldIndx, int newIndx) {
  int uDiff = cI2U[oldIndx] - cI2U[newIndx];
  p += U2B(cI2U[newIndx]);
  int i = cU2I[uDiff - 1];
  if (cI2U[i] != uDiff) {
    InsertNode(p, --i);
    p += U2B(cI2U[i]);
    uDiff -= cI2U[i];
  }
  InsertNode(p, cU2I[uDiff - 1]);
}

void TPPMSubAllocator::GlueFreeBlocks() {
  const uint32_t head = FSize;  // the spare unit past the model
  auto blk = [this](uint32_t p) { return Ptr<TMemBlock>(p); };
  auto unlink = [&](uint32_t p) {
    blk(blk(p)->Prev)->Next = blk(p)->Next;
    blk(blk(p)->Next)->Prev = blk(p)->Prev;
  };
  // Zeroing the first byte of the gap breaks any 0xFFFF stamp there, so merging never runs into
  // the unused space between the two ends.
  if (FLoUnit != FHiUnit) *Ptr<uint8_t>(FLoUnit) = 0;  // the gap is no free block
  // With stamp 0, the spare head unit stops the merge of a block that ends at FSize.
  blk(head)->Stamp = 0;
  blk(head)->Next = blk(head)->Prev = head;
  for (int i = 0; i < cIndexCount; ++i) {
    while (FFreeList[i] != 0) {
      uint32_t p = RemoveNode(i);
      // insert after the head
      blk(p)->Prev = head;
      blk(p)->Next = blk(head)->Next;
      blk(blk(head)->Next)->Prev = p;
      blk(head)->Next = p;
      blk(p)->Stamp = cFreeStamp;
      blk(p)->NU = cI2U[i];
    }
  }
  for (uint32_t p = blk(head)->Next; p != head; p = blk(p)->Next) {
    for (;;) {
      uint32_t p1 = p + U2B(blk(p)->NU);
      // NU is 16 bits, so a merge that would reach 0x10000 units stops.
      if (blk(p1)->Stamp != cFreeStamp || int(blk(p)->NU) + blk(p1)->NU >= 0x10000) break;
      unlink(p1);
      blk(p)->NU = static_cast<uint16_t>(blk(p)->NU + blk(p1)->NU);
    }
  }
  uint32_t p;
  while ((p = blk(head)->Next) != head) {
    unlink(p);
    int sz = blk(p)->NU;
    // Merged blocks go back in 128-unit pieces; a rest of 5 units is no class, so it becomes 4
    // units at p and 1 unit after them.
    for (; sz > 128; sz -= 128, p += U2B(128)) InsertNode(p, cIndexCount - 1);
    int i = cU2I[sz - 1];
    if (cI2U[i] != sz) {
      int k = sz - cI2U[--i];
      InsertNode(p + U2B(sz - k), k - 1);
    }
    InsertNode(p, i);
  }
}

// Glues when FGlueCount is 0 and sets it to 255; each later call that finds no larger free block
// counts it down, so gluing recurs only after that many. The last resort takes units below
// UnitsStart, which needs strictly more room than the block above Text.
uint32_t TPPMSubAllocator::AllocUnitsRare(int indx) {
  if (FGlueCount == 0) {
    FGlueCount = 255;
    GlueFreeBlocks();
    if (FFreeList[indx] != 0) return RemoveNode(indx);
  }
  // The smallest larger block that is free, else units taken from the top of the text area.
  const uint64_t larger = FNonEmpty & (~uint64_t(0) << (indx + 1));
  if (larger == 0) {
    --FGlueCount;
    uint32_t bytes = U2B(cI2U[indx]);
    if (UnitsStart - Text > bytes) {
      UnitsStart -= bytes;
      return UnitsStart;
    }
    return 0;
  }
  // The lowest set bit is the smallest non-empty class above indx; the split frees whatever lies
  // beyond the requested size.
  const int i = std::countr_zero(larger);
  uint32_t p = RemoveNode(i);
  SplitBlock(p, i, indx);
  return p;
}

uint32_t TPPMSubAllocator::AllocContextRare() {
  if (FFreeList[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

uint32_t TPPMSubAllocator::AllocUnits(int nu) {
  // nu (1..128) is rounded up to its class size, and the fresh area between FLoUnit and FHiUnit is
  // used before the rare path.
  int indx = cU2I[nu - 1];
  if (FFreeList[indx] != 0) return RemoveNode(indx);
  uint32_t bytes = U2B(cI2U[indx]);
  if (FHiUnit - FLoUnit >= bytes) {
    uint32_t p = FLoUnit;
    FLoUnit += bytes;
    return p;
  }
  return AllocUnitsRare(indx);
}

// oldNU must be at most 127. When oldNU+1 units still fit the class, the block stays (5 to 6 units
// are both class 4); otherwise it moves (4 to 5 units goes from class 3 to class 4) and the old
// block is freed. When 0 is returned, the old block stays allocated.
uint32_t TPPMSubAllocator::ExpandUnits(uint32_t oldPtr, int oldNU) {
  int i0 = cU2I[oldNU - 1];
  int i1 = cU2I[oldNU];
  if (i0 == i1) return oldPtr;
  uint32_t p = AllocUnits(oldNU + 1);
  if (p != 0) {
    std::memcpy(Ptr<uint8_t>(p), Ptr<uint8_t>(oldPtr), U2B(oldNU));
    InsertNode(oldPtr, i0);
  }
  return p;
}

// Never returns 0: it moves into a free block of the smaller class when one exists and returns the
// old block whole, else it splits in place and frees the tail.
uint32_t TPPMSubAllocator::ShrinkUnits(uint32_t oldPtr, int oldNU, int newNU) {
  int i0 = cU2I[oldNU - 1];
  int i1 = cU2I[newNU - 1];
  if (i0 == i1) return oldPtr;
  if (FFreeList[i1] != 0) {
    uint32_t p = RemoveNode(i1);
    std::memcpy(Ptr<uint8_t>(p), Ptr<uint8_t>(oldPtr), U2B(newNU));
    InsertNode(oldPtr, i0);
    return p;
  }
  SplitBlock(oldPtr, i0, i1);
  return oldPtr;
}

// nu must be the count the block was allocated with, so that it returns to the same class.
void TPPMSubAllocator::FreeUnits(uint32_t ptr, int nu) { InsertNode(ptr, cU2I[nu - 1]); }

}  // namespace brindel::sfs::ppm
