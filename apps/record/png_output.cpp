#include "png_output.h"

#include <stdio.h>

#include <vector>

#include "text_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace apps::record {

namespace {

void Collect(void *context, void *data, int size)
{
    std::vector<unsigned char> &bytes = *static_cast<std::vector<unsigned char> *>(context);
    const unsigned char *begin = static_cast<const unsigned char *>(data);
    bytes.insert(bytes.end(), begin, begin + size);
}

} // namespace

bool WritePng(const std::string &path, const HeldImage &image, std::string &error)
{
    const int width = image.Width(), height = image.Height();
    std::vector<BYTE> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        image.RgbLine(y, &rgb[static_cast<size_t>(y) * width * 3]);
    return WriteRgbPng(path, width, height, rgb.data(), width * 3, error);
}

bool WriteRgbPng(const std::string &path, int width, int height, const BYTE *rgb, int pitch, std::string &error)
{
    // Encoded in memory first, so that a failed write is seen as such and
    // not as a short file.
    std::vector<unsigned char> bytes;
    stbi_write_png_compression_level = 6;
    if (!stbi_write_png_to_func(Collect, &bytes, width, height, 3, rgb, pitch)) {
        error = "cannot encode " + path;
        return false;
    }
    if (!WriteWholeFile(path, bytes.data(), bytes.size(), error)) {
        DeleteFileA(path.c_str());
        return false;
    }
    return true;
}

} // namespace apps::record
