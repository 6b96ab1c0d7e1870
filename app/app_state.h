// The application's global state, shared by the shell, the display and the game
// link. Portable on purpose (handles are opaque) so the display's state stepping
// is tested natively.
#ifndef ORVALIS_APP_STATE_H
#define ORVALIS_APP_STATE_H

#include <stdint.h>

struct SlideItem {
    int32_t x;       // left edge, window pixels
    uint8_t moving;  // 1 while it slides
};

struct StarPair {
    int32_t x1;     // first star: column
    int32_t y1;     // first star: row, 0..249
    int32_t x2;     // second star: column
    int32_t y2;     // second star: row, 0..249
    int8_t speed;   // 0..24, shared by both stars
};

struct AppState {
    void* window;        // HWND; unset while WM_CREATE runs
    void* instance;      // HINSTANCE
    uint8_t musicOn;     // 1 while the music is meant to play
    uint8_t animate;     // 1 while the presentation moves; always equal to musicOn
    uint8_t titleScreen; // 1 title screen, 0 info screen
    int32_t scrollY;     // top of the info text, pixels
    uint8_t greenAccent; // 1 green, 0 pale yellow
    SlideItem logoA, logoB, gameLogo, logoC, titleBlock;
    uint8_t holdLogos, holdTitle;
    int32_t holdLogosCount, holdTitleCount;
    uint8_t titleTextReady;
    StarPair stars[50];
    int32_t dragX, dragY;  // cursor inside the window when the button went down
    struct { int32_t left, top, right, bottom; } windowRect;  // drag scratch
    void* logoBitmaps[4];  // HBITMAP: logo A (1989), B (1990), C (1991), game logo (1992)
};

extern AppState appState;

// Puts every field back to its initial value (start-up and tests).
void ResetAppState();

#endif
