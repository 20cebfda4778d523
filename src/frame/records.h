// SPDX-License-Identifier: Apache-2.0
// List-format records for fatal input errors.
//
// A procedure that finds its inputs unusable writes one or more records to
// the standard output, then the record " Execution terminated!", sets a
// negative status and returns without touching its outputs.  A record is one
// line: a leading blank, then its items in order.  Text items are written as
// they stand (their own leading and trailing blanks included); integer items
// are right-justified in a field of kIntegerWidth characters, wide enough for
// every 64-bit value, so that columns of a report line up.
#pragma once

#include <cstdint>
#include <cstddef>

namespace morvane::frame {

class ListRecord {
public:
    static constexpr int kIntegerWidth = 20;

    ListRecord& text(const char* item);
    ListRecord& integer(int64_t item);

    // Writes the line and its newline to the standard output in one write
    // and flushes it.  The stream's lock holds for the whole write, so
    // records that procedures on several threads write at the same time
    // never tear inside a line; whole lines of different calls may still
    // follow one another in any order.
    void write() const;

private:
    // A record is a short fixed message; longer lines are cut, never
    // allocated, so that an error path cannot itself fail.
    static constexpr std::size_t kCapacity = 511;  // characters, newline not counted
    char line_[kCapacity + 1] = " ";
    std::size_t length_ = 1;
};

// Writes " Execution terminated!" as the closing record and stores the
// procedure's negative code in status.
void terminate(int64_t* status, int64_t code);

}  // namespace morvane::frame
