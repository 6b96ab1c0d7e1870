// The player's keys over termios.
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "cli/terminal.h"

namespace {

struct termios saved;
bool keysOpen;
volatile sig_atomic_t interruption;  // the signal that arrived, 0 for none

void NoteInterruption(int signal) { interruption = signal; }

// The next byte of a key's sequence: the terminal sends it at once, but a busy
// system may hand it over a moment later than the first.
bool ReadSequenceByte(unsigned char* c) {
    struct pollfd input = {0, POLLIN, 0};
    return poll(&input, 1, 100) == 1 && read(0, c, 1) == 1;
}

void Restore() {
    if (keysOpen) tcsetattr(0, TCSANOW, &saved);
    keysOpen = false;
}

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) != 0; }

bool OpenKeys() {
    if (keysOpen || !isatty(0) || tcgetattr(0, &saved) != 0) return keysOpen;
    struct termios raw = saved;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) != 0) return false;
    keysOpen = true;
    // Whatever else ends the program, the terminal is given back.
    static bool registered;
    if (!registered) atexit(Restore);
    registered = true;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = NoteInterruption;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, 0);
    sigaction(SIGTERM, &action, 0);
    sigaction(SIGHUP, &action, 0);
    return true;
}

int ReadKey() {
    if (!keysOpen) return KEY_NONE;
    unsigned char c;
    if (read(0, &c, 1) != 1) return KEY_NONE;
    switch (c) {
    case ' ': return KEY_PAUSE;
    case 'q': case 'Q': return KEY_QUIT;
    case '+': case '=': return KEY_LOUDER;
    case '-': case '_': return KEY_SOFTER;
    case 'n': case 'N': return KEY_SKIP;
    case 27: {
        // An arrow key: ESC [ C or ESC O C (and D).
        unsigned char sequence[2];
        if (!ReadSequenceByte(&sequence[0]) || (sequence[0] != '[' && sequence[0] != 'O')) return KEY_NONE;
        if (!ReadSequenceByte(&sequence[1])) return KEY_NONE;
        if (sequence[1] == 'C') return KEY_NEXT;
        if (sequence[1] == 'D') return KEY_PREVIOUS;
        return KEY_NONE;
    }
    default: return KEY_NONE;
    }
}

void ShowStatusLine(const char* text) {
    // Back to the line's start; the terminal clears what a longer line left.
    fprintf(stderr, "\r%s\x1b[K", text);
    fflush(stderr);
}

bool Interrupted() { return interruption != 0; }

void CloseKeys() {
    Restore();
    int signal = interruption;
    if (!signal) return;
    ::signal(signal, SIG_DFL);
    raise(signal);
}
