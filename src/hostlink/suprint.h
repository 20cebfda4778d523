// SPDX-License-Identifier: Apache-2.0
// The message writer: printf-style messages, cut into lines of at most 256
// characters, delivered to the host's message sink or, without one, to the
// standard output.
//
// Every value argument is an ADDRESS: a directive reads its value through
// it, so procedure bodies, which hold everything by reference, pass their
// variables as they are.  What a directive reads:
//
//   %d %i %o %u %x %X      int32_t (also with l or L)
//   %hd ... %hX            int16_t, sign-extended
//   %I64d ... %I64X        int64_t
//   %e %E %f %g %G         double (any size prefix)
//   %c (%hc, %I64c)        one char
//   %lc %Lc                one 16-bit wide character (char16_t)
//   %s (%hs, %I64s)        zero-terminated char text
//   %ls %Ls                zero-terminated 16-bit wide text (char16_t)
//   %p                     nothing: the address itself is printed
//   %&                     no argument: the message stays in the line
//                          buffer and the next message goes on in it
//
// Flags "-+0 #", a width of up to 512 and a precision work as for printf;
// the conversion itself is the platform's snprintf.  "%%" is one percent
// sign; the two characters backslash and n, like a newline character, end
// the line.  The writer never fails towards its caller: a bad directive puts
// a "BAD FORMATTING (...)>>>" text into the message, followed by the rest of
// the format as it stands.
//
// Without a sink, each line goes to the standard output with "%s\n" and a
// flush, and a message with a negative code is preceded by "Error: ".  With
// a sink, each line goes to putLine and every message ends with
// endMessage(code).
//
// All storage of the writer is process-wide and unlocked: call it from the
// host's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::hostlink {

inline constexpr std::size_t kLineCapacity = 256;        // characters per line
inline constexpr std::size_t kTrimBufferSize = 1024;     // trimmed texts: 1023 + zero
inline constexpr int kSuPrintAllowance = 9999;           // directives with an argument
inline constexpr int kSuprintFAllowance = 5;             // the same under SUPRINT_F

// Writes one message.  `addresses` holds `count` argument addresses in the
// order of the directives; a directive beyond `count`, or one that must read
// through a null address, is a bad conversion ("BAD FORMATTING (check format
// string)>>>").  A null format is written as an empty message: one empty
// line, then endMessage.
void suPrintAddresses(int32_t code, const char* format, const void* const* addresses,
                      std::size_t count) noexcept;

// The variadic writer for library code:
//
//     int64_t number = 18;
//     SuPrint(-1, "request %I64d refused\n", &number);
//
// Each argument is the address of the value its directive reads (see the
// table above); the addresses are gathered into an array, so a format with
// more directives than arguments is caught instead of read past.
template <class... Values>
void SuPrint(int32_t code, const char* format, const Values*... values) noexcept {
    const void* const addresses[sizeof...(Values) + 1] = {static_cast<const void*>(values)...,
                                                          nullptr};
    suPrintAddresses(code, format, addresses, sizeof...(Values));
}

// The writer's entry for procedure bodies, every argument by reference:
//
//     const int32_t code = -1;
//     const int64_t zero = 0;
//     static const char text[] = "pSolMode-F-Failure in obtaining solution mode";
//     const int64_t length = sizeof text - 1;
//     SUPRINT_F(&code, text, &zero, &zero, &zero, &zero, &zero, &length);
//
// `text` is a blank-padded message of `length` characters (all of them
// readable; no terminating zero needed).  Its trailing blanks are dropped,
// it is cut to 1023 characters, and it is written like SuPrint with the five
// addresses, with these differences:
// - at most five argument directives (a sixth gives "BAD FORMATTING (too
//   many format specifiers)>>>");
// - %s with a narrow text drops that text's trailing blanks and costs two
//   of the five;
// - %c skips the address after the character's and costs two of the five.
// A null code or length address counts as 0.
void SUPRINT_F(const int32_t* code, const char* text, const void* argument1,
               const void* argument2, const void* argument3, const void* argument4,
               const void* argument5, const int64_t* length) noexcept;

// The trim routine: of the first n characters of `text`, drops the trailing
// blanks and zero bytes, and copies what is before them, up to the first
// zero byte and at most 1023 characters, into `out` (kTrimBufferSize
// characters), ending it with a zero byte.  Reads text[0] to text[n-1] only;
// n <= 0 or a null text gives the empty text.  Returns the length copied.
std::size_t trimText(const char* text, int64_t n, char* out) noexcept;

}  // namespace morvane::hostlink
