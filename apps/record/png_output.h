// PNG files of the recorder's images, in 24-bit colour.
#pragma once

#include <windows.h>

#include <string>

#include "held_image.h"

namespace apps::record {

// false with a message when the file cannot be encoded or written.
bool WritePng(const std::string &path, const HeldImage &image, std::string &error);
// The same for an image already in red, green, blue bytes, lines from the top.
bool WriteRgbPng(const std::string &path, int width, int height, const BYTE *rgb, int pitch, std::string &error);

} // namespace apps::record
