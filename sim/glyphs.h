// A 5x7 pixel font for the scripted scene's clock and typed text; drawn
// pixel by pixel so the scene looks the same wherever it runs.
#pragma once

#include <stdint.h>

namespace vsim {

const int GLYPH_WIDTH = 5;
const int GLYPH_HEIGHT = 7;

// The rows of a character's glyph, top first, the leftmost pixel in bit 4;
// characters without a glyph come out blank.
const uint8_t *GlyphRows(char character);

} // namespace vsim
