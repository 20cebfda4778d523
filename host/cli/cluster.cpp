// SPDX-License-Identifier: Apache-2.0
// The launcher seen from the environment, and the stand-in where the build
// has no MPI.
#include "cluster.h"

#include <cstdlib>

namespace morvane::sim {

int launcherWorldSize() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE"})
        if (const char* v = std::getenv(name); v && *v) {
            const long n = std::strtol(v, nullptr, 10);
            return n > 0 ? static_cast<int>(n) : -1;
        }
    if (const char* v = std::getenv("PMIX_RANK"); v && *v) return -1;
    return 0;
}

#if !defined(MORVANE_SIM_MPI)
bool mpiCompiledIn() { return false; }
std::string mpiDescription() { return "not compiled in"; }
std::unique_ptr<Cluster> Cluster::start(std::string& error) {
    error = "MPI is not compiled in: this morvane-sim was built without it (MORVANE_SIM_MPI)";
    return nullptr;
}
#endif

}  // namespace morvane::sim
