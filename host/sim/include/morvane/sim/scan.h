// SPDX-License-Identifier: Apache-2.0
// A scan of operating points of the simulated moving bed: a grid spanned by
// two parameters (the flow-rate ratios m2 and m3 by default), every point
// solved to its cyclic steady state with the error estimates of an smb run.
//
// Each point is computed from its number alone, by a solver of its own that
// calls only reentrant procedures of the library and never the host link,
// so that points run on any thread of any process give the same bits.  A
// point's result is one line of scan.csv; everything after (the map, the
// best point, the summary) is read from those lines, whether they were
// computed now or read back from an earlier, interrupted run.
//
// Figures of a point (a switch interval at the cyclic steady state, or the
// last cycle of a transient run):
//   productivity  P = (n_E,A + n_R,B) / (t V_s)  [mol / (m3 s)]: what the two
//                 products collect of their own component per time and per
//                 volume of solid, V_s = N_col V_col (1 - eps);
//   desorbent     D = Q_D t / (n_E,A + n_R,B)    [m3 / mol]: the desorbent
//                 spent per amount of product,
// over the time t of the interval (or cycle), with n_E,A the amount of A in
// the extract and n_R,B that of B in the raffinate.
#pragma once

#include <morvane/sim/equilibrium.h>
#include <morvane/sim/library.h>
#include <morvane/sim/problem.h>
#include <morvane/sim/run_control.h>
#include <morvane/sim/scan_settings.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace morvane::sim {

// AboveTolerance: solved, steady, but with a tolerance some figure's
// estimate still over it when the refinement's budget ran out.
enum class PointStatus { Ok, NotSteady, Failed, Infeasible, Interrupted, AboveTolerance };
// "ok", "not-steady", "failed", "infeasible", "interrupted", "above-tolerance".
const char* statusName(PointStatus status);

// One point, as a row of scan.csv.  Figures a point does not have are NaN
// (an empty field).
struct ScanRow {
    int64_t index = 0, ix = 0, iy = 0;
    double x = 0.0, y = 0.0;    // the values of the two axes
    double m[4] = {0, 0, 0, 0};
    PointStatus status = PointStatus::Interrupted;
    double extractPurity, extractPurityError, raffinatePurity, raffinatePurityError;
    double extractRecovery, extractRecoveryError, raffinateRecovery, raffinateRecoveryError;
    double productivity, productivityError, desorbent, desorbentError;
    double feedFlow, desorbentFlow;
    double inside;              // 1 inside the region of equilibrium theory, 0 outside
    double steadyResidual;      // of the steady map (direct) or the last cycle's change
    std::string message;        // why a point failed or cannot be run

    ScanRow();
    bool solved() const {
        return status == PointStatus::Ok || status == PointStatus::NotSteady || status == PointStatus::AboveTolerance;
    }
    // min(extract purity, raffinate purity), NaN when not solved.
    double purity() const;
};

class ScanPlan {
public:
    // The plan of a grid over the base case (validated); Ok or what is
    // wrong with the axes.  `given` are the settings that change the
    // points' results as the user gave them ("--name=value", in order):
    // with the case, they identify the scan.
    static Status make(const SmbCase& base, const ScanSettings& grid, const std::vector<std::string>& given,
                       ScanPlan& plan);

    const SmbCase& base() const { return base_; }
    const ScanAxis& x() const { return x_; }
    const ScanAxis& y() const { return y_; }
    int64_t points() const { return x_.count * y_.count; }
    // Point numbers run along x first: index = iy * nx + ix.
    int64_t ix(int64_t index) const { return index % x_.count; }
    int64_t iy(int64_t index) const { return index / x_.count; }
    // The case of one point: the base case with the axes' values (and the
    // fixed m1, m4 where the point is given by flow-rate ratios).
    SmbCase pointCase(int64_t index) const;
    // Whether the axes are m2 and m3 (in either order): the plane in which
    // equilibrium theory draws its region.
    bool regionPlane() const;
    bool byRatios() const { return byRatios_; }
    const double* fixedRatios() const { return ratios_; }

    // 16 hex digits of a hash of everything that decides the points'
    // results, and the text it is taken of.
    const std::string& fingerprint() const { return fingerprint_; }
    const std::string& description() const { return description_; }
    // The first two lines of scan.csv (without their line ends).
    std::string banner() const;
    std::string header() const;
    // The header of the scan.csv of the release before, which had no
    // checksum column: such a file is still resumed.
    std::string uncheckedHeader() const;

private:
    SmbCase base_;
    ScanAxis x_, y_;
    bool byRatios_ = false;
    double ratios_[4] = {0, 0, 0, 0};
    std::string fingerprint_, description_;
};

// Why the point cannot run at all ("" when it can): the checks of an smb
// run on its case.
std::string pointProblem(const ScanPlan& plan, int64_t index);
// The row of one point, computed (safe on several threads at once).  A
// run control, when given, may cancel it: the row is then the point's
// interrupted one.  Its callbacks are not called (they are the caller's,
// and the point runs on a worker's thread).
ScanRow computePoint(const ScanPlan& plan, const EntryPoints& entries, int64_t index,
                     const RunControl* control = nullptr);

// A scan run in this process: every point of the plan that `done` does not
// hold already, on `threads` threads (0: every processor the process may
// use).  Each finished row goes to `onRow` on the calling thread as it
// arrives; the run control hears the progress there (points done of the
// points to run) and is polled there too: once cancelled, the running
// points stop within a step and, with those not started, come back as
// interrupted rows.  Returns every point's row in order of the numbers.
struct ScanOutcome {
    std::vector<ScanRow> rows;  // plan.points() rows
    int64_t computed = 0;       // rows computed now
    bool cancelled = false;
};
ScanOutcome runScan(const ScanPlan& plan, const EntryPoints& entries, const RunControl& control,
                    unsigned threads, const std::map<int64_t, ScanRow>& done = {},
                    const std::function<void(const ScanRow&)>& onRow = {});
// The row of a point the scan did not get to.
ScanRow interruptedPoint(const ScanPlan& plan, int64_t index);

// A row as a line of scan.csv (no line end), and back; numbers are written
// with the fewest digits that read back to the same bits.  The last field
// is the checksum of the line before its comma (rowChecksum).
std::string formatRow(const ScanRow& row);
// 16 hex digits of the 64-bit FNV-1a hash of a text.
std::string rowChecksum(const std::string& text);

// Why a line of scan.csv was not taken back.
enum class RowFault {
    None,
    Unreadable,  // not a row: fields missing, a number that is none, an unknown status
    Checksum,    // the checksum is not that of the text
    NotInGrid,   // no such point, or its grid coordinates are not its number's
    OtherPoint,  // its axis values or m1..m4 are not those of its point
    OutOfRange,  // a figure it cannot hold (a purity below 0, a missing figure of a solved point, ...)
};
// "unreadable", "checksum", "not in the grid", "another point's values", "out of range".
const char* rowFaultName(RowFault fault);

// The lines of this release carry the checksum; those of the release
// before do not.
enum class RowForm { Checked, Unchecked };
// Reads a line: its fields, its checksum, its point in the grid; "" or why
// not (and which kind of fault, where asked).
std::string parseRow(const std::string& line, const ScanPlan& plan, ScanRow& row, RowForm form = RowForm::Checked,
                     RowFault* fault = nullptr);
// Checks what a row read back holds against the plan: its axis values and
// m1..m4 are its point's to the bit; a solved point has every figure,
// finite, purities within [0, 1] up to their estimated errors, recoveries
// of a steady state too (with a margin for the mass balance), productivity,
// desorbent and flows positive, errors not negative, the region flag 0 or
// 1 and no message (but one above its tolerance says which figure, and
// one not at its steady state may say why); a point not solved has no
// figures, and says why it failed or could not run.  "" or what is wrong (OtherPoint, OutOfRange,
// NotInGrid).
std::string checkRow(const ScanRow& row, const ScanPlan& plan, RowFault* fault = nullptr);

// Whether a solved point meets the purity target in both products with its
// estimated error taken off (where it has one).
bool meetsTarget(const ScanRow& row, double target);
// The best point meeting the target: the highest productivity, then the
// lowest desorbent consumption, then the lowest number; -1 when none does.
// Returns a position in `rows`.
std::ptrdiff_t bestPoint(const std::vector<ScanRow>& rows, double target);

// What an axis of the parameter is called on the map ("m2, flow-rate ratio
// of zone II", "switch time [s]").
std::string scanParameterLabel(const std::string& name);

}  // namespace morvane::sim
