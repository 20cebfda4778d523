/* SPDX-License-Identifier: Apache-2.0 */
/* A host written in C.  It sees the library's two host interfaces the way a
 * host built by another compiler does: as objects whose first word points
 * to a table of function pointers, the first operation in the first slot,
 * each taking the object as its first argument (where both the Win64 and
 * the System V conventions put the C++ `this`).  It loads the library by
 * path, hands it its sink and options handler with HXInitialize, and
 * exchanges requests and messages with it through the run-control
 * procedures.  Any mismatch makes the program exit with 1; the table
 * layout drifting on the library's side shows up as a wrong object, a
 * wrong answer or a crash.
 *
 * Usage: chost [library path]; by default the library beside the program. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <morvane/morvane.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef MORVANE_LIBRARY_FILE
#error "MORVANE_LIBRARY_FILE must name the library file beside the program"
#endif

/* ------------------------------------------------------------------------
 * The message sink: putLine, then endMessage. */

typedef struct CSink CSink;
typedef struct CSinkOperations {
    void (*putLine)(CSink *self, const char *line);
    void (*endMessage)(CSink *self, int32_t code);
} CSinkOperations;

enum { kMaxMessages = 8, kMaxLine = 300 };

struct CSink {
    const CSinkOperations *operations; /* first: the object's function table */
    int lineCount;
    char lines[kMaxMessages][kMaxLine];
    int messageCount;
    int32_t codes[kMaxMessages];
    int linesOfMessage[kMaxMessages];
    int wrongObject;
};

static CSink sink;

static void sinkPutLine(CSink *self, const char *line) {
    if (self != &sink) {
        sink.wrongObject = 1;
        return;
    }
    if (self->lineCount < kMaxMessages) {
        strncpy(self->lines[self->lineCount], line, kMaxLine - 1);
        self->lines[self->lineCount][kMaxLine - 1] = '\0';
    }
    ++self->lineCount;
}

static void sinkEndMessage(CSink *self, int32_t code) {
    if (self != &sink) {
        sink.wrongObject = 1;
        return;
    }
    if (self->messageCount < kMaxMessages) {
        self->codes[self->messageCount] = code;
        self->linesOfMessage[self->messageCount] = self->lineCount;
    }
    ++self->messageCount;
}

static const CSinkOperations sinkOperations = {sinkPutLine, sinkEndMessage};

/* ------------------------------------------------------------------------
 * The options handler: request. */

typedef struct CHandler CHandler;
typedef struct CHandlerOperations {
    int32_t (*request)(CHandler *self, int32_t number, int32_t *integerResult,
                       double *doubleResult, const char **text);
} CHandlerOperations;

enum { kMaxRequests = 32 };

struct CHandler {
    const CHandlerOperations *operations; /* first: the object's function table */
    double time;                 /* request 31 */
    double interval;             /* request 32 */
    int32_t runMode;             /* request 18 */
    int32_t solutionMode;        /* request 35 */
    int refuseSolutionMode;
    int requestCount;
    int32_t requests[kMaxRequests];
    int wrongObject;
};

static CHandler handler;

static int32_t handlerRequest(CHandler *self, int32_t number, int32_t *integerResult,
                              double *doubleResult, const char **text) {
    if (self != &handler) {
        handler.wrongObject = 1;
        return -1;
    }
    if (self->requestCount < kMaxRequests) self->requests[self->requestCount] = number;
    ++self->requestCount;
    switch (number) {
    case 18:
        *integerResult = self->runMode;
        return 2;
    case 31:
        *doubleResult = self->time;
        /* Longer than the library's text buffer: it must be cut there. */
        *text = "current time of the integration";
        return 2;
    case 32:
        *doubleResult = self->interval;
        return 2;
    case 35:
        if (self->refuseSolutionMode) return -1;
        *integerResult = self->solutionMode;
        return 2;
    default:
        return -1;
    }
}

static const CHandlerOperations handlerOperations = {handlerRequest};

_Static_assert(offsetof(CSink, operations) == 0, "the function table comes first");
_Static_assert(offsetof(CHandler, operations) == 0, "the function table comes first");
_Static_assert(offsetof(CSinkOperations, endMessage) == sizeof(void (*)(void)),
               "endMessage in the second slot");

/* ------------------------------------------------------------------------
 * Loading the library */

typedef void (*AnyFunction)(void);

#if defined(_WIN32)
typedef HMODULE LibraryHandle;
#else
typedef void *LibraryHandle;
#endif

/* The folder of this program joined with the library's file name. */
static int libraryBesideProgram(char *path, size_t size) {
    size_t length;
    const char *file = MORVANE_LIBRARY_FILE;
    char *slash;
#if defined(_WIN32)
    DWORD n = GetModuleFileNameA(NULL, path, (DWORD)size);
    if (n == 0 || n >= size) return 0;
    length = n;
    path[length] = '\0';
    slash = strrchr(path, '\\');
    if (!slash) slash = strrchr(path, '/');
#else
    ssize_t n = readlink("/proc/self/exe", path, size - 1);
    if (n <= 0) return 0;
    length = (size_t)n;
    path[length] = '\0';
    slash = strrchr(path, '/');
#endif
    if (!slash) return 0;
    length = (size_t)(slash - path) + 1;
    if (length + strlen(file) + 1 > size) return 0;
    strcpy(path + length, file);
    return 1;
}

static LibraryHandle openLibrary(const char *path) {
#if defined(_WIN32)
    return LoadLibraryA(path);
#else
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

/* The entry point by plain name.  The address is copied, not cast: ISO C
 * has no conversion between object and function pointers. */
static AnyFunction resolve(LibraryHandle library, const char *name) {
    AnyFunction f = NULL;
#if defined(_WIN32)
    FARPROC p = GetProcAddress(library, name);
#else
    void *p = dlsym(library, name);
#endif
    if (p) memcpy(&f, &p, sizeof f);
    if (!f) fprintf(stderr, "chost: %s is not exported\n", name);
    return f;
}

/* ------------------------------------------------------------------------
 * Checks */

static int failures = 0;

static void check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "chost: FAILED: %s\n", what);
        ++failures;
    }
}

static void checkReal(double actual, double expected, const char *what) {
    if (actual != expected) {
        fprintf(stderr, "chost: FAILED: %s: %.17g, expected %.17g\n", what, actual, expected);
        ++failures;
    }
}

static void checkRequests(const int32_t *expected, int count, const char *what) {
    int i;
    int same = handler.requestCount == count;
    for (i = 0; same && i < count; ++i) same = handler.requests[i] == expected[i];
    check(same, what);
    handler.requestCount = 0;
}

/* A procedure with outputs, status and workspace; the other slots are null
 * except the inputs and the call mode that TRCKRSTM reads. */
static void run(MorvaneProcedure *procedure, const double *inputs, const int64_t *inputOffsets,
                double *outputs, const int64_t *outputOffsets, int64_t *status,
                double *workspace, int64_t workspaceLength, double mode) {
    procedure(inputs, NULL, outputs, NULL, inputOffsets, outputOffsets, status, NULL, workspace,
              &workspaceLength, NULL, NULL, NULL, &mode);
}

/* ------------------------------------------------------------------------ */

int main(int argc, char **argv) {
    char path[4096];
    LibraryHandle library;
    MorvaneInitialize *initialize;
    MorvaneInitializationData *storedRecord;
    MorvaneProcedure *simInfo, *runMode, *solutionMode, *trackStream;
    DLLInitializationData record;
    DLLInitializationData *stored;

    if (argc > 1) {
        strncpy(path, argv[1], sizeof path - 1);
        path[sizeof path - 1] = '\0';
    } else if (!libraryBesideProgram(path, sizeof path)) {
        fprintf(stderr, "chost: cannot find the folder of the program\n");
        return 1;
    }
    library = openLibrary(path);
    if (!library) {
        fprintf(stderr, "chost: cannot load %s\n", path);
        return 1;
    }
    initialize = (MorvaneInitialize *)resolve(library, "HXInitialize");
    storedRecord = (MorvaneInitializationData *)resolve(library, "GetDLLInitializationData");
    simInfo = (MorvaneProcedure *)resolve(library, "SU55IF_SIMINFO");
    runMode = (MorvaneProcedure *)resolve(library, "SU55IF_GTRNMOD");
    solutionMode = (MorvaneProcedure *)resolve(library, "SU55IF_SPSOLMOD");
    trackStream = (MorvaneProcedure *)resolve(library, "SU55IF_TRCKRSTM");
    if (!initialize || !storedRecord || !simInfo || !runMode || !solutionMode || !trackStream)
        return 1;

    sink.operations = &sinkOperations;
    handler.operations = &handlerOperations;

    /* The record, version 2, holding the two C objects. */
    memset(&record, 0, sizeof record);
    record.version = 2;
    record.messageSink = (MessageSink *)(void *)&sink;
    record.optionsHandler = (QVXOptionsHandler *)(void *)&handler;
    record.serviceProvider = &record;
    check(initialize(&record) == 1, "HXInitialize accepts the record");
    stored = storedRecord();
    check(stored && stored->version == 2 && stored->messageSink == record.messageSink &&
              stored->optionsHandler == record.optionsHandler &&
              stored->serviceProvider == &record,
          "the stored record holds the host's pointers");

    /* Run information: the communication interval and the integration
     * interval from the host's time, at the host's output offsets. */
    {
        double outputs[5] = {-1.0, -1.0, -1.0, -1.0, -1.0};
        const int64_t offsets[2] = {2, 4};
        double workspace[2] = {0.0, 0.0};
        int64_t status = 0;
        const int32_t expected[4] = {32, 31, 32, 31};

        handler.interval = 0.25;
        handler.time = 0.5;
        run(simInfo, NULL, NULL, outputs, offsets, &status, workspace, 2, 0.0);
        checkReal(outputs[1], 0.25, "SIMINFO communication interval");
        checkReal(outputs[3], 0.5, "SIMINFO integration interval at t = 0.5");
        checkReal(workspace[0], 0.0, "SIMINFO earlier time at t = 0.5");
        checkReal(workspace[1], 0.5, "SIMINFO latest time at t = 0.5");
        check(status == 1, "SIMINFO status 1");

        handler.time = 0.75;
        status = 0;
        run(simInfo, NULL, NULL, outputs, offsets, &status, workspace, 2, 0.0);
        checkReal(outputs[3], 0.25, "SIMINFO integration interval at t = 0.75");
        checkReal(workspace[0], 0.5, "SIMINFO earlier time at t = 0.75");
        checkReal(workspace[1], 0.75, "SIMINFO latest time at t = 0.75");
        check(status == 1, "SIMINFO status 1 again");
        checkReal(outputs[0], -1.0, "SIMINFO leaves the cells between outputs");
        checkReal(outputs[2], -1.0, "SIMINFO leaves the cells between outputs");
        checkReal(outputs[4], -1.0, "SIMINFO leaves the cells between outputs");
        checkRequests(expected, 4, "SIMINFO asks 32 then 31 in each call");
    }

    /* The run mode, answered. */
    {
        double output = -1.0;
        const int64_t offset = 1;
        int64_t status = 0;
        const int32_t expected[1] = {18};
        handler.runMode = 3;
        run(runMode, NULL, NULL, &output, &offset, &status, NULL, 0, 0.0);
        checkReal(output, 3.0, "GTRNMOD run mode");
        check(status == 1, "GTRNMOD status 1");
        checkRequests(expected, 1, "GTRNMOD asks 18");
    }

    /* The solution mode, refused: status 4 and the library's message at the
     * C sink, code -1; then answered: the status stays as the host set it. */
    {
        double output = -1.0;
        const int64_t offset = 1;
        int64_t status = 0;
        handler.refuseSolutionMode = 1;
        run(solutionMode, NULL, NULL, &output, &offset, &status, NULL, 0, 0.0);
        checkReal(output, 0.0, "SPSOLMOD refused gives 0");
        check(status == 4, "SPSOLMOD refused gives status 4");
        check(sink.messageCount == 1 && sink.codes[0] == -1 && sink.linesOfMessage[0] == 1,
              "SPSOLMOD refused sends one message of one line with code -1");
        check(sink.lineCount == 1 &&
                  strcmp(sink.lines[0], "pSolMode-F-Failure in obtaining solution mode") == 0,
              "SPSOLMOD message text");

        handler.refuseSolutionMode = 0;
        handler.solutionMode = -2;
        status = 77;
        run(solutionMode, NULL, NULL, &output, &offset, &status, NULL, 0, 0.0);
        checkReal(output, -2.0, "SPSOLMOD solution mode");
        check(status == 77, "SPSOLMOD answered leaves the status");
        check(sink.messageCount == 1, "SPSOLMOD answered sends no message");
        handler.requestCount = 0;
    }

    /* Stream tracking: a fresh record at t = 1 with rate 2 and quantity 10
     * gives the passage time 5 as the delay. */
    {
        const double inputs[3] = {99.0, 2.0, 10.0};
        const int64_t inputOffsets[2] = {2, 3};
        double output = -1.0;
        const int64_t offset = 1;
        double workspace[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        int64_t status = 0;
        const int32_t expected[1] = {31};
        handler.time = 1.0;
        run(trackStream, inputs, inputOffsets, &output, &offset, &status, workspace, 6, 0.0);
        checkReal(output, 5.0, "TRCKRSTM delay");
        checkReal(workspace[1], 5.0, "TRCKRSTM passage time in the record");
        check(status == 1, "TRCKRSTM status 1");
        checkRequests(expected, 1, "TRCKRSTM asks 31");
    }

    check(!sink.wrongObject, "the sink's operations receive the sink");
    check(!handler.wrongObject, "the handler's operation receives the handler");

    /* Back to no host objects before they go. */
    memset(&record, 0, sizeof record);
    record.version = 1;
    check(initialize(&record) == 1, "HXInitialize with null objects");

    /* The limiter schemes' names, from the header's list as a C host builds
     * its table of them. */
    {
        static const char *const names[] = {MORVANE_LIMITERS(MORVANE_LIMITER_NAME)};
        check(sizeof names / sizeof names[0] == (size_t)MORVANE_LIMITER_COUNT,
              "one limiter name per scheme code");
        check(strcmp(names[0], "central") == 0 && strcmp(names[11], "koren") == 0,
              "limiter names in code order");
    }

    if (failures) {
        fprintf(stderr, "chost: %d check(s) failed\n", failures);
        return 1;
    }
    puts("chost: requests and messages exchanged through a C host");
    return 0;
}
