// The presentation's state, its initial values and the order of one frame.
#include "display/presentation.h"

#include <string.h>

#include "display/info_screen.h"
#include "display/intro.h"
#include "display/starfield.h"

Presentation presentation;

void ResetPresentation() {
    memset(&presentation, 0, sizeof presentation);
    presentation.animate = 1;
    presentation.titleScreen = 1;
    presentation.scrollY = 6;
    presentation.greenAccent = 1;
    SlideItem* items[] = {&presentation.logoA, &presentation.logoB, &presentation.gameLogo, &presentation.logoC,
                          &presentation.titleBlock};
    for (SlideItem* item : items) item->x = PARKED_X;
    presentation.logoA.moving = 1;
}

// Static initial values, so the state is right before any code runs.
static struct PresentationInit {
    PresentationInit() { ResetPresentation(); }
} presentationInit;

void ComposeFrame(const FramePainter& painter) {
    // The title screen draws its text before the intro step, so the title block
    // shows where it stood before this frame's move.
    if (presentation.titleScreen == 1) {
        if (painter.drawTitleScreen) painter.drawTitleScreen();
    } else {
        bool up = painter.upPressed && painter.upPressed();
        bool down = painter.downPressed && painter.downPressed();
        ScrollInfoScreen(up, down);
        if (painter.drawInfoScreen) painter.drawInfoScreen();
    }
    UpdateStarfield(painter.setPixel);
    if (presentation.titleScreen == 1) {
        StepIntro(painter.drawLogo);
        presentation.titleTextReady = 1;
    }
    StepHolds();
    if (painter.drawFrameLines) painter.drawFrameLines();
}
