// The ten names a movie file may have: "CAP" and the numbers 1 to 10 in the
// temporary folder.
#pragma once

#include <windows.h>

const UINT FIRST_MOVIE_FILE_NUMBER = 1;
const UINT LAST_MOVIE_FILE_NUMBER = 10;

// Forms the name of candidate number into name; creates no file. False,
// with name empty, when the temporary folder cannot be had.
bool MovieFileName(UINT number, char (&name)[MAX_PATH]);

// Deletes whatever a host that crashed in movie mode left under those names.
void DeleteStaleMovieFiles();
