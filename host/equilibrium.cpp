// SPDX-License-Identifier: Apache-2.0
#include "equilibrium.h"

namespace morvane::sim {

SeparationRegion separationRegion(const SmbCase& m) {
    const double KA = m.henry[0], KB = m.henry[1];
    SeparationRegion region;
    region.a = {KA, KA};
    region.b = {KB, KB};
    region.w = {KB, KA};
    region.r = region.a;
    region.boundary = {region.b, region.a, region.w};
    region.m1Min = KA;
    region.m4Max = KB;
    return region;
}

bool insideSeparationRegion(const SeparationRegion& region, double m2, double m3) {
    // Crossings of a ray from the point towards +m2; a point on the
    // outline counts as outside (the bounds are strict).
    const std::vector<RegionPoint>& p = region.boundary;
    bool inside = false;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        const RegionPoint& u = p[i];
        const RegionPoint& v = p[j];
        const double cross = (v.m2 - u.m2) * (m3 - u.m3) - (m2 - u.m2) * (v.m3 - u.m3);
        if (cross == 0.0 && (u.m2 - m2) * (v.m2 - m2) <= 0.0 && (u.m3 - m3) * (v.m3 - m3) <= 0.0)
            return false;
        if ((u.m3 > m3) != (v.m3 > m3) &&
            m2 < u.m2 + (v.m2 - u.m2) * (m3 - u.m3) / (v.m3 - u.m3))
            inside = !inside;
    }
    return inside;
}

}  // namespace morvane::sim
