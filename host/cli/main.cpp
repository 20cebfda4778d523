// SPDX-License-Identifier: Apache-2.0
// morvane-sim: a small modelling host that drives the Morvane library.
#include "app.h"

#include <morvane/morvane.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // --version anywhere: the release this program belongs to (the header's
    // version, which the build holds equal to the project version).
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("morvane-sim %s\n", MORVANE_VERSION_STRING);
            return 0;
        }
    }
    // runApplication catches what its commands throw; what escapes even
    // that (a failure while writing its message) still ends with status 1.
    try {
        return morvane::sim::runApplication(argc, argv);
    } catch (...) {
        std::fputs("morvane-sim: stopped by an unexpected error\n", stderr);
        return morvane::sim::kExitFailed;
    }
}
