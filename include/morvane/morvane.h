/* SPDX-License-Identifier: Apache-2.0 */
/*
 * morvane.h -- the public interface of the Morvane library, and its manual.
 *
 * Morvane is a library of numerical procedures for the simulation of
 * chromatography: single columns and cyclic multi-column processes whose
 * ports move around a loop of columns at every switch.  A modelling host
 * loads the library (morvane.dll on 64-bit Windows, libmorvane.so on Linux),
 * hands it an initialisation record with HXInitialize, and then calls the
 * procedures below by name while it assembles and solves its equations.
 *
 * This header is all a host author needs: each entry point below has a
 * block that says what it computes, its inputs and outputs in order, the
 * slots it uses, and what it writes besides its outputs.  docs/procedures.md
 * adds worked examples and the reasons behind the choices.  The header can
 * be included from C and from C++; the two host interfaces (MessageSink,
 * QVXOptionsHandler) are C++ classes, and a C host sees them as opaque
 * structs whose first word is a pointer to a table of function pointers
 * (see below).
 *
 * ---------------------------------------------------------------------------
 * The procedure argument frame
 *
 * Every SU55IF_ procedure takes the same fourteen pointer arguments (slots)
 * and returns nothing.  The host owns all memory behind them.
 *
 *   slot  name             points to
 *    1    inputs           8-byte elements: real inputs are IEEE doubles,
 *                          integer inputs are 64-bit signed integers stored
 *                          in the same 8 bytes (not converted to double)
 *    2    inputDims        the dimension sizes of the array inputs, in the
 *                          order the inputs are declared
 *    3    outputs          doubles, all outputs one after the other
 *    4    outputDims       the dimension sizes of the array outputs
 *    5    inputOffsets     per input, the 1-based position of its first
 *                          element in inputs
 *    6    outputOffsets    per output, the 1-based position in outputs
 *    7    status           one int64: the procedure's report (negative: a
 *                          fatal input error; 1: run information obtained;
 *                          4: the host refused a request).  Written only by
 *                          the procedures that say so.
 *    8    reserved         never read or written
 *    9    workspace        doubles kept by the host for this use of the
 *                          procedure from call to call (zeros at first)
 *   10    workspaceLength  one int64: number of workspace elements
 *   11    derivatives      derivativeRows x derivativeCols doubles, column
 *                          by column; row i stands for the i-th output
 *                          element and column j for the j-th input element
 *   12    derivativeRows   one int64
 *   13    derivativeCols   one int64
 *   14    callMode         one double, truncated toward zero: 0 outputs
 *                          only, 3 derivatives only, 4 both; anything else
 *                          (including NaN and infinities) neither
 *
 * Input k is the element of inputs at the 1-based position inputOffsets[k],
 * and output k likewise through outputOffsets[k].  Each array input or
 * output takes one entry of inputDims or outputDims per dimension, in
 * declared order; scalars take none.  Matrices are stored column by column.
 * Arrays are indexed from 1 below, as the host writes them.  A procedure
 * reads only the slots listed in its block; the others may be null.
 * Derivatives are written only in modes 3 and 4, and only when
 * derivativeRows and derivativeCols are both at least 1.  Fatal input
 * errors are written to the standard output as records, one line each
 * beginning with a blank (texts as they stand, integers right-justified in
 * a field of 20 characters), the last " Execution terminated!"; the
 * procedure then sets its negative status and returns without writing
 * outputs or derivatives.  The library trusts the offsets to lie inside the
 * host's arrays and the dimension entries to match them; what a workspace
 * or an array too short for a procedure does is said in its block.
 *
 * PFILMMTC and PFILMMTC2 take only the first six slots, and count the
 * offsets from 0 instead of 1.
 *
 * How a procedure is described.  Each block below has these entries:
 *
 *   Inputs       in declared order: number, name, kind and shape.  real is
 *                an IEEE double; integer is a 64-bit signed integer in its
 *                8-byte cell.  An array's length is the dimension entry
 *                named beside it ("passed" when the procedure receives the
 *                entry but takes the length from elsewhere).
 *   Outputs      in declared order, all doubles, with their dimension
 *                entries.
 *   Slots        the slots the procedure uses; every other may be null.
 *   Modes        what the call mode selects ("none": the outputs are
 *                computed in every call, whatever callMode holds).
 *   Status       the values it writes; otherwise the host's value stays.
 *   Workspace    the elements it keeps between calls.
 *   Derivatives  the pattern it writes in modes 3 and 4.
 * ---------------------------------------------------------------------------
 */
#ifndef MORVANE_MORVANE_H
#define MORVANE_MORVANE_H

#include <stddef.h>
#include <stdint.h>

/* ---------------------------------------------------------------------------
 * Version
 *
 * The release this header describes, major.minor.patch.  The library file
 * carries the same number.  On Linux the file is
 * libmorvane.so.<major>.<minor>.<patch> and its soname libmorvane.so.<major>;
 * on Windows morvane.dll's version resource holds it as the file and
 * product version (numeric <major>.<minor>.<patch>.0, and the string).
 * CHANGELOG.md says what each release changed.  A host built with this header takes a library of the
 * same major version: the soname and the CMake package's version check
 * (find_package(Morvane <major>.<minor>)) hold a linked host to it, and a
 * host that loads morvane.dll by path can read the file version with
 * GetFileVersionInfoA (examples/linked.c shows both platforms).
 * ------------------------------------------------------------------------- */
#define MORVANE_VERSION_MAJOR 0
#define MORVANE_VERSION_MINOR 2
#define MORVANE_VERSION_PATCH 0
#define MORVANE_VERSION_STRING "0.2.0"

#if defined(_WIN32)
#  if defined(MORVANE_BUILDING_LIBRARY)
#    define MORVANE_API __declspec(dllexport)
#  else
#    define MORVANE_API __declspec(dllimport)
#  endif
#else
#  define MORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The fourteen slots of every SU55IF_ procedure, in order. */
#define MORVANE_PROCEDURE_PARAMETERS                                          \
    const void *inputs, const int64_t *inputDims, double *outputs,            \
        const int64_t *outputDims, const int64_t *inputOffsets,               \
        const int64_t *outputOffsets, int64_t *status, void *reserved,        \
        double *workspace, const int64_t *workspaceLength,                    \
        double *derivatives, const int64_t *derivativeRows,                   \
        const int64_t *derivativeCols, const double *callMode

/* The six slots of the film mass-transfer correlations, in order. */
#define MORVANE_CORRELATION_PARAMETERS                                        \
    const void *inputs, const int64_t *inputDims, double *outputs,            \
        const int64_t *outputDims, const int64_t *inputOffsets,               \
        const int64_t *outputOffsets

/* The function types of the entry points, for a host that resolves them by
 * name: every SU55IF_ procedure is a MorvaneProcedure, PFILMMTC and
 * PFILMMTC2 are MorvaneCorrelations, and the three host-link functions
 * have a type each (declared with them below). */
typedef void MorvaneProcedure(MORVANE_PROCEDURE_PARAMETERS);
typedef void MorvaneCorrelation(MORVANE_CORRELATION_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Host interfaces
 *
 * Both are classes with virtual operations only, in the order given, and no
 * data members and no virtual destructor, so that the first operation sits in
 * the first slot of the object's function table whatever compiler built the
 * host.  A C host lays out the same thing by hand: a struct whose first
 * member points to an array of function pointers, each taking the object as
 * its first argument.
 *
 * QVXOptionsHandler::request(number, integerResult, doubleResult, text)
 *   answers a request for run information by number (18 run mode, 31 current
 *   time, 32 communication interval, 35 solution mode).  It returns -1 when
 *   it refuses or does not know the request, 2 when *doubleResult holds the
 *   answer.  It may point *text at a zero-terminated text that it owns.
 *
 * MessageSink::putLine(line) receives one finished line of message text,
 *   zero-terminated, without line terminator, at most 256 characters.
 * MessageSink::endMessage(code) marks the end of one message; a negative
 *   code marks an error.  Every message ends with endMessage, even one whose
 *   text stays in the library's line buffer for the next message.
 *
 * Without a sink, each line goes to the standard output followed by a
 * newline, and a message with a negative code starts with "Error: ".
 * Without a handler, every request is refused (kind -1, neutral values) and
 * the refusal is reported as a message with code 0xA000FFFF.  Neither
 * object is ever deleted by the library; both must outlive its use.
 *
 * Nothing is thrown across the library boundary, in either direction.  An
 * exception out of request counts as a refusal (kind -1, neutral values,
 * no refusal message); one out of putLine loses that line only, and
 * endMessage is still called; one out of endMessage is contained.  (Only
 * exceptions of the C++ runtime the library was built with can be caught.)
 * A request that comes back to the library's proxy handler while the proxy
 * is passing one on (the proxy registered as its own fallback, directly or
 * through a chain of handlers) is refused at once, so it never loops.
 *
 * The library's process-wide storage is fixed and never freed: a procedure
 * may be called at any time, also from the host's exit handlers or static
 * destructors, and unloading and loading the library again starts afresh.
 * ------------------------------------------------------------------------- */
#ifdef __cplusplus
} /* extern "C" */

class QVXOptionsHandler {
public:
    virtual int32_t request(int32_t number, int32_t *integerResult,
                            double *doubleResult, const char **text) = 0;

protected:
    ~QVXOptionsHandler() = default;
};

class MessageSink {
public:
    virtual void putLine(const char *line) = 0;
    virtual void endMessage(int32_t code) = 0;

protected:
    ~MessageSink() = default;
};

extern "C" {
#else
typedef struct QVXOptionsHandler QVXOptionsHandler;
typedef struct MessageSink MessageSink;
#endif

/* The initialisation record: 32 bytes, little-endian, 8-byte pointers.
 *
 *   offset  width  field
 *      0      4    version          1, 2 or 3
 *      4      4    padding          never read
 *      8      8    messageSink      the host's sink, or null
 *     16      8    optionsHandler   the host's handler, or null
 *     24      8    serviceProvider  versions 2 and 3 only
 *
 * A version-1 record ends after optionsHandler: the host may hand over just
 * 24 bytes, and the library reads no further.  Versions 2 and 3 (treated
 * alike) are 32 bytes.  The library keeps the pointer to the service
 * provider and never calls it. */
typedef struct DLLInitializationData {
    int32_t version;
    int32_t padding; /* never read */
    MessageSink *messageSink;
    QVXOptionsHandler *optionsHandler;
    void *serviceProvider;
} DLLInitializationData;

/* The layout is shared with the host byte for byte. */
#if defined(__cplusplus)
#  define MORVANE_STATIC_ASSERT(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define MORVANE_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif
#ifdef MORVANE_STATIC_ASSERT
MORVANE_STATIC_ASSERT(sizeof(DLLInitializationData) == 32,
                      "the initialisation record is 32 bytes");
MORVANE_STATIC_ASSERT(offsetof(DLLInitializationData, version) == 0,
                      "version at offset 0");
MORVANE_STATIC_ASSERT(offsetof(DLLInitializationData, messageSink) == 8,
                      "messageSink at offset 8");
MORVANE_STATIC_ASSERT(offsetof(DLLInitializationData, optionsHandler) == 16,
                      "optionsHandler at offset 16");
MORVANE_STATIC_ASSERT(offsetof(DLLInitializationData, serviceProvider) == 24,
                      "serviceProvider at offset 24");
#  undef MORVANE_STATIC_ASSERT
#endif

/* ---------------------------------------------------------------------------
 * Host link
 *
 * The library imports nothing from the host.  The host hands it, once after
 * loading, the initialisation record; the library keeps a copy for the life
 * of the process, sends its messages to the record's sink and asks the
 * record's options handler for run information by request number.  These
 * three functions change process-wide state: call them before the host
 * starts calling procedures, never from two threads at once.
 * ------------------------------------------------------------------------- */

/* HXInitialize -- stores the host's record: its message sink receives the
 * library's messages and its options handler answers requests.  Returns 1,
 * or 0 (and changes nothing) for a null record or a version other than 1,
 * 2 or 3.  A version-1 record is read over its first 24 bytes only.  A
 * second call replaces everything the first stored, a proxy put in front by
 * RegisterDummyOptionsHandler included.  The record itself may go away
 * after the call.  Call it before any procedure. */
typedef int32_t MorvaneInitialize(const DLLInitializationData *record);
MORVANE_API int32_t HXInitialize(const DLLInitializationData *record);

/* GetDLLInitializationData -- the library's stored copy of the record (all
 * zeros before HXInitialize, apart from what RegisterDummyOptionsHandler
 * writes into it).  The address stays valid for the life of the process. */
typedef DLLInitializationData *MorvaneInitializationData(void);
MORVANE_API DLLInitializationData *GetDLLInitializationData(void);

/* RegisterDummyOptionsHandler -- puts the library's own options handler
 * (one proxy object) in front of the current one, with fallback (may be
 * null) answering the requests that the current handler refuses (kind -1);
 * the fallback's kind is returned whatever it is.  The proxy becomes the
 * stored record's optionsHandler.  Returns 1 when there was no handler
 * before (the stored record is then marked version 1 if it was 0), 0 when
 * the proxy now stands in front of one.  A second call finds the proxy
 * current: it returns 0, keeps the handler the first call found and
 * replaces the fallback.  Without any HXInitialize the fallback is the
 * only answerer, so the library runs without a host. */
typedef int32_t MorvaneRegisterOptionsHandler(QVXOptionsHandler *fallback);
MORVANE_API int32_t RegisterDummyOptionsHandler(QVXOptionsHandler *fallback);

/* ---------------------------------------------------------------------------
 * Run control
 *
 * The run-information procedures ask the host through the options handler
 * of the stored record (request 31 current time, 32 communication interval,
 * 18 run mode, 35 solution mode).  Without a handler every request is
 * refused with a message (code 0xA000FFFF) and the procedure goes on with
 * neutral values.  They share process-wide buffers with the host link: not
 * on two threads at once.
 * ------------------------------------------------------------------------- */

/* SU55IF_SIMINFO -- the communication interval and the length of the
 * latest integration step, from the host's answers to requests 32 and 31.
 *
 *   Inputs       none
 *   Outputs      1 communicationInterval  real scalar: the answer to
 *                                         request 32, 0.0 unless the host
 *                                         answers with kind 2
 *                2 integrationInterval    real scalar: see Workspace
 *   Slots        3, 6, 7, 9, 10
 *   Modes        none; derivatives never written
 *   Status       1 in every call, even when both requests are refused
 *   Workspace    2 elements: the earlier (w1) and the latest (w2) of the
 *                host's times.  For a time t answered with kind 2: t > w2
 *                gives (w2, t) and t - w2; w1 < t < w2 gives (w1, t) and
 *                t - w1; t < w1 (a restart) gives (t, t) and 0.0; otherwise
 *                (t equal to w1 or w2, or NaN) the workspace stays and the
 *                interval is w2 - w1.  A refused request 31 leaves the
 *                workspace and gives 0.0.  With workspaceLength below 2 the
 *                workspace is neither read nor written and the interval is
 *                0.0.
 *   Derivatives  none */
MORVANE_API void SU55IF_SIMINFO(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_GTRNMOD -- the host's run mode, the integer answer to request 18
 * (its meaning is the host's).
 *
 *   Inputs       none
 *   Outputs      1 runMode  real scalar: the integer result as a double,
 *                           whatever the kind of the answer
 *   Slots        3, 6, 7
 *   Modes        none; derivatives never written
 *   Status       4 when the host refuses (kind -1), 1 otherwise
 *   Workspace    none
 *   Derivatives  none */
MORVANE_API void SU55IF_GTRNMOD(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_SPSOLMOD -- the host's solution mode, the integer answer to
 * request 35 (its meaning is the host's).
 *
 *   Inputs       none
 *   Outputs      1 solutionMode  real scalar: the integer result as a
 *                                double, whatever the kind of the answer
 *   Slots        3, 6, 7
 *   Modes        none; derivatives never written
 *   Status       4 when the host refuses (kind -1), with the message
 *                "pSolMode-F-Failure in obtaining solution mode" (code -1);
 *                otherwise untouched
 *   Workspace    none
 *   Derivatives  none */
MORVANE_API void SU55IF_SPSOLMOD(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_TEARSCALAR -- a tear variable for one real value: the output is
 * the input, its derivative one.
 *
 *   Inputs       1 tearInput   real scalar
 *   Outputs      1 tearOutput  real scalar: the input's 8 bytes unchanged
 *                              (-0.0 and NaN payloads survive)
 *   Slots        1, 3, 5, 6, 7 (never written), 11-14
 *   Modes        0 and 4 copy; 3 and 4 write the derivatives
 *   Status       never written
 *   Workspace    none
 *   Derivatives  every element 1.0 */
MORVANE_API void SU55IF_TEARSCALAR(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_TEARVECTOR1D -- a tear variable for a real vector.
 *
 *   Inputs       1 tearInput   real array of n = inputDims[1]
 *   Outputs      1 tearOutput  real array of n (outputDims[1] passed):
 *                              the input bit for bit, nothing when n <= 0;
 *                              input and output may overlap in one buffer
 *                              (the result is that of memmove)
 *   Slots        1-7 (status never written), 11-14
 *   Modes        0 and 4 copy; 3 and 4 write the derivatives
 *   Status       never written
 *   Workspace    none
 *   Derivatives  identity: 1.0 where row equals column, 0.0 elsewhere,
 *                over the whole array (the ones stop at min(rows, cols)) */
MORVANE_API void SU55IF_TEARVECTOR1D(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_TRCKRSTM -- the delay of a stream through a holding element.  The
 * passage time is quantity / rate; when it changes, the delay moves to the
 * new value along a straight line over the new passage time instead of
 * jumping, and while the rate is 0 or below the time spent stopped is added
 * to the delay until the held-back stream has passed.  Every call asks
 * request 31 for the time t (its double result, whatever the kind).
 *
 *   Inputs       1 rate      real scalar
 *                2 quantity  real scalar
 *   Outputs      1 delay     real scalar; not written while the passage
 *                            time is negative or NaN, or 0 during a change
 *   Slots        1, 3, 5, 6, 7, 9, 10, 14
 *   Modes        1 clears the workspace; 0 clears it when t <= 0, then
 *                updates the record and writes delay; every other mode (3
 *                and 4 too) writes only the status
 *   Status       1 in every call
 *   Workspace    6 elements, zeros at first: changeTime, passageTime,
 *                newPassageTime, stopStart, stopDuration, resumeTime.
 *                Clearing sets all workspaceLength elements to 0.0.  With
 *                workspaceLength below 6 the record is neither read nor
 *                updated and delay is not written.
 *   Derivatives  none */
MORVANE_API void SU55IF_TRCKRSTM(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Column discretization
 * ------------------------------------------------------------------------- */

/* SU55IF_COL_MAT -- the points and the first- and second-derivative
 * matrices of global orthogonal collocation on [0, 1] for N points: 0, the
 * N - 2 Gauss-Legendre nodes of [0, 1] in ascending order, and 1 (a single
 * point is 1.0).  For values y(j) at the points, y'(x_i) ~ sum_j A(i, j)
 * y(j) and y''(x_i) ~ sum_j B(i, j) y(j), exact for every polynomial of
 * degree below N.  Built once per workspace and cached there.
 *
 *   Inputs       none
 *   Outputs      1 A  N x N matrix, leading dimension outputDims[1]
 *                     (outputDims[2] not read)
 *                2 B  N x N matrix, leading dimension outputDims[3]
 *                     (outputDims[4] not read)
 *                3 x  array of N = outputDims[5]
 *                Only the leading N x N block of each matrix is written.
 *                Nothing at all is written when N < 1 or a leading
 *                dimension is below N.
 *   Slots        3, 4, 6, 9-14
 *   Modes        0 and 4 write the outputs, 3 and 4 the derivatives; every
 *                mode builds the cache when it is not built yet
 *   Status       never written
 *   Workspace    2N^2 + N + 1 elements, zeros at first: element 1 the mark
 *                (2000.0 once built; a mark above 1e-10, or NaN, counts as
 *                built and the cache is copied out as it stands, except
 *                1000.0, the mark of the row-by-row cache of earlier
 *                releases, which is built again), then x, then A and B
 *                column by column.  The cache records no N: a host
 *                that changes N clears the workspace.  A shorter workspace
 *                is neither read nor written, and every call builds the
 *                outputs afresh (order N^3 operations).
 *   Derivatives  every element 0.0 */
MORVANE_API void SU55IF_COL_MAT(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Cyclic port and zone management
 *
 * A loop of N ports numbered 1..N; at every switch all real ports (feeds
 * and draws) move together to the next port, N wrapping to 1.  The switch
 * count k is time / switchInterval truncated toward zero, and 0 when
 * holdFlag is non-zero, the interval is exactly 0.0, or the quotient fits
 * no 64-bit integer (NaN and infinities included).  A port number held in a
 * double is rounded to the nearest integer, halves away from zero; NaN and
 * unrepresentable values count as port 0, which is no port of any loop.
 * None of these procedures uses the workspace.
 * ------------------------------------------------------------------------- */

/* SU55IF_PRTSWTCH -- the current port of each real port after the switches
 * so far: ((k + p(i) - 1) mod N) + 1, the remainder taken in 0..N-1.
 *
 *   Inputs       1 portCount         integer scalar N
 *                2 initialPositions  integer array p of M = inputDims[1]
 *                3 time              real scalar
 *                4 switchInterval    real scalar
 *                5 holdFlag          integer scalar
 *   Outputs      1 positions  array of M port numbers (outputDims[1]
 *                             passed)
 *   Slots        1-7, 11-14
 *   Modes        0 and 4 write the positions, 3 and 4 the derivatives; the
 *                check below comes first in every mode
 *   Status       for real port i = 1..M in turn, the first failing test:
 *                -1  p(i) > N:  "Real port ", i, " initial position is
 *                    beyond port ", N
 *                -2  p(i) < 1:  "Real port ", i, " initial position is less
 *                    than 1"
 *                -3  another real port j starts at p(i):  "Real port ", i,
 *                    " shares the same initial port as real port ", j
 *                (i, j and N are integer items of the record)
 *   Workspace    none
 *   Derivatives  every element 1.0 */
MORVANE_API void SU55IF_PRTSWTCH(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_PCNTMP -- the connection map: element (K, J) is 1.0 when real
 * port K stands at port J, else 0.0.
 *
 *   Inputs       1 positions  real array of M = outputDims[1] (inputDims
 *                             not read), as SU55IF_PRTSWTCH gives them
 *   Outputs      1 connectionMap  M x n matrix, M = outputDims[1], n =
 *                                 outputDims[2]: element (K, J) at (J - 1)M
 *                                 + K; a position that rounds outside 1..n
 *                                 leaves its row at 0.0
 *   Slots        1, 3-7 (status neither read nor written), 11-14
 *   Modes        0 and 4 write the map (nothing when M <= 0 or n <= 0), 3
 *                and 4 the derivatives
 *   Status       never written
 *   Workspace    none
 *   Derivatives  indicator: the value of element (K, J) goes to row (J - 1)M
 *                + K of column K, for rows up to derivativeRows and columns
 *                up to min(M, derivativeCols); every other element keeps the
 *                host's value (the full pattern needs M n rows and M
 *                columns) */
MORVANE_API void SU55IF_PCNTMP(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_PRTZN -- zone flags of two groups of real ports: 0.0 for a real
 * port that stands, in the order of current ports, before the reference
 * port (the first real port whose initial position rounds to 1), 1.0 for
 * the others.  With positions from SU55IF_PRTSWTCH, 0.0 marks the real
 * ports that have passed from port N back to port 1 in the current cycle.
 *
 *   Inputs       1 initialPositionsFirst   real array of F = inputDims[1]
 *                2 positionsFirst          real array of F (inputDims[2]
 *                                          passed)
 *                3 initialPositionsSecond  real array of S = inputDims[3]
 *                4 positionsSecond         real array of S (inputDims[4]
 *                                          passed)
 *                Negative F or S count as 0.
 *   Outputs      1 zoneFlagsFirst   array of F (outputDims not read)
 *                2 zoneFlagsSecond  array of S
 *   Slots        1-7, 11-14
 *   Modes        0 and 4 write the flags, 3 and 4 the derivatives; the
 *                checks below come first in every mode
 *   Status       -2  no initial position of either group rounds to 1:
 *                    "There are no real ports initially connected to";
 *                    "port number 1"
 *                -3  F + S > 100:  "Total number of zones exceed the
 *                    maximum ", 100; "zones allowed"
 *   Workspace    none
 *   Derivatives  every element 0.0 */
MORVANE_API void SU55IF_PRTZN(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_ACTREC -- the indicator of the current step of a cycle of N
 * switches: with r = k rem N (truncated, the sign of k), element r + 1 is
 * 1.0 when 0 <= r < L, every other element 0.0 (N = 0 selects none).
 *
 *   Inputs       1 stepCount       integer scalar N
 *                2 time            real scalar
 *                3 switchInterval  real scalar
 *                4 holdFlag        integer scalar
 *   Outputs      1 activeRecord  array of L = outputDims[1]
 *   Slots        1, 3-7 (status neither read nor written), 11-14
 *   Modes        0 and 4 write the indicator, 3 and 4 the derivatives
 *   Status       never written
 *   Workspace    none
 *   Derivatives  every element 0.0 */
MORVANE_API void SU55IF_ACTREC(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Convective flux limiting
 *
 * The limited upwind derivative of a transported quantity v at element i
 * of a domain of length L cut into N equal elements of width dz = L / N:
 *
 *     D(i)     = (F(i+1/2) - F(i-1/2)) / dz
 *     F(i+1/2) = v(i)   + 0.5 psi(rR) (v(i) - v(i-1))
 *     F(i-1/2) = v(i-1) + 0.5 psi(rL) (v(i-1) - v(i-2))
 *
 * rR and rL are the smoothed ratios of successive differences,
 * rR ~ (v(i+1) - v(i)) / (v(i) - v(i-1)) and rL ~ (v(i) - v(i-1)) /
 * (v(i-1) - v(i-2)).  A ratio whose upstream difference is smaller than
 * the tolerance (tolerance > |difference|, strictly) is taken as 0; every
 * ratio x is then smoothed to (x + sign(x) sqrt(x x + eps)) / 2 with eps =
 * 9.99999949475751e-11, so a flat upstream segment gives r =
 * 4.999999873689376e-06.  With a tolerance of 0 a zero difference gives an
 * infinite or NaN ratio, which flows on without a fault.  Both procedures
 * are pure: no state, no allocation, no output but their result, safe on
 * any number of threads.
 *
 * Limiter schemes.  The scheme code selects the limiter psi(r) that
 * weights the second-order correction of each face value.
 * MORVANE_LIMITERS(X) expands X(code, name) once per scheme, in code order:
 * the codes run from 0 to MORVANE_LIMITER_COUNT - 1 without a gap, and
 * every other code (any negative one too) gives psi = 1, the second-order
 * upwind reconstruction.  A host that shows the names builds its table
 * from the list:
 *
 *     static const char *const names[] = {
 *         MORVANE_LIMITERS(MORVANE_LIMITER_NAME)};
 *
 * Beside each row, psi(r) as the library evaluates it: products and sums in
 * the order written, min and max of two arguments, 1/3 and 2/3 the doubles
 * 0.3333333333333333 and 0.6666666666666666 used as multipliers.  A guarded
 * limiter gives psi = 1 wherever tolerance > |den| (strictly), also where
 * den cannot vanish; charm tests 1 + r instead of its divisor.  A tolerance
 * of 0 turns every guard off.  mc is the monotonized central limiter; mc2
 * is a second code for it, with the same values.  central, vanalbada,
 * ospre, scheme12, scheme14 and scheme15 are not clipped and give psi < 0
 * for some r < 0, and so does scheme13 for -0.5 < r < 0.  Every scheme
 * gives psi(1) = 1.
 * ------------------------------------------------------------------------- */
#define MORVANE_LIMITERS(X)                                                          \
    X(0, central)   /* r (unlimited)                                              */ \
    X(1, superbee)  /* max(0, max(min(2r, 1), min(r, 2)))                         */ \
    X(2, vanleer)   /* (r + |r|) / (1 + |r|)                                      */ \
    X(3, smart)     /* max(0, min(2r, min(0.75r + 0.25, 4)))                      */ \
    X(4, minmod)    /* max(0, min(1, r))                                          */ \
    X(5, vanalbada) /* (r + r r) / (1 + r r)                                      */ \
    X(6, ospre)     /* ((r + r r) 1.5) / den, den = (1 + r r) + r, guarded        */ \
    X(7, mc)        /* max(0, min(2r, min(0.5r + 0.5, 2)))                        */ \
    X(8, charm)     /* ((|r| + r)(1 + 3r)) / (((1 + r)(1 + r)) 2), guarded: 1 + r */ \
    X(9, umist)     /* max(0, min(2r, min(0.75r + 0.25, min(0.25r + 0.75, 2))))   */ \
    X(10, mc2)      /* the function of code 7                                     */ \
    X(11, koren)    /* max(0, min(2r, min(2/3 r + 1/3, 2)))                       */ \
    X(12, scheme12) /* ((r + r r) 2) / den, den = (2 + r r) + r, guarded          */ \
    X(13, scheme13) /* (2(r r) + r) / den, den = (1 + r r) + r, guarded           */ \
    X(14, scheme14) /* ((3 + r) r) / (r r + 3)                                    */ \
    X(15, scheme15) /* ((2 + r) r) / (r r + 2)                                    */ \
    X(16, scheme16) /* max(0, min(2r, min(2/3 r + 1/3, min(2/3 + 1/3 r, 2))))     */ \
    X(17, hcus)     /* ((r + |r|) 1.5) / den, den = 2 + r, guarded                */ \
    X(18, hquick)   /* ((r + |r|) 2) / den, den = 3 + r, guarded                  */

/* The name of a row as a string literal and a comma, for a name table. */
#define MORVANE_LIMITER_NAME(code, name) #name,

/* The number of scheme codes with a limiter of their own. */
#define MORVANE_LIMITER_ONE(code, name) +1
enum { MORVANE_LIMITER_COUNT = 0 MORVANE_LIMITERS(MORVANE_LIMITER_ONE) };
#undef MORVANE_LIMITER_ONE

/* SU55IF_FLXLMTRE -- the limited derivative D(i) for transport towards
 * increasing element index.
 *
 *   Inputs       1 valueMinus2   real scalar     v(i-2)
 *                2 valueMinus1   real scalar     v(i-1)
 *                3 valueCentre   real scalar     v(i)
 *                4 valuePlus1    real scalar     v(i+1)
 *                5 domainLength  real scalar     L
 *                6 tolerance     real scalar     smallest denominator
 *                                                magnitude of the ratios
 *                                                and the guards
 *                7 elementIndex  integer scalar  i
 *                8 elementCount  integer scalar  N
 *                9 schemeCode    integer scalar  a code of MORVANE_LIMITERS
 *   Outputs      1 limitedDerivative  real scalar  D(i)
 *   Slots        1, 3, 5, 6, 7 (never written)
 *   Modes        none: the output is written in every call
 *   Status       never written
 *   Workspace    none
 *   Derivatives  never written
 *
 * End elements, tested in this order: i = 0 gives the forward difference
 * (v(i+1) - v(i)) / dz; i = 1 and i = N give the upwind difference
 * (v(i) - v(i-1)) / dz; every other i, also below 0 or above N, takes the
 * limited reconstruction.  Stencil values a branch does not use may hold
 * anything (at i = 0 inputs 1 and 2, at i = 1 and i = N inputs 1 and 4), so
 * clamped or repeated neighbours are fine.  The result is divided by dz =
 * L / N (N converted to a double); N = 0 makes dz infinite and a finite
 * result 0 (NaN when L = 0 too). */
MORVANE_API void SU55IF_FLXLMTRE(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_FLXLMTREBD -- the limited derivative for transport in either
 * direction, w D+ + (1 - w) D-.  D+ is the derivative of SU55IF_FLXLMTRE
 * from v(i-2)..v(i+1) at index i; D- is the same reconstruction read from
 * the other end (from -v(i+2)..-v(i-1) at index N - i), upwind-biased
 * towards decreasing index.  Both approximate dv/dz along increasing index,
 * so they blend without a change of sign.  The input order differs from
 * SU55IF_FLXLMTRE after input 4.
 *
 *   Inputs       1 valueMinus2      real scalar     v(i-2)
 *                2 valueMinus1      real scalar     v(i-1)
 *                3 valueCentre      real scalar     v(i)
 *                4 valuePlus1       real scalar     v(i+1)
 *                5 valuePlus2       real scalar     v(i+2)
 *                6 domainLength     real scalar     L
 *                7 directionWeight  real scalar     w: 1 gives D+, 0 gives
 *                                                   D-; not clipped
 *                8 tolerance        real scalar     as for SU55IF_FLXLMTRE
 *                9 elementIndex     integer scalar  i
 *               10 elementCount     integer scalar  N
 *               11 schemeCode       integer scalar  a code of
 *                                                   MORVANE_LIMITERS
 *   Outputs      1 limitedDerivative  real scalar  the blend
 *   Slots        1, 3, 5, 6, 7 (never written)
 *   Modes        none: the output is written in every call
 *   Status       never written
 *   Workspace    none
 *   Derivatives  never written
 *
 * D- at the ends: i = N gives (v(i) - v(i-1)) / dz, i = N - 1 gives
 * (v(i+1) - v(i)) / dz, i = 0 gives (v(i+1) - v(i)) / dz; at i = 0 and
 * i = N the output does not depend on w.  Both directions are always
 * computed, so a NaN or infinite D- makes the output NaN even at w = 1.
 * N - i wraps around at the ends of the 64-bit range instead of faulting. */
MORVANE_API void SU55IF_FLXLMTREBD(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Chromatogram detection and fractionation
 *
 * The two trackers keep one record per signal element in the host's
 * workspace (up to 20 elements) and clear every workspaceLength element
 * when called at a time t <= 0 (a NaN time does not clear).  They process
 * n_tracked = min(n, 20, workspaceLength - 20) elements (for
 * SU55IF_CHRM_SPEC also at most inputDims[1]); the output elements beyond
 * them keep the host's values.  A shared workspace must not be used by two
 * threads at once.
 * ------------------------------------------------------------------------- */

/* SU55IF_CHRM_PEAK -- the largest value each signal has reached so far,
 * and when: a record becomes (y(i), t) when y(i) is greater than the stored
 * value and t later than the stored time, both strictly.
 *
 *   Inputs       1 time    real scalar t
 *                2 signal  real array y of n = inputDims[1]
 *   Outputs      1 peakTime   array of n (outputDims not read)
 *                2 peakValue  array of n
 *   Slots        1, 2, 3, 5, 6, 9, 10
 *   Modes        none
 *   Status       never written
 *   Workspace    20 + n elements: element i the largest value of signal
 *                element i, element 20 + i its time; 0 at the start of a
 *                run
 *   Derivatives  none */
MORVANE_API void SU55IF_CHRM_PEAK(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_CHRM_SPEC -- the first window in which each signal reaches its
 * reference: it opens at the first call with t > 0 and b(i) >= a(i), and
 * closes at the first later call with t > 0 and a(i) > b(i).  Only the
 * first window counts until the next clearing.
 *
 *   Inputs       1 time       real scalar t
 *                2 reference  real array a of inputDims[1]
 *                3 signal     real array b of n = inputDims[2]
 *   Outputs      1 startTime  array of n: the stored start (<= 0: not yet)
 *                2 endTime    array of n: the stored end, or t while the
 *                             window is open
 *   Slots        1, 2, 3, 5, 6, 9, 10
 *   Modes        none
 *   Status       never written
 *   Workspace    20 + n elements: element i the start of element i's
 *                window, element 20 + i its end; a value <= 0 means not yet
 *   Derivatives  none */
MORVANE_API void SU55IF_CHRM_SPEC(MORVANE_PROCEDURE_PARAMETERS);

/* SU55IF_FRACCALC -- the share of each element in a vector's total
 * magnitude: y(k) = |x(k)| / S with S the sum of |x(j)| over the first n
 * elements, each y(k) then divided by the sum of the y(j).  When S is 0 or
 * NaN (a NaN amount) every y(k) is 0.  Finite amounts whose sum overflows
 * are summed relative to the largest magnitude and give their fractions
 * (1e308, 1e308 gives 0.5, 0.5); an infinite amount gives NaN for each
 * infinite element and 0 for the others.
 *
 *   Inputs       1 amounts    real array x of at least n (inputDims not
 *                             read)
 *   Outputs      1 fractions  array y of n = outputDims[1]; nothing when
 *                             n <= 0
 *   Slots        1, 3, 4, 5, 6
 *   Modes        none
 *   Status       never written
 *   Workspace    none
 *   Derivatives  none */
MORVANE_API void SU55IF_FRACCALC(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Film mass-transfer correlations
 *
 * PFILMMTC and PFILMMTC2 -- the film mass-transfer coefficient of a
 * particle in a flowing fluid from Sh = 2 + Sc^(1/3) Re^0.6 and k = Sh D /
 * (2a); Sh = 2 when Re or Sc is below 1e-10.  They differ only in the unit
 * of the viscosity.  They take the first six slots (MorvaneCorrelation) and
 * count the offsets from 0: input k is the cell of inputs at index
 * inputOffsets[k] with the first cell at index 0, and k is stored at index
 * outputOffsets[1] of outputs.
 *
 *   Inputs       1 particleRadius  real scalar  a, cm
 *                2 diffusivity     real scalar  D, cm^2/min (molecular)
 *                3 viscosity       real scalar  dynamic; PFILMMTC: Pa s,
 *                                               PFILMMTC2: mPa s
 *                4 density         real scalar  kg/m^3
 *                5 velocity        real scalar  cm/min, either sign
 *   Outputs      1 filmCoefficient  real scalar  k, cm/min
 *   Slots        1, 3, 5, 6 (inputDims and outputDims not read)
 *   Modes, status, workspace, derivatives: none
 *
 * Nothing is checked; IEEE values pass through.  Safe on any number of
 * threads.
 * ------------------------------------------------------------------------- */
MORVANE_API void PFILMMTC(MORVANE_CORRELATION_PARAMETERS);
MORVANE_API void PFILMMTC2(MORVANE_CORRELATION_PARAMETERS);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MORVANE_MORVANE_H */
