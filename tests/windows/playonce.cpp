// Test helper: plays a module file once through the engine's own device path
// (StartMusic with MUSIC_NO_LOOP) and waits, as the README's minimal player
// does, until GetMusicTime() reads 0 again: the song has been heard to its end.
//   playonce FILE.xm   exit 0 when heard to the end, 1 when it did not start,
//                      3 when it had not ended after 60 s
#include <windows.h>

#include <stdio.h>

#include "music.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: playonce FILE.xm\n");
        return 2;
    }
    DWORD started = GetTickCount();
    if (!StartMusic((uintptr_t)argv[1], 0, MUSIC_FROM_FILE | MUSIC_NO_LOOP)) {
        fprintf(stderr, "playonce: %s did not start\n", argv[1]);
        return 1;
    }
    while (GetMusicTime() != 0) {
        if (GetTickCount() - started > 60000) {
            StopMusic();
            fprintf(stderr, "playonce: %s had not ended after 60 s\n", argv[1]);
            return 3;
        }
        Sleep(5);
    }
    StopMusic();
    printf("played %s in %lu ms\n", argv[1], (unsigned long)(GetTickCount() - started));
    return 0;
}
