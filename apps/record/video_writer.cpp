#include "video_writer.h"

#include <math.h>
#include <stdio.h>

namespace apps::record {

namespace {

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

// Hints past this many cost the codec more time than they can save.
const size_t MAX_MOVES = 64;

} // namespace

// A window dragged over several changes between two frames moved by the
// sum of their moves: each new move is also kept added to every earlier
// one whose destination its source lies in.
void VideoWriter::ImageChanged(const std::vector<FrameMove> &moves)
{
    stale_ = true;
    const size_t earlier = moves_.size();
    for (const FrameMove &move : moves) {
        RECT from = move.to;
        OffsetRect(&from, move.dx, move.dy);
        for (size_t i = 0; i < earlier && moves_.size() < MAX_MOVES; ++i) {
            RECT within;
            if (IntersectRect(&within, &from, &moves_[i].to) && EqualRect(&within, &from))
                moves_.push_back(FrameMove{move.to, move.dx + moves_[i].dx, move.dy + moves_[i].dy});
        }
        if (moves_.size() < MAX_MOVES)
            moves_.push_back(move);
    }
}

bool VideoWriter::Open(const VideoSettings &settings, int width, int height, std::string &error)
{
    settings_ = settings;
    codec_ = MakeVideoCodec(settings.codec);
    if (!codec_) {
        error = "no video codec \"" + settings.codec + "\"";
        return false;
    }
    files_.clear();
    frames_ = 0;
    bytesBefore_ = 0;
    failed_ = false;
    double every = floor(settings.keyFrameSeconds * settings.fps + 0.5);
    keyEvery_ = every < 1 ? 1 : every > 1e9 ? 1000000000u : static_cast<unsigned>(every);
    // Parts an earlier, longer recording left would read as part of this one.
    for (size_t part = 1; DeleteFileA(PartPath(settings.path, part).c_str()); ++part) {
    }
    return OpenPart(width, height, error);
}

bool VideoWriter::OpenPart(int width, int height, std::string &error)
{
    width_ = width;
    height_ = height;
    stale_ = true;
    moves_.clear();
    sinceKey_ = 0;
    if (!files_.empty())
        bytesBefore_ += file_.Bytes();
    std::string path = PartPath(settings_.path, files_.size());
    if (!codec_->Start(width, height, settings_.fps, error) || !file_.Create(path, codec_->Format(), error)) {
        failed_ = true;
        return false;
    }
    files_.push_back(path);
    return true;
}

bool VideoWriter::ClosePart(std::string &error)
{
    return file_.Close(error);
}

// One frame: a key frame at the start of a file and every keyEvery_ frames,
// else what changed, or the tiny frame that says nothing did.
bool VideoWriter::WriteFrame(const BYTE *rgb, int pitch, std::string &error)
{
    bool key = sinceKey_ == 0 || sinceKey_ >= keyEvery_;
    bool ok = key || stale_ ? codec_->Encode(rgb, pitch, key, moves_, frame_) : codec_->EncodeUnchanged(frame_);
    if (ok && !file_.Fits(frame_.size())) {
        // The next file starts with a key frame.
        ok = ClosePart(error) && OpenPart(width_, height_, error) && codec_->Encode(rgb, pitch, true, moves_, frame_);
        key = true;
        if (!ok)
            return false;
    }
    if (!ok) {
        error = "cannot encode video frame " + std::to_string(frames_);
        return false;
    }
    key = key || codec_->AllKeyFrames();
    if (!file_.Write(frame_.data(), frame_.size(), key, error))
        return false;
    stale_ = false;
    moves_.clear();
    sinceKey_ = key ? 1 : sinceKey_ + 1;
    ++frames_;
    return true;
}

bool VideoWriter::WriteUntil(double seconds, const BYTE *rgb, int width, int height, int pitch, std::string &error)
{
    if (!file_.IsOpen() || failed_)
        return true;
    // Frame k is due at k / fps; the image passed holds until `seconds`.
    while (static_cast<double>(frames_) < seconds * settings_.fps) {
        bool ok = true;
        if (width != width_ || height != height_)
            ok = ClosePart(error) && OpenPart(width, height, error);
        if (!ok || !WriteFrame(rgb, pitch, error)) {
            failed_ = true;
            file_.Abandon();
            return false;
        }
    }
    return true;
}

bool VideoWriter::Close(std::string &error)
{
    if (failed_) {
        file_.Abandon();
        return true;
    }
    return ClosePart(error);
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

} // namespace apps::record
