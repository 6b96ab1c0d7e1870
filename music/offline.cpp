// Offline rendering: the caller pulls the audio block by block, with no device
// and no thread. The blocks are mixed exactly as the playback thread mixes
// them (the same ticks, the same 1024-frame conversion), so an offline render
// is the device's audio sample for sample.
#include <string.h>

#include "engine.h"
#include "xm_format.h"

namespace {

const uint32_t FRAMES_PER_MS = 48;

bool offlineOpen;           // OpenMusic loaded the song now in the engine
bool stopAtLoop;
uint32_t endState;          // MUSIC_END_*
uint32_t blockFrames;       // frames of block 0 of outputBuffer that hold the song
uint32_t blockRead;         // of those, frames already handed out
uint64_t voiceFramesAtOpen;  // the mixer's audible voice-frame count when the song was opened
uint32_t missingBytes;

// Counts what the loader asks of the source: the furthest byte its headers
// lead it to. A memory read that starts past the end leaves the position
// where it is, so the reads it skipped are added back as a lag.
void (*sourceRead)(void* destination, int32_t count);
int64_t furthestRead;
int64_t readLag;

void CountingRead(void* destination, int32_t count) {
    int32_t before = musicPlayer.sourcePosition;
    sourceRead(destination, count);
    if (count <= 0) return;
    int64_t end = int64_t(before) + readLag + count;
    if (end > furthestRead) furthestRead = end;
    if (musicPlayer.sourcePosition == before) readLag += count;
}

// The engine is ours to use: no device playback, and an offline song loaded.
bool Rendering() { return offlineOpen && !musicPlayer.thread && musicPlayer.heap; }

// Mixes the next block into block 0 of outputBuffer, as RenderBlock does,
// but stops at the song's end (the rest of the block stays silent) and, when
// asked, at a loop point (the tick there is mixed by the next block).
void RenderOfflineBlock() {
    MusicPlayer& mp = musicPlayer;
    Song& song = mp.song;
    uint32_t d = 0;
    while (d < MIX_FRAMES) {
        if (song.samplesLeftInTick == 0) {
            if (!RunTick()) {
                endState = MUSIC_END_SONG;
                break;
            }
            song.samplesLeftInTick = song.samplesPerTick ? song.samplesPerTick : 1;
            uint32_t loop;
            if (TakeLoopPoint(&loop) && stopAtLoop) {
                endState = MUSIC_END_LOOP;
                break;
            }
        }
        uint32_t n = MIX_FRAMES - d < song.samplesLeftInTick ? MIX_FRAMES - d : song.samplesLeftInTick;
        MixVoices(d, n);
        d += n;
        mp.playedMs = mp.playedMs + n / FRAMES_PER_MS;
        song.samplesLeftInTick -= n;
    }
    BlockStats& stats = mp.statsRing[0];
    stats.position = uint32_t(song.order) * 65536u + uint32_t(song.row);
    stats.levels = ConvertMix(mp.outputBuffer);
    mp.statsIndex = 0;
    blockFrames = d;
    blockRead = 0;
}

}  // namespace

uint32_t OpenMusic(uintptr_t module, uintptr_t moduleArg, uint32_t flags) {
    if (musicPlayer.thread) return 0;
    StopMusic();
    offlineOpen = false;
    if (!module) return 0;
    MusicPlayer& mp = musicPlayer;
    mp.sourcePosition = 0;
    SelectSource(flags);
    mp.noLoop = (flags & MUSIC_NO_LOOP) ? 1 : 0;
    mp.openFlags = flags;
    mp.paused = 0;
    if (mp.masterVolume == 0) mp.masterVolume = 32768;

    mp.heap = PlatformHeapCreate();
    if (!mp.heap) return 0;
    sourceRead = mp.source.ReadSource;
    mp.source.ReadSource = CountingRead;
    furthestRead = readLag = 0;
    mp.source.OpenSource(module, moduleArg);
    int loaded = LoadModule();
    mp.source.CloseSource();
    mp.source.ReadSource = sourceRead;
    if (!loaded) {
        StopMusic();
        return 0;
    }
    int64_t reached = int64_t(mp.sourcePosition) + readLag;
    if (reached < furthestRead) reached = furthestRead;
    int64_t missing = reached - (mp.sourceLength > 0 ? mp.sourceLength : 0);
    missingBytes = missing <= 0 ? 0 : missing > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(missing);

    ClearOrderJump();
    mp.stopRequested = 0;
    mp.writeBlock = 0;
    stopAtLoop = (flags & MUSIC_STOP_AT_LOOP) != 0;
    WatchForLoops(1);
    endState = MUSIC_END_NONE;
    blockFrames = blockRead = 0;
    voiceFramesAtOpen = audibleVoiceFrames;
    offlineOpen = true;
    return 1;
}

uint32_t RenderMusic(int16_t* frames, uint32_t frameCount) {
    if (!Rendering() || !frames) return 0;
    uint32_t done = 0;
    while (done < frameCount) {
        if (blockRead == blockFrames) {
            if (endState == MUSIC_END_SONG) break;
            // A loop point ends one call; the next goes on from it.
            if (endState == MUSIC_END_LOOP) {
                if (done > 0) break;
                endState = MUSIC_END_NONE;
            }
            RenderOfflineBlock();
            if (blockFrames == 0) {
                if (endState == MUSIC_END_LOOP) break;  // a loop point right at the block's start
                continue;
            }
        }
        uint32_t n = blockFrames - blockRead;
        if (n > frameCount - done) n = frameCount - done;
        memcpy(frames + 2 * size_t(done), musicPlayer.outputBuffer + 4 * size_t(blockRead), 4 * size_t(n));
        blockRead += n;
        done += n;
        if (blockRead == blockFrames && endState == MUSIC_END_LOOP) break;
    }
    return done;
}

// An end is told once every frame before it has been handed out.
uint32_t GetMusicEnd(void) { return Rendering() && blockRead == blockFrames ? endState : uint32_t(MUSIC_END_NONE); }

uint32_t GetMusicInfo(MusicInfo* info) {
    if (!Rendering() || !info) return 0;
    const Song& song = musicPlayer.song;
    info->channels = song.channelCount;
    info->orders = song.songLength;
    info->restartPosition = song.restartPosition;
    info->patterns = song.patternCount;
    info->instruments = song.instrumentCount;
    info->linearTable = song.flags & XM_FLAG_LINEAR_TABLE;
    info->tempo = song.defaultTempo;
    info->bpm = song.defaultBpm;
    info->missingBytes = missingBytes;
    return 1;
}

uint64_t GetMusicVoiceFrames(void) { return Rendering() ? audibleVoiceFrames - voiceFramesAtOpen : 0; }

uint32_t CloseMusic(void) {
    if (!Rendering()) return 0;
    StopMusic();
    WatchForLoops(0);
    offlineOpen = false;
    return 1;
}
