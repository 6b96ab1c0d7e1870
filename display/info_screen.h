// The info screen's scrolling.
#ifndef ORVALIS_INFO_SCREEN_H
#define ORVALIS_INFO_SCREEN_H

#include <stdint.h>

const int32_t SCROLL_TOP_LIMIT = 247;
const int32_t SCROLL_BOTTOM_LIMIT = -2710;

// Applies the UP and DOWN keys to scrollY: 2 pixels per repaint, wrapping at 247
// and -2710. UP runs first when both are held.
void ScrollInfoScreen(bool upPressed, bool downPressed);

#endif
