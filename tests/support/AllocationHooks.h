// SPDX-License-Identifier: MIT
// A test program that watches its own heap: AllocationHooks.cpp replaces every form of the global
// allocation functions (plain, array, nothrow, aligned, sized) with malloc and free, and calls the
// hooks set here on the way. A replaced allocation function may be defined once in a program, so
// the file is linked only into the programs that need it (bd_test_allocation_hooks), each a
// program of its own.
//
// The hooks run on every thread that allocates and must not allocate themselves. Set them before
// the threads they watch start; null (the start) calls nothing.
#pragma once

#include <cstddef>

namespace bdtest {

// Size: the bytes asked for.
using TAllocationHook = void (*)(size_t Size);
// Block: what an allocation function gave, before it goes back (never null).
using TReleaseHook = void (*)(void* Block);

void SetAllocationHooks(TAllocationHook OnAllocate, TReleaseHook OnRelease);

}  // namespace bdtest
