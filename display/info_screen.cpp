// Info screen scrolling.
#include "display/info_screen.h"

#include "display/presentation.h"

// Shifts the info text's top edge while a key is held, jumping to the opposite limit at either
// end.
void ScrollInfoScreen(bool upPressed, bool downPressed) {
    if (upPressed) {
        presentation.scrollY += 2;
        if (presentation.scrollY >= SCROLL_TOP_LIMIT) presentation.scrollY = SCROLL_BOTTOM_LIMIT;
    }
    // With both held at 245, UP wraps to -2710, then DOWN reaches -2712 and wraps to 247.
    if (downPressed) {
        presentation.scrollY -= 2;
        if (presentation.scrollY <= SCROLL_BOTTOM_LIMIT) presentation.scrollY = SCROLL_TOP_LIMIT;
    }
}
