#include "movie_files.h"

void MovieFileName(UINT number, char (&name)[MAX_PATH])
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "CAP", number, name);
}

void DeleteStaleMovieFiles()
{
    for (UINT number = FIRST_MOVIE_FILE_NUMBER; number <= LAST_MOVIE_FILE_NUMBER; ++number) {
        char name[MAX_PATH];
        MovieFileName(number, name);
        DeleteFileA(name);
    }
}
