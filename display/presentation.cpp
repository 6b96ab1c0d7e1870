// The presentation's state and its initial values.
#include "display/presentation.h"

#include <string.h>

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
