// Intro sequence stepping.
#include "display/intro.h"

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
    {&presentation.logoA, LOGO_A_BITMAP, 10, 272, 30, 114, -274, {1, LOGO_B}, {1, LOGO_B}},
    {&presentation.logoB, LOGO_B_BITMAP, 52, 184, 21, 158, -186, {0, GAME_LOGO}, {0, GAME_LOGO}},
    {&presentation.gameLogo, GAME_LOGO_BITMAP, 75, 180, 102, 162, -182, {1, LOGO_C}, {1, LOGO_C}},
    {&presentation.logoC, LOGO_C_BITMAP, 180, 151, 21, 176, -153, {1, START_HOLD_LOGOS}, {1, TITLE_BLOCK}},
    {&presentation.titleBlock, NO_ELEMENT, 45, 0, 0, 93, -312, {1, START_HOLD_TITLE}, {1, LOGO_A}},
};

void RunAction(const SlideAction& action) {
    presentation.greenAccent = action.greenAccent;
    if (action.start == START_HOLD_LOGOS) {
        presentation.holdLogos = 1;
    } else if (action.start == START_HOLD_TITLE) {
        presentation.holdTitle = 1;
    } else {
        elements[action.start].item->moving = 1;
    }
}

}  // namespace

void StepIntro(void (*drawLogo)(int bitmap, int32_t x, int32_t y, int32_t width, int32_t height)) {
    for (const SlideElement& element : elements) {
        SlideItem& item = *element.item;
        if (presentation.animate == 1 && item.moving == 1) item.x -= 1;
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
    if (presentation.animate != 1) return;
    if (presentation.holdLogos == 1 && ++presentation.holdLogosCount >= HOLD_LOGOS_FRAMES) {
        presentation.greenAccent = 1;
        presentation.logoA.moving = 1;
        presentation.holdLogosCount = 0;
        presentation.holdLogos = 0;
    }
    if (presentation.holdTitle == 1 && ++presentation.holdTitleCount >= HOLD_TITLE_FRAMES) {
        presentation.greenAccent = 1;
        presentation.titleBlock.moving = 1;
        presentation.holdTitleCount = 0;
        presentation.holdTitle = 0;
    }
}
