// Player interface and lifecycle, and the playback thread.
#include <string.h>

#include "engine.h"

MusicPlayer musicPlayer;

// Master volume by level: 32768 * 10^((level - 25) / 10) rounded, 2 dB steps of
// amplitude with 25 at unity. Entry 0 is 1 so that a stored 0 means "never set".
static const uint16_t MusicVolumeTable[26] = {
    1,    130,  164,  207,  260,  328,  413,  519,   654,   823,   1036,  1305,  1642,
    2068, 2603, 3277, 4125, 5193, 6538, 8231, 10362, 13045, 16423, 20675, 26029, 32768,
};

// Releases the device, then the heap and the statistics, each slot cleared just
// before its resource goes. Leaves the thread slot and stopRequested alone.
static void ReleaseResources() {
    musicPlayer.writeBlock = 0;
    if (musicPlayer.device) {
        PlatformDevice device = musicPlayer.device;
        musicPlayer.device = 0;
        CloseDevice(device, &musicPlayer.waveHeader);
    }
    if (musicPlayer.heap) {
        PlatformHeap heap = musicPlayer.heap;
        musicPlayer.heap = 0;
        PlatformHeapDestroy(heap);
        musicPlayer.statsIndex = 0;
        musicPlayer.playedMs = 0;
        for (BlockStats& stats : musicPlayer.statsRing) {
            stats.levels = 0;
            stats.position = 0;
        }
        memset(musicPlayer.title, 0, 4);
    }
}

void ReleaseEngine() {
    musicPlayer.stopRequested = 1;
    ReleaseResources();
}

uint32_t StopMusic(void) {
    if (musicPlayer.thread) {
        musicPlayer.stopRequested = 1;
        WaitThread(musicPlayer.thread);
        CloseThread(musicPlayer.thread);
    }
    musicPlayer.thread = 0;
    ReleaseResources();
    return 0;
}

uint32_t PlaybackThread(void*) {
    for (;;) {
        QueryDevicePosition(musicPlayer.device, &musicPlayer.deviceTime);
        uint32_t playing = (DeviceTimeBytes(&musicPlayer.deviceTime) >> 12) & 15;  // the block being played
        // Refill up to that block, one per 5 ms, before asking again.
        for (;;) {
            SleepMilliseconds(5);
            if (musicPlayer.stopRequested) return 0;
            if (musicPlayer.writeBlock == playing) break;
            if (!musicPlayer.paused) musicPlayer.statsIndex = (musicPlayer.statsIndex + 1) & 15;
            RenderBlock();
        }
    }
}

// StartMusic's steps 3 to 5: source, flags, master volume.
static void SetUpStart(uintptr_t module, uintptr_t moduleArg, uint32_t flags) {
    musicPlayer.sourcePosition = 0;
    SelectSource(flags);
    if (flags & MUSIC_FROM_MEMORY) {
        musicPlayer.sourceData = (const uint8_t*)module;
        musicPlayer.sourceLength = (int32_t)moduleArg;
    }
    musicPlayer.noLoop = (flags & MUSIC_NO_LOOP) ? 1 : 0;
    musicPlayer.paused = (uint8_t)(flags & MUSIC_START_PAUSED);
    if (musicPlayer.masterVolume == 0) musicPlayer.masterVolume = 32768;
}

// StartMusic's steps 7 and 8: the private heap and the load. 0 on failure,
// with the engine stopped.
static int LoadIntoHeap(uintptr_t module, uintptr_t moduleArg) {
    musicPlayer.heap = PlatformHeapCreate();
    if (!musicPlayer.heap) return StopMusic();
    musicPlayer.source.OpenSource(module, moduleArg);
    int loaded = LoadModule();
    musicPlayer.source.CloseSource();
    if (!loaded) return StopMusic();
    ClearOrderJump();  // the new song starts at order 0, row 0
    return 1;
}

int LoadMusic(uintptr_t module, uintptr_t moduleArg, uint32_t flags) {
    StopMusic();
    if (!module) return 0;
    SetUpStart(module, moduleArg, flags);
    if (!LoadIntoHeap(module, moduleArg)) return 0;
    musicPlayer.stopRequested = 0;
    return 1;
}

uint32_t StartMusic(uintptr_t module, uintptr_t moduleArg, uint32_t flags) {
    StopMusic();
    if (!module) return 0;
    SetUpStart(module, moduleArg, flags);

    // Not examined: a device that did not open fails the start at the write.
    musicPlayer.device = OpenDevice();

    if (!LoadIntoHeap(module, moduleArg)) return 0;

    PrepareDeviceLoop(musicPlayer.device, &musicPlayer.waveHeader, musicPlayer.outputBuffer,
                      OUTPUT_BUFFER_BYTES);

    // Runs the sequencer for real; a no-loop song ending here releases the
    // engine, which puts writeBlock back at 0 and closes the device.
    do RenderBlock();
    while (musicPlayer.writeBlock != 0);

    musicPlayer.stopRequested = 0;
    if (WriteDeviceLoop(musicPlayer.device, &musicPlayer.waveHeader) != 0) return StopMusic();

    musicPlayer.thread = StartThread(PlaybackThread);
    if (!musicPlayer.thread) return StopMusic();
    RaiseThreadPriority(musicPlayer.thread);

    // The device field's address; never 0, even where it does not fit 32 bits.
    uint32_t address = (uint32_t)(uintptr_t)&musicPlayer.device;
    return address ? address : 1;
}

void PauseMusic(void) { musicPlayer.paused = 1; }

void ResumeMusic(void) { musicPlayer.paused = 0; }

void SetMusicVolume(int32_t level) {
    uint32_t index = (uint32_t)level > 25 ? 25 : (uint32_t)level;
    musicPlayer.masterVolume = MusicVolumeTable[index];
}

void SetMusicOrder(int32_t order) { RequestOrderJump(order); }

uint32_t GetMusicLevels(void) { return musicPlayer.statsRing[musicPlayer.statsIndex & 15].levels; }

uint32_t GetMusicPosition(void) { return musicPlayer.statsRing[musicPlayer.statsIndex & 15].position; }

uint32_t GetMusicTime(void) { return musicPlayer.playedMs; }

const char* GetMusicTitle(void) { return musicPlayer.title; }

void ResetMusicPlayer() {
    StopMusic();
    memset(&musicPlayer, 0, sizeof musicPlayer);
}
