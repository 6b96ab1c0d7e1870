// Intro sequence stepping.
#include "app/app_state.h"
