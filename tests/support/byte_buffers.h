// Byte buffers for the tests of the pixel kernels: line lengths worth
// trying, noise, and the first byte where two buffers differ.
#pragma once

#include <windows.h>

#include <stdio.h>

#include <random>
#include <string>
#include <vector>

namespace vtest {

// Every length up to 100 pixels (each tail of each chunk size), and long lines.
inline std::vector<unsigned> Lengths()
{
    std::vector<unsigned> lengths;
    for (unsigned count = 0; count <= 100; ++count)
        lengths.push_back(count);
    for (unsigned count : {127u, 128u, 129u, 191u, 255u, 256u, 257u, 400u, 1366u, 1920u})
        lengths.push_back(count);
    return lengths;
}

const unsigned GUARD = 64; // bytes checked untouched on either side

inline std::vector<BYTE> Noise(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<BYTE> bytes(size);
    for (BYTE &byte : bytes)
        byte = static_cast<BYTE>(random());
    return bytes;
}

// First byte where two buffers differ, as text; "" when equal.
inline std::string FirstDifference(const std::vector<BYTE> &actual, const std::vector<BYTE> &expected, size_t start)
{
    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i]) {
            char text[120];
            snprintf(text, sizeof(text), "byte %ld (from the first pixel) is 0x%02X, should be 0x%02X",
                     static_cast<long>(i) - static_cast<long>(start), actual[i], expected[i]);
            return text;
        }
    return "";
}

} // namespace vtest
