#include "video_writer.h"

#include <stdio.h>
#include <string.h>
#include <vfw.h>

namespace {

// Readers take the file's sizes as signed 32-bit numbers; headers and the
// index need a little room besides the frames.
const double PART_LIMIT_BYTES = 2147483648.0 - 32.0 * 1024 * 1024;
const size_t CHUNK_OVERHEAD = 8 + 16; // the frame's chunk header and its index entry

std::string Failure(const char *what, const std::string &path, HRESULT result)
{
    char text[64];
    snprintf(text, sizeof(text), " (0x%08lX)", static_cast<unsigned long>(result));
    return std::string(what) + " " + path + text;
}

// video.avi, video-002.avi, video-003.avi, ...
std::string PartPath(const std::string &path, size_t part)
{
    if (part == 0)
        return path;
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("\\/");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = path.size();
    char number[16];
    snprintf(number, sizeof(number), "-%03u", static_cast<unsigned>(part + 1));
    return path.substr(0, dot) + number + path.substr(dot);
}

} // namespace

VideoWriter::VideoWriter() = default;

VideoWriter::~VideoWriter()
{
    Release();
}

bool VideoWriter::Open(const std::string &path, int width, int height, unsigned fps, std::string &error)
{
    Release();
    path_ = path;
    files_.clear();
    width_ = width;
    height_ = height;
    fps_ = fps;
    frames_ = 0;
    stale_ = true;
    frame_.assign(static_cast<size_t>((width * 3 + 3) & ~3) * height, 0);
    framesPerPart_ = static_cast<unsigned>(PART_LIMIT_BYTES / (frame_.size() + CHUNK_OVERHEAD));
    if (framesPerPart_ == 0) {
        error = "a video frame of that size does not fit an AVI file";
        return false;
    }
    // Parts an earlier, longer recording left would read as part of this one.
    for (size_t part = 1; DeleteFileA(PartPath(path, part).c_str()); ++part) {
    }
    AVIFileInit();
    libraryOpen_ = true;
    return OpenPart(path, error);
}

bool VideoWriter::OpenPart(const std::string &path, std::string &error)
{
    partFrames_ = 0;
    // AVIFileOpen adds to the streams of a file that exists; start afresh.
    DeleteFileA(path.c_str());
    HRESULT result = AVIFileOpenA(&file_, path.c_str(), OF_WRITE | OF_CREATE, NULL);
    if (result != AVIERR_OK) {
        file_ = NULL;
        error = Failure("cannot create", path, result);
        return false;
    }
    files_.push_back(path);
    AVISTREAMINFOA info;
    memset(&info, 0, sizeof(info));
    info.fccType = streamtypeVIDEO;
    info.fccHandler = mmioFOURCC('D', 'I', 'B', ' ');
    info.dwScale = 1;
    info.dwRate = fps_;
    info.dwSuggestedBufferSize = static_cast<DWORD>(frame_.size());
    SetRect(&info.rcFrame, 0, 0, width_, height_);
    result = AVIFileCreateStreamA(file_, &stream_, &info);
    if (result != AVIERR_OK) {
        stream_ = NULL;
        error = Failure("cannot add a video stream to", path, result);
        return false;
    }
    BITMAPINFOHEADER format;
    memset(&format, 0, sizeof(format));
    format.biSize = sizeof(format);
    format.biWidth = width_;
    format.biHeight = height_; // bottom-up, as players expect of a DIB stream
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = BI_RGB;
    format.biSizeImage = static_cast<DWORD>(frame_.size());
    result = AVIStreamSetFormat(stream_, 0, &format, sizeof(format));
    if (result != AVIERR_OK) {
        error = Failure("cannot set the video format of", path, result);
        return false;
    }
    return true;
}

void VideoWriter::Convert(const BYTE *rgb, int pitch)
{
    size_t stride = static_cast<size_t>((width_ * 3 + 3) & ~3);
    for (int y = 0; y < height_; ++y) {
        const BYTE *in = rgb + static_cast<size_t>(y) * pitch;
        BYTE *out = &frame_[(height_ - 1 - y) * stride];
        for (int x = 0; x < width_; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    stale_ = false;
}

bool VideoWriter::WriteUntil(double seconds, const BYTE *rgb, int pitch, std::string &error)
{
    if (stream_ == NULL)
        return true;
    // Frame k is due at k / fps; the image passed holds until `seconds`.
    while (static_cast<double>(frames_) < seconds * fps_) {
        if (partFrames_ == framesPerPart_ &&
            (!ClosePart(error) || !OpenPart(PartPath(path_, files_.size()), error)))
            return false;
        if (stale_)
            Convert(rgb, pitch);
        // Every frame a key frame: an uncompressed stream has no others, and
        // a player can then seek anywhere.
        HRESULT result = AVIStreamWrite(stream_, static_cast<LONG>(partFrames_), 1, frame_.data(),
                                        static_cast<LONG>(frame_.size()), AVIIF_KEYFRAME, NULL, NULL);
        if (result != AVIERR_OK) {
            char text[96];
            snprintf(text, sizeof(text), "cannot write video frame %u to %s (0x%08lX): is the disk full?", frames_,
                     files_.back().c_str(), static_cast<unsigned long>(result));
            error = text;
            return false;
        }
        ++frames_;
        ++partFrames_;
    }
    return true;
}

bool VideoWriter::ClosePart(std::string &error)
{
    if (stream_ != NULL)
        AVIStreamRelease(stream_);
    stream_ = NULL;
    if (file_ == NULL)
        return true;
    // The index and the headers are written when the last reference to the
    // file goes.
    ULONG left = AVIFileRelease(file_);
    file_ = NULL;
    if (left != 0) {
        error = "the video file " + files_.back() + " was not closed cleanly";
        return false;
    }
    return true;
}

bool VideoWriter::Close(std::string &error)
{
    bool closed = ClosePart(error);
    Release();
    return closed;
}

void VideoWriter::Release()
{
    std::string ignored;
    ClosePart(ignored);
    if (libraryOpen_)
        AVIFileExit();
    libraryOpen_ = false;
}

std::string DescribeBytes(double bytes)
{
    static const char *units[] = {"bytes", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}
