/* SPDX-License-Identifier: Apache-2.0 */
/* A host that links the library (target Morvane::morvane) and calls one
 * procedure through its import: the tear variable passes 2.5 on and reports
 * the unit derivative. */
#include <morvane/morvane.h>

#include <stdio.h>

int main(void) {
    const double input = 2.5;
    double output = 0.0;
    const int64_t offset = 1;
    int64_t status = 0;
    double derivative = 0.0;
    const int64_t one = 1;
    const double mode = 4.0;
    SU55IF_TEARSCALAR(&input, NULL, &output, NULL, &offset, &offset, &status, NULL, NULL, NULL,
                      &derivative, &one, &one, &mode);
    if (output != 2.5 || derivative != 1.0) {
        fprintf(stderr, "unexpected result %g %g\n", output, derivative);
        return 1;
    }
    puts("consumer: SU55IF_TEARSCALAR through Morvane::morvane");
    return 0;
}
