// Output stream: one block of the looping device buffer, with the sequencer's
// ticks run at the exact frame where each begins.
#include <string.h>

#include "engine.h"
#include "mixkernel.h"

uint64_t audibleVoiceFrames = 0;

namespace {

const uint32_t FRAMES_PER_MS = 48;
const uint32_t MIX_UNIT = 16320;  // mix magnitude of one output step (0x3FC0)
// Magnitudes from 32767 x 16320 + 8160 on give 32767: clamped there first,
// the rounded quotient never needs a clamp of its own.
const uint32_t MIX_CEILING = 32767 * MIX_UNIT + MIX_UNIT / 2 - 1;
// floor(n / 16320) = floor(n x 0x80808081 / 2^45) for every 32-bit n.
const uint64_t MIX_UNIT_RECIPROCAL = 0x80808081u;
const int MIX_UNIT_SHIFT = 45;

// Final stage of one mix value: round half up in magnitude at 16320, clamp to
// 32767, apply the master volume; the sign is restored last, so the output
// is symmetric and never -32768. Returns the magnitude; *out gets the sample.
// No branches: the sign is a mask, the rounding a bias before the division,
// the division a multiply and a shift.
inline uint32_t FinalSample(int32_t s, uint32_t masterVolume, int16_t* out) {
    uint32_t sign = uint32_t(s >> 31);
    uint32_t m = (uint32_t(s) ^ sign) - sign;
    m = m < MIX_CEILING ? m : MIX_CEILING;
    uint32_t q = uint32_t(((m + MIX_UNIT / 2) * MIX_UNIT_RECIPROCAL) >> MIX_UNIT_SHIFT);
    uint32_t v = uint32_t((uint64_t(q) * masterVolume) >> 15);
    *out = int16_t(uint16_t((v ^ sign) - sign));
    return v;
}

// The same in 32-bit arithmetic only, for master volumes up to 65535 (then
// q x volume < 2^31), so the compiler can vectorise the block's loop.
// 16320 = 64 x 255 and floor(floor(n / 64) / 255) = floor(n / 16320); the
// quotient by 255 of a < 2^23 is exact in single precision: a / 255 is an
// integer or lies at least 1/255 below the next one, more than half a unit
// in the last place of any float under 2^15, so correct rounding never
// reaches the next integer (nor does any wider evaluation).
// At full master volume (32768, the default) the volume step gives the
// quotient back unchanged, and the loop is left without a multiply.
template <bool FullVolume>
inline uint32_t FinalSampleNarrow(int32_t s, uint32_t masterVolume, int16_t* out) {
    uint32_t sign = uint32_t(s >> 31);
    uint32_t m = (uint32_t(s) ^ sign) - sign;
    m = m < MIX_CEILING ? m : MIX_CEILING;
    int32_t a = int32_t((m + MIX_UNIT / 2) >> 6);
    uint32_t q = uint32_t(int32_t(float(a) / 255.0f));
    uint32_t v = FullVolume ? q : (q * masterVolume) >> 15;
    *out = int16_t(uint16_t((v ^ sign) - sign));
    return v;
}

template <bool FullVolume>
uint32_t PortableStageNarrowWith(const int32_t* __restrict mix, int16_t* __restrict out, uint32_t masterVolume) {
    uint32_t leftSum = 0;
    uint32_t rightSum = 0;
    for (uint32_t i = 0; i < 2 * MIX_FRAMES; i += 2) {
        leftSum += FinalSampleNarrow<FullVolume>(mix[i], masterVolume, out + i);
        rightSum += FinalSampleNarrow<FullVolume>(mix[i + 1], masterVolume, out + i + 1);
    }
    return (leftSum / MIX_FRAMES) * 65536u + rightSum / MIX_FRAMES;
}

uint32_t PortableStageNarrow(const int32_t* __restrict mix, int16_t* __restrict out, uint32_t masterVolume) {
    return masterVolume == 32768 ? PortableStageNarrowWith<true>(mix, out, masterVolume)
                                 : PortableStageNarrowWith<false>(mix, out, masterVolume);
}

}  // namespace

// Converts the 2048 mix values into 16-bit samples (left, right, ...) at
// destination and returns the levels: the mean output magnitude of the left
// values in the high 16 bits, of the right values in the low 16 bits.
// The master volume is read once per block: a change takes effect at the next one.
// The mix values are left zero, ready for the next block's mix (the stages
// clear them as they read them).
uint32_t ConvertMix(uint8_t* destination) {
    MusicPlayer& mp = musicPlayer;
    uint32_t masterVolume = mp.masterVolume;
    FinalStage stage = ActiveFinalStage();
    if (stage && masterVolume >= 1 && masterVolume <= 32768) return stage(mp.mixBuffer, destination, masterVolume);
    if (masterVolume <= 65535) {
        // Samples in a block of their own, copied out whole (little-endian on both targets).
        int16_t samples[2 * MIX_FRAMES];
        uint32_t levels = PortableStageNarrow(mp.mixBuffer, samples, masterVolume);
        memcpy(destination, samples, sizeof(samples));
        memset(mp.mixBuffer, 0, sizeof(mp.mixBuffer));
        return levels;
    }
    uint32_t leftSum = 0;
    uint32_t rightSum = 0;
    for (uint32_t i = 0; i < 2 * MIX_FRAMES; i += 2) {
        int16_t out[2];
        leftSum += FinalSample(mp.mixBuffer[i], masterVolume, &out[0]);
        rightSum += FinalSample(mp.mixBuffer[i + 1], masterVolume, &out[1]);
        memcpy(destination + 2 * i, out, sizeof(out));  // little-endian on both targets
    }
    memset(mp.mixBuffer, 0, sizeof(mp.mixBuffer));
    return (leftSum / MIX_FRAMES) * 65536u + rightSum / MIX_FRAMES;
}

// Fills block writeBlock of outputBuffer and books its statistics, then
// advances writeBlock (mod 16). A paused engine renders silence and moves
// nothing. When the song ends with noLoop the rest of the block stays silent
// and songEnded is set; with no device to play it out, stopRequested too.
// Rendering thread only (the playback thread, or StartMusic's prefill).
void RenderBlock() {
    MusicPlayer& mp = musicPlayer;
    Song& song = mp.song;
    // The mix starts from zero: the last ConvertMix (or the load) left it so.

    BlockStats& stats = mp.statsRing[mp.writeBlock & (OUTPUT_BLOCKS - 1)];
    if (!mp.paused && !mp.songEnded) {
        uint32_t framesLeft = MIX_FRAMES;
        uint32_t d = 0;
        while (framesLeft > 0) {
            if (song.samplesLeftInTick == 0) {
                if (!RunTick()) {
                    mp.songEnded = 1;
                    if (!mp.device) mp.stopRequested = 1;
                    break;
                }
                // Read after the tick: its own BPM change governs it. A zero
                // tick length would never let the block advance; it lasts a frame.
                song.samplesLeftInTick = song.samplesPerTick ? song.samplesPerTick : 1;
            }
            uint32_t n = framesLeft < song.samplesLeftInTick ? framesLeft : song.samplesLeftInTick;
            MixVoices(d, n);
            d += n;
            // Each piece is rounded down on its own; the remainder is dropped.
            mp.playedMs = mp.playedMs + n / FRAMES_PER_MS;
            song.samplesLeftInTick -= n;
            framesLeft -= n;
        }
        stats.position = uint32_t(song.order) * 65536u + uint32_t(song.row);
    }

    stats.levels = ConvertMix(mp.outputBuffer + OUTPUT_BLOCK_BYTES * (mp.writeBlock & (OUTPUT_BLOCKS - 1)));
    mp.writeBlock = (mp.writeBlock + 1) % OUTPUT_BLOCKS;
}
