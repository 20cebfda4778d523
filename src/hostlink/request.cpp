// SPDX-License-Identifier: Apache-2.0
// The request routine: a request by number to the current options handler,
// or its refusal when there is none.
#include "hostlink/request.h"

#include "hostlink/hostlink.h"
#include "hostlink/suprint.h"

#include <cstring>

namespace morvane::hostlink {

namespace {

// The low 32 bits of a request number as the handler's signed 32-bit
// integer, without an implementation-defined narrowing.
int32_t low32(int64_t number) {
    const uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(number));
    return bits <= 0x7FFFFFFFu ? static_cast<int32_t>(bits)
                               : static_cast<int32_t>(static_cast<int64_t>(bits) - 0x100000000LL);
}

}  // namespace

void QVX_RQST_F(const int64_t* number, int64_t* integerResult, double* doubleResult, char* text,
                int64_t* kind, const int64_t* textLength) noexcept {
    const int32_t request = low32(*number);
    if (QVXOptionsHandler* const handler = currentHandler()) {
        int32_t integer = 0;
        const char* answer = nullptr;
        int32_t answerKind;
        try {
            answerKind = handler->request(request, &integer, doubleResult, &answer);
        } catch (...) {
            // An exception must not unwind through the library into the
            // host's frames.  A handler that throws has given no answer: the
            // request counts as refused, with the neutral values of a
            // refusal and without a message (a handler's own refusal has
            // none either).
            *kind = -1;
            *integerResult = 0;
            *doubleResult = 0.0;
            return;
        }
        *kind = answerKind;
        *integerResult = integer;
        if (answer && text && *textLength > 0) {
            const auto length = static_cast<std::size_t>(*textLength);
            std::size_t i = 0;
            for (; i < length && answer[i] != '\0'; ++i) text[i] = answer[i];
            if (i < length) std::memset(text + i, 0, length - i);
        }
        return;
    }
    *kind = -1;
    *integerResult = 0;
    *doubleResult = 0.0;
    SuPrint(kRequestRefusedCode, "QVX Solver options not available, QVX_RQST_F %d refused\n",
            &request);
}

}  // namespace morvane::hostlink
