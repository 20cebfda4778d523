// The message writer for a typical one-line message, against snprintf and
// fputs to a null stream.
#include "registry.h"

#include <cstdio>

namespace morvane::bench {

namespace {

// The line a procedure reports: a code, a value with its unit, a time.
constexpr const char* kFormat = "Column %d: feed concentration %g g/L reached at %.3f s\n";

class SnprintfBaseline {
public:
    SnprintfBaseline() : null_(std::fopen("/dev/null", "w")) {}
    ~SnprintfBaseline() {
        if (null_) std::fclose(null_);
    }
    SnprintfBaseline(const SnprintfBaseline&) = delete;
    SnprintfBaseline& operator=(const SnprintfBaseline&) = delete;
    void iterate() {
        int column = 3;
        double concentration = 1.25;
        double time = 417.5;
        benchmark::DoNotOptimize(column);
        benchmark::DoNotOptimize(concentration);
        benchmark::DoNotOptimize(time);
        std::snprintf(line_, sizeof line_, kFormat, column, concentration, time);
        std::fputs(line_, null_);
        benchmark::ClobberMemory();
    }

private:
    std::FILE* null_;
    char line_[257];
};

}  // namespace

void registerHostLink() {
    Case base;
    base.name = "snprintf+fputs/message";
    base.procedure = "snprintf + fputs";
    base.size = "one line, 3 directives";
    addBaseline<SnprintfBaseline>(base);

    Case c;
    c.name = "SuPrint/message";
    c.procedure = "message writer";
    c.size = "one line, 3 directives";
    c.baseline = base.name;
    c.missing = "SuPrint (message writer not built yet)";
    cases().push_back(c);
}

}  // namespace morvane::bench
