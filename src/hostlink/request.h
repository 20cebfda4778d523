// SPDX-License-Identifier: Apache-2.0
// The request routine: how procedure bodies ask the host for run
// information by number.
//
// Requests the library puts: 18 run mode, 31 current time, 32 communication
// interval, 35 solution mode.  The host's answer kind is -1 (refused, also
// for a number it does not serve) or 2 (the double result holds the
// answer); callers rely on no other value.
#pragma once

#include <cstdint>

namespace morvane::hostlink {

// Code of the message that reports a request refused for want of a handler
// (0xA000FFFF as a signed 32-bit integer).
inline constexpr int32_t kRequestRefusedCode = -1610547201;

// QVX_RQST_F(number, integerResult, doubleResult, text, kind, textLength),
// every argument by reference, for procedure bodies:
//
//     int64_t number = 31, integer = 0, kind = 0;
//     double time = 0.0;
//     static char text[10];
//     const int64_t textLength = sizeof text;
//     QVX_RQST_F(&number, &integer, &time, text, &kind, &textLength);
//     if (kind == 2) ... time holds the host's current time
//
// With an options handler installed (HXInitialize or
// RegisterDummyOptionsHandler), its request() receives the low 32 bits of
// *number, a 32-bit integer result that starts at 0, doubleResult itself
// (so a handler that writes no double leaves the caller's value), and a text
// pointer that starts null.  *kind and *integerResult receive the handler's
// 32-bit answers widened with their sign.  A text the handler points to is
// copied into text[0 .. *textLength - 1]: cut to the buffer when longer,
// zero bytes filling the rest when shorter (nothing is copied when text is
// null or *textLength <= 0).
//
// Without a handler the request is refused: *kind = -1, *integerResult = 0,
// *doubleResult = 0.0, text untouched, and the message "QVX Solver options
// not available, QVX_RQST_F <number> refused" (with the low 32 bits of the
// number) goes through SuPrint with kRequestRefusedCode.
//
// A handler that throws (anything, of any type) is refused the same way,
// without the message: *kind = -1, *integerResult = 0, *doubleResult = 0.0,
// text untouched.  Nothing leaves this routine.
//
// Reads the current handler at every call; keeps nothing between calls.
void QVX_RQST_F(const int64_t* number, int64_t* integerResult, double* doubleResult, char* text,
                int64_t* kind, const int64_t* textLength) noexcept;

}  // namespace morvane::hostlink
