// SPDX-License-Identifier: Apache-2.0
// The message writer for a typical one-line message, against snprintf and
// fputs to a null stream.
//
// The writer is internal to the library (procedures call it; it is not
// exported), so it is measured through the internal static library, which
// is built from the same objects as the shared one.  The host's message
// sink here writes each finished line to the same null stream as the
// baseline, so both sides pay for one formatted line and one fputs.
#include "registry.h"

#include "hostlink/hostlink.h"
#include "hostlink/suprint.h"

#include <cstdio>

namespace morvane::bench {

namespace {

// The line a procedure reports: a column number, a value with its unit, a
// time.  The writer's directives read through addresses (%d a 32-bit
// integer, %g and %f doubles); snprintf takes the values.
constexpr const char kFormat[] = "Column %d: feed concentration %g g/L reached at %.3f s\n";

std::FILE* nullStream() {
    static std::FILE* stream = std::fopen("/dev/null", "w");
    return stream;
}

class NullSink final : public MessageSink {
public:
    void putLine(const char* line) override { std::fputs(line, nullStream()); }
    void endMessage(int32_t code) override { benchmark::DoNotOptimize(code); }
};

NullSink& sink() {
    static NullSink s;
    return s;
}

class MessageWriter {
public:
    MessageWriter() {
        DLLInitializationData record{};
        record.version = 1;
        record.messageSink = &sink();
        hostlink::initialize(&record);
    }
    void iterate() {
        int32_t column = 3;
        double concentration = 1.25;
        double time = 417.5;
        benchmark::DoNotOptimize(column);
        benchmark::DoNotOptimize(concentration);
        benchmark::DoNotOptimize(time);
        hostlink::SuPrint(0, kFormat, &column, &concentration, &time);
        benchmark::ClobberMemory();
    }
};

class SnprintfBaseline {
public:
    void iterate() {
        int column = 3;
        double concentration = 1.25;
        double time = 417.5;
        benchmark::DoNotOptimize(column);
        benchmark::DoNotOptimize(concentration);
        benchmark::DoNotOptimize(time);
        std::snprintf(line, sizeof line, kFormat, column, concentration, time);
        std::fputs(line, nullStream());
        benchmark::ClobberMemory();
    }

private:
    // Process-wide, like the writer's line buffer.  A line buffer on the
    // stack, a few hundred bytes from snprintf's own work buffers, runs
    // into false store-to-load dependencies on the machine of the recorded
    // run and doubles the time of the baseline.
    static char line[257];
};

char SnprintfBaseline::line[257];

}  // namespace

void registerHostLink() {
    if (!nullStream()) return;
    Case base;
    base.name = "snprintf+fputs/message";
    base.procedure = "snprintf + fputs";
    base.size = "one line, 3 directives";
    addBaseline<SnprintfBaseline>(base);

    Case c;
    c.name = "SuPrint/message";
    c.procedure = "SuPrint (message writer)";
    c.size = "one line, 3 directives";
    c.baseline = base.name;
    addCase<MessageWriter>(c, {});
}

}  // namespace morvane::bench
