// Hot keys: polled, so that they work while the game has the focus, and
// counted only while the trainer or the game has it.
#include "app/keys.h"

#include <windows.h>

#include "gamelink/gamelink.h"

Keyboard keyboard;

static const int VIRTUAL_KEYS[HOT_KEYS] = {VK_F1, VK_HOME, VK_INSERT, VK_DELETE, VK_UP, VK_DOWN};

// The verdict is kept for the window it was made for: the game's process is
// found by a walk of the process list, which a poll every 10 ms should not repeat.
static bool ForegroundAllowed() {
    HWND foreground = GetForegroundWindow();
    if (foreground != (HWND)keyboard.foreground || !foreground) {
        DWORD processId = 0;
        if (foreground) GetWindowThreadProcessId(foreground, &processId);
        keyboard.foreground = foreground;
        keyboard.foregroundAllowed = processId && (processId == GetCurrentProcessId() || IsGameProcess(processId));
    }
    return keyboard.foregroundAllowed;
}

bool KeyPressed(HotKey key) {
    if (GetAsyncKeyState(VIRTUAL_KEYS[key]) == 0) {
        keyboard.heldElsewhere[key] = 0;
        return false;
    }
    if (!ForegroundAllowed()) {
        keyboard.heldElsewhere[key] = 1;
        return false;
    }
    return !keyboard.heldElsewhere[key];
}
