/* The start of an MSVC-ABI console program linked, with lld-link, against
 * mingw-w64's import libraries instead of an MSVC C runtime (a machine with
 * MSVC's own runtime libraries needs no such file): msvcrt.dll, on every
 * Windows since XP, sets itself up when it loads, so the entry point only
 * fetches the command line, runs main and leaves through exit(), which
 * flushes stdout. Link with /entry:ConsoleEntry. */
#include <stdlib.h>

typedef struct {
    int newMode;
} StartupInfo;

/* msvcrt.dll's export that splits the command line into main's arguments. */
int __cdecl __getmainargs(int *argc, char ***argv, char ***environment, int expandWildcards, StartupInfo *info);
int main(int argc, char **argv);

void __cdecl ConsoleEntry(void)
{
    int argc = 0;
    char **argv = NULL, **environment = NULL;
    StartupInfo info = {0};
    if (__getmainargs(&argc, &argv, &environment, 0, &info) != 0)
        exit(255);
    exit(main(argc, argv));
}
