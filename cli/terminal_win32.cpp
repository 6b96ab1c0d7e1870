// The player's keys over the Windows console: key events read from the
// console input without waiting, the console's modes given back at the end.
#include <io.h>
#include <signal.h>
#include <stdio.h>
#include <windows.h>

#include "cli/terminal.h"

namespace {

HANDLE input = INVALID_HANDLE_VALUE;
DWORD savedMode;
bool keysOpen;
volatile sig_atomic_t interruption;

void NoteInterruption(int signal) { interruption = signal; }

}  // namespace

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

bool OpenKeys() {
    if (keysOpen || !_isatty(0)) return keysOpen;
    input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &savedMode)) return false;
    // Key by key, unechoed; Ctrl+C still arrives as a signal.
    SetConsoleMode(input, (savedMode & ~(DWORD)(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);
    keysOpen = true;
    signal(SIGINT, NoteInterruption);
    signal(SIGBREAK, NoteInterruption);
    return true;
}

int ReadKey() {
    DWORD waiting = 0;
    while (keysOpen && GetNumberOfConsoleInputEvents(input, &waiting) && waiting > 0) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputA(input, &record, 1, &read) || read != 1) return KEY_NONE;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        switch (record.Event.KeyEvent.wVirtualKeyCode) {
        case VK_LEFT: return KEY_PREVIOUS;
        case VK_RIGHT: return KEY_NEXT;
        default: break;
        }
        switch (record.Event.KeyEvent.uChar.AsciiChar) {
        case ' ': return KEY_PAUSE;
        case 'q': case 'Q': return KEY_QUIT;
        case '+': case '=': return KEY_LOUDER;
        case '-': case '_': return KEY_SOFTER;
        case 'n': case 'N': return KEY_SKIP;
        default: break;
        }
    }
    return KEY_NONE;
}

void ShowStatusLine(const char* text) {
    // The console may not take escape sequences: spaces clear what a longer line left.
    static int shown;
    int n = fprintf(stderr, "\r%s", text) - 1;
    if (n < shown) fprintf(stderr, "%*s\r%s", shown - n, "", text);
    shown = n;
    fflush(stderr);
}

bool Interrupted() { return interruption != 0; }

void CloseKeys() {
    if (keysOpen) SetConsoleMode(input, savedMode);
    keysOpen = false;
    int s = interruption;
    if (!s) return;
    signal(s, SIG_DFL);
    raise(s);
}
