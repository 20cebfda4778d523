// Film mass-transfer coefficient of a 100 um bead in water at 60 cm/min.
#include "registry.h"

namespace morvane::bench {

void registerMassTransfer() {
    Case c;
    c.name = "PFILMMTC";
    c.procedure = "PFILMMTC";
    c.size = "1 (Re 2, Sc 1000)";
    addCase<SingleFrame<MorvaneCorrelation>>(
        c, {"PFILMMTC"}, correlation("PFILMMTC"),
        [](HostFrame& f) {
            f.real(0.01);    // particle radius, cm
            f.real(0.0006);  // diffusivity, cm2/min
            f.real(0.001);   // viscosity, Pa s
            f.real(1000.0);  // density, kg/m3
            f.real(60.0);    // velocity, cm/min
            f.output(1);
        },
        true);
}

}  // namespace morvane::bench
