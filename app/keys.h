// The keyboard, read in one place: the hot keys as the trainer takes them.
#ifndef ORVALIS_KEYS_H
#define ORVALIS_KEYS_H

#include <stdint.h>

enum HotKey { HOT_KEY_F1, HOT_KEY_HOME, HOT_KEY_INSERT, HOT_KEY_DELETE, HOT_KEY_UP, HOT_KEY_DOWN, HOT_KEYS };

struct Keyboard {
    // 1 from a poll that saw the key down while another program's window was in
    // the foreground until a poll sees it up: a key held while the focus moves
    // in does not count on arrival.
    uint8_t heldElsewhere[HOT_KEYS];
    void* foreground;          // HWND the verdict below is for
    uint8_t foregroundAllowed; // 1: foreground belongs to the trainer or to the game
};

extern Keyboard keyboard;

// Reads the key now (GUI thread). It counts as pressed when the system reports
// it down or pressed since the previous read, while the foreground window
// belongs to the trainer's process or to the game's (a process whose executable
// is "Orvalis.exe", attached or not), and it was not held down elsewhere since
// it was last up. The foreground is asked only while the key is down.
bool KeyPressed(HotKey key);

#endif
