/* The start of the MSVC-ABI host program, which is linked without a C
 * runtime's start-up code: msvcrt.dll (on every Windows since XP) sets
 * itself up when it loads, so the entry only runs main and leaves through
 * exit(), which flushes stdout. */
#include <stdlib.h>

int main(void);

void __cdecl RunnerEntry(void)
{
    exit(main());
}
