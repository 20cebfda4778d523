// SPDX-License-Identifier: Apache-2.0
// The Python module's side of the host link: the Morvane library loaded
// once per process, its entry points, and the message sink and options
// handler handed to HXInitialize.  Everything here lives until the process
// ends, since the library keeps the record's interface pointers.
#pragma once

#include <morvane/sim/library.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::python {

// The places the module looks for the library, in order: the explicit
// path if given (and nothing else); else $MORVANE_LIBRARY, the module's own
// folder, the build tree's bin folder beside the module's package
// (<build>/python/morvane -> <build>/bin), the library folder of an
// installed tree (<prefix>/lib/python3/dist-packages/morvane -> <prefix>/lib),
// and last the bare soname for the system's own search.
std::vector<std::string> searchPath(const std::string& explicitPath);

// The entry points of the library, loaded and linked on the first call
// (from the explicit path, or the first place of searchPath that has it).
// A later call with another explicit path than the one loaded fails: one
// library serves the process.  Throws std::runtime_error with what was
// tried or what is missing.
const sim::EntryPoints& linkLibrary(const std::string& explicitPath = "");

// Where the library was loaded from; "" before it is.
std::string linkedPath();

// The messages the library has sent so far, in order.
struct Message {
    int32_t code = 0;
    std::vector<std::string> lines;
};
std::vector<Message> messages();

}  // namespace morvane::python
