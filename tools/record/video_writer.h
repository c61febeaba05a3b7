// --video: an uncompressed 24-bit AVI at a constant frame rate, written
// through the system's own AVI writer (vfw32), which every Windows since 95
// and Wine provide and every common player and ffmpeg read. Frame k shows the
// image as it was k/fps seconds after the first frame, so an image that did
// not change is repeated and playback runs at the desktop's own speed.
// A file stops short of 2 GB, past which the writer's 32-bit sizes break
// readers; the recording goes on in NAME-002.avi, NAME-003.avi and so on.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class VideoWriter {
public:
    VideoWriter();
    ~VideoWriter();
    VideoWriter(const VideoWriter &) = delete;
    VideoWriter &operator=(const VideoWriter &) = delete;

    // Creates (or replaces) the file. false with a message.
    bool Open(const std::string &path, int width, int height, unsigned fps, std::string &error);
    bool IsOpen() const { return stream_ != NULL; }

    // The image the next frames show has changed (pixels as passed to WriteUntil).
    void ImageChanged() { stale_ = true; }
    // Writes every frame due before `seconds` (time since the first frame),
    // showing the image passed: RGB bytes, lines from the top, pitch bytes
    // apart. Call it before the image changes, with the time of the change,
    // and at the end with the run's end.
    bool WriteUntil(double seconds, const BYTE *rgb, int pitch, std::string &error);
    // Finishes the file; false when the index or a header could not be written.
    bool Close(std::string &error);

    unsigned Frames() const { return frames_; }
    // The files written, the first one first.
    const std::vector<std::string> &Files() const { return files_; }
    unsigned Fps() const { return fps_; }
    // Bytes one frame takes in the file.
    size_t FrameBytes() const { return frame_.size(); }

private:
    bool OpenPart(const std::string &path, std::string &error);
    bool ClosePart(std::string &error);
    void Convert(const BYTE *rgb, int pitch);
    void Release();

    struct IAVIFile *file_ = NULL;
    struct IAVIStream *stream_ = NULL;
    bool libraryOpen_ = false;
    int width_ = 0, height_ = 0;
    unsigned fps_ = 0;
    unsigned frames_ = 0;     // over all files
    unsigned partFrames_ = 0; // in the file being written
    unsigned framesPerPart_ = 0;
    std::string path_;
    std::vector<std::string> files_;
    bool stale_ = true;
    std::vector<BYTE> frame_; // bottom-up BGR lines, padded to four bytes
};

// "6.2 MB" and the like.
std::string DescribeBytes(double bytes);
