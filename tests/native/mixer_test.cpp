// Mixer: loop ends and wraps, one-shot ends, the zero step, the step limit,
// ramps and the rounding of the contributions. Voices are set up directly.
#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace {

int32_t MixLeft(uint32_t frame) { return musicPlayer.state.mixBuffer[frame]; }
int32_t MixRight(uint32_t frame) { return musicPlayer.state.mixBuffer[frame + MIX_PLANE]; }

// Distinct, non-zero frame values so the mix shows which frame was read.
std::vector<int16_t> Ramp(uint32_t length) {
    std::vector<int16_t> frames(length);
    for (uint32_t i = 0; i < length; ++i) frames[i] = int16_t(100 * (i + 1));
    return frames;
}

// The contribution law for one side: p = x v, t = floor(p / 64), then
// floor(t / 2) for p >= 0 and floor((t + 1) / 2) for p < 0.
int32_t Law(int64_t x, int32_t v) {
    int64_t p = x * v;
    int64_t t = p >= 0 ? p / 64 : -((-p + 63) / 64);
    int64_t u = p < 0 ? t + 1 : t;
    return int32_t(u >= 0 ? u / 2 : -((-u + 1) / 2));
}

// Where a voice with integer step `step` reads on output frame i of a loop,
// computed by folding the distance travelled (no mixer arithmetic): forward
// loops wrap by whole loop lengths, ping-pong loops reflect (a triangle of
// period two loop lengths, the loop end itself read on the way back).
uint32_t FoldedPosition(uint64_t travelled, uint32_t loopStart, uint32_t loopLength, int type) {
    uint64_t end = uint64_t(loopStart) + loopLength;
    if (travelled < end) return uint32_t(travelled);
    uint64_t u = travelled - loopStart;
    if (type == 1) return uint32_t(loopStart + u % loopLength);
    uint64_t w = u % (2 * uint64_t(loopLength));
    return uint32_t(w <= loopLength ? loopStart + w : loopStart + 2 * loopLength - w);
}

struct LoopCase {
    const char* what;
    uint32_t length, loopStart, loopLength;
    uint8_t loopType;
    uint32_t step;   // whole frames per output frame
    uint32_t frames; // output frames mixed in one call
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.what; }

class LoopWraps : public ::testing::TestWithParam<LoopCase> {};

// With whole steps and frac 0, volume 1 (128 units): each frame mixes exactly
// 64 x the frame read, so the mix shows the read position frame by frame.
TEST_P(LoopWraps, ReadsTheFoldedPositionOnEveryFrame) {
    const LoopCase& c = GetParam();
    VoiceBank bank;
    bank.Reset(1);
    Sample* s = MakeSample(Ramp(c.length), c.loopStart, c.loopLength, c.loopType);
    PlayVoice(&bank.voices[0], s, 0, c.step, 0, 1, 1);
    MixVoices(musicPlayer.state, 0, c.frames);
    for (uint32_t i = 0; i < c.frames; ++i) {
        uint32_t at = FoldedPosition(uint64_t(i) * c.step, c.loopStart, c.loopLength, c.loopType);
        ASSERT_LT(at, c.loopStart + c.loopLength + 1) << c.what;
        ASSERT_EQ(MixLeft(i), 64 * s->data[at]) << c.what << ", frame " << i;
        ASSERT_EQ(MixRight(i), 64 * s->data[at]) << c.what << ", frame " << i;
    }
    const Voice& v = bank.voices[0];
    EXPECT_EQ(v.sample, s) << c.what;
    uint32_t next = FoldedPosition(uint64_t(c.frames) * c.step, c.loopStart, c.loopLength, c.loopType);
    EXPECT_EQ(v.samplePos, next) << c.what;
    free(s);
}

INSTANTIATE_TEST_SUITE_P(
    Mixer, LoopWraps,
    ::testing::Values(
        LoopCase{"forward, step 1", 10, 4, 6, 1, 1, 40},
        LoopCase{"forward, step 5 in a loop of 6", 10, 4, 6, 1, 5, 40},
        LoopCase{"forward, step 13 wraps by two loop lengths", 10, 4, 6, 1, 13, 40},
        LoopCase{"forward, step 31 in a one-frame loop", 8, 7, 1, 1, 31, 40},
        LoopCase{"forward, step equal to the loop", 12, 0, 12, 1, 12, 20},
        LoopCase{"ping-pong, step 1", 10, 4, 6, 2, 1, 40},
        LoopCase{"ping-pong, step 4", 10, 4, 6, 2, 4, 40},
        LoopCase{"ping-pong one frame, step 3", 8, 5, 1, 2, 3, 40},
        LoopCase{"ping-pong one frame, step 7", 8, 5, 1, 2, 7, 40},
        LoopCase{"ping-pong, step 23 over a loop of 3", 9, 2, 3, 2, 23, 40}));

struct EndCase {
    const char* what;
    uint32_t length, loopStart, loopLength;
    uint8_t loopType;
    uint32_t playedFrames;  // frames read before the voice turns off
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

class VoiceEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(VoiceEnds, PlaysUpToTheBoundaryThenTurnsOff) {
    const EndCase& c = GetParam();
    VoiceBank bank;
    bank.Reset(1);
    Sample* s = MakeSample(Ramp(c.length), c.loopStart, c.loopLength, c.loopType);
    PlayVoice(&bank.voices[0], s, 0, 1, 0, 1, 1);
    MixVoices(musicPlayer.state, 0, 64);
    for (uint32_t i = 0; i < 64; ++i) {
        int32_t expected = i < c.playedFrames ? 64 * s->data[i] : 0;
        ASSERT_EQ(MixLeft(i), expected) << c.what << ", frame " << i;
    }
    const Voice& v = bank.voices[0];
    EXPECT_EQ(v.sample, nullptr) << c.what;
    EXPECT_EQ(v.samplePos, 0u) << c.what;
    EXPECT_EQ(v.samplePosFrac, 0u) << c.what;
    free(s);
}

INSTANTIATE_TEST_SUITE_P(
    Mixer, VoiceEnds,
    ::testing::Values(EndCase{"no loop", 5, 0, 0, 0, 5},
                      EndCase{"empty sample", 0, 0, 0, 0, 0},
                      EndCase{"loop type 3 stops at the loop end", 10, 2, 3, 3, 5}));

TEST(Mixer, LastFrameOfAOneShotDecaysIntoTheZeroGuard) {
    VoiceBank bank;
    bank.Reset(1);
    Sample* s = MakeSample({1000, 1000});
    PlayVoice(&bank.voices[0], s, 0, 0, 0x80000000u, 1, 1);  // half a frame per frame
    MixVoices(musicPlayer.state, 0, 6);
    // Reads 0, 0.5, 1, 1.5: x = 64 s0 + (s1 - s0) x 32 at the half frames.
    const int32_t expected[6] = {64000, 64000, 64000, 64000 + 32 * (0 - 1000), 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(MixLeft(i), expected[i]) << "frame " << i;
    EXPECT_EQ(bank.voices[0].sample, nullptr);
    free(s);
}

TEST(Mixer, PositionPastItsBoundaryIsLeftSilentAndUntouched) {
    VoiceBank bank;
    bank.Reset(1);
    Sample* s = MakeSample(Ramp(8));
    PlayVoice(&bank.voices[0], s, 20, 1, 0, 127, 127);  // e.g. a sample offset beyond the end
    MixVoices(musicPlayer.state, 0, 100);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(MixLeft(i), 0);
    EXPECT_EQ(bank.voices[0].sample, s);
    EXPECT_EQ(bank.voices[0].samplePos, 20u);
    free(s);
}

TEST(Mixer, ZeroStepIsReplacedByTheFortyHertzStep) {
    VoiceBank bank;
    bank.Reset(1);
    Sample* s = MakeSample(Ramp(16), 0, 16, 1);
    PlayVoice(&bank.voices[0], s, 3, 0, 0, 64, 64);
    MixVoices(musicPlayer.state, 0, 1000);
    const Voice& v = bank.voices[0];
    EXPECT_EQ(v.stepInt, 0u);
    EXPECT_EQ(v.stepFrac, 3579136u);
    uint64_t travelled = uint64_t(1000) * 3579136u;
    EXPECT_EQ(v.samplePos, 3u + uint32_t(travelled >> 32));
    EXPECT_EQ(v.samplePosFrac, uint32_t(travelled));
    free(s);
}

TEST(Mixer, StepsOfThirtyTwoFramesOrMoreAreHeldJustBelow) {
    VoiceBank bank;
    bank.Reset(1);
    Sample* s = MakeSample(std::vector<int16_t>(200000, 1000));
    PlayVoice(&bank.voices[0], s, 0, 40, 12345, 64, 64);
    MixVoices(musicPlayer.state, 0, 100);
    const Voice& v = bank.voices[0];
    EXPECT_EQ(v.stepInt, 31u);
    EXPECT_EQ(v.stepFrac, 0xFFFFFFFFu);
    uint64_t travelled = uint64_t(100) * ((uint64_t(32) << 32) - 1);
    EXPECT_EQ(v.samplePos, uint32_t(travelled >> 32));
    EXPECT_EQ(v.samplePosFrac, uint32_t(travelled));
    free(s);
}

struct RampCase {
    const char* what;
    int32_t currentLeft, currentRight;  // x128
    int32_t targetLeft, targetRight;
    bool settledKey;                    // rampKey already equals the targets
};

void PrintTo(const RampCase& c, std::ostream* os) { *os << c.what; }

class Ramps : public ::testing::TestWithParam<RampCase> {};

// A ramp runs 128 frames with increments floor((128 target - current) / 128),
// the first frame at the old volume; it ends at 128 target - ((128 target -
// start) mod 128) and no further ramp follows.
TEST_P(Ramps, RunOneHundredTwentyEightFramesWithFlooredIncrements) {
    const RampCase& c = GetParam();
    VoiceBank bank;
    bank.Reset(1);
    const int16_t level = 12000;
    Sample* s = MakeSample(std::vector<int16_t>(64, level), 0, 64, 1);
    Voice& v = bank.voices[0];
    PlayVoice(&v, s, 0, 1, 0, c.targetLeft, c.targetRight);
    v.currentLeft = c.currentLeft;
    v.currentRight = c.currentRight;
    if (!c.settledKey) v.rampKey = 0xFFFFFFFFu;
    MixVoices(musicPlayer.state, 0, 300);

    auto floorDiv = [](int32_t a) { return a >= 0 ? a / 128 : -((-a + 127) / 128); };
    auto mod128 = [](int32_t a) { return ((a % 128) + 128) % 128; };
    int32_t incLeft = floorDiv(128 * c.targetLeft - c.currentLeft);
    int32_t incRight = floorDiv(128 * c.targetRight - c.currentRight);
    bool ramps = incLeft != 0 || incRight != 0;
    int32_t endLeft = ramps ? 128 * c.targetLeft - mod128(128 * c.targetLeft - c.currentLeft) : c.currentLeft;
    int32_t endRight = ramps ? 128 * c.targetRight - mod128(128 * c.targetRight - c.currentRight) : c.currentRight;
    for (uint32_t i = 0; i < 300; ++i) {
        int32_t left = i < 128 ? c.currentLeft + int32_t(i) * incLeft : endLeft;
        int32_t right = i < 128 ? c.currentRight + int32_t(i) * incRight : endRight;
        ASSERT_EQ(MixLeft(i), Law(64 * level, left)) << c.what << ", frame " << i;
        ASSERT_EQ(MixRight(i), Law(64 * level, right)) << c.what << ", frame " << i;
    }
    EXPECT_EQ(v.currentLeft, endLeft) << c.what;
    EXPECT_EQ(v.currentRight, endRight) << c.what;
    EXPECT_EQ(v.rampLeft, 0) << c.what;
    EXPECT_EQ(v.rampIncLeft, 0) << c.what;
    EXPECT_EQ(v.rampIncRight, 0) << c.what;
    free(s);
}

INSTANTIATE_TEST_SUITE_P(
    Mixer, Ramps,
    ::testing::Values(RampCase{"new note fades in", 0, 0, 100, 50, false},
                      RampCase{"127 to 0 ends at exactly 0", 127 * 128, 127 * 128, 0, 0, false},
                      RampCase{"down to 0 from an odd volume ends below 0", 1000, 777, 0, 0, false},
                      RampCase{"up by less than a step per frame", 5000, 5000, 40, 39, false},
                      RampCase{"same targets start no ramp", 64 * 128, 32 * 128, 64, 32, true}));

TEST(Mixer, TargetChangeDuringARampRestartsItFromTheCurrentVolumes) {
    VoiceBank bank;
    bank.Reset(1);
    const int16_t level = 8000;
    Sample* s = MakeSample(std::vector<int16_t>(64, level), 0, 64, 1);
    Voice& v = bank.voices[0];
    PlayVoice(&v, s, 0, 1, 0, 100, 100);
    v.currentLeft = v.currentRight = 0;
    v.rampKey = 0xFFFFFFFFu;
    MixVoices(musicPlayer.state, 0, 50);  // 50 frames into the ramp up by 100 per frame
    EXPECT_EQ(v.currentLeft, 5000);
    EXPECT_EQ(v.rampLeft, 78);
    v.targetLeft = 20;
    MixVoices(musicPlayer.state, 50, 200);
    // New ramp from 5000 toward 2560 (left) and from 5000 toward 12800 (right).
    int32_t incLeft = -20;  // floor(-2440 / 128) = floor(-19.06)
    int32_t incRight = 60;  // floor(7800 / 128) = floor(60.9)
    for (uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(MixLeft(50 + i), Law(64 * level, 5000 + int32_t(i) * incLeft)) << i;
        ASSERT_EQ(MixRight(50 + i), Law(64 * level, 5000 + int32_t(i) * incRight)) << i;
    }
    EXPECT_EQ(v.currentLeft, 5000 + 128 * incLeft);
    EXPECT_EQ(v.currentRight, 5000 + 128 * incRight);
    EXPECT_EQ(v.rampLeft, 0);
    free(s);
}

// The rounding of negative products, on single frames: (s0, volume x128).
TEST(Mixer, ContributionsRoundAsTheLawSays) {
    struct Case {
        int16_t s0;
        int32_t volume;
        int32_t expected;
    };
    const Case cases[] = {
        {-1, 1, 0},      // t = -1: (t + 1) / 2 = 0
        {-3, 1, -1},     // t = -3: floor(-2 / 2)
        {-2, 1, -1},     // t = -2: floor(-1 / 2)
        {3, 1, 1},       // t = 3: floor(3 / 2)
        {-1, -5, 2},     // p > 0: t = 5, floor(5 / 2)
        {1, -5, -2},     // p < 0: t = -5, floor(-4 / 2)
        {-32768, 16256, -266338304},
        {32767, 16256, 266330176},
    };
    for (const Case& c : cases) {
        VoiceBank bank;
        bank.Reset(1);
        Sample* s = MakeSample(std::vector<int16_t>(4, c.s0), 0, 4, 1);
        Voice& v = bank.voices[0];
        PlayVoice(&v, s, 0, 1, 0, 0, 0);
        v.currentLeft = c.volume;
        v.rampKey = 0;
        v.rampLeft = 100;  // a ramp that is already running: keep the volume
        MixVoices(musicPlayer.state, 0, 1);
        EXPECT_EQ(MixLeft(0), Law(64 * c.s0, c.volume)) << c.s0 << " at " << c.volume;
        EXPECT_EQ(MixLeft(0), c.expected) << c.s0 << " at " << c.volume;
        free(s);
    }
}

TEST(Mixer, EveryVoiceOfEveryChannelSumsIntoTheMix) {
    VoiceBank bank;
    bank.Reset(3);
    Sample* s = MakeSample(std::vector<int16_t>(32, 1000), 0, 32, 1);
    for (int i = 0; i < 6; ++i) PlayVoice(&bank.voices[i], s, 0, 1, 0, 1 + i, 0);
    musicPlayer.state.mixBuffer[10] = 7;  // mixing adds to what is there (frame 10, left)
    MixVoices(musicPlayer.state, 10, 5);
    int32_t sum = 0;
    for (int i = 0; i < 6; ++i) sum += Law(64 * 1000, 128 * (1 + i));
    EXPECT_EQ(MixLeft(9), 0);
    EXPECT_EQ(MixLeft(10), 7 + sum);
    EXPECT_EQ(MixLeft(14), sum);
    EXPECT_EQ(MixLeft(15), 0);
    EXPECT_EQ(MixRight(12), 0);
    free(s);
}

}  // namespace

namespace {

// A step whose low 5 bits are set, run back to a loop start of 0 from a
// position just past a whole multiple of the step: every frame mixed must
// read inside the loop, and the boundary turns the voice around at 0.
TEST(Mixer, PingPongRunBackToLoopStartZeroNeverReadsBeforeTheSample) {
    VoiceBank bank;
    bank.Reset(1);
    Sample* s = MakeSample(std::vector<int16_t>(200, 3000), 0, 200, 2);
    Voice& v = bank.voices[0];
    const uint64_t step = (uint64_t(1) << 32) + 31;
    PlayVoice(&v, s, 99, uint32_t(step >> 32), uint32_t(step), 1, 1);
    v.samplePosFrac = 1000;  // 99 steps reach 0 - 2069 units, 98 stay above
    v.direction = 1;
    MixVoices(musicPlayer.state, 0, 100);
    for (uint32_t i = 0; i < 99; ++i) ASSERT_EQ(MixLeft(i), 64 * 3000) << "frame " << i;
    EXPECT_EQ(v.direction, 0);
    // Frame 99 is the first after the turn: mirrored at 0 it reads at +2069 units.
    uint64_t mirrored = 99 * step - ((uint64_t(99) << 32) + 1000) + step;
    EXPECT_EQ(v.samplePos, uint32_t(mirrored >> 32));
    EXPECT_EQ(v.samplePosFrac, uint32_t(mirrored));
    free(s);
}

}  // namespace

namespace {

// Settled voices at fractional positions, over signed data: every frame is
// the interpolation law followed by the volume law, whatever the volumes.
TEST(Mixer, SettledVoicesFollowTheInterpolationAndVolumeLawsOnEveryFrame) {
    struct Case {
        int32_t left, right;  // x128, settled
        uint32_t stepInt, stepFrac;
        bool backward;
    };
    const Case cases[] = {
        {127 * 128, 0, 0, 0x5EB851EB, false},  // 0.37 frames per frame
        {64 * 128, 63 * 128, 1, 0x9999999A, false},
        {128, 127 * 128, 0, 0x0000FFFF, false},
        {1000, 3, 0, 0x5EB851EB, false},        // not whole volumes: the full law
        {5 * 128, 90 * 128, 2, 0x12345678, true},
        {999, 16256, 0, 0xFFFFFFFF, true},
    };
    std::vector<int16_t> frames(4096);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t((i * 7919) % 65536 - 32768);
    for (const Case& c : cases) {
        VoiceBank bank;
        bank.Reset(1);
        Sample* s = MakeSample(frames, 0, 4096, 2);  // no boundary is reached
        Voice& v = bank.voices[0];
        const uint32_t start = c.backward ? 3000 : 1000;
        PlayVoice(&v, s, start, c.stepInt, c.stepFrac, 0, 0);
        v.samplePosFrac = 0x89ABCDEF;
        v.currentLeft = c.left;
        v.currentRight = c.right;
        v.targetLeft = (c.left + 127) / 128;  // the increments round to 0: no ramp
        v.targetRight = (c.right + 127) / 128;
        v.rampKey = uint32_t(v.targetLeft) * 65536 + uint32_t(v.targetRight);
        v.direction = c.backward ? 1 : 0;
        uint64_t p = (uint64_t(start) << 32) | 0x89ABCDEF;
        const uint64_t step = (uint64_t(c.stepInt) << 32) | c.stepFrac;
        MixVoices(musicPlayer.state, 0, 999);
        for (uint32_t i = 0; i < 999; ++i) {
            int64_t s0 = s->data[p >> 32], s1 = s->data[(p >> 32) + 1];
            int64_t prod = (s1 - s0) * int64_t(uint32_t(p) / 2);
            int64_t x = 64 * s0 + (prod >= 0 ? prod / 33554432 : -((-prod + 33554431) / 33554432));
            ASSERT_EQ(MixLeft(i), Law(x, c.left)) << "frame " << i << ", left " << c.left;
            ASSERT_EQ(MixRight(i), Law(x, c.right)) << "frame " << i << ", right " << c.right;
            p = c.backward ? p - step : p + step;
        }
        EXPECT_EQ(v.currentLeft, c.left);
        EXPECT_EQ((uint64_t(v.samplePos) << 32) | v.samplePosFrac, p);
        free(s);
    }
}

}  // namespace

namespace {

// A released voice at volume 0 makes no sound but moves on exactly as if
// mixed, and still ends where its sample ends.
TEST(Mixer, SilentVoiceAdvancesAndEndsAsIfMixed) {
    VoiceBank bank;
    bank.Reset(1);
    Sample* s = MakeSample(std::vector<int16_t>(1000, 5000));
    Voice& v = bank.voices[0];
    const uint64_t step = 0x5EB851EBull;  // 0.37
    PlayVoice(&v, s, 10, 0, uint32_t(step), 0, 0);
    MixVoices(musicPlayer.state, 0, 1024);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(MixLeft(i), 0);
    uint64_t p = (uint64_t(10) << 32) + 1024 * step;
    EXPECT_EQ((uint64_t(v.samplePos) << 32) | v.samplePosFrac, p);
    for (int block = 0; block < 3; ++block) MixVoices(musicPlayer.state, 0, 1024);
    EXPECT_EQ(v.sample, nullptr);  // 990 frames at 0.37 take 2676 output frames
    free(s);
}

// A silent voice in a forward loop moves as a mixed one would: walked frame
// by frame here, each time the position reaches the loop end it goes back by
// one loop length (by whole lengths when the step is longer), the fraction kept.
TEST(Mixer, SilentVoiceInAForwardLoopWrapsAsIfMixed) {
    struct Case {
        uint32_t loopStart, loopLength;
        uint64_t step;
        uint32_t startPos;
    } cases[] = {
        {4, 6, 0x5EB851EBull, 5},                 // 0.37 in a loop of 6
        {0, 1, (uint64_t(1) << 32) + 12345, 0},   // one-frame loop, step above 1
        {100, 3, (uint64_t(7) << 32) + 999, 101}, // step longer than the loop
        {10, 500, (uint64_t(2) << 32), 509},      // starts on the last loop frame
    };
    for (const Case& c : cases) {
        VoiceBank bank;
        bank.Reset(1);
        Sample* s = MakeSample(Ramp(c.loopStart + c.loopLength + 7), c.loopStart, c.loopLength, 1);
        Voice& v = bank.voices[0];
        PlayVoice(&v, s, c.startPos, uint32_t(c.step >> 32), uint32_t(c.step), 0, 0);
        uint64_t p = uint64_t(c.startPos) << 32;
        const uint64_t end = uint64_t(c.loopStart + c.loopLength) << 32;
        const uint32_t calls[] = {1, 888, 1024, 7, 136};
        for (uint32_t n : calls) {
            MixVoices(musicPlayer.state, 0, n);
            for (uint32_t i = 0; i < n; ++i) {
                p += c.step;
                while (p >= end) p -= uint64_t(c.loopLength) << 32;
            }
            ASSERT_EQ((uint64_t(v.samplePos) << 32) | v.samplePosFrac, p) << "loop of " << c.loopLength;
            ASSERT_EQ(v.sample, s);
        }
        for (uint32_t i = 0; i < MIX_FRAMES; ++i) ASSERT_EQ(MixLeft(i), 0);
        free(s);
    }
}

}  // namespace

namespace {

// Frame-by-frame model of a voice in a forward loop: the interpolation law,
// the volume law, ramps toward new targets, and the wrap by whole loop
// lengths each time the position reaches the loop end.
struct LoopModel {
    const Sample* s;
    uint64_t p, step;
    int32_t left, right, incLeft = 0, incRight = 0;
    uint32_t rampLeft = 0;

    void Retarget(int32_t targetLeft, int32_t targetRight) {
        incLeft = (128 * targetLeft - left) >> 7;
        incRight = (128 * targetRight - right) >> 7;
        rampLeft = incLeft != 0 || incRight != 0 ? 128 : 0;
    }
    // Expected mix of the next frame.
    void Next(int32_t* l, int32_t* r) {
        int64_t s0 = s->data[p >> 32], s1 = s->data[(p >> 32) + 1];
        int64_t prod = (s1 - s0) * int64_t(uint32_t(p) / 2);
        int64_t x = 64 * s0 + (prod >= 0 ? prod / 33554432 : -((-prod + 33554431) / 33554432));
        *l = Law(x, left);
        *r = Law(x, right);
        if (rampLeft != 0) {
            left += incLeft;
            right += incRight;
            if (--rampLeft == 0) incLeft = incRight = 0;
        }
        p += step;
        const uint64_t end = uint64_t(s->loopStart + s->loopLength) << 32;
        while (p >= end) p -= uint64_t(s->loopLength) << 32;
    }
};

// Short and long forward loops at steps below and above one frame, over many
// calls (long runs through many turns, single frames, ramps between them),
// with a guard frame that is and one that is not the loop's first frame, and
// loop frames rewritten in place between calls (ForgetLoopCopies after): every
// frame as the model says.
TEST(Mixer, VoiceInAForwardLoopFollowsTheLawsThroughManyTurns) {
    struct Case {
        const char* what;
        uint32_t loopStart, loopLength;
        uint64_t step;
        bool foreignGuard;  // guard frame unlike the loop's first
    } cases[] = {
        {"loop of 37, step 0.93", 3, 37, 0xEE147AE1ull, false},
        {"loop of 1, step 0.37", 0, 1, 0x5EB851EBull, false},
        {"loop of 256, step 1.7", 20, 256, (uint64_t(1) << 32) + 0xB3333333ull, false},
        {"loop of 257, step 0.6", 5, 257, 0x9999999Aull, false},
        {"loop of 64, step 3.2 (long turns)", 9, 64, (uint64_t(3) << 32) + 0x33333333ull, false},
        {"loop of 5, step 9.5 (beyond the loop)", 2, 5, (uint64_t(9) << 32) + 0x80000000ull, false},
        {"loop of 40, guard unlike the first frame", 7, 40, 0xC0000000ull, true},
    };
    const uint32_t calls[] = {1024, 1, 1000, 777, 1024, 3, 1024, 500, 1024};
    for (const Case& c : cases) {
        std::vector<int16_t> frames(c.loopStart + c.loopLength + 11);
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t((i * 7919 + 1234) % 65536 - 32768);
        VoiceBank bank;
        bank.Reset(1);
        Sample* s = MakeSample(frames, c.loopStart, c.loopLength, 1);
        if (c.foreignGuard) s->data[c.loopStart + c.loopLength] = -31000;
        Voice& v = bank.voices[0];
        const uint32_t start = c.loopStart + c.loopLength / 2;
        PlayVoice(&v, s, start, uint32_t(c.step >> 32), uint32_t(c.step), 64, 100);
        v.currentRight = 100 * 128 - 77;  // not a whole volume: the full law on the right
        LoopModel model{s, uint64_t(start) << 32, c.step, v.currentLeft, v.currentRight};
        for (size_t call = 0; call < sizeof(calls) / sizeof(calls[0]); ++call) {
            if (call == 2 || call == 6) {  // new targets: a ramp from here
                v.targetLeft = call == 2 ? 127 : 3;
                v.targetRight = call == 2 ? 20 : 0;
                model.Retarget(v.targetLeft, v.targetRight);
            }
            if (call == 4) {  // the loop's frames rewritten in place, and the mixer told
                for (uint32_t i = c.loopStart; i < c.loopStart + c.loopLength; ++i)
                    s->data[i] = int16_t(-s->data[i] / 2 + 17);
                if (!c.foreignGuard) s->data[c.loopStart + c.loopLength] = s->data[c.loopStart];
                ForgetLoopCopies(musicPlayer.state.song);
            }
            memset(musicPlayer.state.mixBuffer, 0, sizeof(musicPlayer.state.mixBuffer));
            MixVoices(musicPlayer.state, 0, calls[call]);
            for (uint32_t i = 0; i < calls[call]; ++i) {
                int32_t l, r;
                model.Next(&l, &r);
                ASSERT_EQ(MixLeft(i), l) << c.what << ", call " << call << ", frame " << i;
                ASSERT_EQ(MixRight(i), r) << c.what << ", call " << call << ", frame " << i;
            }
            ASSERT_EQ((uint64_t(v.samplePos) << 32) | v.samplePosFrac, model.p) << c.what << ", call " << call;
            ASSERT_EQ(v.currentLeft, model.left) << c.what << ", call " << call;
            ASSERT_EQ(v.currentRight, model.right) << c.what << ", call " << call;
        }
        free(s);
    }
}

}  // namespace
