// SPDX-License-Identifier: Apache-2.0
// List-format error records and the derivative fills of the argument frame.
#include "frame/records.h"

#include "frame/frame.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace morvane::frame {

ListRecord& ListRecord::text(const char* item) {
    const int n = std::snprintf(line_ + length_, sizeof line_ - length_, "%s", item);
    // snprintf returns the length the item needed, not what it wrote, so the cap keeps length_
    // inside the buffer: 500 plus a 30-character item gives 511, and later items then add nothing.
    if (n > 0) length_ = std::min(sizeof line_ - 1, length_ + static_cast<std::size_t>(n));
    return *this;
}

ListRecord& ListRecord::integer(int64_t item) {
    const int n = std::snprintf(line_ + length_, sizeof line_ - length_, "%*" PRId64,
                                kIntegerWidth, item);
    if (n > 0) length_ = std::min(sizeof line_ - 1, length_ + static_cast<std::size_t>(n));
    return *this;
}

void ListRecord::write() const {
    // The newline takes the terminator's place, so a full line of 511 characters still fits; out
    // is never a C string.
    char out[kCapacity + 1];
    std::memcpy(out, line_, length_);
    out[length_] = '\n';
    std::fwrite(out, 1, length_ + 1, stdout);
    std::fflush(stdout);
}

// Control comes back to the caller, which must itself return.
void terminate(int64_t* status, int64_t code) {
    ListRecord().text("Execution terminated!").write();
    *status = code;
}

void DerivativeBlock::fill(double value) const {
    if (!present()) return;
    const std::size_t rows = static_cast<std::size_t>(rows_);
    for (int64_t j = 0; j < cols_; ++j) {
        // Columns lie one after another: with 3 rows, column 2 starts at data_[6].
        double* column = data_ + static_cast<std::size_t>(j) * rows;
        for (std::size_t i = 0; i < rows; ++i) column[i] = value;
    }
}

void DerivativeBlock::fillIdentity() const {
    if (!present()) return;
    const std::size_t rows = static_cast<std::size_t>(rows_);
    for (int64_t j = 0; j < cols_; ++j) {
        double* column = data_ + static_cast<std::size_t>(j) * rows;
        for (std::size_t i = 0; i < rows; ++i) column[i] = 0.0;
        // Columns beyond the last row have no diagonal element. With 2 rows and 3 columns, column
        // 2 stays zero; unguarded, its write would land on data_[6], past the block.
        if (j < rows_) column[j] = 1.0;
    }
}

}  // namespace morvane::frame
