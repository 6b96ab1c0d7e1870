// The block mixer: up to one block of the song, with the sequencer's ticks
// run at the exact frame where each begins, then the final stage. The device
// path (RenderBlock) and the offline path (RenderMusic) both mix through it,
// so an offline render is the device's audio sample for sample.
//
// A tick that runs past the block's end is mixed whole all the same, into the
// ring's next frames, which become the next block's first: the voices are
// planned once per tick instead of twice. Nothing between two blocks touches
// the voices (ticks run only here), and a frame's mix does not depend on
// where its voice's segments were cut, so the bytes are the same.
#include <string.h>

#include "engine.h"
#include "mix_levels.h"

namespace {

// Mixes count frames from ring frame `at` on, in two pieces where the ring
// wraps round.
void MixRing(SongState& state, uint32_t at, uint32_t count) {
    at %= MIX_RING_FRAMES;
    uint32_t first = MIX_RING_FRAMES - at;
    if (count <= first) {
        MixVoices(state, at, count);
    } else {
        MixVoices(state, at, first);
        MixVoices(state, 0, count - first);
    }
}

// Zeroes count (at most MIX_RING_FRAMES) frames from ring frame `at` on, on
// both sides.
void ClearFrames(SongState& state, uint32_t at, uint32_t count) {
    at %= MIX_RING_FRAMES;
    uint32_t first = MIX_RING_FRAMES - at;
    if (count > MIX_RING_FRAMES) count = MIX_RING_FRAMES;
    for (int32_t* plane = state.mixBuffer; plane < state.mixBuffer + 2 * MIX_PLANE; plane += MIX_PLANE) {
        memset(plane + at, 0, sizeof(int32_t) * (count < first ? count : first));
        if (count > first) memset(plane, 0, sizeof(int32_t) * (count - first));
    }
}

}  // namespace

MixedBlock MixBlock(SongState& state, bool stopAtLoop) {
    Song& song = state.song;
    MixState& mix = state.mixState;
    // The block starts from zero (the last ConvertMix or the load left it
    // so) but for what the last one mixed ahead: it begins where that is.
    uint32_t ahead = mix.mixedAhead;
    if (ahead > 0) mix.blockFrame = (mix.blockFrame + MIX_FRAMES) % MIX_RING_FRAMES;
    MixedBlock mixed = {0, MIX_STOP_FULL};
    while (mixed.frames < MIX_FRAMES) {
        if (song.samplesLeftInTick == 0) {
            if (!RunTick(state)) {
                mixed.stop = MIX_STOP_SONG_END;
                break;
            }
            // Read after the tick: its own BPM change governs it. A zero
            // tick length would never let the block advance; it lasts a frame.
            song.samplesLeftInTick = song.samplesPerTick ? song.samplesPerTick : 1;
            // The tick at a loop point is mixed by the next block.
            uint32_t loop;
            if (TakeLoopPoint(state, &loop) && stopAtLoop) {
                mixed.stop = MIX_STOP_LOOP;
                break;
            }
        }
        uint32_t left = MIX_FRAMES - mixed.frames;
        uint32_t n = left < song.samplesLeftInTick ? left : song.samplesLeftInTick;
        if (ahead < n) {
            // The rest of the tick, as far as the ring reaches.
            uint32_t room = MIX_RING_FRAMES - mixed.frames;
            uint32_t whole = song.samplesLeftInTick < room ? song.samplesLeftInTick : room;
            MixRing(state, mix.blockFrame + mixed.frames + ahead, whole - ahead);
            ahead = whole;
        }
        ahead -= n;
        mixed.frames += n;
        // Each piece is rounded down on its own; the remainder is dropped
        // (n / 48 at 48000 Hz).
        uint32_t rate = song.outputRate ? song.outputRate : uint32_t(MUSIC_SAMPLE_RATE);
        state.playedMs = state.playedMs + uint32_t(uint64_t(n) * 1000 / rate);
        song.samplesLeftInTick -= n;
    }
    mix.mixedAhead = ahead;
    return mixed;
}

// The master volume is read once per block: a change takes effect at the next one.
uint32_t ConvertMix(SongState& state, uint8_t* destination) {
    int32_t* block = state.mixBuffer + state.mixState.blockFrame;
    return SongMixLevel(state)->finalStage(block, destination, state.masterVolume);
}

// Only what can hold anything is cleared (the rest of the ring is zero from
// the start, and left zero by every block): the first frames, whose left
// values the load's read cache shares, and the last song's block with the
// frames it mixed ahead.
void ClearMix(SongState& state) {
    MixState& mix = state.mixState;
    ClearFrames(state, 0, READ_CACHE_BYTES / sizeof(int32_t));
    ClearFrames(state, mix.blockFrame, MIX_FRAMES + mix.mixedAhead);
    mix.blockFrame = 0;
    mix.mixedAhead = 0;
}
