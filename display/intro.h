// The intro sequence: the sliding logos and title block, and the holds between.
#ifndef ORVALIS_INTRO_H
#define ORVALIS_INTRO_H

#include <stdint.h>

const int HOLD_LOGOS_FRAMES = 100;
const int HOLD_TITLE_FRAMES = 150;

// One pixel step of the five sliding elements in order logo A, logo B, game
// logo, logo C, title block, with their stop and exit actions; drawLogo (may be
// null) is called for each logo after its step. Title screen only.
void StepIntro(void (*drawLogo)(int bitmap, int32_t x, int32_t y, int32_t width, int32_t height));

// Counts the running holds while animate is 1 and ends them after 100 (logos)
// and 150 (title) frames. Both screens.
void StepHolds();

#endif
