// SPDX-License-Identifier: Apache-2.0
// The sanitizer canary: commits the fault named by its argument, one per
// run, so that a test can show that the instrumented build stops at each
// kind of fault instead of reporting it and going on.  Without an argument
// it commits none and must succeed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// Each fault takes its operands from volatile objects, so that the compiler
// cannot fold it away.
int main(int argc, char** argv) {
    if (argc < 2) return 0;
    const int fault = std::atoi(argv[1]);
    volatile double nan = std::numeric_limits<double>::quiet_NaN();
    volatile int64_t big = std::numeric_limits<int64_t>::max();
    volatile int one = 1;
    std::vector<int64_t> cells(4);
    alignas(8) unsigned char bytes[16] = {};
    int64_t a[4] = {};
    int64_t result = 0;
    switch (fault) {
    case 1: result = static_cast<int64_t>(nan); break;                 // undefined conversion
    case 2: result = big + one; break;                                 // signed overflow
    case 3: result = *reinterpret_cast<int64_t*>(bytes + one); break;  // misaligned read
    case 4: result = a[3 + one]; break;                                // index out of bounds
    case 5: result = cells.data()[3 + one]; break;                     // heap overflow
    }
    std::memcpy(bytes, &result, sizeof result);
    return bytes[0] == 0x5a ? 1 : 0;
}
