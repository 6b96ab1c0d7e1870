// The link to the running game: attach on F1, release on close.
#ifndef ORVALIS_GAMELINK_H
#define ORVALIS_GAMELINK_H

// Polls F1 and, while armed, tries to attach to the game (timer 1987).
void AttachToGame();
// Releases the reserved block and the process handle, with the release beeps (WM_CLOSE).
void ReleaseGame();

#endif
