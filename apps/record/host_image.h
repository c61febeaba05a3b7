// The host's own copy of the captured image, brought up to date from the
// library's image: only the blocks the map marks are read, each run of
// marked blocks in a block row copied as one span of every line.
#pragma once

#include <windows.h>

#include <vector>

#include "vorlix.h"

class HostImage {
public:
    static const int BLOCK = 8;

    void Reset(const SurfaceInfo &surface);
    // Copies the blocks whose bits are set in map; calls counted(column, row)
    // for each; returns their number.
    template <typename Counted> unsigned CopyMarked(const SurfaceInfo &surface, const BYTE *map, Counted counted);
    void CopyAll(const SurfaceInfo &surface);
    // Takes a whole frame of the same size (lines pitch bytes apart); calls
    // changed(column, row) for each block that differs from the copy.
    template <typename Changed> unsigned TakeFrame(const BYTE *frame, UINT32 pitch, Changed changed);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Pitch() const { return width_ * 3; }
    const BYTE *Pixels() const { return pixels_.data(); }

private:
    void CopySpan(const SurfaceInfo &surface, UINT32 firstColumn, UINT32 endColumn, UINT32 row);
    bool BlockDiffers(const BYTE *frame, UINT32 pitch, UINT32 column, UINT32 row) const;
    void PutBlock(const BYTE *frame, UINT32 pitch, UINT32 column, UINT32 row);

    int width_ = 0, height_ = 0;
    std::vector<BYTE> pixels_;
};

template <typename Counted> unsigned HostImage::CopyMarked(const SurfaceInfo &surface, const BYTE *map, Counted counted)
{
    unsigned count = 0;
    const UINT32 columns = surface.blockColumns;
    for (UINT32 row = 0; row < surface.blockRows; ++row) {
        const BYTE *bits = map + row * surface.mapPitch;
        for (UINT32 column = 0; column < columns;) {
            // Unmarked map bytes are passed over whole.
            if ((column & 7) == 0 && bits[column / 8] == 0) {
                column += 8;
                continue;
            }
            if (!(bits[column / 8] & (0x80 >> (column % 8)))) {
                ++column;
                continue;
            }
            UINT32 end = column;
            for (; end < columns && (bits[end / 8] & (0x80 >> (end % 8))); ++end) {
                counted(end, row);
                ++count;
            }
            CopySpan(surface, column, end, row);
            column = end;
        }
    }
    return count;
}

template <typename Changed> unsigned HostImage::TakeFrame(const BYTE *frame, UINT32 pitch, Changed changed)
{
    unsigned count = 0;
    UINT32 columns = (width_ + BLOCK - 1) / BLOCK, rows = (height_ + BLOCK - 1) / BLOCK;
    for (UINT32 row = 0; row < rows; ++row)
        for (UINT32 column = 0; column < columns; ++column)
            if (BlockDiffers(frame, pitch, column, row)) {
                PutBlock(frame, pitch, column, row);
                changed(column, row);
                ++count;
            }
    return count;
}
