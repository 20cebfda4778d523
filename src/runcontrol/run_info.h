// SPDX-License-Identifier: Apache-2.0
// Run information as outputs: the communication interval and the latest
// integration interval, the run mode and the solution mode, each obtained
// from the host by request number through QVX_RQST_F.
//
// The host's codes are passed on unchanged; their meaning is the host's.
// Every body hands QVX_RQST_F a 10-character text buffer that is
// process-wide storage of this file, so none of them is reentrant (the host
// link they go through is not either).
#pragma once

#include <cstdint>

namespace morvane::runcontrol {

// Request numbers put to the host.
inline constexpr int64_t kRequestRunMode = 18;
inline constexpr int64_t kRequestTime = 31;
inline constexpr int64_t kRequestCommunicationInterval = 32;
inline constexpr int64_t kRequestSolutionMode = 35;

// Answer kind of a request: refused, or the double result holds the answer.
inline constexpr int64_t kKindRefused = -1;
inline constexpr int64_t kKindReal = 2;

// Status values of the run-information procedures.
inline constexpr int64_t kStatusObtained = 1;
inline constexpr int64_t kStatusRefused = 4;

// Elements of the SIMINFO workspace: the earlier and the latest time kept.
inline constexpr int64_t kSimInfoWorkspace = 2;

// Communication interval (request 32, when answered with kind 2) and the
// latest integration interval from the host's time (request 31, kind 2)
// against the pair of times kept in workspace[1..2]:
//   t > w2         the pair shifts to (w2, t), interval t - w2;
//   w1 < t < w2    the latest time becomes t, interval t - w1;
//   t < w1         the pair collapses to (t, t), interval 0;
//   otherwise      (t equal to one of them, or a NaN) the pair stays,
//                  interval w2 - w1.
// Both outputs are 0.0 unless set above.  A workspace shorter than 2
// elements is never read or written: the integration interval stays 0.0.
// Status 1 in every call.
void simulationInfo(double* communicationInterval, double* integrationInterval, int64_t* status,
                    double* workspace, int64_t workspaceLength);

// The integer answer to request 18 as a double, whatever the kind (0.0 when
// refused).  Status 4 when refused, 1 otherwise.
void runMode(double* mode, int64_t* status);

// The integer answer to request 35 as a double, whatever the kind.  When
// refused: status 4 and the message "pSolMode-F-Failure in obtaining
// solution mode" with code -1; otherwise status stays as the host set it.
void solutionMode(double* mode, int64_t* status);

}  // namespace morvane::runcontrol
