// Full movie mode: the driver delivers whole frames through a temporary file
// that it and the library both map.
#include <string.h>

#include "../instance/capture_instance.h"

// mmsystem.h needs the types windows.h (through the instance header) defines.
#include <mmsystem.h>

#include "../surface/poll_pause.h"
#include "driver_movie_frame.h"
#include "movie_files.h"

HRESULT CaptureInstance::EnterMovieMode()
{
    if (!surfaceOpen)
        return E_FAIL;
    // Entering again starts afresh: the earlier file, mapping and view are
    // released and the driver told, rather than leaked.
    if (movieView.Valid())
        ExitMovieMode();

    char name[MAX_PATH];
    bool accepted = false;
    for (UINT number = FIRST_MOVIE_FILE_NUMBER; number <= LAST_MOVIE_FILE_NUMBER && !accepted; ++number) {
        memset(name, 0, sizeof(name));
        if (!MovieFileName(number, name))
            return E_FAIL; // no temporary folder to offer the driver a file in
        int result = Escape(ESC_MOVIE_BEGIN, sizeof(name), name, 0, NULL);
        if (result >= 0)
            accepted = true;
        else if (result != MOVIE_NAME_REFUSED)
            return FailureResult();
    }
    if (!accepted)
        return E_FAIL;

    movieFile.Reset(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_ALWAYS, 0, NULL));
    // Every frame offset is checked against the file's size, so a file whose
    // size cannot be read fails like one that cannot be mapped.
    DWORD size = movieFile.Valid() ? GetFileSize(movieFile.Get(), NULL) : INVALID_FILE_SIZE;
    if (size != INVALID_FILE_SIZE)
        movieMapping.Reset(CreateFileMappingA(movieFile.Get(), NULL, PAGE_READWRITE, 0, 0, NULL));
    if (movieMapping.Valid())
        movieView.Reset(static_cast<BYTE *>(MapViewOfFile(movieMapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0)));
    if (movieView.Valid()) {
        movieViewSize = size;
        strcpy(movieFilePath, name);
        return S_OK;
    }

    movieMapping.Reset();
    movieFile.Reset();
    DeleteFileA(name);
    Escape(ESC_MOVIE_END, 0, NULL, 0, NULL);
    return E_FAIL;
}

HRESULT CaptureInstance::GetMovieImage(MovieImage *image, DWORD timeout)
{
    if (!surfaceOpen || !movieView.Valid())
        return E_FAIL;
    if (image == NULL)
        return E_INVALIDARG;
    if (handshake.waitMovieEvent) {
        WaitForSingleObject(movieEvent.Get(), timeout);
        timeout = 0;
    }

    MovieFrameReply reply;
    DWORD start = 0;
    for (unsigned pauses = 0;; ++pauses) {
        if (Escape(ESC_MOVIE_FRAME, 0, NULL, sizeof(reply), &reply) <= 0)
            return FailureResult();
        if (reply.status != 0 && reply.status != 3)
            break;
        if (timeout == 0)
            break;
        DWORD now = timeGetTime();
        if (pauses == 0)
            start = now;
        else if (now - start > timeout)
            break;
        Sleep(PollPause(pauses));
    }

    const bool carriesInfo = MovieStatusCarriesInfo(reply.status);
    const bool carriesFrame = MovieStatusCarriesFrame(reply.status);
    if (reply.status <= 4)
        image->status = reply.status;
    if (carriesInfo)
        memcpy(image->frameInfo, reply.frameInfo, sizeof(image->frameInfo));
    // An offset outside the file would hand the host a pointer past the
    // mapping; the host gets no frame instead.
    image->frame = carriesFrame && reply.frameOffset < movieViewSize ? movieView.Get() + reply.frameOffset : NULL;
    return S_OK;
}

HRESULT CaptureInstance::ExitMovieMode()
{
    if (!surfaceOpen || !movieView.Valid())
        return E_FAIL;
    // The view before the mapping before the file, and the file deleted
    // only once nothing of the library holds it.
    movieView.Reset();
    movieViewSize = 0;
    movieMapping.Reset();
    movieFile.Reset();
    DeleteFileA(movieFilePath);
    if (Escape(ESC_MOVIE_END, 0, NULL, 0, NULL) <= 0)
        return FailureResult();
    return S_OK;
}
