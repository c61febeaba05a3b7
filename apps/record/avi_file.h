// One AVI file with one video stream, written with plain file calls so that
// every write is checked: the headers first, then the frames in the 'movi'
// list, the index ('idx1') at the end. The headers' frame counts and sizes
// are brought up to date about once a second of video, after the frames
// they count are written and flushed, so a file whose writer was killed
// still plays up to then: readers that find no index walk the 'movi' list.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct AviFormat {
    int width = 0, height = 0;
    unsigned fps = 0;
    DWORD handler = 0;       // the stream's codec, a FOURCC
    DWORD compression = 0;   // the BITMAPINFOHEADER's biCompression
    WORD bitCount = 0;
    DWORD imageBytes = 0;    // biSizeImage: a raw frame's size, else 0
    DWORD chunkId = 0;       // '00db' for raw frames, '00dc' for compressed
};

class AviFile {
public:
    // A file stays short of 1 GB, the size every AVI reader takes without
    // the OpenDML extension; a longer recording goes on in another file.
    static const DWORD SIZE_LIMIT = 1u << 30;

    AviFile() = default;
    ~AviFile();
    AviFile(const AviFile &) = delete;
    AviFile &operator=(const AviFile &) = delete;

    // Creates (or replaces) the file and writes its headers.
    bool Create(const std::string &path, const AviFormat &format, std::string &error);
    // Whether a frame of `bytes` still fits below the size limit.
    bool Fits(size_t bytes) const;
    bool Write(const BYTE *data, size_t bytes, bool key, std::string &error);
    // Writes the index and the final headers and closes the file.
    bool Close(std::string &error);
    // Closes without the index (after a failure: the file stays as written).
    void Abandon();

    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    unsigned Frames() const { return frames_; }
    DWORD Bytes() const { return end_; }

private:
    struct IndexEntry {
        DWORD id, flags, offset, size;
    };
    std::vector<BYTE> Headers() const;
    bool WriteAt(DWORD offset, const void *data, size_t bytes, std::string &error);
    bool UpdateHeaders(std::string &error);

    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::string path_;
    AviFormat format_;
    unsigned frames_ = 0;
    DWORD largest_ = 0;       // the largest frame, for the readers' buffers
    DWORD end_ = 0;           // bytes written
    DWORD moviStart_ = 0;     // where the 'movi' list's FOURCC is
    std::vector<IndexEntry> index_;
};
