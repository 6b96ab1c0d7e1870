// The block mixer: up to one block of the song, with the sequencer's ticks
// run at the exact frame where each begins, then the final stage. The device
// path (RenderBlock) and the offline path (RenderMusic) both mix through it,
// so an offline render is the device's audio sample for sample.
#include "engine.h"
#include "mix_levels.h"

MixedBlock MixBlock(SongState& state, bool stopAtLoop) {
    Song& song = state.song;
    // The mix starts from zero: the last ConvertMix (or the load) left it so.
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
        MixVoices(state, mixed.frames, n);
        mixed.frames += n;
        // Each piece is rounded down on its own; the remainder is dropped
        // (n / 48 at 48000 Hz).
        uint32_t rate = song.outputRate ? song.outputRate : uint32_t(MUSIC_SAMPLE_RATE);
        state.playedMs = state.playedMs + uint32_t(uint64_t(n) * 1000 / rate);
        song.samplesLeftInTick -= n;
    }
    return mixed;
}

// The master volume is read once per block: a change takes effect at the next one.
uint32_t ConvertMix(SongState& state, uint8_t* destination) {
    return SongMixLevel(state)->finalStage(state.mixBuffer, destination, state.masterVolume);
}
