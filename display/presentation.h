// The presentation's state and the order of one frame. The steps of each part
// live beside it (intro.h, starfield.h, info_screen.h). None of it touches a
// device context: drawing reaches the screen through the hooks of a
// FramePainter, so all of it runs natively.
#ifndef ORVALIS_PRESENTATION_H
#define ORVALIS_PRESENTATION_H

#include <stdint.h>

// Colours in the system's layout: 0x00BBGGRR.
constexpr uint32_t ColourRgb(uint32_t red, uint32_t green, uint32_t blue) {
    return red | (green << 8) | (blue << 16);
}

const int32_t FRAME_WIDTH = 500;
const int32_t FRAME_HEIGHT = 250;
const int32_t PARKED_X = 500;  // just outside the frame's right edge

const int STAR_PAIRS = 50;

// Indices into Presentation.logoBitmaps.
enum LogoBitmap { LOGO_A_BITMAP = 0, LOGO_B_BITMAP = 1, LOGO_C_BITMAP = 2, GAME_LOGO_BITMAP = 3 };
const int LOGO_BITMAPS = 4;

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

// What the window shows. The application sets the first two fields and the
// bitmaps; every repaint steps the rest.
struct Presentation {
    uint8_t animate;      // 1 while the presentation moves; the application keeps it equal to its music flag
    uint8_t titleScreen;  // 1 title screen, 0 info screen; HOME toggles it
    int32_t scrollY;      // top of the info text, pixels
    uint8_t greenAccent;  // 1 green, 0 pale yellow
    SlideItem logoA, logoB, gameLogo, logoC, titleBlock;
    uint8_t holdLogos, holdTitle;
    int32_t holdLogosCount, holdTitleCount;
    uint8_t titleTextReady;
    StarPair stars[STAR_PAIRS];
    void* logoBitmaps[LOGO_BITMAPS];  // HBITMAP by LogoBitmap index, loaded by the application; null draws nothing
};

extern Presentation presentation;

// Puts every field back to its initial value (start-up and tests).
void ResetPresentation();

// Drawing hooks of one frame, called in the frame's order. Any may be null
// (nothing is drawn, a key reads as released).
struct FramePainter {
    void (*drawTitleScreen)();  // title lines (while titleTextReady) and key help
    bool (*upPressed)();
    bool (*downPressed)();
    void (*drawInfoScreen)();   // info text at scrollY, footer
    void (*setPixel)(int32_t x, int32_t y, uint32_t colour);
    void (*drawLogo)(int bitmap, int32_t x, int32_t y, int32_t width, int32_t height);  // OR blit
    void (*drawFrameLines)();
};

// The state half of one repaint, in the frame's order: the active screen (with
// the scroll on the info screen), the starfield, the intro step with the logo
// blits and titleTextReady on the title screen, the holds, the frame lines.
void ComposeFrame(const FramePainter& painter);

#endif
