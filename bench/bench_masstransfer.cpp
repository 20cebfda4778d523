// SPDX-License-Identifier: Apache-2.0
// Film mass-transfer coefficient of a 100 um bead in water at 60 cm/min.
#include "registry.h"

#include <utility>

namespace morvane::bench {

void registerMassTransfer() {
    // PFILMMTC takes the viscosity in Pa s, PFILMMTC2 in mPa s.
    for (const auto& [name, viscosity] : {std::pair<const char*, double>{"PFILMMTC", 0.001},
                                          std::pair<const char*, double>{"PFILMMTC2", 1.0}}) {
        Case c;
        c.name = name;
        c.procedure = name;
        c.size = "1 (Re 2, Sc 1000)";
        const double mu = viscosity;
        addCase<SingleFrame<MorvaneCorrelation>>(
            c, {name}, correlation(name),
            [mu](HostFrame& f) {
                f.real(0.01);    // particle radius, cm
                f.real(0.0006);  // diffusivity, cm2/min
                f.real(mu);      // viscosity
                f.real(1000.0);  // density, kg/m3
                f.real(60.0);    // velocity, cm/min
                f.output(1);
            },
            true);
    }
}

}  // namespace morvane::bench
