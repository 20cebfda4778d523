// SPDX-License-Identifier: Apache-2.0
// SU55IF_PCNTMP through the loaded library: the connection map with the
// real port running fastest, rounding half away from zero, positions that
// stand for no port, the derivative rows in the output numbering and
// clipped to the host's array, the call modes.
#include "support.h"

namespace {

using namespace portstest;

constexpr const char* kName = "SU55IF_PCNTMP";

// inputDims holds a wrong length on purpose: the map takes M from
// outputDims, as it does n.
Call connection(const std::vector<double>& positions, int64_t ports, int64_t realPorts) {
    Call call;
    call.realArray(positions, {999});
    const int64_t cells = realPorts * ports;
    call.output(cells > 0 ? static_cast<std::size_t>(cells) : 4, {realPorts, ports});
    call.status(kHostStatus);
    call.nullSlots({9, 10});
    return call;
}

Call connection(const std::vector<double>& positions, int64_t ports) {
    return connection(positions, ports, static_cast<int64_t>(positions.size()));
}

TEST(ConnectionMap, ThreeRealPortsOnThreePorts) {
    Call call = connection({3.0, 1.0, 2.0}, 3);
    call.run(procedure(kName), 0.0);
    // Rows (0, 0, 1), (1, 0, 0), (0, 1, 0), stored column by column.
    EXPECT_EQ(call.outputs(1), (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(call.statusValue(), kHostStatus);
    EXPECT_TRUE(call.intact());
}

TEST(ConnectionMap, RoundsHalvesAwayFromZeroAndConnectsOutOfRangeToNothing) {
    const struct {
        double position;
        int64_t port;  // 0: connected to none of ports 1..3
    } cases[] = {
        {1.0, 1}, {2.5, 3}, {0.5, 1}, {1.5, 2}, {0.4, 0}, {3.5, 0}, {-0.5, 0}, {-0.0, 0},
        {3.4999999999999996, 3},
        // The largest double below one half rounds to 0 (adding 0.5 and
        // taking the floor would give 1).
        {0.49999999999999994, 0},
        {1.4999999999999998, 1},
        {kNaN, 0}, {kInf, 0}, {-kInf, 0}, {1e300, 0}, {-1e300, 0}, {9223372036854775808.0, 0},
    };
    std::vector<double> positions;
    for (const auto& c : cases) positions.push_back(c.position);
    Call call = connection(positions, 3);
    call.run(procedure(kName), 0.0);
    const std::size_t m = positions.size();
    for (std::size_t k = 0; k < m; ++k)
        for (int64_t j = 1; j <= 3; ++j)
            EXPECT_EQ(call.out(1, (j - 1) * m + k + 1), cases[k].port == j ? 1.0 : 0.0)
                << "position " << cases[k].position << ", port " << j;
    EXPECT_TRUE(call.intact());
}

TEST(ConnectionMap, RealPortsSharingAPortAllCarryOne) {
    Call call = connection({2.0, 1.6, 2.4}, 2);
    call.run(procedure(kName), 0.0);
    EXPECT_EQ(call.outputs(1), (std::vector<double>{0, 0, 0, 1, 1, 1}));
    EXPECT_TRUE(call.intact());
}

TEST(ConnectionMap, EmptyMapIsNotTouched) {
    for (auto [realPorts, ports] : {std::pair<int64_t, int64_t>{2, 0}, {0, 3}, {-1, 3}, {2, -4}}) {
        Call call = connection({1.0, 2.0}, ports, realPorts);
        call.derivatives(4, 4);
        call.run(procedure(kName), 4.0);
        EXPECT_EQ(call.outputs(1), filled(4, kUntouched)) << realPorts << " x " << ports;
        EXPECT_EQ(call.derivativeValues(), filled(16, kUntouchedD)) << realPorts << " x " << ports;
        EXPECT_TRUE(call.intact());
    }
}

TEST(ConnectionMap, DerivativeRowsFollowTheOutputNumbering) {
    // Two real ports on three ports: element (K, J) goes to row
    // (J - 1) * 2 + K of column K, the row of output element (K, J).
    Call call = connection({3.0, 1.0}, 3);
    call.derivatives(6, 2);
    call.run(procedure(kName), 4.0);
    const double u = kUntouchedD;
    EXPECT_EQ(call.derivativeValues(), (std::vector<double>{0, u, 0, u, 1, u,    // real port 1
                                                            u, 1, u, 0, u, 0}));  // real port 2
    const auto map = call.outputs(1);
    for (int64_t k = 1; k <= 2; ++k)
        for (int64_t j = 1; j <= 3; ++j)
            EXPECT_EQ(call.derivative((j - 1) * 2 + k, k), map[(j - 1) * 2 + k - 1]);
    EXPECT_TRUE(call.intact());
}

TEST(ConnectionMap, DerivativesStayInsideTheHostsArray) {
    const double u = kUntouchedD;
    const struct {
        int64_t rows, cols;
        std::vector<double> expected;
    } cases[] = {
        // Too few rows: real port 1 gets rows 1 and 3, real port 2 row 2.
        {3, 2, {0, u, 0, u, 1, u}},
        // Too few columns: only real port 1.
        {6, 1, {0, u, 0, u, 1, u}},
        // One row: only element (1, 1).
        {1, 5, {0, u, u, u, u}},
        // More columns than real ports: the extra columns are left alone.
        {6, 3, {0, u, 0, u, 1, u, u, 1, u, 0, u, 0, u, u, u, u, u, u}},
        // Nothing to write.
        {0, 2, {}},
        {6, 0, {}},
    };
    for (const auto& c : cases) {
        Call call = connection({3.0, 1.0}, 3);
        call.derivatives(c.rows, c.cols);
        call.run(procedure(kName), 3.0);
        EXPECT_EQ(call.derivativeValues(), c.expected) << c.rows << " x " << c.cols;
        EXPECT_EQ(call.outputs(1), filled(6, kUntouched));
        EXPECT_TRUE(call.intact()) << c.rows << " x " << c.cols;
    }
    // A third real port whose first row lies beyond a two-row array.
    Call call = connection({1.0, 2.0, 1.0}, 2);
    call.derivatives(2, 3);
    call.run(procedure(kName), 3.0);
    EXPECT_EQ(call.derivativeValues(), (std::vector<double>{1, u, u, 0, u, u}));
    EXPECT_TRUE(call.intact());
}

TEST(ConnectionMap, CallModesDecideWhatIsWritten) {
    for (const auto& m : kModes) {
        Call call = connection({2.0}, 2);
        call.derivatives(2, 1);
        call.run(procedure(kName), m.mode);
        EXPECT_EQ(call.outputs(1), (m.outputs ? std::vector<double>{0, 1} : filled(2, kUntouched)))
            << m.mode;
        EXPECT_EQ(call.derivativeValues(),
                  (m.derivatives ? std::vector<double>{0, 1} : filled(2, kUntouchedD)))
            << m.mode;
        EXPECT_EQ(call.statusValue(), kHostStatus);
        EXPECT_TRUE(call.intact());
    }
}

}  // namespace
