// Target process attach and release.
#include <windows.h>

#include "gamelink/gamelink.h"

void AttachToGame() {}
void ReleaseGame() {}
