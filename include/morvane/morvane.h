/*
 * morvane.h -- the public interface of the Morvane library.
 *
 * Morvane is a library of numerical procedures for the simulation of
 * chromatography: single columns and cyclic multi-column processes whose
 * ports move around a loop of columns at every switch.  A modelling host
 * loads the library (morvane.dll on 64-bit Windows, libmorvane.so on Linux),
 * hands it an initialisation record with HXInitialize, and then calls the
 * procedures below by name while it assembles and solves its equations.
 *
 * This header is all a host author needs.  It can be included from C and
 * from C++; the two host interfaces (MessageSink, QVXOptionsHandler) are
 * C++ classes, and a C host sees them as opaque structs whose first word is
 * a pointer to a table of function pointers (see below).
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
 * A procedure reads only the slots it uses (docs/procedures.md lists them
 * per procedure); the others may be null.  Matrices are stored column by
 * column.  Fatal input errors are written to the standard output as records
 * ending with " Execution terminated!" and reported by a negative status.
 *
 * PFILMMTC and PFILMMTC2 take only the first six slots, and count the
 * offsets from 0 instead of 1.
 * ---------------------------------------------------------------------------
 */
#ifndef MORVANE_MORVANE_H
#define MORVANE_MORVANE_H

#include <stddef.h>
#include <stdint.h>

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
 * ------------------------------------------------------------------------- */

/* Stores the host's record: its message sink receives the library's
 * messages and its options handler answers requests.  Returns 1, or 0 (and
 * changes nothing) for a null record or a version other than 1, 2 or 3.
 * A version-1 record is read over its first 24 bytes only.  A second call
 * replaces everything the first stored, a proxy put in front by
 * RegisterDummyOptionsHandler included.  Call it before any procedure. */
MORVANE_API int32_t HXInitialize(const DLLInitializationData *record);

/* The library's stored copy of the record (all zeros before HXInitialize).
 * The address stays valid for the life of the process. */
MORVANE_API DLLInitializationData *GetDLLInitializationData(void);

/* Puts the library's own options handler (one proxy object) in front of the
 * current one, with fallback answering the requests that the current
 * handler refuses (kind -1); the fallback's kind is returned whatever it
 * is.  The proxy becomes the stored record's optionsHandler.  Returns 1 when
 * there was no handler before (the stored record is then marked version 1
 * if it was 0), 0 when the proxy now stands in front of one.  A second call
 * finds the proxy current: it returns 0, keeps the handler the first call
 * found and replaces the fallback.  Without any HXInitialize the fallback
 * is the only answerer, so the library runs without a host. */
MORVANE_API int32_t RegisterDummyOptionsHandler(QVXOptionsHandler *fallback);

/* ---------------------------------------------------------------------------
 * Run control
 * ------------------------------------------------------------------------- */

/* Outputs: the communication interval and the latest integration interval.
 * Workspace: 2 elements.  Status 1 in every call. */
MORVANE_API void SU55IF_SIMINFO(MORVANE_PROCEDURE_PARAMETERS);

/* Output: the host's run mode.  Status 1, or 4 when the host refuses. */
MORVANE_API void SU55IF_GTRNMOD(MORVANE_PROCEDURE_PARAMETERS);

/* Output: the host's solution mode.  Status 4 when the host refuses. */
MORVANE_API void SU55IF_SPSOLMOD(MORVANE_PROCEDURE_PARAMETERS);

/* Tear variables: output equals input, derivative one. */
MORVANE_API void SU55IF_TEARSCALAR(MORVANE_PROCEDURE_PARAMETERS);
MORVANE_API void SU55IF_TEARVECTOR1D(MORVANE_PROCEDURE_PARAMETERS);

/* Delay of a stream through a holding element (rate, quantity) -> delay.
 * Workspace: 6 elements.  Status 1 in every call. */
MORVANE_API void SU55IF_TRCKRSTM(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Column discretization
 * ------------------------------------------------------------------------- */

/* Points and first- and second-derivative matrices of global orthogonal
 * collocation on [0, 1] for N = outputDims[5] points, built once and cached
 * in the workspace (2N^2 + N + 1 elements; a shorter workspace is left alone
 * and the outputs are built without caching). */
MORVANE_API void SU55IF_COL_MAT(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Cyclic port and zone management
 * ------------------------------------------------------------------------- */

/* Current position of each real port after the switches so far. */
MORVANE_API void SU55IF_PRTSWTCH(MORVANE_PROCEDURE_PARAMETERS);

/* Real-port-by-port connection map from the current positions. */
MORVANE_API void SU55IF_PCNTMP(MORVANE_PROCEDURE_PARAMETERS);

/* Zone flags of two groups of real ports. */
MORVANE_API void SU55IF_PRTZN(MORVANE_PROCEDURE_PARAMETERS);

/* Indicator vector of the current step of the switching cycle. */
MORVANE_API void SU55IF_ACTREC(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Convective flux limiting
 *
 * Limiter schemes.  The scheme code of SU55IF_FLXLMTRE and SU55IF_FLXLMTREBD
 * selects the limiter psi(r) that weights the second-order correction of
 * each face value.  MORVANE_LIMITERS(X) expands X(code, name) once per
 * scheme, in code order: the codes run from 0 to MORVANE_LIMITER_COUNT - 1
 * without a gap, and every other code (any negative one too) gives psi = 1,
 * the second-order upwind reconstruction.  A host that shows the names
 * builds its table from the list:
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


/* Flux-limited upwind derivative at one element, transport towards
 * increasing element index. */
MORVANE_API void SU55IF_FLXLMTRE(MORVANE_PROCEDURE_PARAMETERS);

/* Blend of the limited derivatives for both transport directions. */
MORVANE_API void SU55IF_FLXLMTREBD(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Chromatogram detection and fractionation
 * ------------------------------------------------------------------------- */

/* Largest value of each signal so far and its time (workspace 20 + n). */
MORVANE_API void SU55IF_CHRM_PEAK(MORVANE_PROCEDURE_PARAMETERS);

/* First window in which each signal reaches its reference (workspace
 * 20 + n). */
MORVANE_API void SU55IF_CHRM_SPEC(MORVANE_PROCEDURE_PARAMETERS);

/* Fractions of a vector's total magnitude. */
MORVANE_API void SU55IF_FRACCALC(MORVANE_PROCEDURE_PARAMETERS);

/* ---------------------------------------------------------------------------
 * Film mass-transfer correlations (0-based offsets)
 * ------------------------------------------------------------------------- */

/* Film coefficient from Sh = 2 + Sc^(1/3) Re^0.6; viscosity in Pa s. */
MORVANE_API void PFILMMTC(MORVANE_CORRELATION_PARAMETERS);

/* The same with the viscosity in mPa s. */
MORVANE_API void PFILMMTC2(MORVANE_CORRELATION_PARAMETERS);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MORVANE_MORVANE_H */
