// Offline rendering: the caller pulls the audio block by block, with no device
// and no thread. The blocks are mixed exactly as the playback thread mixes
// them (the same ticks, the same 1024-frame conversion), so an offline render
// is the device's audio sample for sample. OpenMusic's calls work on the
// default engine's song; a handle (library.cpp) is an offline song of its own.
#include <string.h>

#include "engine.h"
#include "xm_format.h"

int OpenSong(SongState& state, uintptr_t module, uintptr_t moduleArg, uint32_t flags) {
    state.noLoop = (flags & MUSIC_NO_LOOP) ? 1 : 0;
    if (state.masterVolume == 0) state.masterVolume = 32768;
    if (!LoadSong(state, module, moduleArg, flags)) return 0;
    WatchForLoops(state, 1);
    OfflineState& offline = state.offline;
    offline.stopAtLoop = (flags & MUSIC_STOP_AT_LOOP) != 0;
    offline.endState = MUSIC_END_NONE;
    offline.blockFrames = offline.blockRead = 0;
    offline.position = offline.levels = 0;
    offline.open = 1;
    return 1;
}

bool RenderOfflineBlock(SongState& state, int16_t* frames, uint32_t room) {
    OfflineState& offline = state.offline;
    MixedBlock mixed = MixBlock(state, offline.stopAtLoop != 0);
    if (mixed.stop == MIX_STOP_SONG_END) offline.endState = MUSIC_END_SONG;
    if (mixed.stop == MIX_STOP_LOOP) offline.endState = MUSIC_END_LOOP;
    offline.position = uint32_t(state.song.order) * 65536u + uint32_t(state.song.row);
    // A whole block goes straight to a caller with room for it: no copy.
    bool direct = mixed.frames == MIX_FRAMES && room >= MIX_FRAMES;
    offline.levels = ConvertMix(state, direct ? reinterpret_cast<uint8_t*>(frames) : offline.block);
    offline.blockFrames = mixed.frames;
    offline.blockRead = direct ? mixed.frames : 0;
    return direct;
}

uint32_t TakeBlockFrames(SongState& state, int16_t* frames, uint32_t frameCount) {
    OfflineState& offline = state.offline;
    uint32_t n = offline.blockFrames - offline.blockRead;
    if (n > frameCount) n = frameCount;
    memcpy(frames, offline.block + 4 * size_t(offline.blockRead), 4 * size_t(n));
    offline.blockRead += n;
    return n;
}

void FillMusicInfo(const SongState& state, MusicInfo* info) {
    const Song& song = state.song;
    info->channels = song.channelCount;
    info->orders = song.songLength;
    info->restartPosition = song.restartPosition;
    info->patterns = song.patternCount;
    info->instruments = song.instrumentCount;
    info->linearTable = song.flags & XM_FLAG_LINEAR_TABLE;
    info->tempo = song.defaultTempo;
    info->bpm = song.defaultBpm;
    info->missingBytes = state.load.missingBytes;
}

namespace {

// The default engine is ours to use: no device playback, and an offline song loaded.
bool Rendering() {
    const SongState& state = musicPlayer.state;
    return state.offline.open && !musicPlayer.thread && state.heap;
}

// Why an offline call without a handle cannot go on.
uint32_t Refusal() {
    return musicPlayer.thread ? uint32_t(ORVMUSIC_ERROR_DEVICE_PLAYING) : uint32_t(ORVMUSIC_ERROR_NO_SONG);
}

}  // namespace

uint32_t OpenMusic(uintptr_t module, uintptr_t moduleArg, uint32_t flags) {
    MusicPlayer& mp = musicPlayer;
    if (mp.thread) return Failed(&mp.error, ORVMUSIC_ERROR_DEVICE_PLAYING);
    StopMusic();
    mp.state.offline.open = 0;
    if (!module) return Failed(&mp.error, ORVMUSIC_ERROR_BAD_ARGUMENT);
    mp.paused = 0;
    mp.stopRequested = 0;
    mp.writeBlock = 0;
    if (!OpenSong(mp.state, module, moduleArg, flags)) {
        uint32_t reason = mp.state.load.failure;
        StopMusic();
        return Failed(&mp.error, reason ? reason : uint32_t(ORVMUSIC_ERROR_NOT_XM));
    }
    mp.error = ORVMUSIC_OK;
    return 1;
}

uint32_t RenderMusic(int16_t* frames, uint32_t frameCount) {
    if (!Rendering()) return Failed(&musicPlayer.error, Refusal());
    if (!frames) return Failed(&musicPlayer.error, ORVMUSIC_ERROR_BAD_ARGUMENT);
    musicPlayer.error = ORVMUSIC_OK;
    SongState& state = musicPlayer.state;
    OfflineState& offline = state.offline;
    uint32_t done = 0;
    while (done < frameCount) {
        if (offline.blockRead == offline.blockFrames) {
            if (offline.endState == MUSIC_END_SONG) break;
            // A loop point ends one call; the next goes on from it.
            if (offline.endState == MUSIC_END_LOOP) {
                if (done > 0) break;
                offline.endState = MUSIC_END_NONE;
            }
            if (RenderOfflineBlock(state, frames + 2 * size_t(done), frameCount - done)) {
                done += MIX_FRAMES;
                if (offline.endState == MUSIC_END_LOOP) break;
                continue;
            }
            if (offline.blockFrames == 0) {
                if (offline.endState == MUSIC_END_LOOP) break;  // a loop point right at the block's start
                continue;
            }
        }
        done += TakeBlockFrames(state, frames + 2 * size_t(done), frameCount - done);
        if (offline.blockRead == offline.blockFrames && offline.endState == MUSIC_END_LOOP) break;
    }
    return done;
}

// An end is told once every frame before it has been handed out.
uint32_t GetMusicEnd(void) {
    const OfflineState& offline = musicPlayer.state.offline;
    return Rendering() && offline.blockRead == offline.blockFrames ? offline.endState : uint32_t(MUSIC_END_NONE);
}

uint32_t GetMusicInfo(MusicInfo* info) {
    if (!Rendering()) return Failed(&musicPlayer.error, Refusal());
    if (!info) return Failed(&musicPlayer.error, ORVMUSIC_ERROR_BAD_ARGUMENT);
    FillMusicInfo(musicPlayer.state, info);
    musicPlayer.error = ORVMUSIC_OK;
    return 1;
}

uint64_t GetMusicVoiceFrames(void) { return Rendering() ? musicPlayer.state.mixState.audibleVoiceFrames : 0; }

uint32_t CloseMusic(void) {
    if (!Rendering()) return Failed(&musicPlayer.error, Refusal());
    StopMusic();
    WatchForLoops(musicPlayer.state, 0);
    musicPlayer.state.offline.open = 0;
    musicPlayer.error = ORVMUSIC_OK;
    return 1;
}

bool OfflineStats(uint32_t* position, uint32_t* levels) {
    if (!Rendering()) return false;
    *position = musicPlayer.state.offline.position;
    *levels = musicPlayer.state.offline.levels;
    return true;
}
