// Player interface and lifecycle, and the playback thread.
#include <string.h>

#include "engine.h"

MusicPlayer musicPlayer;

namespace {

// Master volume by level: 32768 * 10^((level - 25) / 10) rounded, 2 dB steps of
// amplitude with 25 at unity. Entry 0 is 1 so that a stored 0 means "never set".
const uint16_t MusicVolumeTable[26] = {
    1,    130,  164,  207,  260,  328,  413,  519,   654,   823,   1036,  1305,  1642,
    2068, 2603, 3277, 4125, 5193, 6538, 8231, 10362, 13045, 16423, 20675, 26029, 32768,
};

// Silence played after a once-through song's last block before the device
// goes: a whole loop, longer than any device's own buffer behind its position
// (wave-out under Wine and ALSA each hold about 100 ms), so the end is heard.
const uint32_t END_DRAIN_BYTES = OUTPUT_BUFFER_BYTES;

// Releases the device, then the heap and the statistics, each slot cleared just
// before its resource goes. Leaves the thread slot, stopRequested and the title
// alone: the title is the caller's thread's to clear.
void ReleaseResources() {
    musicPlayer.writeBlock = 0;
    if (musicPlayer.device) {
        PlatformDevice device = musicPlayer.device;
        musicPlayer.device = 0;
        CloseDevice(device, &musicPlayer.waveHeader);
    }
    if (musicPlayer.state.heap) {
        PlatformHeap heap = musicPlayer.state.heap;
        musicPlayer.state.heap = 0;
        PlatformHeapDestroy(heap);
        musicPlayer.statsIndex = 0;
        musicPlayer.state.playedMs = 0;
        for (BlockStats& stats : musicPlayer.statsRing) {
            stats.levels = 0;
            stats.position = 0;
        }
    }
}

}  // namespace

uint32_t StopMusic(void) {
    if (musicPlayer.thread) {
        musicPlayer.stopRequested = 1;
        WakeThread(musicPlayer.thread);
        WaitThread(musicPlayer.thread);
        CloseThread(musicPlayer.thread);
    }
    musicPlayer.thread = 0;
    ReleaseResources();
    memset(musicPlayer.state.title, 0, 4);
    musicPlayer.endReleased = 0;
    return 0;
}

void RenderBlock() {
    MusicPlayer& mp = musicPlayer;
    Song& song = mp.state.song;
    BlockStats& stats = mp.statsRing[mp.writeBlock & (OUTPUT_BLOCKS - 1)];
    if (!mp.paused && !mp.songEnded) {
        if (MixBlock(mp.state, false).stop == MIX_STOP_SONG_END) {
            mp.songEnded = 1;
            if (!mp.device) mp.stopRequested = 1;
        }
        stats.position = uint32_t(song.order) * 65536u + uint32_t(song.row);
    }
    stats.levels = ConvertMix(mp.state, mp.outputBuffer + OUTPUT_BLOCK_BYTES * (mp.writeBlock & (OUTPUT_BLOCKS - 1)));
    mp.writeBlock = (mp.writeBlock + 1) % OUTPUT_BLOCKS;
}

namespace {

// Renders block writeBlock and hands it to the device. When the song ends in
// it, notes the byte count at which the device will have played it: the
// block's next turn after `bytes`, the position the device was last seen at
// (before the loop starts, its first turn).
void RenderAndHandOver(uint32_t bytes, bool started) {
    uint32_t block = musicPlayer.writeBlock;
    bool ended = musicPlayer.songEnded;
    RenderBlock();
    HandOverBlock(musicPlayer.device, block);
    if (!musicPlayer.songEnded) return;
    // The silence after the end books where the song ended, not the
    // position the block held a loop ago.
    const Song& song = musicPlayer.state.song;
    musicPlayer.statsRing[block].position = uint32_t(song.order) * 65536u + uint32_t(song.row);
    if (ended) return;
    uint32_t turn = block * OUTPUT_BLOCK_BYTES;
    if (started) {
        // The block being played is never the one refilled: a block at or
        // before it in this pass of the loop comes round in the next pass.
        turn += bytes - bytes % OUTPUT_BUFFER_BYTES;
        if (block <= ((bytes >> 12) & 15)) turn += OUTPUT_BUFFER_BYTES;
    }
    musicPlayer.endBytes = turn + OUTPUT_BLOCK_BYTES;
}

// How long after the play position enters the next block the thread wakes:
// a wait rounded to whole milliseconds and a timer that fires a little early
// still find that block's predecessor played.
const uint32_t WAKE_MARGIN_MS = 1;

// Milliseconds until the device, at `bytes` now, enters its next block, plus
// the margin. A position that has not moved since the last wake (a device
// slower than its rate, a position that moves block by block, a stall) gives a
// whole block, so that nothing wakes more often than the blocks fall due.
uint32_t WaitForNextBlock(uint32_t bytes, bool moved) {
    uint32_t left = moved ? uint32_t(OUTPUT_BLOCK_BYTES) - bytes % OUTPUT_BLOCK_BYTES : uint32_t(OUTPUT_BLOCK_BYTES);
    return (left * 1000u + DEVICE_BYTES_PER_SECOND - 1) / DEVICE_BYTES_PER_SECOND + WAKE_MARGIN_MS;
}

}  // namespace

uint32_t PlaybackThread(void*) {
    uint32_t lastBytes = 0;  // the position the last wake saw; the loop starts at 0
    for (;;) {
        // Every block the device has finished is refilled, the device asked
        // again after each pass, until it has played nothing more meanwhile.
        uint32_t bytes;
        for (;;) {
            QueryDevicePosition(musicPlayer.device, &musicPlayer.deviceTime);
            bytes = DeviceTimeBytes(&musicPlayer.deviceTime);
            uint32_t playing = (bytes >> 12) & 15;  // the block being played
            if (musicPlayer.songEnded && (int32_t)(bytes - musicPlayer.endBytes) >= (int32_t)END_DRAIN_BYTES) {
                // The song has been heard to its end: let go of everything but
                // this thread's handle, which StopMusic joins and closes.
                ReleaseResources();
                musicPlayer.endReleased = 1;
                return 0;
            }
            if (musicPlayer.writeBlock == playing) break;
            while (musicPlayer.writeBlock != playing) {
                if (musicPlayer.stopRequested) return 0;
                if (!musicPlayer.paused) musicPlayer.statsIndex = (musicPlayer.statsIndex + 1) & 15;
                RenderAndHandOver(bytes, true);
            }
        }
        // Asleep until the next block falls due; StopMusic wakes it sooner.
        WaitOrWake(WaitForNextBlock(bytes, bytes != lastBytes));
        lastBytes = bytes;
        if (musicPlayer.stopRequested) return 0;
    }
}

namespace {

// What StartMusic takes from its arguments beside the module: the flags and
// the master volume.
void SetUpStart(uint32_t flags) {
    musicPlayer.state.noLoop = (flags & MUSIC_NO_LOOP) ? 1 : 0;
    musicPlayer.songEnded = 0;
    musicPlayer.endBytes = 0;
    musicPlayer.paused = (uint8_t)(flags & MUSIC_START_PAUSED);
    if (musicPlayer.state.masterVolume == 0) musicPlayer.state.masterVolume = 32768;
}

}  // namespace

namespace {

// A start that failed: everything released, the reason kept.
uint32_t StartFailed(uint32_t reason) {
    StopMusic();
    return Failed(&musicPlayer.error, reason);
}

}  // namespace

uint32_t StartMusic(uintptr_t module, uintptr_t moduleArg, uint32_t flags) {
    StopMusic();
    if (!module) return Failed(&musicPlayer.error, ORVMUSIC_ERROR_BAD_ARGUMENT);
    SetUpStart(flags);

    // Not examined: a device that did not open fails the start at the write.
    musicPlayer.device = OpenDevice();

    if (!LoadSong(musicPlayer.state, module, moduleArg, flags)) {
        uint32_t reason = musicPlayer.state.load.failure;
        return StartFailed(reason ? reason : uint32_t(ORVMUSIC_ERROR_NOT_XM));
    }

    PrepareDeviceLoop(musicPlayer.device, &musicPlayer.waveHeader, musicPlayer.outputBuffer,
                      OUTPUT_BUFFER_BYTES);

    // Runs the sequencer for real; a no-loop song that ends here is followed
    // by silence and plays like any other.
    do RenderAndHandOver(0, false);
    while (musicPlayer.writeBlock != 0);

    musicPlayer.stopRequested = 0;
    if (WriteDeviceLoop(musicPlayer.device, &musicPlayer.waveHeader) != 0) return StartFailed(ORVMUSIC_ERROR_DEVICE);

    musicPlayer.thread = StartThread(PlaybackThread);
    if (!musicPlayer.thread) return StartFailed(ORVMUSIC_ERROR_THREAD);
    RaiseThreadPriority(musicPlayer.thread);
    musicPlayer.error = ORVMUSIC_OK;

    // The device field's address; never 0, even where it does not fit 32 bits.
    uint32_t address = (uint32_t)(uintptr_t)&musicPlayer.device;
    return address ? address : 1;
}

void PauseMusic(void) { musicPlayer.paused = 1; }

void ResumeMusic(void) { musicPlayer.paused = 0; }

uint32_t MasterVolumeOfLevel(int32_t level) { return MusicVolumeTable[(uint32_t)level > 25 ? 25 : (uint32_t)level]; }

void SetMusicVolume(int32_t level) { musicPlayer.state.masterVolume = MasterVolumeOfLevel(level); }

void SetMusicOrder(int32_t order) { RequestOrderJump(musicPlayer.state, order); }

// An offline song (OpenMusic) is described by its own last block.
uint32_t GetMusicLevels(void) {
    uint32_t position, levels;
    if (OfflineStats(&position, &levels)) return levels;
    return musicPlayer.statsRing[musicPlayer.statsIndex & 15].levels;
}

uint32_t GetMusicPosition(void) {
    uint32_t position, levels;
    if (OfflineStats(&position, &levels)) return position;
    return musicPlayer.statsRing[musicPlayer.statsIndex & 15].position;
}

uint32_t GetMusicTime(void) { return musicPlayer.state.playedMs; }

// The title's bytes change only on the caller's thread; an ended song's
// release on the playback thread only flips the word read here.
const char* GetMusicTitle(void) { return musicPlayer.endReleased ? "" : musicPlayer.state.title; }

void ResetMusicPlayer() {
    StopMusic();
    memset(&musicPlayer, 0, sizeof musicPlayer);
}
