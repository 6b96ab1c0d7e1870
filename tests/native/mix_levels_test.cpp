// Every instruction-set level against the portable code: the vector frame
// loops on random segments (positions, steps below, at and above 1 and 2, both
// directions, whole and settled volumes, ramps of both kinds, volumes at the kernels' limits), whole
// voices through MixVoices with loops of every kind, the pair kernels on the
// same segments where they apply (forward, steps up to 1), and the final stage over
// every 32-bit mix value at several master volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mix_levels.h"
#include "voice_fixture.h"

namespace {

// The engine's own table: the vector levels are the records above the portable one.
struct Level {
    const char* name;
    int level;
    explicit Level(int number) : name(MixLevelByNumber(number)->name), level(MixLevelByNumber(number)->level) {}
};

const Level LEVELS[] = {Level(MIX_SSE2), Level(MIX_SSE41), Level(MIX_AVX2)};

// Puts the engine back at its own level after each test.
class MixLevels : public ::testing::Test {
  protected:
    void TearDown() override { CapMixLevel(SupportedMixLevel()); }
};

// The mixer's law written out in 64 bits: x = 64 s0 + floor((s1 - s0)
// floor(frac / 2) / 2^25); p = x v; t = floor(p / 64) as 32 bits; the
// contribution floor(t / 2), or floor((t + 1) / 2) for p < 0.
uint32_t Expected(const int16_t* data, uint64_t p, int32_t v) {
    int64_t s0 = data[p >> 32], s1 = data[(p >> 32) + 1];
    int64_t d = (s1 - s0) * int64_t(uint32_t(p) >> 1);
    int64_t x = s0 * 64 + (d >= 0 ? d >> 25 : -((-d + (int64_t(1) << 25) - 1) >> 25));
    int64_t prod = x * v;
    int32_t t = int32_t(prod >= 0 ? prod / 64 : -((-prod + 63) / 64));
    int64_t u = prod < 0 ? int64_t(t) + 1 : t;
    return uint32_t(int32_t(u >= 0 ? u / 2 : -((-u + 1) / 2)));
}

// A sample of random frames (full scale included) allocated with exactly its
// guard frames, the guards filled with noise: the kernels may read them but
// must not let them change a value.
struct NoisySample {
    std::vector<int16_t> storage;
    const int16_t* data;
    uint32_t length;
    NoisySample(std::mt19937& rng, uint32_t n) : length(n) {
        storage.resize(n + SAMPLE_GUARD_FRAMES);
        std::uniform_int_distribution<int> any(-32768, 32767);
        for (uint32_t i = 0; i < storage.size(); i++) {
            int pick = int(rng() % 8);
            storage[i] = int16_t(pick == 0 ? 32767 : pick == 1 ? -32768 : any(rng));
        }
        data = storage.data();
        for (size_t i = 0; i + 1 < storage.size(); i++)
            pairs.push_back(uint32_t(uint16_t(storage[i])) | uint32_t(uint16_t(storage[i + 1])) << 16);
    }
    std::vector<uint32_t> pairs;  // as a loop copy keeps them: frames i and i + 1
};

uint64_t Step(std::mt19937& rng) {
    switch (rng() % 7) {
        case 0: return uint64_t(rng()) >> (rng() % 8);                        // below 1
        case 5: return uint64_t(1) << 32;                                     // exactly 1
        case 1: return (uint64_t(1) << 32) + rng();                           // 1 to 2
        case 2: return uint64_t(2) << 32;                                     // exactly 2
        case 3: return (uint64_t(2) << 32) + 1 + (rng() % 0xFFFFFFFFu);       // just above 2
        case 4: return (uint64_t(rng() % 30 + 2) << 32) | rng();              // 2 to 32
        default: return (uint64_t(32) << 32) - 1;                             // the largest
    }
}

// Volumes for a kernel of the kind (KERNEL_*): whole ones on the 128 grid,
// settled ones and the ramps' anywhere in 0..32768, the law's in
// -32768..32768; each with its ends and small values.
int32_t Volume(std::mt19937& rng, int kind) {
    if (kind == KERNEL_WHOLE) {
        int pick = int(rng() % 4);
        return pick == 0 ? 0 : pick == 1 ? 32768 : 128 * int32_t(rng() % 257);
    }
    if (kind == KERNEL_SETTLED || kind == KERNEL_RAMP) {
        int pick = int(rng() % 5);
        return pick == 0 ? 0 : pick == 1 ? 32768 : pick == 2 ? int32_t(rng() % 256) : int32_t(rng() % 32769);
    }
    int pick = int(rng() % 5);
    if (pick == 0) return 32768;
    if (pick == 1) return -32768;
    if (pick == 2) return int32_t(rng() % 255) - 127;
    return int32_t(rng() % 65537) - 32768;
}

TEST_F(MixLevels, VectorFrameLoopsAddExactlyTheLawOnRandomSegments) {
    std::mt19937 rng(16);
    NoisySample sample(rng, 3000);  // longer than 40 frames at the largest step
    for (const Level& level : LEVELS) {
        if (level.level < MIX_SSE41) continue;
        if (SupportedMixLevel() < level.level) {
            printf("%s frame loops not offered by this processor\n", level.name);
            continue;
        }
        CapMixLevel(level.level);
        const MixKernels* kernels = ActiveMixLevel()->kernels;
        const MixKernels* pairKernels = ActiveMixLevel()->pairKernels;
        ASSERT_NE(kernels, &portableKernels) << level.name << " has frame loops of its own";
        if (level.level == MIX_AVX2) {
            ASSERT_NE(pairKernels, nullptr) << level.name << " reads loop copies as pairs";
        }
        // The mix around the segment on both sides: the left values from 0
        // on, the right ones from MIX_PLANE on (50 of each are looked at).
        std::vector<uint32_t> out(MIX_PLANE + 50);
        auto around = [&out]() {
            std::vector<uint32_t> w(out.begin(), out.begin() + 50);
            w.insert(w.end(), out.begin() + MIX_PLANE, out.end());
            return w;
        };
        auto restore = [&out](const std::vector<uint32_t>& w) {
            std::copy(w.begin(), w.begin() + 50, out.begin());
            std::copy(w.begin() + 50, w.end(), out.begin() + MIX_PLANE);
        };
        for (int trial = 0; trial < 40000; trial++) {
            bool backward = rng() & 1;
            int kind = int(rng() % 4);
            uint64_t step = Step(rng);
            uint32_t m = 1 + rng() % (rng() % 4 == 0 ? 40 : 12);
            uint64_t span = step * (m - 1);
            uint64_t room = (uint64_t(sample.length - 1) << 32) - span;  // every frame read below length
            uint64_t first = (uint64_t(rng()) << 32 | rng()) % room;
            uint64_t p = backward ? first + span : first;
            int32_t left = Volume(rng, kind), right = Volume(rng, kind);
            int32_t incLeft = 0, incRight = 0;
            if ((kind == KERNEL_RAMP || kind == KERNEL_LAW) && m > 1) {
                // Ramps whose every volume stays in the kernel's range.
                int32_t endLeft = Volume(rng, kind), endRight = Volume(rng, kind);
                incLeft = (endLeft - left) / int32_t(m - 1);
                incRight = (endRight - right) / int32_t(m - 1);
            }
            std::vector<uint32_t> start(100);
            for (uint32_t& o : start) o = rng();
            restore(start);
            std::vector<uint32_t> want = start;
            for (uint32_t i = 0; i < m; i++) {
                uint64_t at = backward ? p - step * i : p + step * i;
                want[2 + i] += Expected(sample.data, at, left + int32_t(i) * incLeft);
                want[52 + i] += Expected(sample.data, at, right + int32_t(i) * incRight);
            }
            MixKernel kernel = kind == KERNEL_WHOLE     ? kernels->whole[backward]
                               : kind == KERNEL_SETTLED ? kernels->settled[backward]
                               : kind == KERNEL_RAMP    ? kernels->ramp[backward]
                                                        : kernels->law[backward];
            kernel(sample.data, p, step, out.data() + 2, m, left, right, incLeft, incRight);
            const char* kindName = kind == KERNEL_WHOLE     ? " whole"
                                   : kind == KERNEL_SETTLED ? " settled"
                                   : kind == KERNEL_RAMP    ? " ramp"
                                                            : " law";
            ASSERT_EQ(around(), want) << level.name << kindName << (backward ? " backward" : " forward")
                                 << ", m " << m << ", step " << step << ", position " << p << ", volumes " << left
                                 << " " << right << ", increments " << incLeft << " " << incRight;
            if (!pairKernels || backward || step > (uint64_t(1) << 32)) continue;
            MixKernel pairKernel = kind == KERNEL_WHOLE     ? pairKernels->whole[0]
                                   : kind == KERNEL_SETTLED ? pairKernels->settled[0]
                                   : kind == KERNEL_RAMP    ? pairKernels->ramp[0]
                                                            : pairKernels->law[0];
            restore(start);
            pairKernel(reinterpret_cast<const int16_t*>(sample.pairs.data()), p, step, out.data() + 2, m, left, right,
                       incLeft, incRight);
            ASSERT_EQ(around(), want) << level.name << kindName << " from pairs, m " << m << ", step " << step
                                     << ", position " << p << ", volumes " << left << " " << right
                                     << ", increments " << incLeft << " " << incRight;
        }
    }
}

// The ramp-then kernels of every level, the portable one too, and the pair
// kernels' where they apply: a ramp of r frames (any r below m, so it may end
// inside a group), then the other m - r at the volumes it ends on, whole or
// settled, as the law says frame by frame.
TEST_F(MixLevels, RampThenKernelsAddTheRampThenItsEndVolumes) {
    std::mt19937 rng(29);
    NoisySample sample(rng, 3000);
    const int levels[] = {MIX_SCALAR, MIX_SSE2, MIX_SSE41, MIX_AVX2};
    std::vector<uint32_t> out(MIX_PLANE + 50);
    for (int number : levels) {
        if (SupportedMixLevel() < number) continue;
        CapMixLevel(number);
        const MixLevelRecord* level = ActiveMixLevel();
        for (int trial = 0; trial < 20000; trial++) {
            bool backward = rng() & 1;
            bool settled = rng() & 1;
            uint64_t step = Step(rng);
            uint32_t m = 2 + rng() % (rng() % 4 == 0 ? 39 : 20);
            uint32_t r = 1 + rng() % (m - 1);
            // End volumes on the grid for the whole rest, anywhere for the
            // settled one; a start from which r equal steps reach them.
            int32_t end[2], start[2], inc[2];
            for (int side = 0; side < 2; side++) {
                end[side] = settled ? int32_t(rng() % 32769) : 128 * int32_t(rng() % 257);
                inc[side] = int32_t(rng() % 255) - 127;
                start[side] = end[side] - inc[side] * int32_t(r);
                if (start[side] < 0 || start[side] > 32768) {
                    inc[side] = 0;
                    start[side] = end[side];
                }
            }
            uint64_t span = step * (m - 1);
            uint64_t room = (uint64_t(sample.length - 1) << 32) - span;
            uint64_t first = (uint64_t(rng()) << 32 | rng()) % room;
            uint64_t p = backward ? first + span : first;
            std::vector<uint32_t> before(100);
            for (uint32_t& o : before) o = rng();
            std::vector<uint32_t> want = before;
            for (uint32_t i = 0; i < m; i++) {
                uint64_t at = backward ? p - step * i : p + step * i;
                uint32_t held = i < r ? i : r;
                want[2 + i] += Expected(sample.data, at, start[0] + int32_t(held) * inc[0]);
                want[52 + i] += Expected(sample.data, at, start[1] + int32_t(held) * inc[1]);
            }
            const MixKernels* sets[] = {level->kernels, level->pairKernels};
            for (const MixKernels* kernels : sets) {
                bool pairs = kernels == level->pairKernels;
                if (!kernels || (pairs && (backward || step > (uint64_t(1) << 32)))) continue;
                std::copy(before.begin(), before.begin() + 50, out.begin());
                std::copy(before.begin() + 50, before.end(), out.begin() + MIX_PLANE);
                const int16_t* data = pairs ? reinterpret_cast<const int16_t*>(sample.pairs.data()) : sample.data;
                kernels->rampThen[backward][settled](data, p, step, out.data() + 2, m, start[0], start[1], inc[0],
                                                     inc[1], r);
                std::vector<uint32_t> got(out.begin(), out.begin() + 50);
                got.insert(got.end(), out.begin() + MIX_PLANE, out.end());
                ASSERT_EQ(got, want) << level->name << (pairs ? " pairs" : "") << (backward ? " backward" : " forward")
                                     << (settled ? ", settled" : ", whole") << " rest, m " << m << ", ramp " << r
                                     << ", step " << step << ", volumes " << start[0] << " " << start[1]
                                     << ", increments " << inc[0] << " " << inc[1];
            }
        }
    }
}

// One random voice state: sample, loop kind, position, direction, step,
// targets and a ramp in any phase (volumes beyond the kernels' range too).
struct VoiceCase {
    Sample* sample;
    Voice voice;
};

VoiceCase RandomVoice(std::mt19937& rng) {
    uint32_t length = 1 + rng() % (rng() % 3 == 0 ? 8 : 600);
    std::vector<int16_t> frames(length);
    for (int16_t& f : frames) f = int16_t(rng() % 3 == 0 ? (rng() & 1 ? 32767 : -32768) : int(rng() % 65536) - 32768);
    uint8_t type = uint8_t(rng() % 4);
    uint32_t loopStart = type ? rng() % length : 0;
    uint32_t loopLength = type ? 1 + rng() % (length - loopStart) : 0;
    VoiceCase c;
    c.sample = MakeSample(frames, loopStart, loopLength, type == 3 ? 3 : type);
    if (type == 3) {  // kept as read: plays to the loop end, then ends
        c.sample->loopStart = loopStart;
        c.sample->loopLength = loopLength;
    }
    Voice v{};
    v.sample = c.sample;
    uint64_t step = Step(rng);
    v.stepInt = uint32_t(step >> 32);
    v.stepFrac = uint32_t(step);
    v.samplePos = rng() % length;
    v.samplePosFrac = rng();
    v.direction = type == 2 && (rng() & 1) && v.samplePos >= loopStart ? 1 : 0;
    v.targetLeft = int32_t(rng() % 128);
    v.targetRight = int32_t(rng() % 128);
    switch (rng() % 5) {
        case 0:  // settled on whole volumes
            v.currentLeft = 128 * v.targetLeft;
            v.currentRight = 128 * v.targetRight;
            v.rampKey = uint32_t(v.targetLeft) * 65536 + uint32_t(v.targetRight);
            break;
        case 4:  // settled short of the targets, as a ramp at another rate leaves them
            v.currentLeft = 128 * v.targetLeft - int32_t(rng() % 128 < 64 ? rng() % 128 : 0);
            v.currentRight = 128 * v.targetRight - int32_t(rng() % 128);
            if (v.currentLeft < 0) v.currentLeft = 0;
            if (v.currentRight < 0) v.currentRight = 0;
            v.rampKey = uint32_t(v.targetLeft) * 65536 + uint32_t(v.targetRight);
            break;
        case 1:  // a ramp under way
            v.currentLeft = int32_t(rng() % 16384) - 127;
            v.currentRight = int32_t(rng() % 16384) - 127;
            v.rampKey = uint32_t(v.targetLeft) * 65536 + uint32_t(v.targetRight);
            v.rampLeft = uint16_t(1 + rng() % 128);
            v.rampIncLeft = int32_t(rng() % 255) - 127;
            v.rampIncRight = int32_t(rng() % 255) - 127;
            break;
        case 2:  // new targets: a ramp starts
            v.currentLeft = int32_t(rng() % 16384) - 127;
            v.currentRight = int32_t(rng() % 16384);
            v.rampKey = ~0u;
            break;
        default: {  // volumes at and beyond the kernels' limits, left settled
            const int32_t edge[] = {32768, -32768, 32769, -32769, 32640, 1 << 20, -(1 << 20), INT32_MAX / 2};
            v.currentLeft = edge[rng() % 8];
            v.currentRight = edge[rng() % 8];
            v.targetLeft = v.currentLeft / 128;
            v.targetRight = v.currentRight / 128;
            v.rampKey = uint32_t(v.targetLeft) * 65536 + uint32_t(v.targetRight);
            v.rampIncLeft = v.rampIncRight = 0;
            break;
        }
    }
    c.voice = v;
    return c;
}

bool SameVoice(const Voice& a, const Voice& b) {
    return a.sample == b.sample && a.samplePos == b.samplePos && a.samplePosFrac == b.samplePosFrac &&
           a.currentLeft == b.currentLeft && a.currentRight == b.currentRight && a.rampLeft == b.rampLeft &&
           a.rampIncLeft == b.rampIncLeft && a.rampIncRight == b.rampIncRight && a.direction == b.direction &&
           a.stepFrac == b.stepFrac && a.stepInt == b.stepInt && a.rampKey == b.rampKey;
}

// The first block of the mix, its left values then its right ones.
void PutBlock(const std::vector<int32_t>& values) {
    memcpy(musicPlayer.state.mixBuffer, values.data(), MIX_FRAMES * sizeof(int32_t));
    memcpy(musicPlayer.state.mixBuffer + MIX_PLANE, values.data() + MIX_FRAMES, MIX_FRAMES * sizeof(int32_t));
}

std::vector<int32_t> TakeBlock() {
    const int32_t* mix = musicPlayer.state.mixBuffer;
    std::vector<int32_t> values(mix, mix + MIX_FRAMES);
    values.insert(values.end(), mix + MIX_PLANE, mix + MIX_PLANE + MIX_FRAMES);
    return values;
}

TEST_F(MixLevels, WholeVoicesMixTheSameAtEveryLevel) {
    std::mt19937 rng(1616);
    for (int trial = 0; trial < 3000; trial++) {
        VoiceCase c = RandomVoice(rng);
        uint32_t d = rng() % 64;
        uint32_t n = 1 + rng() % (MIX_FRAMES - d);
        std::vector<int32_t> start(2 * MIX_FRAMES);  // the block's left values, then its right ones
        for (int32_t& s : start) s = int32_t(rng());
        VoiceBank bank;
        bank.Reset(1);
        bank.voices[0] = c.voice;
        MarkBankVoice(&bank.voices[0]);
        CapMixLevel(MIX_SCALAR);
        PutBlock(start);
        MixVoices(musicPlayer.state, d, n);
        std::vector<int32_t> want = TakeBlock();
        Voice wantVoice = bank.voices[0];
        for (const Level& level : LEVELS) {
            if (SupportedMixLevel() < level.level) continue;
            CapMixLevel(level.level);
            bank.voices[0] = c.voice;
            MarkBankVoice(&bank.voices[0]);
            PutBlock(start);
            MixVoices(musicPlayer.state, d, n);
            std::vector<int32_t> got = TakeBlock();
            ASSERT_EQ(got, want) << level.name << ", trial " << trial;
            ASSERT_TRUE(SameVoice(bank.voices[0], wantVoice)) << level.name << ", trial " << trial;
        }
        free(c.sample);
    }
}

// The final stage written out: round half up in magnitude at 16320, clamp to
// 32767, the master volume, the sign restored.
int16_t FinalExpected(int64_t s, uint32_t volume, uint32_t* magnitude) {
    uint64_t m = uint64_t(s < 0 ? -s : s);
    uint64_t q = m / 16320 + (m % 16320 >= 8160);
    if (q > 32767) q = 32767;
    uint32_t v = uint32_t(q * volume / 32768);
    *magnitude = v;
    return int16_t(s < 0 ? -int32_t(v) : int32_t(v));
}

// Every 32-bit mix value, 2048 consecutive ones a block: within a block of
// one sign the rounded quotient takes at most two values, so the expected
// samples are two runs split where the quotient steps; the levels follow.
void CheckEveryMixValue(uint32_t volume, const char* what) {
    musicPlayer.state.masterVolume = volume;
    std::vector<int16_t> out(2 * MIX_FRAMES);
    uint64_t expected[MIX_FRAMES / 2];
    int32_t* mix = musicPlayer.state.mixBuffer;
    uint32_t base = 0;  // the block's first value; its samples come in the values' order
    for (uint64_t block = 0; block < (uint64_t(1) << 32) / (2 * MIX_FRAMES); block++) {
        int32_t first = int32_t(base);
        for (uint32_t i = 0; i < MIX_FRAMES; i++) {
            mix[i] = int32_t(base + 2 * i);
            mix[i + MIX_PLANE] = int32_t(base + 2 * i + 1);
        }
        base += 2 * MIX_FRAMES;
        uint32_t levels = ConvertMix(musicPlayer.state, reinterpret_cast<uint8_t*>(out.data()));
        int64_t last = int64_t(first) + 2 * MIX_FRAMES - 1;
        uint32_t va, vb;
        int16_t a = FinalExpected(first, volume, &va);
        int16_t b = FinalExpected(last, volume, &vb);
        // First index whose sample is b's (the quotient is monotonic in |s|).
        uint32_t lo = 0, hi = 2 * MIX_FRAMES - 1;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            uint32_t vm;
            if (FinalExpected(int64_t(first) + mid, volume, &vm) == b) hi = mid; else lo = mid + 1;
        }
        uint32_t split = a == b ? 0 : lo;
        // The expected block four samples a word, then one comparison.
        uint64_t wordA = uint64_t(uint16_t(a)) * 0x0001000100010001ull;
        uint64_t wordB = uint64_t(uint16_t(b)) * 0x0001000100010001ull;
        for (uint32_t w = 0; w < MIX_FRAMES / 2; w++) {
            if (4 * w + 4 <= split) {
                expected[w] = wordA;
            } else if (4 * w >= split) {
                expected[w] = wordB;
            } else {
                int16_t four[4];
                for (uint32_t k = 0; k < 4; k++) four[k] = 4 * w + k < split ? a : b;
                memcpy(&expected[w], four, sizeof(four));
            }
        }
        ASSERT_EQ(memcmp(out.data(), expected, sizeof(expected)), 0) << what << ", volume " << volume << ", block from " << first;
        uint32_t leftA = (split + 1) / 2, rightA = split / 2;
        uint32_t left = (leftA * va + (MIX_FRAMES - leftA) * vb) / MIX_FRAMES;
        uint32_t right = (rightA * va + (MIX_FRAMES - rightA) * vb) / MIX_FRAMES;
        ASSERT_EQ(levels, left * 65536 + right) << what << ", volume " << volume << ", block from " << first;
    }
}

// One test per level, so they run side by side.
class FinalStageLevels : public ::testing::TestWithParam<Level> {
  protected:
    void TearDown() override { CapMixLevel(SupportedMixLevel()); }
};

TEST_P(FinalStageLevels, GivesTheRoundedClampedSampleForEveryMixValue) {
    const Level& level = GetParam();
    if (SupportedMixLevel() < level.level) GTEST_SKIP() << level.name << " not offered by this processor";
    CapMixLevel(level.level);
    ASSERT_EQ(MixLevel(), level.level);
    CheckEveryMixValue(32768, level.name);
#ifndef __SANITIZE_ADDRESS__  // one volume is enough to show bad memory use
    if (!HasFatalFailure()) CheckEveryMixValue(19311, level.name);
#endif
}

INSTANTIATE_TEST_SUITE_P(MixLevels, FinalStageLevels,
                         ::testing::Values(Level(MIX_SCALAR), LEVELS[0], LEVELS[1], LEVELS[2]),
                         [](const ::testing::TestParamInfo<Level>& info) {
                             return std::string("level") + char('0' + info.param.level);
                         });

}  // namespace
