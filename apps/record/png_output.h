// PNG files from 24-bit images (bytes red, green, blue, lines from the top).
#pragma once

#include <windows.h>

#include <string>

// false with a message when the file cannot be encoded or written.
bool WritePng(const std::string &path, int width, int height, const BYTE *rgb, int pitch, std::string &error);
