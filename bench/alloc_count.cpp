// SPDX-License-Identifier: Apache-2.0
// The allocation counter: the executable's own malloc family, forwarding to
// the C library.
#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

#include <dlfcn.h>

// The C library's allocator under its internal names; these stay reachable
// when the public names are taken over by the executable.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {
std::atomic<uint64_t> gAllocations{0};
inline void count() { gAllocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size) {
    count();
    return __libc_realloc(p, size);
}

void free(void* p) { __libc_free(p); }

void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    count();
    void* p = __libc_memalign(alignment, size);
    if (!p && size) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"

namespace morvane::bench {

uint64_t allocationCount() { return gAllocations.load(std::memory_order_relaxed); }

bool allocationHookActive() {
    // The name as the dynamic linker resolves it for every other object.
    void* resolved = dlsym(RTLD_DEFAULT, "malloc");
    if (resolved != reinterpret_cast<void*>(&malloc)) return false;
    // operator new lives in the C++ runtime's shared object and calls malloc.
    const uint64_t before = allocationCount();
    void* volatile p = ::operator new(64);
    const uint64_t after = allocationCount();
    ::operator delete(p);
    return after > before;
}

}  // namespace morvane::bench
