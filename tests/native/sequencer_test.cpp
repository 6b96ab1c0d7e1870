// Sequencer: note and instrument triggers, song end and loop, patterns without
// cells, speed 0 and the order-jump request, checked on the channel and the
// play position after each tick.
#include <gtest/gtest.h>

#include <algorithm>

#include "tick_trace.h"

namespace {

int32_t ProbePosition(int) { return musicPlayer.state.song.order * 1000 + musicPlayer.state.song.row; }
int32_t ProbeFadeout(int c) { return Ch(c).fadeoutVolume; }

// Instrument 1: the base sample (volume 40, panning 100), fade-out 100 in the
// file (200 a tick once doubled). Instrument 2: volume 30, panning 200, no
// fade-out. Instrument 3: relative note -60 and finetune -7.
XmModule TriggerModule() {
    XmModule m = BaseModule();
    m.tempo = 1;
    m.instruments[0].fadeout = 100;
    XmInstrument second = m.instruments[0];
    second.fadeout = 0;
    second.samples[0].volume = 30;
    second.samples[0].panning = 200;
    m.instruments.push_back(second);
    XmInstrument third = second;
    third.samples[0].relativeNote = -60;
    third.samples[0].finetune = -7;
    m.instruments.push_back(third);
    return m;
}

struct ChannelAfter {
    int32_t period, notePeriod, volume, panning;
    int note, instrument, realNote, keyOff, newNote;
    int32_t volEnvVolume, fadeoutVolume;
};

struct TriggerCase {
    const char* name;
    std::vector<XmCell> rows;  // rows 1, 2, ... of channel 0
    ChannelAfter expected;     // after the last row's first tick
};

// Row 0 of every case: C-4 (period 4608) with instrument 1, volume column 24
// (volume 20) and 832 (panning 50).
const TriggerCase triggerCases[] = {
    {"note only: new pitch and start, volume and panning kept", {{NOTE_D4, 0, 0, 0, 0}},
     {4480, 4480, 20, 50, 50, 0, 50, 0, 1, 64, 65536}},
    {"instrument only: volume and panning reset, pitch kept, no start", {{0, 2, 0, 0, 0}},
     {4608, 4608, 30, 200, 48, 1, 48, 0, 0, 64, 65536}},
    {"note and instrument", {{NOTE_D4, 2, 0, 0, 0}},
     {4480, 4480, 30, 200, 50, 1, 50, 0, 1, 64, 65536}},
    {"key-off releases and fades, nothing else", {{KEY_OFF, 0, 0, 0, 0}},
     {4608, 4608, 20, 50, 48, 0, 48, 1, 0, 0, 65336}},
    {"key-off with an instrument: reset, then released", {{KEY_OFF, 2, 0, 0, 0}},
     {4608, 4608, 30, 200, 48, 1, 48, 1, 0, 0, 65536}},
    {"Kxx releases like a key-off", {{0, 0, 0, FX_K, 0x37}},
     {4608, 4608, 20, 50, 48, 0, 48, 1, 0, 0, 65336}},
    {"note with 3xx: only the target moves", {{NOTE_D4, 0, 0, 3, 0x10}},
     {4608, 4480, 20, 50, 48, 0, 50, 0, 0, 64, 65536}},
    {"note with 3xx and an instrument: reset from the old instrument", {{NOTE_D4, 2, 0, 3, 0x10}},
     {4608, 4480, 40, 100, 48, 0, 50, 0, 0, 64, 65536}},
    {"note with the volume column's Fy and an instrument: as with 3xx", {{NOTE_D4, 2, 0xF1, 0, 0}},
     {4608, 4480, 40, 100, 48, 0, 50, 0, 0, 64, 65536}},
    {"instrument after a key-off brings the channel back", {{KEY_OFF, 0, 0, 0, 0}, {0, 1, 0, 0, 0}},
     {4608, 4608, 40, 100, 48, 0, 48, 0, 0, 64, 65536}},
    {"note after a key-off stays released", {{KEY_OFF, 0, 0, 0, 0}, {NOTE_D4, 0, 0, 0, 0}},
     {4480, 4480, 20, 50, 50, 0, 50, 1, 1, 0, 65136}},
    // n = 48 - 60 = -12: realNote keeps its low byte, the period the full
    // value: 7680 + 64 * 12 - (-7 / 2 toward zero, -3).
    {"relative note below C-0", {{NOTE_C4, 3, 0, 0, 0}},
     {8451, 8451, 30, 200, 48, 2, 244, 0, 1, 64, 65536}},
};

class Trigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(Trigger, ChannelAfterTheRow) {
    const TriggerCase& c = GetParam();
    XmModule m = TriggerModule();
    std::vector<Put> cells = {At(0, 0, NOTE_C4, 1, 0x24, 8, 50)};
    for (size_t i = 0; i < c.rows.size(); i++) cells.push_back(Put{0, int(i + 1), 0, c.rows[i]});
    PlaceCells(m, cells);
    ASSERT_NE(LoadForTicks(m), 0);
    for (size_t i = 0; i <= c.rows.size(); i++) ASSERT_NE(RunTick(musicPlayer.state), 0);
    const Channel& ch = Ch(0);
    ChannelAfter got = {ch.period, ch.notePeriod, ch.volume, ch.panning, ch.note, ch.instrument,
                        ch.realNote, ch.keyOff, (ch.changes & CHANGE_NEW_NOTE) != 0, ch.volEnvVolume,
                        ch.fadeoutVolume};
    const ChannelAfter& e = c.expected;
    EXPECT_EQ(got.period, e.period);
    EXPECT_EQ(got.notePeriod, e.notePeriod);
    EXPECT_EQ(got.volume, e.volume);
    EXPECT_EQ(got.panning, e.panning);
    EXPECT_EQ(got.note, e.note);
    EXPECT_EQ(got.instrument, e.instrument);
    EXPECT_EQ(got.realNote, e.realNote);
    EXPECT_EQ(got.keyOff, e.keyOff);
    EXPECT_EQ(got.newNote, e.newNote);
    EXPECT_EQ(got.volEnvVolume, e.volEnvVolume);
    EXPECT_EQ(got.fadeoutVolume, e.fadeoutVolume);
    UnloadXm();
}

INSTANTIATE_TEST_SUITE_P(Sequencer, Trigger, ::testing::ValuesIn(triggerCases),
                         [](const ::testing::TestParamInfo<TriggerCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

struct SongEndCase {
    const char* name;
    std::vector<uint8_t> orders;
    int32_t songLengthField;  // -1: the number of orders
    uint16_t restartPosition;
    uint8_t noLoop;
    uint16_t rows;            // of every pattern
    uint16_t tempo;
    std::vector<int32_t> positions;  // order * 1000 + row after each tick
    bool endsNext;            // the tick after those returns 0
};

const SongEndCase songEndCases[] = {
    // The last row plays all its ticks; the row start after it returns 0.
    {"no loop ends after the last row", {0}, -1, 0, 1, 3, 2, {0, 0, 1, 1, 2, 2}, true},
    {"loop restarts at the restart position", {0, 1, 2}, -1, 1, 0, 2, 1,
     {0, 1, 1000, 1001, 2000, 2001, 1000, 1001, 2000}, false},
    {"restart position past the end restarts at 0", {0, 1}, -1, 5, 0, 2, 1, {0, 1, 1000, 1001, 0, 1}, false},
    {"song length 0 plays order 0 and loops", {0}, 0, 0, 0, 2, 1, {0, 1, 0, 1}, false},
    {"song length 0 with no loop ends after order 0", {0}, 0, 0, 1, 2, 1, {0, 1}, true},
    {"speed 0: every tick is a row", {0, 1}, -1, 0, 0, 2, 0, {0, 1, 1000, 1001, 0}, false},
};

class SongEnd : public ::testing::TestWithParam<SongEndCase> {};

TEST_P(SongEnd, PositionsAndEnd) {
    const SongEndCase& c = GetParam();
    XmModule m = BaseModule();
    m.orders = c.orders;
    m.songLengthField = c.songLengthField;
    m.restartPosition = c.restartPosition;
    m.tempo = c.tempo;
    size_t patterns = 0;
    for (uint8_t o : c.orders) patterns = std::max(patterns, size_t(o) + 1);
    m.patterns.assign(patterns, XmPattern{});
    for (XmPattern& p : m.patterns) p.rows = c.rows;
    ASSERT_NE(LoadForTicks(m), 0);
    musicPlayer.state.noLoop = c.noLoop;
    std::vector<int32_t> got;
    for (size_t i = 0; i < c.positions.size(); i++) {
        ASSERT_NE(RunTick(musicPlayer.state), 0) << "tick " << i;
        got.push_back(ProbePosition(0));
    }
    EXPECT_EQ(got, c.positions);
    if (c.endsNext) {
        EXPECT_EQ(RunTick(musicPlayer.state), 0);
    }
    UnloadXm();
}

INSTANTIATE_TEST_SUITE_P(Sequencer, SongEnd, ::testing::ValuesIn(songEndCases),
                         [](const ::testing::TestParamInfo<SongEndCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// A pattern without cells: its rows elapse at the current speed and no
// channel is touched, so a released note stops fading until order 2
// (pattern 0 again) triggers and releases it anew.
TEST(Sequencer, PatternWithoutCellsLeavesChannelsAlone) {
    XmModule m = TriggerModule();
    m.tempo = 2;
    m.orders = {0, 1, 0};
    m.patterns.resize(2);
    m.patterns[0].rows = 1;
    m.patterns[1].rows = 2;
    m.patterns[1].noData = true;
    PlaceCells(m, {At(0, 0, NOTE_C4, 1, 0, FX_K, 0)});
    ASSERT_NE(LoadForTicks(m), 0);
    ASSERT_EQ(musicPlayer.state.song.patterns[1].cells, nullptr);
    std::vector<int32_t> positions, fades;
    for (int i = 0; i < 8; i++) {
        RunTick(musicPlayer.state);
        positions.push_back(ProbePosition(0));
        fades.push_back(ProbeFadeout(0));
    }
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 0, 1000, 1000, 1001, 1001, 2000, 2000}));
    EXPECT_EQ(fades, (std::vector<int32_t>{65336, 65136, 65136, 65136, 65136, 65136, 65336, 65136}));
    UnloadXm();
}

// The envelope is stepped on the row's first tick and on every later one:
// (0, 64), (10, 32), (20, 0) over rows of 3 ticks.
TEST(Sequencer, VolumeEnvelopeStepsEveryTick) {
    XmModule m = BaseModule();
    m.tempo = 3;
    m.instruments[0].volumeEnvelope = {{0, 64}, {10, 32}, {20, 0}};
    m.instruments[0].volumeType = XM_ENVELOPE_ON;
    PlaceCells(m, {At(0, 0, NOTE_C4, 1, 0, 0, 0)});
    ASSERT_NE(LoadForTicks(m), 0);
    EXPECT_EQ(Trace(11, ProbeVolEnvVolume, 0),
              (std::vector<int32_t>{64, 60, 57, 54, 51, 48, 44, 41, 38, 35, 32}));
    UnloadXm();
}

// A panning envelope moves on every tick also without a volume envelope, over
// rows with nothing in them, in both dialects: (0, 0), (8, 64) from the
// sample's panning 100, swung by 3 a step (distance 28 from the centre).
TEST(Sequencer, PanningEnvelopeAloneStepsEveryTick) {
    for (uint32_t flags : {0u, uint32_t(MUSIC_FT2)}) {
        SCOPED_TRACE(flags);
        XmModule m = BaseModule();
        m.tempo = 3;
        m.instruments[0].panningEnvelope = {{0, 0}, {8, 64}};
        m.instruments[0].panningType = XM_ENVELOPE_ON;
        PlaceCells(m, {At(0, 0, NOTE_C4, 1, 0, 0, 0)});
        ASSERT_NE(LoadForTicks(m, flags), 0);
        EXPECT_EQ(Trace(9, ProbeFinalPan, 0), (std::vector<int32_t>{4, 28, 52, 76, 100, 124, 148, 172, 196}));
        UnloadXm();
    }
}

// On the first row after tremolo the last offset stays in the volume:
// 748 reaches sine position 4 (49) on tick 2, 49 * 8 >> 5 = 12.
TEST(Sequencer, TremoloOffsetKeptWhenTremoloEnds) {
    XmModule m = BaseModule();
    m.tempo = 3;
    PlaceCells(m, {At(0, 0, NOTE_C4, 1, 0, 7, 0x48)});
    ASSERT_NE(LoadForTicks(m), 0);
    EXPECT_EQ(Trace(3, ProbeVolumeOffset, 0), (std::vector<int32_t>{0, 0, 12}));
    EXPECT_EQ(Trace(3, ProbeVolume, 0), (std::vector<int32_t>{52, 52, 52}));
    UnloadXm();
}

// The order jump: taken at the start of the next row, over the row's own
// Dxy; the current row plays to its end; only the low 16 bits count; an index
// not below the song length means order 0; the newest request wins.
TEST(Sequencer, OrderJumpRequest) {
    XmModule m = BaseModule();
    m.tempo = 3;
    m.orders = {0, 1, 2, 3};
    m.patterns.resize(4);
    PlaceCells(m, {At(0, 0, 0, 0, 0, 13, 0x02)});
    ASSERT_NE(LoadForTicks(m), 0);

    ASSERT_NE(RunTick(musicPlayer.state), 0);
    RequestOrderJump(musicPlayer.state, 65538);
    EXPECT_EQ(Trace(3, ProbePosition, 0), (std::vector<int32_t>{0, 0, 2000}));

    RequestOrderJump(musicPlayer.state, 9);
    EXPECT_EQ(Trace(3, ProbePosition, 0), (std::vector<int32_t>{2000, 2000, 0}));

    RequestOrderJump(musicPlayer.state, 1);
    RequestOrderJump(musicPlayer.state, 3);
    EXPECT_EQ(Trace(3, ProbePosition, 0), (std::vector<int32_t>{0, 0, 3000}));

    // Without a request play goes on from where the jump led.
    EXPECT_EQ(Trace(3, ProbePosition, 0), (std::vector<int32_t>{3000, 3000, 3001}));

    RequestOrderJump(musicPlayer.state, 2);
    ClearOrderJump(musicPlayer.state);
    EXPECT_EQ(Trace(3, ProbePosition, 0), (std::vector<int32_t>{3001, 3001, 3002}));
    UnloadXm();
}

// A module without instruments plays silence without reading past its records.
TEST(Sequencer, ModuleWithoutInstruments) {
    XmModule m = BaseModule();
    m.instruments.clear();
    m.tempo = 2;
    PlaceCells(m, {At(0, 0, NOTE_C4, 1, 0x40, 0, 0), At(1, 0, NOTE_D4, 0, 0, 0, 0x37)});
    ASSERT_NE(LoadForTicks(m), 0);
    EXPECT_EQ(Trace(4, ProbePeriod, 0), (std::vector<int32_t>{4608, 4608, 4480, 4480}));
    EXPECT_EQ(Ch(0).voice->finalVolume, 0);
    UnloadXm();
}

}  // namespace
