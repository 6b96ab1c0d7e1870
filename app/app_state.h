// The application's own state: the window, the music flag and the drag. What
// the window shows is the presentation's record (display/presentation.h).
#ifndef ORVALIS_APP_STATE_H
#define ORVALIS_APP_STATE_H

#include <windows.h>
#include <stdint.h>

struct AppState {
    HWND window;         // unset while WM_CREATE runs
    HINSTANCE instance;
    uint8_t musicOn;     // 1 while the music is meant to play; presentation.animate follows it
    uint8_t f1Released;  // 1 once F1 was seen up since the last attach attempt
    int32_t boxesOpen;   // message boxes of the trainer's open now (their loops run the timer)
    int32_t dragX, dragY;  // cursor inside the window when the button went down
    RECT windowRect;       // drag scratch
};

extern AppState appState;

#endif
