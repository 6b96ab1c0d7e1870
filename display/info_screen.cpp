// Info screen scrolling.
#include "app/app_state.h"
#include "display/presentation.h"

void ScrollInfoScreen(bool upPressed, bool downPressed) {
    if (upPressed) {
        appState.scrollY += 2;
        if (appState.scrollY >= SCROLL_TOP_LIMIT) appState.scrollY = SCROLL_BOTTOM_LIMIT;
    }
    if (downPressed) {
        appState.scrollY -= 2;
        if (appState.scrollY <= SCROLL_BOTTOM_LIMIT) appState.scrollY = SCROLL_TOP_LIMIT;
    }
}
