// SPDX-License-Identifier: Apache-2.0
// The public header against the list of entry points, at compile time: every
// name in src/frame/entry_points.def must be declared by morvane.h with the
// function type its line names.  A name the header lacks, or a declaration
// whose slots differ from its kind (a slot dropped, two slots swapped, a
// pointer where a count belongs), does not compile.
#include <morvane/morvane.h>

#include <type_traits>

namespace {

#define MORVANE_ENTRY(name, type)                                     \
    static_assert(std::is_same<decltype(name), type>::value,          \
                  #name " must be declared in morvane.h as a " #type);
#include "frame/entry_points.def"
#undef MORVANE_ENTRY

// The kinds themselves are what the host calls: fourteen slots for a
// procedure, the first six of them for a correlation.
static_assert(std::is_same<MorvaneProcedure,
                           void(const void*, const int64_t*, double*, const int64_t*,
                                const int64_t*, const int64_t*, int64_t*, void*, double*,
                                const int64_t*, double*, const int64_t*, const int64_t*,
                                const double*)>::value,
              "the fourteen slots, in order");
static_assert(std::is_same<MorvaneCorrelation,
                           void(const void*, const int64_t*, double*, const int64_t*,
                                const int64_t*, const int64_t*)>::value,
              "the first six slots, in order");

}  // namespace
