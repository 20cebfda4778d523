// SPDX-License-Identifier: Apache-2.0
// Film mass-transfer correlations: through the loaded library with the
// six-slot frame and its 0-based offsets, and the Sherwood kernel's strict
// thresholds directly.
#include "host.h"

#include "masstransfer/film.h"

#include <cmath>
#include <limits>

namespace {

using morvane::masstransfer::sherwoodNumber;
using morvane::testhost::bits;
using morvane::testhost::Call;
using morvane::testhost::correlation;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Inputs {
    double radius;       // cm
    double diffusivity;  // cm2/min
    double viscosity;    // Pa s (PFILMMTC) or mPa s (PFILMMTC2)
    double density;      // kg/m3
    double velocity;     // cm/min
};

// The worked example: Re = 2, Sc = 1000.
constexpr Inputs kExample = {0.01, 0.0006, 0.001, 1000.0, 60.0};

// Calls a correlation with the five inputs, placed behind filler cells and
// an output behind guard cells so that neither sits at offset 0; the
// dimension slots are null.
double film(const char* name, const Inputs& in) {
    Call call;
    call.skipInputCells(3, 1e6);
    call.realInput(in.radius);
    call.realInput(in.diffusivity);
    call.realInput(in.viscosity);
    call.realInput(in.density);
    call.realInput(in.velocity);
    call.skipOutputCells(1);
    call.output(1);
    call.nullSlots({2, 4});
    call.runCorrelation(correlation(name));
    EXPECT_EQ(call.inputOffsets().front(), 3);  // 0-based: behind three cells
    EXPECT_EQ(call.outputOffsets().front(), 3);
    EXPECT_TRUE(call.intact()) << name;
    return call.out(1);
}

double pfilmmtc(const Inputs& in) { return film("PFILMMTC", in); }

TEST(FilmCoefficient, WorkedExampleInEitherFlowDirection) {
    const double k = pfilmmtc(kExample);
    EXPECT_NEAR(k, 0.514715, 5e-7);  // cm/min
    EXPECT_NEAR(k * (2 * kExample.radius) / kExample.diffusivity, 17.1572, 5e-5);  // Sh
    Inputs reverse = kExample;
    reverse.velocity = -60.0;
    EXPECT_EQ(bits(pfilmmtc(reverse)), bits(k));

    // The operations in their documented order, with pow(Sc, 0.3333333333333333)
    // rather than a cube root: the two differ in the last bits here.
    const double dp = (0.01 * 0.01) * 2.0;
    const double re = (((60.0 * 0.01) / 60.0) * (dp * 1000.0)) / 0.001;
    const double sc = (0.001 / 1000.0) / ((0.0006 * 0.0001) / 60.0);
    const double sh = std::pow(sc, 0.3333333333333333) * std::pow(re, 0.6) + 2.0;
    EXPECT_EQ(bits(k), bits((sh * 0.0006) / (0.01 + 0.01)));
}

TEST(FilmCoefficient, StagnantLimitGivesDOverA) {
    Inputs still = kExample;
    still.velocity = 0.0;
    const double k = pfilmmtc(still);
    EXPECT_DOUBLE_EQ(k, 0.06);
    // Sh = 2 also when Sc is negligible, however fast the flow: a viscosity
    // of 1e-20 Pa s gives Sc = 1e-14 and Re = 2e17.
    Inputs thin = kExample;
    thin.viscosity = 1e-20;
    thin.velocity = 6e5;
    EXPECT_EQ(bits(pfilmmtc(thin)), bits(k));
}

TEST(FilmCoefficient, ViscosityInMilliPascalSeconds) {
    Inputs milli = kExample;
    milli.viscosity = 1.0;
    EXPECT_EQ(bits(film("PFILMMTC2", milli)), bits(pfilmmtc(kExample)));
    // PFILMMTC takes the same number in Pa s: a thousand times as viscous.
    EXPECT_NE(pfilmmtc(milli), pfilmmtc(kExample));
}

TEST(FilmCoefficient, IeeeValuesPassThrough) {
    Inputs pointParticle = kExample;
    pointParticle.radius = 0.0;  // Re = 0, Sh = 2, k = 2 D / 0
    EXPECT_EQ(pfilmmtc(pointParticle), std::numeric_limits<double>::infinity());
    Inputs noDiffusion = kExample;
    noDiffusion.diffusivity = 0.0;  // Sc infinite, k = inf * 0
    EXPECT_TRUE(std::isnan(pfilmmtc(noDiffusion)));
    Inputs nanVelocity = kExample;
    nanVelocity.velocity = kNaN;  // a NaN Re takes the correlation
    EXPECT_TRUE(std::isnan(pfilmmtc(nanVelocity)));
}

TEST(FilmCoefficient, ZeroOffsetIsTheFirstCell) {
    Call call;
    call.realInput(kExample.radius);
    call.realInput(kExample.diffusivity);
    call.realInput(kExample.viscosity);
    call.realInput(kExample.density);
    call.realInput(kExample.velocity);
    call.output(1);
    call.runCorrelation(correlation("PFILMMTC"));
    EXPECT_EQ(call.inputOffsets().front(), 0);
    EXPECT_EQ(call.outputOffsets().front(), 0);
    EXPECT_EQ(bits(call.out(1)), bits(pfilmmtc(kExample)));
    EXPECT_TRUE(call.intact());
}

TEST(SherwoodNumber, StrictThresholds) {
    const double below = std::nextafter(1e-10, 0.0);
    const double correlation = std::pow(1000.0, 0.3333333333333333) * std::pow(1e-10, 0.6) + 2.0;
    EXPECT_EQ(sherwoodNumber(below, 1000.0), 2.0);
    EXPECT_EQ(sherwoodNumber(1e-10, 1000.0), correlation);  // exactly 1e-10 takes it
    EXPECT_EQ(sherwoodNumber(2.0, below), 2.0);
    EXPECT_GT(sherwoodNumber(2.0, 1e-10), 2.0);
    EXPECT_EQ(sherwoodNumber(0.0, kNaN), 2.0);
    EXPECT_TRUE(std::isnan(sherwoodNumber(kNaN, 1000.0)));
    EXPECT_TRUE(std::isnan(sherwoodNumber(2.0, kNaN)));
}

}  // namespace
