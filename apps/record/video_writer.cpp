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
// Past this many rectangles between two frames the codec compares the
// whole image instead of marking them.
const size_t MAX_RECTANGLES = 1024;

} // namespace

// A window dragged over several changes between two frames moved by the
// sum of their moves: each new move is also kept added to every earlier
// one whose destination its source lies in.
void VideoWriter::ImageChanged(const ImageChange &change)
{
    stale_ = true;
    std::vector<FrameMove> &moves = pending_.moves;
    const size_t earlier = moves.size();
    for (const FrameMove &move : change.moves) {
        RECT from = move.to;
        OffsetRect(&from, move.dx, move.dy);
        for (size_t i = 0; i < earlier && moves.size() < MAX_MOVES; ++i) {
            RECT within;
            if (IntersectRect(&within, &from, &moves[i].to) && EqualRect(&within, &from))
                moves.push_back(FrameMove{move.to, move.dx + moves[i].dx, move.dy + moves[i].dy});
        }
        if (moves.size() < MAX_MOVES)
            moves.push_back(move);
    }
    if (pending_.all)
        return;
    std::vector<RECT> &changed = pending_.changed;
    if (change.all || changed.size() + change.changed.size() + change.moves.size() > MAX_RECTANGLES) {
        pending_.all = true;
        changed.clear();
        return;
    }
    changed.insert(changed.end(), change.changed.begin(), change.changed.end());
    for (const FrameMove &move : change.moves)
        changed.push_back(move.to);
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
    pending_ = ImageChange::All();
    sinceKey_ = 0;
    changedSinceKey_ = stillKey_ = false;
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

// A key frame at the start of a file, and when one is due after a change;
// when one is due and nothing changed since the last, a key frame for a
// still image, then others as rarely as STILL_KEY_BYTES allows.
KeyFrame VideoWriter::KeyDue() const
{
    if (sinceKey_ == 0)
        return KeyFrame::Yes;
    if (stale_ || changedSinceKey_)
        return sinceKey_ >= keyEvery_ ? KeyFrame::Yes : KeyFrame::No;
    return sinceKey_ >= (stillKey_ ? stillKeyEvery_ : keyEvery_) ? KeyFrame::Still : KeyFrame::No;
}

// One frame: a key frame when due, else what changed, or the tiny frame
// that says nothing did.
bool VideoWriter::WriteFrame(const HeldImage &image, std::string &error)
{
    KeyFrame due = KeyDue();
    bool ok = due != KeyFrame::No || stale_ ? codec_->Encode(image, pending_, due, frame_)
                                            : codec_->EncodeUnchanged(frame_);
    if (ok && !file_.Fits(frame_.size())) {
        // The next file starts with a key frame.
        ok = ClosePart(error) && OpenPart(width_, height_, error) &&
             codec_->Encode(image, pending_, KeyFrame::Yes, frame_);
        due = KeyFrame::Yes;
        if (!ok)
            return false;
    }
    if (!ok) {
        error = "cannot encode video frame " + std::to_string(frames_);
        return false;
    }
    const bool key = due != KeyFrame::No || codec_->AllKeyFrames();
    if (!file_.Write(frame_.data(), frame_.size(), key, error))
        return false;
    if (due != KeyFrame::No) {
        changedSinceKey_ = false;
        stillKey_ = due == KeyFrame::Still;
        const double frames = ceil(static_cast<double>(frame_.size()) * settings_.fps / STILL_KEY_BYTES);
        stillKeyEvery_ = frames < keyEvery_ ? keyEvery_ : frames > 1e9 ? 1000000000u : static_cast<unsigned>(frames);
        sinceKey_ = 1;
    } else {
        changedSinceKey_ = changedSinceKey_ || stale_;
        ++sinceKey_;
    }
    stale_ = false;
    pending_ = ImageChange();
    ++frames_;
    return true;
}

bool VideoWriter::WriteUntil(double seconds, const HeldImage &image, std::string &error)
{
    if (!file_.IsOpen() || failed_)
        return true;
    // Frame k is due at k / fps; the image passed holds until `seconds`.
    while (static_cast<double>(frames_) < seconds * settings_.fps) {
        bool ok = true;
        if (image.Width() != width_ || image.Height() != height_)
            ok = ClosePart(error) && OpenPart(image.Width(), image.Height(), error);
        if (!ok || !WriteFrame(image, error)) {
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
