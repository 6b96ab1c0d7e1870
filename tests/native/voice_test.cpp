// Voice update: envelopes, auto-vibrato, volume and panning laws, pitch in
// both frequency modes, Amiga periods and the voice switch on new notes.
#include <gtest/gtest.h>
#include <math.h>

#include "voice_fixture.h"

namespace {

// Drives the engine's per-tick voice calculations and compares the results with expected numbers
// held in tables or computed in the test. The envelope tests need no player: they build an
// Instrument and a Channel and call StepEnvelope once per tick, so the state carried in the
// Channel links one call to the next. The other tests that call UpdateVoice go through Fixture,
// which points the global musicPlayer song at a one-channel bank, then set channel fields, call
// UpdateVoice and read the Channel or its Voice. Because that song is global, only one Fixture may
// be live at a time.
Instrument MakeInstrument(std::vector<EnvelopePoint> points, uint8_t type, uint8_t sustain = 0,
                          uint8_t loopStart = 0, uint8_t loopEnd = 0) {
    Instrument ins;
    memset(&ins, 0, sizeof ins);
    // Only 12 points are copied, which is what the record holds, while the count below is stored
    // as given. A test that wants a count beyond 12 sets volumePoints itself.
    for (size_t i = 0; i < points.size() && i < 12; ++i) ins.volumeEnvelope[i] = points[i];
    ins.volumePoints = uint8_t(points.size());
    ins.volumeType = type;
    ins.volumeSustain = sustain;
    ins.volumeLoopStart = loopStart;
    ins.volumeLoopEnd = loopEnd;
    return ins;
}

// A channel just triggered (envelope state as an instrument trigger leaves it).
Channel TriggeredChannel() {
    Channel ch;
    memset(&ch, 0, sizeof ch);
    // These three values are neutral in the volume and panning laws: envelope 64 and fadeout 65536
    // leave the volume whole, and panning envelope 32 moves the pan by nothing. A zeroed channel
    // would be silent instead.
    ch.volEnvVolume = 64;
    ch.panEnvPanning = 32;
    ch.fadeoutVolume = 65536;
    return ch;
}

// Returns the volume after each step. The channel is taken by reference and keeps its tick and
// value, so a second call goes on where the first stopped. The changes flags are not cleared
// between ticks.
std::vector<int32_t> Outputs(Channel& ch, const Instrument& ins, int ticks) {
    std::vector<int32_t> out;
    for (int t = 0; t < ticks; ++t) {
        StepEnvelope(Song{}, &ch, &ins, CHANGE_VOLUME);
        out.push_back(ch.volEnvVolume);
    }
    return out;
}

const std::vector<EnvelopePoint> kFall = {{0, 64}, {10, 32}, {20, 0}};
// Eleven values, for ticks 0 to 10 of kFall. The step is -32 x 65536 / 10 = -209715 in 16.16 fixed
// point, and the output is the value shifted down by 16: tick 1 is 60.8, read as 60, and tick 5 is
// a hair above 48, read as 48.
const std::vector<int32_t> kFirstTen = {64, 60, 57, 54, 51, 48, 44, 41, 38, 35, 32};

TEST(Envelope, RunsLinearlyFromPointToPointAndEndsAtTheLast) {
    Instrument ins = MakeInstrument(kFall, XM_ENVELOPE_ON);
    Channel ch = TriggeredChannel();
    std::vector<int32_t> out = Outputs(ch, ins, 25);
    for (int t = 0; t <= 10; ++t) EXPECT_EQ(out[t], kFirstTen[t]) << "tick " << t;
    // From point 1 the step is (0 - 32) x 65536 / 10, rounded toward zero.
    const int32_t step = -(32 * 65536) / 10;
    // The expected value restarts from exactly 32 at point 1, so the rounding of the first segment
    // does not carry over. Tick 15 gives 2097152 - 5 x 209715 = 1048577, which shifts down to 16.
    for (int t = 11; t < 20; ++t) EXPECT_EQ(out[t], (32 * 65536 + (t - 10) * step) >> 16) << "tick " << t;
    for (int t = 20; t < 25; ++t) EXPECT_EQ(out[t], 0) << "tick " << t;
    EXPECT_EQ(ch.volEnvDone, 1);
    EXPECT_TRUE(ch.changes & CHANGE_VOLUME);
}

TEST(Envelope, HoldsAtTheSustainPointUntilTheKeyIsReleased) {
    // The sustain argument is a point index, not a tick: index 1 is the point at tick 10 with
    // value 32.
    Instrument ins = MakeInstrument(kFall, XM_ENVELOPE_ON | XM_ENVELOPE_SUSTAIN, 1);
    Channel ch = TriggeredChannel();
    std::vector<int32_t> out = Outputs(ch, ins, 11);
    EXPECT_EQ(out, kFirstTen);
    for (int held = 0; held < 30; ++held) {
        StepEnvelope(Song{}, &ch, &ins, CHANGE_VOLUME);
        ASSERT_EQ(ch.volEnvVolume, 32);
        ASSERT_EQ(ch.volEnvTick, 10);
    }
    ch.keyOff = 1;
    // The first step after the release still gives 32, so k counts from 0 and the last point is
    // reached at index 10. The twelfth step shows that the tick then stays at 20.
    std::vector<int32_t> released = Outputs(ch, ins, 12);
    const int32_t step = -(32 * 65536) / 10;
    for (int k = 0; k < 10; ++k) EXPECT_EQ(released[k], (32 * 65536 + k * step) >> 16) << k;
    EXPECT_EQ(released[10], 0);
    EXPECT_EQ(ch.volEnvTick, 20);
    EXPECT_EQ(ch.volEnvDone, 1);
}

// A point whose x lies behind the tick is never reached: the envelope keeps
// adding the step toward it, for as long as the note lasts, and the value
// comes to rest at its 32-bit limit instead of wrapping to the other side.
TEST(Envelope, PointBehindTheTickIsNeverReached) {
    const struct {
        const char* what;
        uint16_t lastY;  // point 2 at x 5, behind point 1 at (10, 32)
    } cases[] = {{"rising toward the point", 0}, {"falling toward the point", 64}};
    for (const auto& c : cases) {
        Instrument ins = MakeInstrument({{0, 64}, {10, 32}, {5, c.lastY}}, XM_ENVELOPE_ON);
        Channel ch = TriggeredChannel();
        const int ticks = 12000;  // far past either 32-bit limit
        std::vector<int32_t> out = Outputs(ch, ins, ticks);
        // The distance 5 - 10 is negative, so the step points away from the target: a last y of 0
        // gives -32 x 65536 / -5 = +419430 a tick, and 64 gives -419430. At that rate the value
        // meets a 32-bit limit after roughly 5100 ticks.
        const int64_t step = (int64_t(c.lastY) - 32) * 65536 / (5 - 10);
        for (int t = 11; t < ticks; ++t) {
            // Computed in 64 bits, so the expected value can pass the limits before it is clamped.
            // The shift then turns the limits into 32767 and -32768.
            int64_t value = 32 * 65536 + (t - 10) * step;
            if (value > INT32_MAX) value = INT32_MAX;
            if (value < INT32_MIN) value = INT32_MIN;
            ASSERT_EQ(out[t], int32_t(value >> 16)) << c.what << ", tick " << t;
        }
        EXPECT_EQ(out[ticks - 1], step > 0 ? 32767 : -32768) << c.what;
        EXPECT_EQ(ch.volEnvDone, 0) << c.what;
        // The tick counter rests at its limit too.
        ch.volEnvTick = INT32_MAX - 1;
        // Three steps from one below the limit would carry a plain counter past INT32_MAX.
        Outputs(ch, ins, 3);
        EXPECT_EQ(ch.volEnvTick, INT32_MAX) << c.what;
    }
}

// loopStart and loopEnd are indices into points, not ticks.
struct LoopCase {
    const char* what;
    std::vector<EnvelopePoint> points;
    uint8_t loopStart, loopEnd;
};

TEST(Envelope, LoopJumpsBackAtItsEndAndNeverFinishes) {
    const LoopCase cases[] = {
        {"loop 0..1 of three points", kFall, 0, 1},
        {"loop end on the last point", {{0, 64}, {10, 32}}, 0, 1},
    };
    for (const LoopCase& c : cases) {
        Instrument ins = MakeInstrument(c.points, XM_ENVELOPE_ON | XM_ENVELOPE_LOOP, 0, c.loopStart, c.loopEnd);
        Channel ch = TriggeredChannel();
        std::vector<int32_t> out = Outputs(ch, ins, 45);
        for (int t = 0; t < 45; ++t) {
            // The loop is 10 ticks long. At tick 10 the jump to point 0 has already happened, so
            // the output is 64 and the loop end's own value 32 is never heard; the last entry of
            // kFirstTen is therefore never used here. In the second case the jump must also win
            // over ending at the last point.
            EXPECT_EQ(out[t], kFirstTen[t % 10]) << c.what << ", tick " << t;
            EXPECT_NE(out[t], 32) << c.what << ", tick " << t;
        }
        EXPECT_EQ(ch.volEnvDone, 0) << c.what;
    }
}

// Counts and indices the record cannot hold: reads stay inside the 12 points,
// a loop that names no point is ignored, and 12 points play as 12.
TEST(Envelope, OutOfRangeCountsAndIndicesStayInsideTheRecord) {
    std::vector<EnvelopePoint> twelve;
    // The points lie 4 ticks apart, the last at tick 44, so the 80 ticks compared below run well
    // past the end. The alternating 60 and 10 make a wrongly chosen segment show up.
    for (int i = 0; i < 12; ++i) twelve.push_back({uint16_t(4 * i), uint16_t(i % 2 ? 10 : 60)});
    Instrument plain = MakeInstrument(twelve, XM_ENVELOPE_ON);
    Instrument hostile = plain;
    hostile.volumePoints = 255;
    hostile.volumeType = XM_ENVELOPE_ON | XM_ENVELOPE_SUSTAIN | XM_ENVELOPE_LOOP;
    hostile.volumeSustain = 200;
    // Loop start 40 names no point although loop end 3 does. Taking the loop would jump at tick 12
    // and part the two outputs.
    hostile.volumeLoopStart = 40;
    hostile.volumeLoopEnd = 3;
    Channel a = TriggeredChannel();
    Channel b = TriggeredChannel();
    EXPECT_EQ(Outputs(a, plain, 80), Outputs(b, hostile, 80));
    EXPECT_EQ(b.volEnvDone, 1);
}

TEST(Envelope, PanningKindUsesThePanningFields) {
    Instrument ins;
    memset(&ins, 0, sizeof ins);
    ins.panningEnvelope[0] = {0, 0};
    ins.panningEnvelope[1] = {4, 64};
    ins.panningPoints = 2;
    ins.panningType = XM_ENVELOPE_ON;
    Channel ch = TriggeredChannel();
    const int32_t expected[] = {0, 16, 32, 48, 64, 64};
    for (int32_t e : expected) {
        StepEnvelope(Song{}, &ch, &ins, CHANGE_PANNING);
        EXPECT_EQ(ch.panEnvPanning, e);
    }
    // The volume side must keep its trigger value, and the equality on changes, rather than a bit
    // test, shows that no other flag was raised.
    EXPECT_EQ(ch.volEnvVolume, 64);
    EXPECT_EQ(ch.changes, CHANGE_PANNING);
}

TEST(AutoVibrato, TableIsTheRoundedQuarterSine) {
    for (int i = 0; i <= 64; ++i) {
        EXPECT_EQ(AutoVibratoTable[i], int(lround(64 * sin(M_PI * i / 128)))) << i;
    }
}

struct Fixture {
    VoiceBank bank;
    Channel* ch;
    Instrument ins;
    Sample* smp;
    Fixture() {
        bank.Reset(1);
        ch = &bank.channels[0];
        *ch = TriggeredChannel();
        // Reset had set this pointer, but assigning the triggered channel over it zeroed it.
        ch->voice = &bank.voices[0];
        memset(&ins, 0, sizeof ins);
        smp = MakeSample(std::vector<int16_t>(16, 1000), 0, 16, XM_LOOP_FORWARD);
        // The song outlives each fixture, so values a previous test left in it are set again here.
        // A test that wants others must write them after constructing its Fixture.
        musicPlayer.state.song.globalVolume = 64;
        musicPlayer.state.song.flags = XM_FLAG_LINEAR_TABLE;
    }
    // The body runs before the members are destroyed, so the sample is freed first and the bank
    // then detaches its arrays from the song.
    ~Fixture() { free(smp); }
};

TEST(AutoVibrato, WavesGiveTheirValuesAtKeyPositions) {
    struct Case {
        uint8_t type;
        int32_t pos, wave;
    };
    const Case cases[] = {
        {0, 0, 0}, {0, 64, 64}, {0, 128, 0}, {0, 192, -64}, {0, 32, 45}, {0, 160, -45},
        {1, 0, 64}, {1, 127, 64}, {1, 128, -64},
        {2, 0, 0}, {2, 127, -64}, {2, 128, 64}, {2, 255, 0},
        {3, 0, 0}, {3, 128, 64}, {3, 129, -64}, {3, 255, -1}, {7, 128, 64},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.ins.vibratoType = c.type;
        f.ins.vibratoDepth = 64;  // offset = wave x 64 / 64
        f.ins.vibratoRate = 5;
        f.ch->autoVibratoPos = c.pos;
        f.ch->period = 4608;
        UpdateVoice(musicPlayer.state, f.ch, f.smp, &f.ins);
        EXPECT_EQ(f.ch->periodOffset, c.wave) << "type " << int(c.type) << " pos " << c.pos;
        // The wave is read at the old position and the position moves on afterwards, wrapping at
        // 256: 255 + 5 becomes 4.
        EXPECT_EQ(f.ch->autoVibratoPos, (c.pos + 5) & 255);
        EXPECT_TRUE(f.ch->changes & CHANGE_PITCH);
    }
}

TEST(AutoVibrato, SweepStartsAtZeroAndGrowsToFullDepth) {
    Fixture f;
    f.ins.vibratoType = XM_AUTO_VIBRATO_SQUARE;  // +64 for the first half
    f.ins.vibratoDepth = 64;
    // With a sweep of 4 the depth grows by a quarter each tick: 64 x 1 / 4 = 16, then 32, 48 and
    // 64. The rate stays 0, so the position does not leave the square wave's positive half.
    f.ins.vibratoSweep = 4;
    f.ch->period = 4608;
    const int32_t expected[] = {0, 16, 32, 48, 64, 64, 64};
    for (int32_t e : expected) {
        // Starting each tick from 0 makes the value checked that tick's vibrato alone.
        f.ch->periodOffset = 0;
        UpdateVoice(musicPlayer.state, f.ch, f.smp, &f.ins);
        EXPECT_EQ(f.ch->periodOffset, e);
    }
    EXPECT_EQ(f.ch->autoVibratoSweep, 4);
}

// The swept amount is divided toward zero before the arithmetic shift by 6
// rounds it down: below one unit of 64 it is 0 on the negative half too.
TEST(AutoVibrato, SweptAmountRoundsTowardZeroThenDown) {
    struct Case {
        int32_t pos, depth, sweep, counter, offset;
    };
    const Case cases[] = {
        {0, 1, 65, 1, 0},       // 64 / 65 -> 0
        {128, 1, 65, 1, 0},     // -64 / 65 -> 0, not -1
        {128, 2, 65, 33, -1},   // -128 x 33 / 65 = -64.98 -> -64 -> -1
        {128, 3, 2, 1, -2},     // -192 / 2 = -96 -> floor(-1.5) = -2
        {0, 3, 2, 1, 1},        // 96 -> 1
    };
    for (const Case& c : cases) {
        Fixture f;
        f.ins.vibratoType = XM_AUTO_VIBRATO_SQUARE;  // +64, then -64 from position 128
        f.ins.vibratoDepth = uint8_t(c.depth);
        f.ins.vibratoSweep = uint8_t(c.sweep);
        f.ch->autoVibratoPos = c.pos;
        f.ch->autoVibratoSweep = c.counter;
        f.ch->period = 4608;
        UpdateVoice(musicPlayer.state, f.ch, f.smp, &f.ins);
        EXPECT_EQ(f.ch->periodOffset, c.offset) << "pos " << c.pos << " depth " << c.depth << " counter " << c.counter;
    }
}

// The targets fit volume x (255 - pan) / 255 on the left and volume x pan / 255 on the right,
// rounded down: pan 20 at volume 127 gives 117 and 9. The envelope moves the pan by (envelope -
// 32) x floor((128 - |pan - 128|) / 32), so pan 100 with envelope 0 becomes 100 - 32 x 3 = 4.
struct LawCase {
    const char* what;
    int32_t volume, volumeOffset, globalVolume, envelope, fadeout;
    int32_t panning, panEnvelope;
    int32_t finalVolume, finalPan, left, right;
};

TEST(VolumeAndPanning, LawsGiveTheirTargets) {
    const LawCase cases[] = {
        {"full, centre", 64, 0, 64, 64, 65536, 128, 32, 127, 128, 63, 63},
        {"full, left", 64, 0, 64, 64, 65536, 0, 32, 127, 0, 127, 0},
        {"full, right", 64, 0, 64, 64, 65536, 255, 32, 127, 255, 0, 127},
        {"half faded", 64, 0, 64, 64, 32768, 128, 32, 63, 128, 31, 31},
        {"volume below zero", 10, -20, 64, 64, 65536, 128, 32, 0, 128, 0, 0},
        {"volume 80 as 64", 80, 0, 64, 64, 65536, 128, 32, 127, 128, 63, 63},
        {"global volume 200 as 64", 64, 0, 200, 64, 65536, 0, 32, 127, 0, 127, 0},
        {"envelope beyond 64 held at 127", 64, 0, 64, 65535, 65536, 0, 32, 127, 0, 127, 0},
        {"pan envelope 0", 64, 0, 64, 64, 65536, 128, 0, 127, 0, 127, 0},
        {"pan envelope 16", 64, 0, 64, 64, 65536, 128, 16, 127, 64, 95, 31},
        {"pan envelope 48", 64, 0, 64, 64, 65536, 128, 48, 127, 192, 31, 95},
        {"pan envelope 64", 64, 0, 64, 64, 65536, 128, 64, 127, 255, 0, 127},
        {"pan 20 not moved", 64, 0, 64, 64, 65536, 20, 64, 127, 20, 117, 9},
        {"pan 100, factor 3", 64, 0, 64, 64, 65536, 100, 0, 127, 4, 125, 1},
        {"pan out of range clamped", 64, 0, 64, 64, 65536, 400, 32, 127, 255, 0, 127},
        {"pan 260: factor floor(-4 / 32) = -1", 64, 0, 64, 64, 65536, 260, 64, 127, 228, 13, 113},
        // Volumes and global volumes that effects drove to their 32-bit limits:
        // the product's sign decides, as it would with unbounded arithmetic.
        {"volume and global volume at the upper limit", INT32_MAX, 0, INT32_MAX, 64, 65536, 0, 32, 127, 0, 127, 0},
        {"both at the lower limit", INT32_MIN, 0, INT32_MIN, 64, 65536, 0, 32, 127, 0, 127, 0},
        {"volume up, global volume down", INT32_MAX, 0, INT32_MIN, 64, 65536, 0, 32, 0, 0, 0, 0},
        {"volume plus offset beyond 32 bits", INT32_MAX, INT32_MAX, 70000, 64, 65536, 0, 32, 127, 0, 127, 0},
        {"global volume 1044481 at volume -1", -1, 0, 1044481, 64, 65536, 0, 32, 0, 0, 0, 0},
    };
    for (const LawCase& c : cases) {
        Fixture f;
        f.ch->volume = c.volume;
        f.ch->volumeOffset = c.volumeOffset;
        f.ch->volEnvVolume = c.envelope;
        f.ch->fadeoutVolume = c.fadeout;
        f.ch->panning = c.panning;
        f.ch->panEnvPanning = c.panEnvelope;
        f.ch->period = 4608;
        musicPlayer.state.song.globalVolume = c.globalVolume;
        // Both flags are needed: with CHANGE_VOLUME alone the targets would use the pan the voice
        // already had, not the channel's panning.
        f.ch->changes = CHANGE_VOLUME | CHANGE_PANNING;
        UpdateVoice(musicPlayer.state, f.ch, f.smp, &f.ins);
        const Voice& v = *f.ch->voice;
        EXPECT_EQ(v.finalVolume, c.finalVolume) << c.what;
        EXPECT_EQ(v.finalPan, c.finalPan) << c.what;
        EXPECT_EQ(v.targetLeft, c.left) << c.what;
        EXPECT_EQ(v.targetRight, c.right) << c.what;
    }
}

TEST(VolumeAndPanning, VolumeAloneUsesTheVoicesCurrentPan) {
    Fixture f;
    // The channel's own panning is 0, full left, so sound on the right only can come from nothing
    // but this value.
    f.ch->voice->finalPan = 255;
    f.ch->volume = 64;
    f.ch->changes = CHANGE_VOLUME;
    UpdateVoice(musicPlayer.state, f.ch, f.smp, &f.ins);
    EXPECT_EQ(f.ch->voice->targetRight, 127);
    EXPECT_EQ(f.ch->voice->targetLeft, 0);
}

// Step of a frequency in hertz at the output rate.
void ExpectStep(const Voice& v, uint32_t hz, const char* what) {
    EXPECT_EQ(v.stepInt, hz / MUSIC_SAMPLE_RATE) << what;
    // The remainder is widened to 64 bits before the shift, as it would not fit in 32. Together
    // the two fields are a 32.32 fixed-point count of sample frames per output frame.
    EXPECT_EQ(v.stepFrac, uint32_t((uint64_t(hz % MUSIC_SAMPLE_RATE) << 32) / MUSIC_SAMPLE_RATE)) << what;
}

TEST(Pitch, PeriodsBecomeFrequenciesInBothModes) {
    struct Case {
        const char* what;
        uint16_t flags;
        int32_t period, offset;
        uint32_t hz;
    };
    // In the linear cases 768 period units make an octave, so 3840 gives twice the 8363 Hz of
    // 4608; the Amiga cases follow 8363 x 1712 / period. The offset works in opposite directions:
    // +64 raises the linear pitch by a semitone to 8860 Hz, while +1712 doubles the Amiga period
    // and halves the frequency.
    const Case cases[] = {
        {"linear 4608", 1, 4608, 0, 8363},
        {"linear 3840", 1, 3840, 0, 16726},
        {"linear 7680", 1, 7680, 0, 523},
        {"linear 4608 + 64", 1, 4608, 64, 8860},
        {"linear 0 is the floor", 1, 0, 0, 40},
        {"linear -64 + 64 is the floor", 1, -64, 64, 40},
        {"amiga 1712", 0, 1712, 0, 8363},
        {"amiga 856", 0, 856, 0, 16726},
        {"amiga 1712 + 1712", 0, 1712, 1712, 4181},
        {"amiga -5 is the floor", 0, -5, 0, 40},
        {"amiga 1, the highest", 0, 1, 0, 14317456},
        {"linear at the frequency ceiling", 1, 1, 20000, 2147483648u},
    };
    for (const Case& c : cases) {
        Fixture f;
        musicPlayer.state.song.flags = c.flags;
        f.ch->period = c.period;
        f.ch->periodOffset = c.offset;
        UpdateVoice(musicPlayer.state, f.ch, f.smp, &f.ins);
        ExpectStep(*f.ch->voice, c.hz, c.what);
    }
    Fixture f;
    f.ch->period = 4608;
    UpdateVoice(musicPlayer.state, f.ch, f.smp, &f.ins);
    EXPECT_EQ(f.ch->voice->stepInt, 0u);
    // A literal, so an error shared by ExpectStep and the engine would still show: 8363 x 2^32 /
    // 48000, rounded down.
    EXPECT_EQ(f.ch->voice->stepFrac, 748308572u);
}

TEST(Pitch, AmigaPeriodInterpolatesTowardTheNeighbouringSemitone) {
    struct Case {
        int32_t note;
        int8_t finetune;
        int32_t period;
    };
    // P(0) = 27392, P(1) = 25855, P(-1) = 29021.
    const Case cases[] = {
        {48, 0, 1712}, {48, 64, 1664}, {48, -64, 1763}, {48, 127, 1617}, {48, -128, 1814},
        {0, 0, 27392}, {1, 0, 25855}, {-1, 0, 29021}, {95, 0, 113},
        {0, 64, 27392 + (64 * (25855 - 27392)) / 128},
        {0, -128, 29021},
    };
    for (const Case& c : cases) {
        Sample s;
        memset(&s, 0, sizeof s);
        s.finetune = c.finetune;
        EXPECT_EQ(AmigaPeriod(c.note, &s), c.period) << c.note << " " << int(c.finetune);
    }
}

TEST(VoiceSwitch, NewNoteOnASoundingVoiceMovesToTheOtherVoice) {
    Fixture f;
    Voice* first = f.ch->voice;
    f.ch->volume = 64;
    f.ch->period = 4608;
    f.ch->changes = CHANGE_VOLUME | CHANGE_PANNING | CHANGE_NEW_NOTE;
    f.ch->panning = 128;
    UpdateVoice(musicPlayer.state, f.ch, f.smp, &f.ins);
    ASSERT_EQ(f.ch->voice, first);
    // 300 frames are more than the 128 a volume ramp takes, so the voice is at its target before
    // the second note arrives.
    MixVoices(musicPlayer.state, 0, 300);  // settles at 63 / 63
    EXPECT_EQ(first->currentLeft, 63 * 128);

    // The old sample is positive and this one negative, so the sign of the mix tells which voice
    // dominates.
    Sample* other = MakeSample(std::vector<int16_t>(16, -2000), 0, 16, XM_LOOP_FORWARD);
    first->startOffset = 5;
    f.ch->changes = CHANGE_VOLUME | CHANGE_NEW_NOTE;
    UpdateVoice(musicPlayer.state, f.ch, other, &f.ins);
    Voice* second = f.ch->voice;
    ASSERT_EQ(second, &f.bank.voices[1]);
    EXPECT_EQ(first->sample, f.smp);  // the old note sounds on
    EXPECT_EQ(first->finalVolume, 0);
    EXPECT_EQ(first->targetLeft, 0);
    EXPECT_EQ(first->targetRight, 0);
    EXPECT_EQ(second->sample, other);
    EXPECT_EQ(second->samplePos, 5u);  // the copied start offset, then cleared
    EXPECT_EQ(second->startOffset, 0u);
    EXPECT_EQ(second->finalPan, 128);  // copied from the old voice
    EXPECT_EQ(second->targetLeft, 63);
    EXPECT_EQ(second->currentLeft, 0);

    // Removes what the settling frames left, so the signs checked below come from the cross-fade
    // alone.
    memset(musicPlayer.state.mixBuffer, 0, sizeof musicPlayer.state.mixBuffer);
    MixVoices(musicPlayer.state, 0, 128);
    // Over the same 128 frames one fades out and the other in.
    EXPECT_EQ(first->currentLeft, 0);
    EXPECT_EQ(second->currentLeft, 63 * 128);
    EXPECT_GT(musicPlayer.state.mixBuffer[0], 0);      // frame 0: the old note at full volume
    EXPECT_LT(musicPlayer.state.mixBuffer[127], 0);  // frame 127: nearly all the new one

    // When the current voice has ended, the next note reuses it in place.
    second->sample = nullptr;
    f.ch->changes = CHANGE_NEW_NOTE;
    UpdateVoice(musicPlayer.state, f.ch, f.smp, &f.ins);
    EXPECT_EQ(f.ch->voice, second);
    EXPECT_EQ(second->sample, f.smp);
    // Freed only now, because the second voice pointed at it until the last update gave that voice
    // the fixture's sample.
    free(other);
}

}  // namespace
