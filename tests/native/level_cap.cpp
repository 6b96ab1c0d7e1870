// Linked into every native test program: ORVALIS_TEST_MIX_LEVEL caps the
// engine's instruction-set level before any test runs, so ctest runs the same
// tests at each level. Test-side only; the engine reads no environment.
#include <stdlib.h>

#include "mix_levels.h"

namespace {

struct CapFromEnvironment {
    CapFromEnvironment() {
        const char* level = getenv("ORVALIS_TEST_MIX_LEVEL");
        if (level && *level) CapMixLevel(atoi(level));
    }
} capFromEnvironment;

}  // namespace
