// Offline rendering: the caller pulls the audio block by block, with no device
// and no thread. The blocks are mixed exactly as the playback thread mixes
// them (the same ticks, the same 1024-frame conversion), so an offline render
// is the device's audio sample for sample.
#include <string.h>

#include "engine.h"
#include "xm_format.h"

namespace {

// The engine is ours to use: no device playback, and an offline song loaded.
bool Rendering() { return musicPlayer.state.offline.open && !musicPlayer.thread && musicPlayer.state.heap; }

// Mixes the next block into block 0 of outputBuffer, stopping at the song's
// end (the rest of the block stays silent) and, when asked, at a loop point.
void RenderOfflineBlock() {
    MusicPlayer& mp = musicPlayer;
    OfflineState& offline = mp.state.offline;
    MixedBlock mixed = MixBlock(mp.state, offline.stopAtLoop != 0);
    if (mixed.stop == MIX_STOP_SONG_END) offline.endState = MUSIC_END_SONG;
    if (mixed.stop == MIX_STOP_LOOP) offline.endState = MUSIC_END_LOOP;
    BlockStats& stats = mp.statsRing[0];
    stats.position = uint32_t(mp.state.song.order) * 65536u + uint32_t(mp.state.song.row);
    stats.levels = ConvertMix(mp.state, mp.outputBuffer);
    mp.statsIndex = 0;
    offline.blockFrames = mixed.frames;
    offline.blockRead = 0;
}

}  // namespace

uint32_t OpenMusic(uintptr_t module, uintptr_t moduleArg, uint32_t flags) {
    MusicPlayer& mp = musicPlayer;
    if (mp.thread) return 0;
    StopMusic();
    mp.state.offline.open = 0;
    if (!module) return 0;
    mp.state.noLoop = (flags & MUSIC_NO_LOOP) ? 1 : 0;
    mp.paused = 0;
    if (mp.state.masterVolume == 0) mp.state.masterVolume = 32768;
    if (!LoadSong(mp.state, module, moduleArg, flags)) {
        StopMusic();
        return 0;
    }
    mp.stopRequested = 0;
    mp.writeBlock = 0;
    WatchForLoops(mp.state, 1);
    OfflineState& offline = mp.state.offline;
    offline.stopAtLoop = (flags & MUSIC_STOP_AT_LOOP) != 0;
    offline.endState = MUSIC_END_NONE;
    offline.blockFrames = offline.blockRead = 0;
    offline.open = 1;
    return 1;
}

uint32_t RenderMusic(int16_t* frames, uint32_t frameCount) {
    if (!Rendering() || !frames) return 0;
    OfflineState& offline = musicPlayer.state.offline;
    uint32_t done = 0;
    while (done < frameCount) {
        if (offline.blockRead == offline.blockFrames) {
            if (offline.endState == MUSIC_END_SONG) break;
            // A loop point ends one call; the next goes on from it.
            if (offline.endState == MUSIC_END_LOOP) {
                if (done > 0) break;
                offline.endState = MUSIC_END_NONE;
            }
            RenderOfflineBlock();
            if (offline.blockFrames == 0) {
                if (offline.endState == MUSIC_END_LOOP) break;  // a loop point right at the block's start
                continue;
            }
        }
        uint32_t n = offline.blockFrames - offline.blockRead;
        if (n > frameCount - done) n = frameCount - done;
        memcpy(frames + 2 * size_t(done), musicPlayer.outputBuffer + 4 * size_t(offline.blockRead), 4 * size_t(n));
        offline.blockRead += n;
        done += n;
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
    if (!Rendering() || !info) return 0;
    const Song& song = musicPlayer.state.song;
    info->channels = song.channelCount;
    info->orders = song.songLength;
    info->restartPosition = song.restartPosition;
    info->patterns = song.patternCount;
    info->instruments = song.instrumentCount;
    info->linearTable = song.flags & XM_FLAG_LINEAR_TABLE;
    info->tempo = song.defaultTempo;
    info->bpm = song.defaultBpm;
    info->missingBytes = musicPlayer.state.load.missingBytes;
    return 1;
}

uint64_t GetMusicVoiceFrames(void) { return Rendering() ? musicPlayer.state.mixState.audibleVoiceFrames : 0; }

uint32_t CloseMusic(void) {
    if (!Rendering()) return 0;
    StopMusic();
    WatchForLoops(musicPlayer.state, 0);
    musicPlayer.state.offline.open = 0;
    return 1;
}
