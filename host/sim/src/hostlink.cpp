// SPDX-License-Identifier: Apache-2.0
#include <morvane/sim/hostlink.h>

#include <algorithm>
#include <cinttypes>

namespace morvane::sim {

// Lines wait here until endMessage supplies their code; a null line is kept as an empty one.
void HostSink::putLine(const char* line) { pending_.emplace_back(line ? line : ""); }

void HostSink::endMessage(int32_t code) {
    const std::string tag = "morvane message " + formatCode(code) + ":";
    // A message without lines still prints its tag, so its code is not lost.
    if (pending_.empty()) std::fprintf(stream_, "%s\n", tag.c_str());
    for (const std::string& line : pending_) std::fprintf(stream_, "%s %s\n", tag.c_str(), line.c_str());
    std::fflush(stream_);
    messages_.push_back({std::move(pending_), code});
    // A moved-from vector has no guaranteed content; clearing it makes the next message start
    // empty.
    pending_.clear();
}

// Answers a known request with 2 and any other with -1, leaving the results untouched. The modes
// are written to both results, the time and the interval to the double alone.
int32_t HostOptions::request(int32_t number, int32_t* integerResult, double* doubleResult,
                             const char** /*text*/) {
    switch (number) {
        case kRequestRunMode:
            *integerResult = runMode;
            *doubleResult = runMode;
            return 2;
        case kRequestSolutionMode:
            *integerResult = solutionMode;
            *doubleResult = solutionMode;
            return 2;
        case kRequestCurrentTime:
            *doubleResult = time;
            return 2;
        case kRequestCommunicationInterval:
            *doubleResult = communicationInterval;
            return 2;
        default:
            // A number asked for repeatedly is recorded once, in the order of first request.
            if (std::find(refused.begin(), refused.end(), number) == refused.end())
                refused.push_back(number);
            return -1;
    }
}

bool linkHost(const EntryPoints& entries, MessageSink& sink, QVXOptionsHandler& options,
              DLLInitializationData& record) {
    // Starts from an empty record so that nothing of an earlier link remains. The record holds the
    // addresses of sink and options, which must therefore outlive its use.
    record = DLLInitializationData{};
    record.version = 2;
    record.messageSink = &sink;
    record.optionsHandler = &options;
    record.serviceProvider = nullptr;
    // Without the entry point the link fails with no call made; a return value other than 1 counts
    // as failure too.
    return entries.hxInitialize && entries.hxInitialize(&record) == 1;
}

// Gives the code as signed decimal and as its 32-bit pattern: -1 becomes "-1 (0xFFFFFFFF)".
std::string formatCode(int32_t code) {
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId32 " (0x%08" PRIX32 ")", code,
                  static_cast<uint32_t>(code));
    return text;
}

RunInfo::RunInfo(const EntryPoints& entries) : entries_(entries) {
    communicationIntervalOut_ = siminfo_.output(1);
    integrationIntervalOut_ = siminfo_.output(1);
    siminfo_.workspace(2);
}

void RunInfo::queryModes() {
    if (!modesAvailable()) return;
    ProcedureCall mode;
    const Output value = mode.output(1);
    // The status is reset before each run so that the one read afterwards belongs to that run.
    // Both runs share one output cell, so the first value must be fetched before the second run.
    mode.setStatus(0);
    mode.run(entries_.gtrnmod);
    runMode = mode.get(value);
    runModeStatus = mode.status();
    mode.setStatus(0);
    mode.run(entries_.spsolmod);
    solutionMode = mode.get(value);
    solutionModeStatus = mode.status();
}

void RunInfo::sample() {
    if (!siminfoAvailable()) return;
    siminfo_.run(entries_.siminfo);
    communicationInterval = siminfo_.get(communicationIntervalOut_);
    const double step = siminfo_.get(integrationIntervalOut_);
    // Steps of zero or less are not counted. The first counted step sets both bounds, which is why
    // samples is raised last: steps 0, 2, 1 give a range of 1 to 2 and samples 2.
    if (step > 0.0) {
        minInterval = samples ? std::min(minInterval, step) : step;
        maxInterval = samples ? std::max(maxInterval, step) : step;
        ++samples;
    }
}

std::string RunInfo::describe(double smallestStep, double largestStep) const {
    if (!siminfoAvailable()) return "";
    char steps[96];
    // Steps that differ by no more than a billionth of the largest are shown as one, so rounding
    // does not appear as a range.
    if (largestStep - smallestStep <= 1e-9 * largestStep)
        std::snprintf(steps, sizeof steps, "host step %.6g s", largestStep);
    else
        std::snprintf(steps, sizeof steps, "host steps %.6g to %.6g s", smallestStep, largestStep);
    char text[320];
    // Tested first, because the interval bounds are set only once a positive step has been
    // sampled.
    if (samples == 0)
        std::snprintf(text, sizeof text,
                      "SU55IF_SIMINFO: communication interval %.6g s, no integration interval (%s)",
                      communicationInterval, steps);
    else if (maxInterval - minInterval <= 1e-9 * maxInterval)
        std::snprintf(text, sizeof text,
                      "SU55IF_SIMINFO: communication interval %.6g s, integration interval %.6g s (%s)",
                      communicationInterval, maxInterval, steps);
    else
        std::snprintf(text, sizeof text,
                      "SU55IF_SIMINFO: communication interval %.6g s, integration interval %.6g "
                      "to %.6g s (%s)", communicationInterval, minInterval, maxInterval, steps);
    return text;
}

}  // namespace morvane::sim
