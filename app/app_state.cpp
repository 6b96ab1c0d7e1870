#include "app/app_state.h"

#include <string.h>

AppState appState;

void ResetAppState() {
    memset(&appState, 0, sizeof appState);
    appState.musicOn = 1;
    appState.animate = 1;
    appState.titleScreen = 1;
    appState.scrollY = 6;
    appState.greenAccent = 1;
    SlideItem* items[] = {&appState.logoA, &appState.logoB, &appState.gameLogo, &appState.logoC,
                          &appState.titleBlock};
    for (SlideItem* item : items) item->x = 500;
    appState.logoA.moving = 1;
}

// Static initial values, so the state is right before any code runs.
static struct AppStateInit {
    AppStateInit() { ResetAppState(); }
} appStateInit;
