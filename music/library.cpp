// The library's song handles, version and failure reasons. A handle is an
// offline song of its own: a SongState in a private heap of its own, loaded
// and rendered by the same operations as OpenMusic's song, so a handle at
// 48000 Hz renders exactly what RenderMusic does. Nothing here touches the
// default engine (musicPlayer) except OrvMusicError's null handle.
#include <string.h>

#include "engine.h"

// The levels at a rate other than 48000 Hz: the mean magnitudes of the last
// `frames` frames mixed, as long in time as a 1024-frame block at 48000 Hz.
// The frames are kept and summed when the levels are asked for: their order
// in the ring does not matter, only which they are.
enum { LEVEL_WINDOW_MAX = (1024 * ORVMUSIC_RATE_MAX + 24000) / 48000 };
struct LevelWindow {
    uint32_t frames;                        // 0: 48000 Hz, the block's own levels are used
    uint32_t at;                            // next frame of the ring
    int16_t ring[2 * LEVEL_WINDOW_MAX];     // the last `frames` frames mixed (left, right), zero before any
};

struct OrvMusic {
    SongState state;
    PlatformHeap recordHeap;  // the heap this record lives in
    uint32_t error;           // ORVMUSIC_* of the handle's last call that could fail
    LevelWindow window;
};

namespace {

// Mixes the next block (a whole one straight to frames where room holds it:
// true) and, off 48000 Hz, keeps its frames for the levels.
bool RenderBlock(OrvMusic* music, int16_t* frames, uint32_t room) {
    const OfflineState& offline = music->state.offline;
    bool direct = RenderOfflineBlock(music->state, frames, room);
    LevelWindow& w = music->window;
    if (!w.frames) return direct;
    const int16_t* from = direct ? frames : reinterpret_cast<const int16_t*>(offline.block);
    uint32_t count = offline.blockFrames;
    if (count >= w.frames) {
        memcpy(w.ring, from + 2 * (count - w.frames), 4 * size_t(w.frames));
        w.at = 0;
        return direct;
    }
    uint32_t first = w.frames - w.at < count ? w.frames - w.at : count;
    memcpy(w.ring + 2 * w.at, from, 4 * size_t(first));
    memcpy(w.ring, from + 2 * first, 4 * size_t(count - first));
    w.at = w.at + count < w.frames ? w.at + count : w.at + count - w.frames;
    return direct;
}

uint32_t Refuse(uint32_t* reason, uint32_t why) {
    if (reason) *reason = why;
    return 0;
}

}  // namespace

uint32_t OrvMusicVersion(void) {
    return uint32_t(MUSIC_VERSION_MAJOR) << 16 | uint32_t(MUSIC_VERSION_MINOR) << 8 | uint32_t(MUSIC_VERSION_PATCH);
}

const char* OrvMusicErrorText(uint32_t reason) {
    switch (reason) {
        case ORVMUSIC_OK: return "no error";
        case ORVMUSIC_ERROR_CANNOT_OPEN: return "cannot open the module";
        case ORVMUSIC_ERROR_NOT_A_FILE: return "not a regular file";
        case ORVMUSIC_ERROR_NOT_XM: return "not an XM module";
        case ORVMUSIC_ERROR_CUT_SHORT: return "the module is cut short beyond what can be played";
        case ORVMUSIC_ERROR_OUT_OF_MEMORY: return "out of memory";
        case ORVMUSIC_ERROR_DEVICE: return "the output device is busy or missing";
        case ORVMUSIC_ERROR_DEVICE_PLAYING: return "refused while the device plays";
        case ORVMUSIC_ERROR_BAD_ARGUMENT: return "bad argument";
        case ORVMUSIC_ERROR_NO_SONG: return "no song is open";
        case ORVMUSIC_ERROR_THREAD: return "the playback thread did not start";
        case ORVMUSIC_ERROR_WRITE: return "the export was stopped by its writer";
        default: return "unknown reason";
    }
}

uint32_t OrvMusicError(const OrvMusic* music) { return music ? music->error : musicPlayer.error; }

OrvMusic* OrvMusicOpen(uintptr_t module, uintptr_t moduleArg, uint32_t flags, uint32_t rate, uint32_t* reason) {
    if (rate == 0) rate = ORVMUSIC_RATE_DEFAULT;
    if (!module || rate < ORVMUSIC_RATE_MIN || rate > ORVMUSIC_RATE_MAX) {
        Refuse(reason, ORVMUSIC_ERROR_BAD_ARGUMENT);
        return nullptr;
    }
    PlatformHeap heap = PlatformHeapCreate();
    OrvMusic* music = heap ? static_cast<OrvMusic*>(PlatformHeapAlloc(heap, sizeof(OrvMusic))) : nullptr;
    if (!music) {
        PlatformHeapDestroy(heap);
        Refuse(reason, ORVMUSIC_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    // The heap's blocks are zero-filled: the record starts as a reset one.
    music->recordHeap = heap;
    music->state.song.outputRate = rate;
    if (rate != ORVMUSIC_RATE_DEFAULT) music->window.frames = (1024 * rate + 24000) / 48000;
    if (!OpenSong(music->state, module, moduleArg, flags)) {
        uint32_t why = music->state.load.failure;
        Refuse(reason, why ? why : uint32_t(ORVMUSIC_ERROR_NOT_XM));
        PlatformHeapDestroy(heap);
        return nullptr;
    }
    Refuse(reason, ORVMUSIC_OK);
    return music;
}

// As RenderMusic, except at a loop point or the end on the last frame asked
// for: a call that fills the buffer up to a block's edge mixes the next block
// at once (the next call would mix the same), so that a loop point or the
// song's end right there is told with these frames, never by a call that
// returns none.
uint32_t OrvMusicRender(OrvMusic* music, int16_t* frames, uint32_t frameCount, uint32_t* end) {
    if (end) *end = MUSIC_END_NONE;
    if (!music) return 0;
    if (!frames && frameCount) return Failed(&music->error, ORVMUSIC_ERROR_BAD_ARGUMENT);
    music->error = ORVMUSIC_OK;
    SongState& state = music->state;
    OfflineState& offline = state.offline;
    // A loop point told by the last call is behind us.
    if (offline.endState == MUSIC_END_LOOP && offline.blockRead == offline.blockFrames) offline.endState = MUSIC_END_NONE;
    uint32_t done = 0;
    while (done < frameCount) {
        if (offline.blockRead == offline.blockFrames) {
            if (offline.endState != MUSIC_END_NONE) break;
            if (RenderBlock(music, frames + 2 * size_t(done), frameCount - done)) done += MIX_FRAMES;
            continue;
        }
        done += TakeBlockFrames(state, frames + 2 * size_t(done), frameCount - done);
    }
    if (done > 0 && offline.blockRead == offline.blockFrames && offline.endState == MUSIC_END_NONE)
        RenderBlock(music, nullptr, 0);
    uint32_t now = OrvMusicEnd(music);
    if (end) *end = now;
    return done;
}

uint32_t OrvMusicEnd(const OrvMusic* music) {
    if (!music) return MUSIC_END_NONE;
    const OfflineState& offline = music->state.offline;
    return offline.blockRead == offline.blockFrames ? offline.endState : uint32_t(MUSIC_END_NONE);
}

uint32_t OrvMusicPosition(const OrvMusic* music) { return music ? music->state.offline.position : 0; }

uint32_t OrvMusicTime(const OrvMusic* music) { return music ? uint32_t(music->state.playedMs) : 0; }

uint32_t OrvMusicLevels(const OrvMusic* music) {
    if (!music) return 0;
    const LevelWindow& w = music->window;
    if (!w.frames) return music->state.offline.levels;
    uint32_t leftSum = 0, rightSum = 0;
    for (uint32_t i = 0; i < w.frames; i++) {
        int32_t l = w.ring[2 * i], r = w.ring[2 * i + 1];
        leftSum += uint32_t(l < 0 ? -l : l);
        rightSum += uint32_t(r < 0 ? -r : r);
    }
    return (leftSum / w.frames) * 65536u + rightSum / w.frames;
}

const char* OrvMusicTitle(const OrvMusic* music) { return music ? music->state.title : ""; }

uint32_t OrvMusicInfo(OrvMusic* music, MusicInfo* info) {
    if (!music) return 0;
    if (!info) return Failed(&music->error, ORVMUSIC_ERROR_BAD_ARGUMENT);
    FillMusicInfo(music->state, info);
    music->error = ORVMUSIC_OK;
    return 1;
}

uint64_t OrvMusicVoiceFrames(const OrvMusic* music) { return music ? music->state.mixState.audibleVoiceFrames : 0; }

uint32_t OrvMusicRate(const OrvMusic* music) { return music ? music->state.song.outputRate : 0; }

void OrvMusicSetOrder(OrvMusic* music, int32_t order) {
    if (music) RequestOrderJump(music->state, order);
}

void OrvMusicSetVolume(OrvMusic* music, int32_t level) {
    if (music) music->state.masterVolume = MasterVolumeOfLevel(level);
}

uint32_t OrvMusicSetMute(OrvMusic* music, const uint32_t mask[ORVMUSIC_MUTE_WORDS]) {
    if (!music) return 0;
    if (!mask) return Failed(&music->error, ORVMUSIC_ERROR_BAD_ARGUMENT);
    SongState& state = music->state;
    uint32_t changed[ORVMUSIC_MUTE_WORDS];
    state.muting = 0;
    for (uint32_t i = 0; i < ORVMUSIC_MUTE_WORDS; i++) {
        changed[i] = state.muteMask[i] ^ mask[i];
        state.muteMask[i] = mask[i];
        if (mask[i]) state.muting = 1;
    }
    ApplyMute(state, changed);
    music->error = ORVMUSIC_OK;
    return 1;
}

void OrvMusicClose(OrvMusic* music) {
    if (!music) return;
    PlatformHeapDestroy(music->state.heap);
    PlatformHeapDestroy(music->recordHeap);
}
