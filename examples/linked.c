/* SPDX-License-Identifier: Apache-2.0 */
/* A host that links the library at build time and calls a procedure
 * directly by its declared name: the collocation matrices of
 * SU55IF_COL_MAT for five points, checked on a cubic, whose derivatives the
 * five-point matrices give exactly.
 *
 * It also shows how a host checks at run time that the library it got is of
 * the release its header describes: on Windows from the file version of
 * morvane.dll's version resource, on Linux from the file name of the loaded
 * library (libmorvane.so.<major>.<minor>.<patch>).
 *
 * Build:  find_package(Morvane 0.2 REQUIRED) and
 *         target_link_libraries(linked PRIVATE Morvane::morvane)
 *         (on Windows also "version", for the version check), or
 *         cc linked.c $(pkg-config --cflags --libs morvane)
 * Run:    linked; exits with 1 when a check fails. */
#if defined(__linux__)
#define _GNU_SOURCE /* dladdr */
#endif

#include <morvane/morvane.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <dlfcn.h>
#include <limits.h>
#endif

enum { N = 5 };

/* The release of the loaded library as text, or "" where it cannot be
 * found.  Returns its major version, or -1. */
static int libraryVersion(char *text, size_t size) {
    text[0] = '\0';
#if defined(_WIN32)
    {
        char path[MAX_PATH];
        HMODULE module = GetModuleHandleA("morvane.dll");
        DWORD handle = 0, length;
        void *block;
        VS_FIXEDFILEINFO *fixed = NULL;
        UINT fixedLength = 0;
        int major = -1;
        if (!module || GetModuleFileNameA(module, path, MAX_PATH) == 0) return -1;
        length = GetFileVersionInfoSizeA(path, &handle);
        if (length == 0 || (block = malloc(length)) == NULL) return -1;
        if (GetFileVersionInfoA(path, 0, length, block) &&
            VerQueryValueA(block, "\\", (void **)&fixed, &fixedLength) &&
            fixedLength >= sizeof *fixed) {
            major = (int)HIWORD(fixed->dwFileVersionMS);
            snprintf(text, size, "%u.%u.%u.%u", (unsigned)HIWORD(fixed->dwFileVersionMS),
                     (unsigned)LOWORD(fixed->dwFileVersionMS),
                     (unsigned)HIWORD(fixed->dwFileVersionLS),
                     (unsigned)LOWORD(fixed->dwFileVersionLS));
        }
        free(block);
        return major;
    }
#elif defined(__linux__)
    {
        /* The loader opened libmorvane.so.<major> (the soname), a link to
         * the file that carries the whole version in its name. */
        Dl_info info;
        char path[PATH_MAX];
        const char *name, *numbers;
        void *address;
        MorvaneProcedure *procedure = SU55IF_COL_MAT;
        memcpy(&address, &procedure, sizeof address);
        if (!dladdr(address, &info) || !info.dli_fname || !realpath(info.dli_fname, path))
            return -1;
        name = strrchr(path, '/');
        name = name ? name + 1 : path;
        numbers = strstr(name, ".so.");
        if (!numbers) return -1;
        snprintf(text, size, "%s", numbers + 4);
        return atoi(numbers + 4);
    }
#else
    (void)size;
    return -1;
#endif
}

int main(void) {
    /* Outputs one after the other: A (N x N), B (N x N), x (N). */
    double outputs[2 * N * N + N];
    const int64_t outputDims[5] = {N, N, N, N, N}; /* leading dimensions, then N */
    const int64_t outputOffsets[3] = {1, 1 + N * N, 1 + 2 * N * N};
    double workspace[2 * N * N + N + 1] = {0.0}; /* the cache; zeros before the first call */
    const int64_t workspaceLength = 2 * N * N + N + 1;
    const int64_t noDerivatives = 0;
    const double outputsOnly = 0.0;
    const double *a = outputs, *x = outputs + 2 * N * N;
    double largestError = 0.0;
    char version[64];
    int i, j, major;

    printf("linked: header %s (major %d)\n", MORVANE_VERSION_STRING, MORVANE_VERSION_MAJOR);
    major = libraryVersion(version, sizeof version);
    if (major >= 0) {
        printf("linked: library %s\n", version);
        if (major != MORVANE_VERSION_MAJOR) {
            fprintf(stderr, "linked: the library is of another major version\n");
            return 1;
        }
    }

    SU55IF_COL_MAT(NULL, NULL, outputs, outputDims, NULL, outputOffsets, NULL, NULL, workspace,
                   &workspaceLength, NULL, &noDerivatives, &noDerivatives, &outputsOnly);

    /* y = x^3: A y must give 3 x^2 at every point. */
    for (i = 0; i < N; ++i) {
        double derivative = 0.0, error;
        for (j = 0; j < N; ++j) derivative += a[i + N * j] * x[j] * x[j] * x[j];
        error = fabs(derivative - 3.0 * x[i] * x[i]);
        if (error > largestError) largestError = error;
        printf("linked: x = %.6f   (A y)(x) = %9.6f   3 x^2 = %9.6f\n", x[i], derivative,
               3.0 * x[i] * x[i]);
    }
    if (largestError > 1e-12) {
        fprintf(stderr, "linked: derivative of x^3 off by %g\n", largestError);
        return 1;
    }
    puts("linked: SU55IF_COL_MAT differentiates x^3 exactly on 5 points");
    return 0;
}
