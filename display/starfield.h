// The starfield and the program's own pseudo-random generator.
#ifndef ORVALIS_STARFIELD_H
#define ORVALIS_STARFIELD_H

#include <stdint.h>

#include "display/presentation.h"

const uint32_t COLOUR_STAR_FIRST = ColourRgb(0, 0, 255);
const uint32_t COLOUR_STAR_GREEN = ColourRgb(0, 255, 0);
const uint32_t COLOUR_STAR_YELLOW = ColourRgb(245, 235, 145);

// Moves the 100 stars by one frame while animate is 1, respawns those that left
// the frame at x 500, and draws each through setPixel (may be null): all first
// stars, then all second stars.
void UpdateStarfield(void (*setPixel)(int32_t x, int32_t y, uint32_t colour));

// The program's own pseudo-random generator: state = state * 214013 + 2531011
// (mod 2^32), starting at 1; returns (state / 65536) AND 32767.
int32_t NextRandom();

// Returns the generator to its start (tests; start-up state is already right).
void ResetRandom();

#endif
