// SPDX-License-Identifier: Apache-2.0
// Counting the heap allocations of the whole process.
//
// The benchmark executable defines malloc, calloc, realloc and the aligned
// allocators itself and forwards them to the C library's own entry points.
// On Linux the dynamic linker resolves every shared object's calls to these
// names to the executable's definitions, so the allocations made inside
// libmorvane.so (and operator new of the C++ runtime, which calls malloc)
// pass through the counter too.
#pragma once

#include <cstdint>

namespace morvane::bench {

// Allocations (malloc, calloc, realloc, aligned) since the process started.
uint64_t allocationCount();

// True when the counter sees allocations made by other shared objects: the
// executable's malloc is the one the dynamic linker hands out, and an
// operator new from the C++ runtime is counted.
bool allocationHookActive();

}  // namespace morvane::bench
