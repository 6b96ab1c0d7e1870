// Linked into every native test program: ORVALIS_TEST_MIX_LEVEL caps the
// engine's instruction-set level before any test runs, so ctest runs the same
// tests at each level. Test-side only; the engine reads no environment.
#include <stdlib.h>

#include "engine.h"

namespace {

int CapFromEnvironment() {
    const char* level = getenv("ORVALIS_TEST_MIX_LEVEL");
    if (level && *level) CapMixLevel(atoi(level));
    return 0;
}

const int capped = CapFromEnvironment();

}  // namespace

int TestMixLevelCapped() { return capped; }
