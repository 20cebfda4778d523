// SPDX-License-Identifier: Apache-2.0
// Peak and window tracking through the loaded library: the event sequences
// from call to call, the reset at t <= 0, the rule for elements that do not
// fit the arrays, nothing written outside the host's arrays.
#include "host.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using morvane::testhost::Call;
using morvane::testhost::procedure;

constexpr double kUntouched = -7.25;  // initial output value of a Call
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Slots the tracking procedures must not read: outputDims, status and the
// whole derivative block with the call mode.
const std::vector<int> kUnusedSlots = {4, 7, 11, 12, 13, 14};

// One use of SU55IF_CHRM_PEAK: the host keeps the frame, and with it the
// workspace, from call to call.
class Peak {
public:
    explicit Peak(std::size_t n, std::size_t workspace = 40, double initial = 0.0) {
        call.skipInputCells(2);  // inputs away from offset 1
        time_ = call.realInput(0.0);
        signal_ = call.realArray(std::vector<double>(n, 0.0));
        call.output(n, {static_cast<int64_t>(n)});
        call.skipOutputCells(1);
        call.output(n, {static_cast<int64_t>(n)});
        call.workspace(workspace, initial);
        call.nullSlots(kUnusedSlots);
    }
    // Calls the procedure at time t with the signal values y.
    void at(double t, const std::vector<double>& y) {
        call.setReal(time_, t);
        for (std::size_t i = 0; i < y.size(); ++i) call.setReal(signal_, y[i], i + 1);
        call.run(procedure("SU55IF_CHRM_PEAK"), 0.0);  // the call-mode slot is null
    }
    double time(std::size_t i = 1) const { return call.out(1, i); }
    double value(std::size_t i = 1) const { return call.out(2, i); }

    Call call;

private:
    int time_ = 0;
    int signal_ = 0;
};

// One use of SU55IF_CHRM_SPEC; the reference array may differ in length
// from the signal.
class Window {
public:
    explicit Window(std::size_t n, std::size_t workspace = 40, std::size_t referenceLength = 0) {
        if (referenceLength == 0) referenceLength = n;
        call.skipInputCells(1);
        time_ = call.realInput(0.0);
        reference_ = call.realArray(std::vector<double>(referenceLength, 0.0));
        signal_ = call.realArray(std::vector<double>(n, 0.0));
        call.output(n, {static_cast<int64_t>(n)});
        call.output(n, {static_cast<int64_t>(n)});
        call.workspace(workspace);
        call.nullSlots(kUnusedSlots);
    }
    // Calls the procedure at time t with reference a and signal b.
    void at(double t, const std::vector<double>& a, const std::vector<double>& b) {
        call.setReal(time_, t);
        for (std::size_t i = 0; i < a.size(); ++i) call.setReal(reference_, a[i], i + 1);
        for (std::size_t i = 0; i < b.size(); ++i) call.setReal(signal_, b[i], i + 1);
        call.run(procedure("SU55IF_CHRM_SPEC"), 0.0);  // the call-mode slot is null
    }
    // One element, reference 0: b is the signal's excess over the reference.
    void at(double t, double excess) { at(t, {0.0}, {excess}); }
    double start(std::size_t i = 1) const { return call.out(1, i); }
    double end(std::size_t i = 1) const { return call.out(2, i); }

    Call call;

private:
    int time_ = 0;
    int reference_ = 0;
    int signal_ = 0;
};

// ---------------------------------------------------------------------------
// SU55IF_CHRM_PEAK

TEST(ChromatogramPeak, RecordsTheLargestValueAndItsTime) {
    // Element 1 rises and falls; element 2 stays negative and is never
    // recorded, because the stored maximum starts at 0.
    Peak peak(2);
    peak.at(0.0, {0.0, -1.0});
    EXPECT_EQ(peak.value(1), 0.0);
    EXPECT_EQ(peak.time(1), 0.0);
    const double times[] = {1.0, 2.0, 3.0};
    const double signal[] = {1.0, 3.0, 2.0};
    const double expectedValue[] = {1.0, 3.0, 3.0};
    const double expectedTime[] = {1.0, 2.0, 2.0};
    for (int c = 0; c < 3; ++c) {
        peak.at(times[c], {signal[c], -5.0 + c});
        EXPECT_EQ(peak.value(1), expectedValue[c]) << "call " << c;
        EXPECT_EQ(peak.time(1), expectedTime[c]) << "call " << c;
        EXPECT_EQ(peak.value(2), 0.0);
        EXPECT_EQ(peak.time(2), 0.0);
    }
    // The record lives in entries i and 20 + i.
    const auto ws = peak.call.workspaceValues();
    EXPECT_EQ(ws[0], 3.0);
    EXPECT_EQ(ws[20], 2.0);
    EXPECT_TRUE(peak.call.intact());
}

TEST(ChromatogramPeak, OneUpdatePerTimeAndNoneBackInTime) {
    Peak peak(1);
    peak.at(0.0, {0.0});
    peak.at(2.0, {3.0});
    peak.at(2.0, {4.0});  // same time: not strictly later
    EXPECT_EQ(peak.value(), 3.0);
    EXPECT_EQ(peak.time(), 2.0);
    peak.at(1.5, {10.0});  // earlier time
    EXPECT_EQ(peak.value(), 3.0);
    EXPECT_EQ(peak.time(), 2.0);
    peak.at(2.5, {3.0});  // later but not larger
    EXPECT_EQ(peak.value(), 3.0);
    peak.at(2.5, {10.0});
    EXPECT_EQ(peak.value(), 10.0);
    EXPECT_EQ(peak.time(), 2.5);
    EXPECT_TRUE(peak.call.intact());
}

TEST(ChromatogramPeak, ResetClearsTheWholeWorkspaceButNotAtNaNTime) {
    // A workspace longer than 40 entries, full of old values.
    Peak peak(3, 47, 5.0);
    peak.at(kNaN, {9.0, 9.0, 9.0});  // no reset, and no update at a NaN time
    EXPECT_EQ(peak.call.workspaceValues(), std::vector<double>(47, 5.0));
    EXPECT_EQ(peak.value(1), 5.0);
    EXPECT_EQ(peak.time(1), 5.0);

    for (double t : {0.0, -0.0, -3.0, -std::numeric_limits<double>::infinity()}) {
        peak.at(7.0, {8.0, 8.0, 8.0});
        EXPECT_EQ(peak.value(2), 8.0);
        // A reset call still processes the elements: positive signals are
        // not recorded because the time is not later than 0.
        peak.at(t, {9.0, 9.0, 9.0});
        EXPECT_EQ(peak.call.workspaceValues(), std::vector<double>(47, 0.0)) << t;
        for (std::size_t i = 1; i <= 3; ++i) {
            EXPECT_EQ(peak.value(i), 0.0);
            EXPECT_EQ(peak.time(i), 0.0);
        }
    }
    EXPECT_TRUE(peak.call.intact());
}

TEST(ChromatogramPeak, ElementCountFromInputDimsOnly) {
    // Four signal cells, but the first inputDims entry says 2: exactly two
    // elements of each output are written (outputs are followed by guard
    // cells, so a third write would show).
    Call call;
    call.realInput(1.0);
    call.realArray({4.0, 5.0, 6.0, 7.0}, {2});
    call.output(2, {99});
    call.output(2, {99});
    call.workspace(40);
    call.nullSlots(kUnusedSlots);
    call.run(procedure("SU55IF_CHRM_PEAK"), 0.0);
    EXPECT_EQ(call.outputs(1), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(call.outputs(2), (std::vector<double>{4.0, 5.0}));
    EXPECT_TRUE(call.intact());

    for (int64_t n : {0, -1}) {
        Call none;
        none.realInput(1.0);
        none.realArray({4.0}, {n});
        none.output(1);
        none.output(1);
        none.workspace(40);
        none.nullSlots(kUnusedSlots);
        none.run(procedure("SU55IF_CHRM_PEAK"), 0.0);
        EXPECT_EQ(none.out(1), kUntouched);
        EXPECT_EQ(none.out(2), kUntouched);
        EXPECT_EQ(none.workspaceValues(), std::vector<double>(40, 0.0));
        EXPECT_TRUE(none.intact());
    }
}

// Elements that do not fit: n_tracked = min(n, 20, workspaceLength - 20).
struct FitCase {
    std::size_t n;
    std::size_t workspace;
    std::optional<int64_t> workspaceLength;  // the slot's value, if not the storage's
    std::size_t tracked;
};
const FitCase kFitCases[] = {
    {25, 45, {}, 20},  // more than 20 elements
    {20, 40, {}, 20},  // the largest supported
    {5, 23, {}, 3},    // workspace shorter than 20 + n
    {5, 20, {}, 0},    // no room beyond the first area
    {5, 10, {}, 0},
    {3, 40, 22, 2},    // the host's length counts, not the storage behind it
    {3, 40, 0, 0},
    {3, 40, -5, 0},
    {3, 40, std::numeric_limits<int64_t>::min(), 0},  // no overflow in length - 20
};

TEST(ChromatogramPeak, TracksOnlyTheElementsThatFit) {
    for (const auto& c : kFitCases) {
        Peak peak(c.n, c.workspace, 0.0);
        if (c.workspaceLength) peak.call.workspaceLength(*c.workspaceLength);
        std::vector<double> y(c.n);
        for (std::size_t i = 0; i < c.n; ++i) y[i] = 1.0 + static_cast<double>(i);
        peak.at(4.0, y);
        for (std::size_t i = 1; i <= c.n; ++i) {
            const bool tracked = i <= c.tracked;
            EXPECT_EQ(peak.value(i), tracked ? y[i - 1] : kUntouched) << c.n << "/" << c.workspace << " element " << i;
            EXPECT_EQ(peak.time(i), tracked ? 4.0 : kUntouched) << c.n << "/" << c.workspace << " element " << i;
        }
        // Workspace entries beyond the host's length are not touched.
        const auto ws = peak.call.workspaceValues();
        for (std::size_t k = 0; k < c.workspace; ++k) {
            const bool written = (k < 20 ? k : k - 20) < c.tracked;
            if (!written) {
                EXPECT_EQ(ws[k], 0.0) << "entry " << k + 1;
            }
        }
        EXPECT_TRUE(peak.call.intact()) << c.n << "/" << c.workspace;
    }
}

TEST(ChromatogramPeak, ResetStopsAtTheHostsWorkspaceLength) {
    Peak peak(1, 40, 6.0);
    peak.call.workspaceLength(30);
    peak.at(0.0, {1.0});
    const auto ws = peak.call.workspaceValues();
    for (std::size_t k = 0; k < 40; ++k) EXPECT_EQ(ws[k], k < 30 ? 0.0 : 6.0) << "entry " << k + 1;
    EXPECT_TRUE(peak.call.intact());
}

// ---------------------------------------------------------------------------
// SU55IF_CHRM_SPEC

TEST(ChromatogramSpec, RecordsTheFirstWindowOnly) {
    Window w(1);
    w.at(0.0, 1.0);  // at t = 0 no window opens, even where b >= a
    EXPECT_EQ(w.start(), 0.0);
    EXPECT_EQ(w.end(), 0.0);
    // b - a = -1, +1, +1, -1, +1 at times 1 to 5.
    const double excess[] = {-1.0, 1.0, 1.0, -1.0, 1.0};
    const double start[] = {0.0, 2.0, 2.0, 2.0, 2.0};
    const double end[] = {0.0, 2.0, 3.0, 4.0, 4.0};  // the current time while open
    for (int c = 0; c < 5; ++c) {
        w.at(c + 1.0, excess[c]);
        EXPECT_EQ(w.start(), start[c]) << "time " << c + 1;
        EXPECT_EQ(w.end(), end[c]) << "time " << c + 1;
    }
    // The open window reported the time without storing it; the close did.
    const auto ws = w.call.workspaceValues();
    EXPECT_EQ(ws[0], 2.0);
    EXPECT_EQ(ws[20], 4.0);
    w.at(9.0, -1.0);
    EXPECT_EQ(w.end(), 4.0);
    EXPECT_TRUE(w.call.intact());
}

TEST(ChromatogramSpec, EqualOrNaNSignalsNeitherOpenNorCloseWrongly) {
    // Equality opens (b >= a) and does not close (a > b is strict).
    Window w(1);
    w.at(0.0, {2.0}, {1.0});
    w.at(1.0, {2.0}, {2.0});
    EXPECT_EQ(w.start(), 1.0);
    w.at(2.0, {2.0}, {2.0});
    EXPECT_EQ(w.end(), 2.0);
    // A NaN in either array compares false: the open window stays open.
    w.at(3.0, {kNaN}, {1.0});
    w.at(4.0, {2.0}, {kNaN});
    EXPECT_EQ(w.start(), 1.0);
    EXPECT_EQ(w.end(), 4.0);
    w.at(5.0, {2.0}, {1.0});
    EXPECT_EQ(w.end(), 5.0);
    EXPECT_TRUE(w.call.intact());

    // Before any window, a NaN opens nothing and the end is the stored 0.
    Window v(1);
    v.at(0.0, 0.0);
    v.at(1.0, kNaN);
    EXPECT_EQ(v.start(), 0.0);
    EXPECT_EQ(v.end(), 0.0);
    EXPECT_TRUE(v.call.intact());
}

TEST(ChromatogramSpec, ResetAtTimeZeroOrEarlierButNotAtNaN) {
    Window w(2, 44);
    w.at(0.0, {0.0, 0.0}, {-1.0, -1.0});
    w.at(1.0, {0.0, 0.0}, {1.0, -1.0});
    w.at(2.0, {0.0, 0.0}, {-1.0, 1.0});
    EXPECT_EQ(w.start(1), 1.0);
    EXPECT_EQ(w.end(1), 2.0);
    EXPECT_EQ(w.start(2), 2.0);
    EXPECT_EQ(w.end(2), 2.0);
    w.at(kNaN, {0.0, 0.0}, {1.0, 1.0});  // keeps both records
    EXPECT_EQ(w.start(1), 1.0);
    EXPECT_EQ(w.end(1), 2.0);
    EXPECT_EQ(w.start(2), 2.0);

    w.call.workspaceData()[43] = 8.0;  // beyond the two areas
    w.at(-1.0, {0.0, 0.0}, {1.0, 1.0});
    EXPECT_EQ(w.call.workspaceValues(), std::vector<double>(44, 0.0));
    for (std::size_t i = 1; i <= 2; ++i) {
        EXPECT_EQ(w.start(i), 0.0);
        EXPECT_EQ(w.end(i), 0.0);
    }
    // A new run records a new first window.
    w.at(3.0, {0.0, 0.0}, {1.0, -1.0});
    EXPECT_EQ(w.start(1), 3.0);
    EXPECT_EQ(w.start(2), 0.0);
    EXPECT_TRUE(w.call.intact());
}

TEST(ChromatogramSpec, NaNTimeNeitherOpensNorClosesAWindow) {
    // Start and end times are only ever stored at t > 0.  A NaN time while
    // the window is open reports it as running (the end is the current time)
    // and the next real time closes it.
    Window w(1);
    w.at(0.0, 0.0);
    w.at(kNaN, 1.0);
    EXPECT_EQ(w.start(), 0.0);
    w.at(1.0, 1.0);
    w.at(kNaN, -1.0);
    EXPECT_EQ(w.start(), 1.0);
    EXPECT_TRUE(std::isnan(w.end()));  // reported, not stored
    EXPECT_EQ(w.call.workspaceData()[20], 0.0);
    w.at(2.0, -1.0);
    EXPECT_EQ(w.end(), 2.0);
    w.at(3.0, 1.0);
    EXPECT_EQ(w.end(), 2.0);
    EXPECT_TRUE(w.call.intact());
}

TEST(ChromatogramSpec, ElementCountFromTheSignalsDimension) {
    // Reference of 4, signal of 2: two elements, from the second entry.
    Window w(2, 40, 4);
    w.at(1.0, {0.0, 0.0, 0.0, 0.0}, {1.0, 1.0});
    EXPECT_EQ(w.call.outputs(1), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(w.call.outputs(2), (std::vector<double>{1.0, 1.0}));
    EXPECT_TRUE(w.call.intact());
}

TEST(ChromatogramSpec, TracksOnlyTheElementsThatFit) {
    for (const auto& c : kFitCases) {
        Window w(c.n, c.workspace);
        if (c.workspaceLength) w.call.workspaceLength(*c.workspaceLength);
        w.at(4.0, std::vector<double>(c.n, 0.0), std::vector<double>(c.n, 1.0));
        for (std::size_t i = 1; i <= c.n; ++i) {
            const double expected = i <= c.tracked ? 4.0 : kUntouched;
            EXPECT_EQ(w.start(i), expected) << c.n << "/" << c.workspace << " element " << i;
            EXPECT_EQ(w.end(i), expected) << c.n << "/" << c.workspace << " element " << i;
        }
        EXPECT_TRUE(w.call.intact()) << c.n << "/" << c.workspace;
    }
    // A reference shorter than the signal bounds the count as well.
    for (std::size_t referenceLength : {std::size_t{2}, std::size_t{1}}) {
        Window w(4, 40, referenceLength);
        w.at(4.0, std::vector<double>(referenceLength, 0.0), {1.0, 1.0, 1.0, 1.0});
        for (std::size_t i = 1; i <= 4; ++i)
            EXPECT_EQ(w.start(i), i <= referenceLength ? 4.0 : kUntouched) << i;
        EXPECT_TRUE(w.call.intact());
    }
}

}  // namespace
