// Intro sequence stepping and the order of one frame.
#include "app/app_state.h"
#include "display/presentation.h"

namespace {

const int NO_ELEMENT = -1;
const int START_HOLD_LOGOS = -2;
const int START_HOLD_TITLE = -3;

// What a stop or an exit does: the accent colour to set, then what to start
// (an element index, or one of the holds).
struct SlideAction {
    uint8_t greenAccent;
    int start;
};

struct SlideElement {
    SlideItem* item;
    int bitmap;  // NO_ELEMENT for the title block, drawn by the title screen
    int32_t y, width, height;
    int32_t stopX, exitX;  // exitX = -(width + 2) for the logos
    SlideAction onStop, onExit;
};

enum { LOGO_A, LOGO_B, GAME_LOGO, LOGO_C, TITLE_BLOCK, ELEMENTS };

const SlideElement elements[ELEMENTS] = {
    {&appState.logoA, LOGO_A_BITMAP, 10, 272, 30, 114, -274, {1, LOGO_B}, {1, LOGO_B}},
    {&appState.logoB, LOGO_B_BITMAP, 52, 184, 21, 158, -186, {0, GAME_LOGO}, {0, GAME_LOGO}},
    {&appState.gameLogo, GAME_LOGO_BITMAP, 75, 180, 102, 162, -182, {1, LOGO_C}, {1, LOGO_C}},
    {&appState.logoC, LOGO_C_BITMAP, 180, 151, 21, 176, -153, {1, START_HOLD_LOGOS}, {1, TITLE_BLOCK}},
    {&appState.titleBlock, NO_ELEMENT, 45, 0, 0, 93, -312, {1, START_HOLD_TITLE}, {1, LOGO_A}},
};

void RunAction(const SlideAction& action) {
    appState.greenAccent = action.greenAccent;
    if (action.start == START_HOLD_LOGOS) {
        appState.holdLogos = 1;
    } else if (action.start == START_HOLD_TITLE) {
        appState.holdTitle = 1;
    } else {
        elements[action.start].item->moving = 1;
    }
}

}  // namespace

void StepIntro(void (*drawLogo)(int bitmap, int32_t x, int32_t y, int32_t width, int32_t height)) {
    for (const SlideElement& element : elements) {
        SlideItem& item = *element.item;
        if (appState.animate == 1 && item.moving == 1) item.x -= 1;
        if (item.x == element.stopX) {
            // A resting element sits on its stop every frame; only arriving there acts.
            if (item.moving == 1) RunAction(element.onStop);
            item.moving = 0;
        } else if (item.x == element.exitX) {
            item.x = PARKED_X;
            RunAction(element.onExit);
            item.moving = 0;
        }
        if (element.bitmap != NO_ELEMENT && drawLogo)
            drawLogo(element.bitmap, item.x, element.y, element.width, element.height);
    }
}

void StepHolds() {
    if (appState.animate != 1) return;
    if (appState.holdLogos == 1 && ++appState.holdLogosCount >= HOLD_LOGOS_FRAMES) {
        appState.greenAccent = 1;
        appState.logoA.moving = 1;
        appState.holdLogosCount = 0;
        appState.holdLogos = 0;
    }
    if (appState.holdTitle == 1 && ++appState.holdTitleCount >= HOLD_TITLE_FRAMES) {
        appState.greenAccent = 1;
        appState.titleBlock.moving = 1;
        appState.holdTitleCount = 0;
        appState.holdTitle = 0;
    }
}

void ComposeFrame(const FramePainter& painter) {
    // The title screen draws its text before the intro step, so the title block
    // shows where it stood before this frame's move.
    if (appState.titleScreen == 1) {
        if (painter.drawTitleScreen) painter.drawTitleScreen();
    } else {
        bool up = painter.upPressed && painter.upPressed();
        bool down = painter.downPressed && painter.downPressed();
        ScrollInfoScreen(up, down);
        if (painter.drawInfoScreen) painter.drawInfoScreen();
    }
    UpdateStarfield(painter.setPixel);
    if (appState.titleScreen == 1) {
        StepIntro(painter.drawLogo);
        appState.titleTextReady = 1;
    }
    StepHolds();
    if (painter.drawFrameLines) painter.drawFrameLines();
}
