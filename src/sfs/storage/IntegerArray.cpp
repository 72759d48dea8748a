// SPDX-License-Identifier: MIT
#include "sfs/storage/IntegerArray.h"

#include <algorithm>
#include <functional>

namespace brindel::sfs {

// Negative Size gives an empty array, and both growth steps are at least 1, so doubling them never
// stays at 0.
TIntegerArray::TIntegerArray(int32_t Size, int32_t DefaultAllocBy, int32_t DefaultMaxAllocBy)
    : Items(static_cast<size_t>(std::max(0, Size)), 0),
      AllocBy(std::max(1, DefaultAllocBy)),
      deAllocBy(std::max(1, DefaultAllocBy)),
      MaxAllocBy(std::max(1, DefaultMaxAllocBy)) {}

void TIntegerArray::SetSize(int32_t n) {
  // Swapping with an empty vector also frees the capacity, which resize alone would keep.
  if (n <= 0) {
    std::vector<int32_t>().swap(Items);
    return;
  }
  const size_t want = static_cast<size_t>(n);
  if (want > Items.capacity()) {
    // With AllocBy 10, capacity 10 and n 12: AllocBy becomes 20 and capacity becomes max(12, 30) =
    // 30.
    AllocBy = std::min(AllocBy * 2, MaxAllocBy);
    Items.reserve(std::max(want, Items.capacity() + static_cast<size_t>(AllocBy)));
  } else if (Items.size() > want && Items.size() - want > static_cast<size_t>(deAllocBy)) {
    deAllocBy = std::min(deAllocBy * 2, MaxAllocBy);
  }
  Items.resize(want, 0);
}

void TIntegerArray::Append(int32_t v) {
  if (Items.size() == Items.capacity()) {
    // Growth is the larger of AllocBy and half the item count: at 100 items and AllocBy 20,
    // capacity becomes 150.
    AllocBy = std::min(AllocBy * 2, MaxAllocBy);
    Items.reserve(Items.capacity() + static_cast<size_t>(std::max<int32_t>(
                                         AllocBy, static_cast<int32_t>(Items.size() / 2))));
  }
  Items.push_back(v);
}

void TIntegerArray::Insert(int32_t Index, int32_t v) {
  if (Index < 0) Index = 0;
  if (Index >= ItemCount())
    Append(v);
  else
    Items.insert(Items.begin() + Index, v);
}

void TIntegerArray::Delete(int32_t Index) {
  // An index out of range is ignored.
  if (Index < 0 || Index >= ItemCount()) return;
  Items.erase(Items.begin() + Index);
}

void TIntegerArray::Sort(bool Ascending) {
  if (Ascending)
    std::sort(Items.begin(), Items.end());
  else
    std::sort(Items.begin(), Items.end(), std::greater<int32_t>());
}

}  // namespace brindel::sfs
