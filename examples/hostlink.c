/* SPDX-License-Identifier: Apache-2.0 */
/* A host in C that installs the host link: it hands the library its
 * message sink and options handler with HXInitialize, then reads its own
 * run mode back through SU55IF_GTRNMOD, and sees the library's message when
 * it refuses the solution mode (SU55IF_SPSOLMOD).
 *
 * The library sees both objects as C++ objects: a pointer to a table of
 * functions comes first, the first operation in the first slot, and each
 * operation takes the object as its first argument (where the Win64 and the
 * System V conventions both pass a C++ `this`).  In C they are laid out by
 * hand, as below.  The objects must outlive the library's use of them.
 *
 * Build:  target_link_libraries(hostlink PRIVATE Morvane::morvane), or
 *         cc hostlink.c $(pkg-config --cflags --libs morvane)
 * Run:    hostlink; exits with 1 when a check fails. */
#include <morvane/morvane.h>

#include <stdio.h>
#include <string.h>

/* The message sink: putLine(line), then endMessage(code). */
typedef struct Sink Sink;
typedef struct SinkOperations {
    void (*putLine)(Sink *self, const char *line);
    void (*endMessage)(Sink *self, int32_t code);
} SinkOperations;

struct Sink {
    const SinkOperations *operations; /* first: the table of functions */
    char lastLine[257];               /* a line has at most 256 characters */
    int32_t lastCode;
    int messages;
};

static void sinkPutLine(Sink *self, const char *line) {
    strncpy(self->lastLine, line, sizeof self->lastLine - 1);
    self->lastLine[sizeof self->lastLine - 1] = '\0';
}

static void sinkEndMessage(Sink *self, int32_t code) {
    self->lastCode = code;
    ++self->messages;
}

static const SinkOperations sinkOperations = {sinkPutLine, sinkEndMessage};

/* The options handler: request(number, integerResult, doubleResult, text),
 * returning 2 when it answers and -1 when it refuses. */
typedef struct Options Options;
typedef struct OptionsOperations {
    int32_t (*request)(Options *self, int32_t number, int32_t *integerResult,
                       double *doubleResult, const char **text);
} OptionsOperations;

struct Options {
    const OptionsOperations *operations; /* first: the table of functions */
    int32_t runMode;
};

enum { kRunMode = 18, kAnswered = 2, kRefused = -1 };

static int32_t optionsRequest(Options *self, int32_t number, int32_t *integerResult,
                              double *doubleResult, const char **text) {
    (void)doubleResult;
    (void)text;
    if (number != kRunMode) return kRefused; /* the solution mode (35) among them */
    *integerResult = self->runMode;
    return kAnswered;
}

static const OptionsOperations optionsOperations = {optionsRequest};

static Sink sink = {&sinkOperations, "", 0, 0};
static Options options = {&optionsOperations, 3};

int main(void) {
    DLLInitializationData record;
    double value = -1.0;
    const int64_t offset = 1;
    int64_t status = 0;
    int failed = 0;

    memset(&record, 0, sizeof record);
    record.version = 2;
    record.messageSink = (MessageSink *)(void *)&sink;
    record.optionsHandler = (QVXOptionsHandler *)(void *)&options;
    if (HXInitialize(&record) != 1) {
        fprintf(stderr, "hostlink: HXInitialize refused the record\n");
        return 1;
    }

    /* The run mode: the library asks the handler (request 18). */
    SU55IF_GTRNMOD(NULL, NULL, &value, NULL, NULL, &offset, &status, NULL, NULL, NULL, NULL,
                   NULL, NULL, NULL);
    printf("hostlink: run mode %g read back, status %d\n", value, (int)status);
    if (value != (double)options.runMode || status != 1) failed = 1;

    /* The solution mode, refused: status 4 and one message at the sink. */
    status = 0;
    SU55IF_SPSOLMOD(NULL, NULL, &value, NULL, NULL, &offset, &status, NULL, NULL, NULL, NULL,
                    NULL, NULL, NULL);
    printf("hostlink: solution mode refused, status %d; the sink got \"%s\", code %d\n",
           (int)status, sink.lastLine, (int)sink.lastCode);
    if (status != 4 || sink.messages != 1 || sink.lastCode != -1 ||
        strcmp(sink.lastLine, "pSolMode-F-Failure in obtaining solution mode") != 0)
        failed = 1;

    if (failed) {
        fprintf(stderr, "hostlink: the host link did not answer as expected\n");
        return 1;
    }
    puts("hostlink: message sink and options handler laid out in C");
    return 0;
}
