// SPDX-License-Identifier: Apache-2.0
// Memory that ends at an inaccessible page, so that a read past the end of
// what a test places there faults instead of passing unnoticed.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace morvane::hostlinktest {

// Two pages, the second inaccessible: bytes placed at the end of the first
// cannot be read past without a fault.
class GuardedPage {
public:
    GuardedPage() {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        base_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
        if (base_) mprotect(base_ + page_, page_, PROT_NONE);
#endif
    }
    ~GuardedPage() {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_) munmap(base_, 2 * page_);
#endif
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool ok() const { return base_ != nullptr; }
    // The last n bytes before the inaccessible page.
    unsigned char* last(std::size_t n) { return base_ + page_ - n; }

    // Copies n bytes to the end of the accessible page and returns where
    // they start.
    template <class T>
    const T* place(const T* bytes, std::size_t n) {
        unsigned char* at = last(n);
        std::memcpy(at, bytes, n);
        return reinterpret_cast<const T*>(at);
    }

private:
    std::size_t page_ = 0;
    unsigned char* base_ = nullptr;
};

}  // namespace morvane::hostlinktest
