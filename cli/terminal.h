// The player's keys: read from the terminal without waiting and without echo,
// the terminal given back as it was on every way out. terminal_posix.cpp and
// terminal_win32.cpp define these over termios and the Windows console.
#ifndef ORVALIS_CLI_TERMINAL_H
#define ORVALIS_CLI_TERMINAL_H

enum PlayerKey {
    KEY_NONE,
    KEY_PAUSE,     // space
    KEY_QUIT,      // q
    KEY_PREVIOUS,  // left arrow: the previous order
    KEY_NEXT,      // right arrow: the next order
    KEY_LOUDER,    // + (or =)
    KEY_SOFTER,    // - (or _)
    KEY_SKIP       // n: the next module
};

// True when the descriptor (0, 1, 2) is a terminal.
bool IsTerminal(int fd);
// Takes keys from standard input, a terminal: one at a time, unechoed, and
// Ctrl+C (or the end of the session) noted instead of ending the program at
// once. False when standard input is not a terminal (then nothing changes).
bool OpenKeys();
// The next key pressed, KEY_NONE when there is none; never waits.
int ReadKey();
// Shows text as the status line on standard error, over the one before.
void ShowStatusLine(const char* text);
// True once Ctrl+C, SIGTERM or SIGHUP has arrived since OpenKeys.
bool Interrupted();
// Gives the terminal back as OpenKeys found it. Then, if the player was
// interrupted, ends the program as the interruption would have.
void CloseKeys();

#endif
