/* SPDX-License-Identifier: Apache-2.0 */
/* A host that loads the library at run time by path, as a modelling host
 * does, resolves SU55IF_FLXLMTRE by its plain name and calls it over a
 * column profile: the limited upwind derivative dc/dz of a concentration
 * front in a column of N elements, the convective term -u dc/dz of a
 * finite-volume model.  It needs the header only, no import library.
 *
 * Build:  target_link_libraries(loaded PRIVATE Morvane::headers
 *         ${CMAKE_DL_LIBS}), or cc loaded.c $(pkg-config --cflags morvane)
 * Run:    loaded [library path]; by default morvane.dll (Windows looks
 *         beside the program first) or libmorvane.so.0, the soname (found
 *         on the loader's path).  Exits with 1 when a check fails. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <morvane/morvane.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define DEFAULT_LIBRARY "morvane.dll"
#else
#include <dlfcn.h>
#define DEFAULT_LIBRARY "libmorvane.so.0"
#endif

enum { N = 20 };

/* The address of an entry point by its plain name, or NULL.  ISO C has no
 * conversion between object and function pointers, so the address is
 * copied. */
static MorvaneProcedure *resolve(const char *path, const char *name) {
    MorvaneProcedure *procedure = NULL;
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(path);
    FARPROC address = library ? GetProcAddress(library, name) : NULL;
#else
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void *address = library ? dlsym(library, name) : NULL;
#endif
    if (!library)
        fprintf(stderr, "loaded: cannot load %s\n", path);
    else if (!address)
        fprintf(stderr, "loaded: %s does not export %s\n", path, name);
    else
        memcpy(&procedure, &address, sizeof procedure);
    return procedure;
}

/* One input cell holds a double or a 64-bit integer in its 8 bytes. */
static void putInteger(double *cell, int64_t value) { memcpy(cell, &value, sizeof value); }

int main(int argc, char **argv) {
    static const char *const schemeNames[] = {MORVANE_LIMITERS(MORVANE_LIMITER_NAME)};
    const char *path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
    const double length = 0.25;     /* column length L, m */
    const double dz = length / N;   /* element width */
    const int64_t scheme = 2;       /* van Leer */
    double c[N + 1];                /* c[0] the inlet, c[1..N] the elements */
    double dcdz[N + 1];
    /* The frame of one call: nine inputs, one output, the offsets 1-based. */
    double inputs[9];
    const int64_t inputOffsets[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int64_t outputOffset = 1;
    int64_t status = 0;
    int64_t i;
    int monotone = 1;
    MorvaneProcedure *flux = resolve(path, "SU55IF_FLXLMTRE");
    if (!flux) return 1;

    /* A falling front at the middle of the column, the feed at the inlet. */
    c[0] = 1.0;
    for (i = 1; i <= N; ++i) c[i] = 1.0 / (1.0 + exp(((double)i - 0.5) * dz / 0.01 - 12.5));

    inputs[4] = length;
    inputs[5] = 1e-12; /* tolerance of the difference ratios */
    putInteger(&inputs[7], N);
    putInteger(&inputs[8], scheme);
    for (i = 1; i <= N; ++i) {
        /* The stencil v(i-2)..v(i+1); the ends repeat their neighbours,
         * which the end elements do not read. */
        inputs[0] = c[i >= 2 ? i - 2 : 0];
        inputs[1] = c[i - 1];
        inputs[2] = c[i];
        inputs[3] = c[i < N ? i + 1 : N];
        putInteger(&inputs[6], i);
        flux(inputs, NULL, &dcdz[i], NULL, inputOffsets, &outputOffset, &status, NULL, NULL,
             NULL, NULL, NULL, NULL, NULL);
    }

    printf("loaded: %s, scheme %d (%s), %d elements of %.4f m\n", path, (int)scheme,
           schemeNames[scheme], N, dz);
    for (i = 1; i <= N; ++i) {
        printf("loaded: z = %.4f   c = %.6f   dc/dz = %10.4f\n", ((double)i - 0.5) * dz, c[i],
               dcdz[i]);
        /* A limited scheme adds no wiggles: a falling front has dc/dz <= 0
         * everywhere. */
        if (!(dcdz[i] <= 0.0)) monotone = 0;
    }
    if (!monotone) {
        fprintf(stderr, "loaded: the derivative of a falling front changes sign\n");
        return 1;
    }
    puts("loaded: SU55IF_FLXLMTRE through the library loaded by path");
    return 0;
}
