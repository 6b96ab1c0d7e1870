// Test helper: StartMusic several times in a row, as a program does that
// keeps trying while the sound system is stuck, then again once told that it
// moves.
//   startmany FILE.xm TRIES
// Prints for each try "start I RESULT MS THREADS": StartMusic's result (0 or
// 1), the milliseconds it took and this process's threads after it. Then
// waits for a line on its input, tries again every 50 ms for up to 20 s and
// prints "after RESULT MS THREADS" for the first success (or the last
// failure). Exit 0 when that start succeeded, 1 when not, 2 on bad arguments.
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>

#include "music.h"

static int Threads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    if (Thread32First(snapshot, &entry)) {
        do {
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) count++;
        } while (Thread32Next(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return count;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: startmany FILE.xm TRIES\n");
        return 2;
    }
    int tries = atoi(argv[2]);
    for (int i = 0; i < tries; i++) {
        DWORD before = GetTickCount();
        uint32_t started = StartMusic((uintptr_t)argv[1], 0, MUSIC_FROM_FILE);
        DWORD took = GetTickCount() - before;
        StopMusic();
        printf("start %d %d %lu %d\n", i, started ? 1 : 0, (unsigned long)took, Threads());
        fflush(stdout);
    }
    char line[16];
    if (!fgets(line, sizeof line, stdin)) return 2;
    DWORD before = GetTickCount();
    uint32_t started = 0;
    while (!started && GetTickCount() - before < 20000) {
        started = StartMusic((uintptr_t)argv[1], 0, MUSIC_FROM_FILE);
        if (!started) Sleep(50);
    }
    printf("after %d %lu %d\n", started ? 1 : 0, (unsigned long)(GetTickCount() - before), Threads());
    fflush(stdout);
    StopMusic();
    return started ? 0 : 1;
}
