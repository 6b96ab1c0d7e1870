/*
 * Defines the trainer's one shared state record.
 */
#include "app/app_state.h"

// Values follow field order: musicOn and f1Released start at 1.
AppState appState = {0, 0, 1, 1, 0, 0, 0, {0, 0, 0, 0}};
