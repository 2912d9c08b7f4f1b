/* Preloaded into the programs valgrind runs (tools/memcheck.sh): Highway (libhwy, loaded
 * through libjxl by FFmpeg and the image libraries) measures its timer with RDTSCP while it is
 * loaded. Valgrind 3.19 runs RDTSCP only where the processor's CPUID lists it, and virtual
 * machines often leave it out although they run it, so every program died at start with
 * SIGILL. Under valgrind this takes the place of that one function: its result is used by
 * Highway's benchmark helpers alone, never while decoding. Outside valgrind it does nothing. */
#include <stdint.h>

#include <valgrind/valgrind.h>

uint64_t I_WRAP_SONAME_FNNAME_ZZ(libhwyZdsoZa, _ZZN3hwy8platform15TimerResolutionEvZa)(void);
uint64_t I_WRAP_SONAME_FNNAME_ZZ(libhwyZdsoZa, _ZZN3hwy8platform15TimerResolutionEvZa)(void)
{
    return 1;
}
