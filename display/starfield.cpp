// Starfield stepping and the program's own pseudo-random generator.
#include "display/starfield.h"

#include "display/presentation.h"

static uint32_t randomState = 1;

int32_t NextRandom() {
    randomState = randomState * 214013u + 2531011u;
    return (int32_t)((randomState >> 16) & 32767u);
}

void ResetRandom() { randomState = 1; }

// Pixels per frame of a second star; the first moves twice as far.
static int32_t StarStep(int8_t speed) { return speed / 2 + 1; }

static void Respawn(int32_t& x, int32_t& y, int8_t& speed) {
    x = PARKED_X;
    y = NextRandom() % FRAME_HEIGHT;  // row first, then speed: the order fixes the pattern
    speed = (int8_t)(NextRandom() % 25);
}

void UpdateStarfield(void (*setPixel)(int32_t x, int32_t y, uint32_t colour)) {
    for (StarPair& pair : presentation.stars) {
        if (presentation.animate == 1) pair.x1 -= 2 * StarStep(pair.speed);
        if (pair.x1 < 0) Respawn(pair.x1, pair.y1, pair.speed);
        if (setPixel) setPixel(pair.x1, pair.y1, COLOUR_STAR_FIRST);
    }
    uint32_t second = presentation.greenAccent == 1 ? COLOUR_STAR_GREEN : COLOUR_STAR_YELLOW;
    for (StarPair& pair : presentation.stars) {
        // The step uses the speed that the first star's respawn may just have replaced.
        if (presentation.animate == 1) pair.x2 -= StarStep(pair.speed);
        if (pair.x2 < 0) Respawn(pair.x2, pair.y2, pair.speed);
        if (setPixel) setPixel(pair.x2, pair.y2, second);
    }
}
