// SPDX-License-Identifier: Apache-2.0
// The host's side of the link: the message sink and the options handler
// that morvane-sim hands to the library through HXInitialize, and the
// run-information queries that read the host's answers back through the
// library's procedures.
#pragma once

#include <morvane/sim/frame.h>
#include <morvane/sim/library.h>

#include <morvane/morvane.h>

#include <cstdio>
#include <string>
#include <vector>

namespace morvane::sim {

// Request numbers that the library puts to the host.
enum Request : int32_t {
    kRequestRunMode = 18,
    kRequestCurrentTime = 31,
    kRequestCommunicationInterval = 32,
    kRequestSolutionMode = 35,
};

// The host's own codes for the modes it reports (the library passes them on
// unchanged).
inline constexpr int32_t kRunModeDynamic = 2;
inline constexpr int32_t kSolutionModeExplicit = 1;  // fixed steps of an explicit scheme
inline constexpr int32_t kSolutionModeImplicit = 2;  // variable steps of the BDF

// Receives the library's messages, prints each finished message with its
// code on the host's message stream and keeps them for the summary.
class HostSink : public MessageSink {
public:
    struct Message {
        std::vector<std::string> lines;
        int32_t code;
    };
    explicit HostSink(std::FILE* stream) : stream_(stream) {}

    void putLine(const char* line) override;
    void endMessage(int32_t code) override;

    const std::vector<Message>& messages() const { return messages_; }

private:
    std::FILE* stream_;
    std::vector<std::string> pending_;
    std::vector<Message> messages_;
};

// Serves run mode, current time, communication interval and solution mode;
// refuses every other request.  The simulation loop moves the clock.
class HostOptions : public QVXOptionsHandler {
public:
    int32_t request(int32_t number, int32_t* integerResult, double* doubleResult,
                    const char** text) override;

    double time = 0.0;
    double communicationInterval = 1.0;
    int32_t runMode = kRunModeDynamic;
    int32_t solutionMode = kSolutionModeExplicit;
    std::vector<int32_t> refused;  // numbers it did not serve
};

// Links the host to the library: HXInitialize with a version-2 record that
// hands over the sink and the handler (no service provider), kept in
// `record`.  True when the library accepted it.  The library keeps both
// pointers, so both must live as long as the library stays loaded.
bool linkHost(const EntryPoints& entries, MessageSink& sink, QVXOptionsHandler& options,
              DLLInitializationData& record);

// A message code as signed decimal and as the 32-bit pattern in hex.
std::string formatCode(int32_t code);

// Reads the host's run information back through the library, as a model
// would use it.  Every part is optional: a library without the run-control
// procedures leaves `available` false.
class RunInfo {
public:
    explicit RunInfo(const EntryPoints& entries);

    // Run and solution mode through SU55IF_GTRNMOD and SU55IF_SPSOLMOD.
    void queryModes();
    // SU55IF_SIMINFO at the host's current time: communication interval and
    // the latest integration interval.
    void sample();

    // Forgets the intervals seen so far (a new run starts).
    void resetIntervals() { samples = 0; minInterval = maxInterval = 0.0; }
    // One line on what SU55IF_SIMINFO reported against the host's own
    // steps, or "" when the library does not export it.
    std::string describe(double smallestStep, double largestStep) const;

    bool modesAvailable() const { return entries_.gtrnmod && entries_.spsolmod; }
    bool siminfoAvailable() const { return entries_.siminfo != nullptr; }
    double runMode = 0.0, solutionMode = 0.0;
    int64_t runModeStatus = 0, solutionModeStatus = 0;
    double communicationInterval = 0.0;
    double minInterval = 0.0, maxInterval = 0.0;
    long samples = 0;

private:
    const EntryPoints& entries_;
    ProcedureCall siminfo_;
    Output communicationIntervalOut_, integrationIntervalOut_;
};

}  // namespace morvane::sim
