// The player's keys over the Windows console (the C runtime's console input).
#include <conio.h>
#include <io.h>
#include <signal.h>
#include <stdio.h>

#include "cli/terminal.h"

namespace {

bool keysOpen;
volatile sig_atomic_t interruption;

void NoteInterruption(int signal) { interruption = signal; }

}  // namespace

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

bool OpenKeys() {
    if (keysOpen || !_isatty(0)) return keysOpen;
    keysOpen = true;
    signal(SIGINT, NoteInterruption);
    signal(SIGBREAK, NoteInterruption);
    return true;
}

int ReadKey() {
    if (!keysOpen || !_kbhit()) return KEY_NONE;
    int c = _getch();
    if (c == 0 || c == 0xE0) {
        int code = _getch();
        if (code == 77) return KEY_NEXT;
        if (code == 75) return KEY_PREVIOUS;
        return KEY_NONE;
    }
    switch (c) {
    case ' ': return KEY_PAUSE;
    case 'q': case 'Q': return KEY_QUIT;
    case '+': case '=': return KEY_LOUDER;
    case '-': case '_': return KEY_SOFTER;
    case 'n': case 'N': return KEY_SKIP;
    default: return KEY_NONE;
    }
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
    keysOpen = false;
    int s = interruption;
    if (!s) return;
    signal(s, SIG_DFL);
    raise(s);
}
