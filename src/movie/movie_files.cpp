#include "movie_files.h"

bool MovieFileName(UINT number, char (&name)[MAX_PATH])
{
    // A folder path that does not fit leaves the buffer unwritten; forming a
    // name from it would read past it and name a file somewhere else.
    char folder[MAX_PATH];
    name[0] = '\0';
    DWORD length = GetTempPathA(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH)
        return false;
    if (GetTempFileNameA(folder, "CAP", number, name) == 0) {
        name[0] = '\0';
        return false;
    }
    return true;
}

void DeleteStaleMovieFiles()
{
    for (UINT number = FIRST_MOVIE_FILE_NUMBER; number <= LAST_MOVIE_FILE_NUMBER; ++number) {
        char name[MAX_PATH];
        if (MovieFileName(number, name))
            DeleteFileA(name);
    }
}
