// LoadModule and SetBpm on module images built by the XM writer (load_xm.h).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "load_xm.h"

namespace {

class Loader : public ::testing::Test {
protected:
    void TearDown() override {
        UnloadXm();
        platformHeapLimit = size_t(1) << 30;
    }
};

const Song& S() { return musicPlayer.state.song; }

const Cell& CellAt(int pattern, int row, int channel) {
    return S().patterns[pattern].cells[size_t(row) * S().channelCount + channel];
}

const Sample* SampleOf(int instrument, int k = 0) { return S().instruments[instrument].samples[k]; }

XmSample Sample8(std::vector<int32_t> frames) {
    XmSample s;
    s.frames = frames;
    return s;
}

XmInstrument OneSample(XmSample s) {
    XmInstrument ins;
    ins.samples.push_back(s);
    return ins;
}

// A module shaped like the program's own: shortened headers throughout, header
// size 74 (54 orders), 54 patterns, 16 channels, 15 one-sample instruments,
// instrument headers of 241 bytes and sample headers of 18, tempo 3, BPM 135.
XmModule EmbeddedShape() {
    XmModule m;
    m.channels = 16;
    m.tempo = 3;
    m.bpm = 135;
    for (int i = 0; i < 54; i++) m.orders.push_back(uint8_t(i));
    for (int p = 0; p < 54; p++) {
        XmPattern pat;
        pat.rows = 64;
        pat.Set(0, p % 16, XmCell{uint8_t(1 + p), uint8_t(1 + p % 15), 0x40, 0x0F, uint8_t(p)}, 16);
        m.patterns.push_back(pat);
    }
    for (int i = 0; i < 15; i++) {
        XmInstrument ins = OneSample(Sample8({i, -i, 2 * i, 0}));
        ins.vibratoRate = uint8_t(i + 1);
        ins.fadeout = uint16_t(100 + i);
        ins.sampleMap[0] = 0;
        m.instruments.push_back(ins);
    }
    ShortenHeaders(m);
    return m;
}

TEST_F(Loader, EmbeddedShapeLoadsCompletely) {
    std::vector<uint8_t> image = BuildXm(EmbeddedShape());
    ASSERT_EQ(image[60], 74);
    ASSERT_NE(LoadXm(image), 0);
    EXPECT_EQ(S().samplesPerTick, 888u);
    EXPECT_EQ(S().speed, 3);
    EXPECT_EQ(S().channelCount, 16u);
    EXPECT_EQ(S().patternCount, 54);
    EXPECT_EQ(S().songLength, 54);
    EXPECT_EQ(S().globalVolume, 64);
    EXPECT_EQ(S().nextOrder, 0);
    EXPECT_EQ(S().nextRow, 0);
    // The first pattern starts at 60 + 74 = 134; every pattern's marker cell lands.
    for (int p = 0; p < 54; p++) {
        const Cell& c = CellAt(p, 0, p % 16);
        EXPECT_EQ(c.note, 1 + p) << "pattern " << p;
        EXPECT_EQ(c.instrument, 1 + p % 15) << "pattern " << p;
        EXPECT_EQ(c.parameter, p) << "pattern " << p;
    }
    // No instrument header byte is skipped: each instrument's fields and sample line up.
    for (int i = 0; i < 15; i++) {
        const Instrument& ins = S().instruments[i];
        EXPECT_EQ(ins.vibratoRate, i + 1);
        EXPECT_EQ(ins.fadeout, 2 * (100 + i));
        const Sample* s = ins.samples[0];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->length, 4u);
        EXPECT_EQ(s->data[0], i * 256);
        EXPECT_EQ(s->data[1], -i * 256);
        EXPECT_EQ(s->data[2], 2 * i * 256);
        EXPECT_EQ(ins.samples[1], nullptr);
    }
    // One block for the tables, one per pattern with cells, one per sample.
    EXPECT_EQ(PlatformHeapBlocks(musicPlayer.state.heap), size_t(1 + 54 + 15));
    // Two voices per channel, the first of each pair with step 1.
    for (uint32_t c = 0; c < 16; c++) {
        EXPECT_EQ(S().channels[c].voice, &S().voices[2 * c]);
        EXPECT_EQ(S().voices[2 * c].stepInt, 1u);
        EXPECT_EQ(S().voices[2 * c + 1].stepInt, 0u);
    }
}

TEST_F(Loader, StandardAndBlankIdentificationLoadAlike) {
    XmModule m = EmbeddedShape();
    m.headerSize = 276;
    for (XmInstrument& ins : m.instruments) {
        ins.headerSize = 263;
        ins.sampleHeaderSize = 40;
        ins.samples[0].name = "a sample name";
    }
    for (bool blank : {false, true}) {
        m.blankIds = blank;
        ASSERT_NE(LoadXm(BuildXm(m)), 0) << blank;
        EXPECT_EQ(CellAt(53, 0, 53 % 16).note, 54) << blank;
        EXPECT_EQ(SampleOf(14)->data[2], 28 * 256) << blank;
        EXPECT_EQ(S().instruments[14].fadeout, 2 * 114) << blank;
    }
}

// The program's own module, resource 1 of the executable, as embedded in the build.
TEST_F(Loader, EmbeddedResourceLoadsOrFailsCleanly) {
    std::string here = __FILE__;
    std::ifstream file(here.substr(0, here.rfind('/')) + "/../../resources/music.xm", std::ios::binary);
    ASSERT_TRUE(file.good());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    musicPlayer.state.heap = PlatformHeapCreate();
    musicPlayer.state.sourcePosition = 0;
    SelectSource(musicPlayer.state, 0);
    musicPlayer.state.source.OpenSource(musicPlayer.state, 1, 0);
    ASSERT_EQ(musicPlayer.state.sourceLength, int32_t(bytes.size()));
    int loaded = LoadModule(musicPlayer.state);
    musicPlayer.state.source.CloseSource(musicPlayer.state);
    if (bytes.empty()) {
        EXPECT_EQ(loaded, 0);
        return;
    }
    ASSERT_NE(loaded, 0);
    EXPECT_EQ(bytes[60] | bytes[61] << 8, 74);
    EXPECT_EQ(S().channelCount, 16u);
    EXPECT_EQ(S().speed, 3);
    EXPECT_EQ(S().samplesPerTick, 888u);
}

TEST_F(Loader, PackedCellForms) {
    XmModule m;
    m.orders = {0};
    XmPattern p;
    p.rows = 2;
    // Row 0: 0x80 empty; 0x9F all five; 0x31 plain note 49; 0x8A instrument and effect.
    // Row 1: 0xE1 (bits 5 and 6 ignored) note only; then 0x80 three times.
    p.rawData = {0x80, 0x9F, 97, 3, 0x10, 0x0C, 0x20, 0x31, 2, 0x50, 0x0A, 0x0F,
                 0x8A, 1, 0x0E, 0xE1, 12, 0x80, 0x80, 0x80};
    m.patterns.push_back(p);
    m.instruments.resize(3);
    ASSERT_NE(LoadXm(BuildXm(m)), 0);
    struct Case { int row, channel; Cell cell; } cases[] = {
        {0, 0, {0, 0, 0, 0, 0}},
        {0, 1, {97, 3, 0x10, 0x0C, 0x20}},
        {0, 2, {49, 2, 0x50, 0x0A, 0x0F}},
        {0, 3, {0, 1, 0, 0x0E, 0}},
        {1, 0, {12, 0, 0, 0, 0}},
        {1, 3, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Cell& got = CellAt(0, c.row, c.channel);
        SCOPED_TRACE(testing::Message() << "row " << c.row << " channel " << c.channel);
        EXPECT_EQ(got.note, c.cell.note);
        EXPECT_EQ(got.instrument, c.cell.instrument);
        EXPECT_EQ(got.volume, c.cell.volume);
        EXPECT_EQ(got.effect, c.cell.effect);
        EXPECT_EQ(got.parameter, c.cell.parameter);
    }
}

TEST_F(Loader, WriterPackingFormsReadBack) {
    for (XmPacking packing : {XM_PACK_MASKED, XM_PACK_ALL, XM_PACK_PLAIN}) {
        XmModule m;
        m.orders = {0};
        XmPattern p;
        p.rows = 3;
        p.packing = packing;
        p.Set(0, 0, XmCell{1, 2, 3, 4, 5});
        p.Set(1, 2, XmCell{96, 0, 0x10, 0, 0xFF});
        p.Set(2, 3, XmCell{0, 0, 0, 0x0F, 0});
        m.patterns.push_back(p);
        m.instruments.resize(2);
        ASSERT_NE(LoadXm(BuildXm(m)), 0) << packing;
        for (int i = 0; i < 12; i++) {
            XmCell want = size_t(i) < p.cells.size() ? p.cells[i] : XmCell{0, 0, 0, 0, 0};
            const Cell& got = S().patterns[0].cells[i];
            EXPECT_EQ(got.note, want.note) << packing << " cell " << i;
            EXPECT_EQ(got.instrument, want.instrument) << packing << " cell " << i;
            EXPECT_EQ(got.volume, want.volume) << packing << " cell " << i;
            EXPECT_EQ(got.effect, want.effect) << packing << " cell " << i;
            EXPECT_EQ(got.parameter, want.parameter) << packing << " cell " << i;
        }
    }
}

TEST_F(Loader, InstrumentNumbersAboveTheCountBecomeZero) {
    struct Case { int instruments; uint8_t number; uint8_t stored; } cases[] = {
        {15, 20, 0}, {15, 15, 15}, {15, 16, 0}, {15, 255, 0}, {1, 1, 1}, {0, 1, 0}, {3, 0, 0},
    };
    for (const Case& c : cases) {
        XmModule m;
        m.orders = {0};
        XmPattern p;
        p.rows = 1;
        p.Set(0, 1, XmCell{49, c.number, 0, 0, 0});
        m.patterns.push_back(p);
        m.instruments.resize(size_t(c.instruments));
        ASSERT_NE(LoadXm(BuildXm(m)), 0);
        EXPECT_EQ(CellAt(0, 0, 1).instrument, c.stored) << c.instruments << " / " << int(c.number);
        EXPECT_EQ(CellAt(0, 0, 1).note, 49);
    }
}

TEST_F(Loader, PatternWithPackedSizeZeroKeepsRowsAndNoCells) {
    XmModule m;
    m.orders = {0, 1};
    XmPattern empty;
    empty.rows = 32;
    empty.noData = true;
    XmPattern next;
    next.rows = 2;
    next.Set(1, 3, XmCell{60, 0, 0, 0x0F, 7});
    m.patterns = {empty, next};
    ASSERT_NE(LoadXm(BuildXm(m)), 0);
    EXPECT_EQ(S().patterns[0].rows, 32);
    EXPECT_EQ(S().patterns[0].cells, nullptr);
    EXPECT_EQ(S().patterns[1].rows, 2);
    EXPECT_EQ(CellAt(1, 1, 3).note, 60);
    EXPECT_EQ(CellAt(1, 1, 3).parameter, 7);
}

TEST_F(Loader, PatternCountCoversTheOrderList) {
    struct Case {
        int filePatterns;
        std::vector<uint8_t> orders;
        int songLength;  // -1: orders.size()
        int patternCount;
    } cases[] = {
        {54, {0, 1, 60, 2}, -1, 61},
        {54, {0, 1, 53}, -1, 54},
        {2, {0, 1, 5}, 2, 2},     // entries past the song length do not count
        {0, {3, 9}, -1, 10},      // no patterns: every played entry still counts
        {0, {3, 9}, 1, 4},
        {2, {7, 1}, 0, 8},        // song length 0: entry 0 alone
        {1, {0, 255}, -1, 256},
    };
    for (const Case& c : cases) {
        XmModule m;
        m.orders = c.orders;
        m.songLengthField = c.songLength;
        for (int p = 0; p < c.filePatterns; p++) {
            XmPattern pat;
            pat.rows = 4;
            m.patterns.push_back(pat);
        }
        ASSERT_NE(LoadXm(BuildXm(m)), 0) << c.patternCount;
        ASSERT_EQ(S().patternCount, c.patternCount);
        for (int p = c.filePatterns; p < c.patternCount; p++) {
            const Pattern& pat = S().patterns[p];
            EXPECT_EQ(pat.rows, 64) << p;
            EXPECT_EQ(pat.packedSize, 0) << p;
            ASSERT_NE(pat.cells, nullptr) << p;
            for (int i = 0; i < 64 * 4; i++) EXPECT_EQ(pat.cells[i].note | pat.cells[i].effect, 0);
        }
    }
}

TEST_F(Loader, EnvelopeCountsAndIndices) {
    struct Case {
        const char* what;
        int points;          // points written (and counted)
        int pointsField;     // -1: points
        uint8_t type, sustain, loopStart, loopEnd;
        uint8_t storedPoints, storedType;
    } cases[] = {
        {"one point", 1, -1, 7, 0, 0, 0, 1, 0},
        {"no points", 0, -1, 1, 0, 0, 0, 0, 0},
        {"valid", 4, -1, 7, 1, 0, 3, 4, 7},
        {"sustain at the count", 4, -1, 7, 4, 0, 3, 4, 5},
        {"loop end at the count", 4, -1, 7, 1, 0, 4, 4, 3},
        {"loop start beyond", 4, -1, 5, 0, 9, 2, 4, 1},
        {"count above 12", 12, 13, 7, 11, 0, 11, 12, 7},
        {"count 255, index 12", 12, 255, 7, 12, 2, 3, 12, 5},
    };
    for (const Case& c : cases) {
        XmModule m;
        m.orders = {0};
        XmInstrument ins = OneSample(Sample8({1}));
        for (int i = 0; i < c.points; i++) {
            ins.volumeEnvelope.push_back(XmEnvelopePoint{uint16_t(i * 10), uint16_t(64 - i)});
            ins.panningEnvelope.push_back(XmEnvelopePoint{uint16_t(i * 5), uint16_t(32 + i)});
        }
        ins.volumePointsField = ins.panningPointsField = c.pointsField;
        ins.volumeType = ins.panningType = c.type;
        ins.volumeSustain = ins.panningSustain = c.sustain;
        ins.volumeLoopStart = ins.panningLoopStart = c.loopStart;
        ins.volumeLoopEnd = ins.panningLoopEnd = c.loopEnd;
        m.instruments.push_back(ins);
        ASSERT_NE(LoadXm(BuildXm(m)), 0) << c.what;
        const Instrument& got = S().instruments[0];
        EXPECT_EQ(got.volumePoints, c.storedPoints) << c.what;
        EXPECT_EQ(got.panningPoints, c.storedPoints) << c.what;
        EXPECT_EQ(got.volumeType, c.storedType) << c.what;
        EXPECT_EQ(got.panningType, c.storedType) << c.what;
        for (int i = 0; i < c.points; i++) {
            EXPECT_EQ(got.volumeEnvelope[i].x, i * 10) << c.what;
            EXPECT_EQ(got.volumeEnvelope[i].y, 64 - i) << c.what;
            EXPECT_EQ(got.panningEnvelope[i].x, i * 5) << c.what;
            EXPECT_EQ(got.panningEnvelope[i].y, 32 + i) << c.what;
        }
    }
}

TEST_F(Loader, InstrumentFieldsFadeoutAndVibrato) {
    struct Case { uint16_t fadeout, stored; } cases[] = {{4095, 8190}, {40000, 14464}, {0, 0}, {32768, 0}};
    for (const Case& c : cases) {
        XmModule m;
        m.orders = {0};
        XmInstrument ins = OneSample(Sample8({1}));
        ins.fadeout = c.fadeout;
        ins.vibratoType = 2;
        ins.vibratoSweep = 3;
        ins.vibratoDepth = 4;
        ins.vibratoRate = 5;
        for (int i = 0; i < 96; i++) ins.sampleMap[i] = uint8_t(i % 16);
        m.instruments.push_back(ins);
        ASSERT_NE(LoadXm(BuildXm(m)), 0);
        const Instrument& got = S().instruments[0];
        EXPECT_EQ(got.fadeout, c.stored) << c.fadeout;
        EXPECT_EQ(got.vibratoType, 2);
        EXPECT_EQ(got.vibratoSweep, 3);
        EXPECT_EQ(got.vibratoDepth, 4);
        EXPECT_EQ(got.vibratoRate, 5);
        for (int i = 0; i < 96; i++) EXPECT_EQ(got.sampleMap[i], i % 16);
    }
}

TEST_F(Loader, SampleHeadersAndLoops) {
    struct Case {
        const char* what;
        int bits;
        uint32_t frames;
        int64_t loopStartBytes, loopLengthBytes;
        uint8_t loopType;
        uint32_t length, loopStart, loopLength;
        uint8_t storedType;
    } cases[] = {
        {"16-bit halving", 16, 1000, 100, 400, 1, 1000, 50, 200, 1},
        {"loop start past the end", 8, 500, 600, 10, 1, 500, 0, 500, 0},
        {"loop past the end", 8, 500, 100, 1000, 2, 500, 100, 400, 2},
        {"loop ending at the end", 8, 500, 100, 400, 1, 500, 100, 400, 1},
        {"no loop type", 8, 500, 100, 200, 0, 500, 0, 500, 0},
        {"loop length 0", 8, 500, 100, 0, 1, 500, 0, 500, 0},
        {"loop start at the end", 8, 500, 500, 10, 1, 500, 0, 500, 0},
        {"type 3 kept", 8, 500, 10, 20, 3, 500, 10, 20, 3},
        {"odd 16-bit bytes", 16, 5, 3, 5, 1, 5, 1, 2, 1},
        {"loop overflowing 32 bits", 8, 500, 100, 0xFFFFFFF0, 1, 500, 100, 400, 1},
    };
    for (const Case& c : cases) {
        XmModule m;
        m.orders = {0};
        XmSample s;
        s.bits = c.bits;
        s.frames.assign(c.frames, 1);
        s.loopType = c.loopType;
        s.loopStartField = c.loopStartBytes;
        s.loopLengthField = c.loopLengthBytes;
        if (std::string(c.what) == "odd 16-bit bytes") s.lengthField = 11;
        s.volume = 33;
        s.finetune = -16;
        s.panning = 200;
        s.relativeNote = -12;
        m.instruments.push_back(OneSample(s));
        ASSERT_NE(LoadXm(BuildXm(m)), 0) << c.what;
        const Sample* got = SampleOf(0);
        EXPECT_EQ(got->length, c.length) << c.what;
        EXPECT_EQ(got->loopStart, c.loopStart) << c.what;
        EXPECT_EQ(got->loopLength, c.loopLength) << c.what;
        EXPECT_EQ(got->loopType, c.storedType) << c.what;
        EXPECT_EQ(got->is16Bit, c.bits == 16) << c.what;
        EXPECT_EQ(got->volume, 33);
        EXPECT_EQ(got->finetune, -16);
        EXPECT_EQ(got->panning, 200);
        EXPECT_EQ(got->relativeNote, -12);
        EXPECT_EQ(got->packing, 0);
    }
}

TEST_F(Loader, SampleDataDecoding) {
    struct Case {
        const char* what;
        int bits;
        std::vector<int32_t> frames;  // plain values in the file's resolution
        std::vector<int32_t> loaded;  // frames in memory, spare frames included
    } cases[] = {
        {"8-bit deltas", 8, {16, 0, 5}, {4096, 0, 1280, 0, 0, 0}},
        {"8-bit wrap", 8, {127, -128, -1}, {32512, -32768, -256, 0, 0, 0}},
        {"16-bit", 16, {1000, -2000, 32767, -32768}, {1000, -2000, 32767, -32768, 0, 0, 0}},
        {"4-bit even", 4, {1, 3, 2, -5}, {256, 768, 512, -1280, 0, 0, 0}},
        // An odd length decodes one frame more, from the last byte's high nibble
        // (index 0, the table's first step: 1), into the spare frames.
        {"4-bit odd", 4, {1, 2, 3}, {256, 512, 768, 1024, 0, 0}},
    };
    for (const Case& c : cases) {
        XmModule m;
        m.orders = {0};
        XmSample s;
        s.bits = c.bits;
        s.frames = c.frames;
        m.instruments.push_back(OneSample(s));
        XmSample after = Sample8({9});  // the next sample must start right after the data
        m.instruments[0].samples.push_back(after);
        ASSERT_NE(LoadXm(BuildXm(m)), 0) << c.what;
        const Sample* got = SampleOf(0);
        ASSERT_EQ(got->length, c.frames.size()) << c.what;
        EXPECT_EQ(got->packing, c.bits == 4 ? 0xAD : 0) << c.what;
        for (size_t i = 0; i < c.loaded.size(); i++) EXPECT_EQ(got->data[i], c.loaded[i]) << c.what << " frame " << i;
        EXPECT_EQ(SampleOf(0, 1)->data[0], 9 * 256) << c.what;
    }
}

TEST_F(Loader, GuardFrames) {
    std::vector<int32_t> ramp;
    for (int i = 0; i < 40; i++) ramp.push_back(i * 3 - 60);
    struct Case { uint8_t loopType; int bits; int guardFrom; } cases[] = {
        {1, 8, 10}, {2, 8, 29}, {1, 16, 10}, {2, 16, 29},
    };
    for (const Case& c : cases) {
        XmModule m;
        m.orders = {0};
        XmSample s;
        s.bits = c.bits;
        s.frames = ramp;
        if (c.bits == 16)
            for (int32_t& v : s.frames) v *= 100;
        s.loopStart = 10;
        s.loopLength = 20;
        s.loopType = c.loopType;
        m.instruments.push_back(OneSample(s));
        ASSERT_NE(LoadXm(BuildXm(m)), 0);
        const Sample* got = SampleOf(0);
        int scale = c.bits == 16 ? 100 : 256;
        EXPECT_EQ(got->data[30], (c.guardFrom * 3 - 60) * scale) << int(c.loopType) << " " << c.bits;
        EXPECT_EQ(got->data[31], 31 * 3 * scale - 60 * scale);
    }
    // Without a loop the frame after the last keeps its zero.
    XmModule m;
    m.orders = {0};
    m.instruments.push_back(OneSample(Sample8(ramp)));
    ASSERT_NE(LoadXm(BuildXm(m)), 0);
    EXPECT_EQ(SampleOf(0)->data[40], 0);
    EXPECT_EQ(SampleOf(0)->data[39], (39 * 3 - 60) * 256);
}

TEST_F(Loader, TitleFilter) {
    struct Case { std::string name; std::string title; } cases[] = {
        {std::string("\x41\x09\xE9\x42", 4), "AB"},
        {"Orvalis theme", "Orvalis theme"},
        {"twenty characters ok", "twenty characters ok"},
        {std::string("\x7F\x20\x1F\x80\xFF~", 6), "\x7F ~"},
        {"", ""},
    };
    for (const Case& c : cases) {
        XmModule m;
        m.orders = {0};
        m.name = c.name;
        memset(musicPlayer.state.title, 'x', sizeof musicPlayer.state.title);
        ASSERT_NE(LoadXm(BuildXm(m)), 0);
        EXPECT_EQ(std::string(musicPlayer.state.title), c.title);
        for (size_t i = c.title.size(); i < c.title.size() + 4; i++) EXPECT_EQ(musicPlayer.state.title[i], 0);
    }
}

TEST_F(Loader, SetBpm) {
    struct Case { uint32_t bpm, samplesPerTick; } cases[] = {
        {0, 120000}, {32, 3750}, {125, 960}, {135, 888}, {255, 470}, {1, 120000}, {120001, 0},
    };
    for (const Case& c : cases) {
        SetBpm(musicPlayer.state.song, c.bpm);
        EXPECT_EQ(S().samplesPerTick, c.samplesPerTick) << c.bpm;
    }
}

TEST_F(Loader, HeaderFields) {
    XmModule m;
    m.orders = {2, 0, 1};
    m.patterns.resize(3);
    m.restartPosition = 1;
    m.channels = 0x0305;  // low byte channels, high byte the global volume slide byte
    m.flags = 1;
    m.tempo = 7;
    m.bpm = 150;
    ASSERT_NE(LoadXm(BuildXm(m)), 0);
    EXPECT_EQ(S().channelCount, 5u);
    EXPECT_EQ(S().headerChannels, 5);
    EXPECT_EQ(S().globalVolumeSlide, 3);
    EXPECT_EQ(S().restartPosition, 1);
    EXPECT_EQ(S().flags, 1);
    EXPECT_EQ(S().defaultTempo, 7);
    EXPECT_EQ(S().speed, 7);
    EXPECT_EQ(S().defaultBpm, 150);
    EXPECT_EQ(S().samplesPerTick, 800u);
    EXPECT_EQ(S().orders[0], 2);
    EXPECT_EQ(S().orders[2], 1);
    EXPECT_EQ(S().patterns[0].rows, 64);
}

// Each module the records cannot hold makes LoadModule return 0; its neighbour
// that fits still loads.
TEST_F(Loader, RejectsWhatTheRecordsCannotHold) {
    auto base = [] {
        XmModule m;
        m.orders = {0};
        m.patterns.resize(1);
        m.instruments.push_back(OneSample(Sample8({1, 2, 3})));
        return m;
    };
    struct Case {
        const char* what;
        void (*change)(XmModule&);
        bool loads;
    } cases[] = {
        {"channel count 0", [](XmModule& m) { m.channels = 0; }, false},
        {"channel count 256", [](XmModule& m) { m.channels = 256; }, false},
        {"channel count 255", [](XmModule& m) { m.channels = 255; }, true},
        {"song length 257", [](XmModule& m) { m.songLengthField = 257; }, false},
        {"song length 65535", [](XmModule& m) { m.songLengthField = 65535; }, false},
        {"song length 256", [](XmModule& m) { m.songLengthField = 256; }, true},
        {"17 samples", [](XmModule& m) { m.instruments[0].samples.resize(17, Sample8({1})); }, false},
        {"16 samples", [](XmModule& m) { m.instruments[0].samples.resize(16, Sample8({1})); }, true},
        {"sample header 41", [](XmModule& m) { m.instruments[0].sampleHeaderSize = 41; }, false},
        {"sample header 17", [](XmModule& m) { m.instruments[0].sampleHeaderSize = 17; }, false},
        {"sample header 18", [](XmModule& m) { m.instruments[0].sampleHeaderSize = 18; }, true},
        {"sample header 0 without samples",
         [](XmModule& m) { m.instruments[0].samples.clear(); m.instruments[0].sampleHeaderSize = 0; }, true},
        {"packed data with 0 rows",
         [](XmModule& m) { m.patterns[0].rows = 0; m.patterns[0].rawData = {0x80}; }, false},
        {"0 rows and no data", [](XmModule& m) { m.patterns[0].rows = 0; m.patterns[0].noData = true; }, true},
    };
    for (const Case& c : cases) {
        XmModule m = base();
        c.change(m);
        EXPECT_EQ(LoadXm(BuildXm(m)) != 0, c.loads) << c.what;
        if (!c.loads) {
            EXPECT_EQ(musicPlayer.state.heap, nullptr) << c.what;
        }
        UnloadXm();
    }
}

// A failed allocation at any point ends the load with 0 and leaves nothing
// behind; the load succeeds from one heap size on and fails below it.
TEST_F(Loader, AllocationFailureAtEveryStep) {
    std::vector<uint8_t> image = BuildXm(EmbeddedShape());
    auto loadsWithin = [&](size_t limit) {
        platformHeapLimit = limit;
        int loaded = LoadXm(image);
        bool heapLeft = musicPlayer.state.heap != nullptr;
        UnloadXm();
        platformHeapLimit = size_t(1) << 30;
        EXPECT_EQ(heapLeft, loaded != 0) << limit;
        return loaded != 0;
    };
    size_t low = 0, high = size_t(1) << 22;  // low fails, high loads
    ASSERT_FALSE(loadsWithin(low));
    ASSERT_TRUE(loadsWithin(high));
    while (high - low > 1) {
        size_t middle = (low + high) / 2;
        (loadsWithin(middle) ? high : low) = middle;
    }
    // The 54 patterns of 64 x 16 cells alone take 276480 bytes.
    EXPECT_GT(high, size_t(54 * 64 * 16 * 5));
    for (size_t k = 0; k < 64; k++) EXPECT_FALSE(loadsWithin(high * k / 64)) << k;
    EXPECT_TRUE(loadsWithin(high + 1));
    // A sample the module holds but the heap cannot fails cleanly, too.
    XmModule big;
    big.orders = {0};
    big.instruments.push_back(OneSample(Sample8(std::vector<int32_t>(1 << 20, 7))));
    platformHeapLimit = size_t(1) << 20;
    EXPECT_EQ(LoadXm(BuildXm(big)), 0);
    EXPECT_EQ(musicPlayer.state.heap, nullptr);
}

TEST_F(Loader, ModuleWithoutInstrumentsHasInstrumentZero) {
    XmModule m;
    m.orders = {0};
    XmPattern p;
    p.rows = 1;
    p.Set(0, 0, XmCell{49, 1, 0, 0, 0});
    m.patterns.push_back(p);
    ASSERT_NE(LoadXm(BuildXm(m)), 0);
    EXPECT_EQ(S().instrumentCount, 0);
    ASSERT_NE(S().instruments, nullptr);
    for (int k = 0; k < 16; k++) EXPECT_EQ(S().instruments[0].samples[k], nullptr);
    EXPECT_EQ(CellAt(0, 0, 0).instrument, 0);
}

// Notes with instrument numbers in a module without instruments play as silence.
TEST_F(Loader, ModuleWithoutInstrumentsRendersSilence) {
    XmModule m;
    m.orders = {0, 0};
    m.tempo = 1;
    XmPattern p;
    p.rows = 8;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 4; c++) p.Set(r, c, XmCell{uint8_t(40 + r + c), uint8_t(1 + c), 0x40, 0, 0});
    m.patterns.push_back(p);
    ASSERT_NE(LoadXm(BuildXm(m)), 0);
    musicPlayer.writeBlock = 0;
    musicPlayer.paused = 0;
    musicPlayer.state.noLoop = 0;
    musicPlayer.state.masterVolume = 32768;
    memset(musicPlayer.outputBuffer, 0x55, sizeof musicPlayer.outputBuffer);
    for (int b = 0; b < 12; b++) RenderBlock();
    EXPECT_EQ(musicPlayer.writeBlock, 12u);
    for (size_t i = 0; i < 12 * OUTPUT_BLOCK_BYTES; i++) ASSERT_EQ(musicPlayer.outputBuffer[i], 0) << i;
    // The song did run: 12288 frames are 13 ticks of 960, one row each.
    EXPECT_EQ(S().order, 1);
    EXPECT_EQ(S().row, 4);
}

// Header sizes below what is read step the source back: 29 without samples
// steps back 4 bytes, 241 with samples steps 0, 200 with samples steps back 41.
TEST_F(Loader, ShortenedInstrumentHeaders) {
    struct Case { uint32_t firstHeaderSize; bool firstHasSample; } cases[] = {
        {29, false}, {33, false}, {263, false}, {200, true}, {241, true}, {263, true}, {300, true},
    };
    for (const Case& c : cases) {
        XmModule m;
        m.orders = {0};
        XmInstrument first;
        if (c.firstHasSample) first = OneSample(Sample8({5, 6}));
        first.headerSize = c.firstHeaderSize;
        m.instruments.push_back(first);
        XmInstrument second = OneSample(Sample8({-7, 8, 9}));
        second.fadeout = 300;
        second.headerSize = 241;
        second.sampleHeaderSize = 18;
        m.instruments.push_back(second);
        ASSERT_NE(LoadXm(BuildXm(m)), 0) << c.firstHeaderSize;
        if (c.firstHasSample) {
            EXPECT_EQ(SampleOf(0)->data[1], 6 * 256);
        }
        EXPECT_EQ(S().instruments[1].fadeout, 600) << c.firstHeaderSize;
        const Sample* s = SampleOf(1);
        ASSERT_NE(s, nullptr) << c.firstHeaderSize;
        EXPECT_EQ(s->length, 3u) << c.firstHeaderSize;
        EXPECT_EQ(s->data[0], -7 * 256) << c.firstHeaderSize;
        EXPECT_EQ(s->data[2], 9 * 256) << c.firstHeaderSize;
    }
}

// Every prefix of a module loads as far as its bytes go; the missing bytes read
// as zero and missing sample frames are silent. Only a cut inside the
// instrument's sample header size field (sample count present, size 0) is
// refused, and one before the channel count.
TEST_F(Loader, TruncatedModules) {
    XmModule m;
    m.orders = {0, 1};
    for (int p = 0; p < 2; p++) {
        XmPattern pat;
        pat.rows = 3;
        pat.Set(2, 1, XmCell{uint8_t(30 + p), 1, 0x20, 0x0C, 0x10});
        m.patterns.push_back(pat);
    }
    std::vector<int32_t> frames;
    for (int i = 0; i < 50; i++) frames.push_back((i * 37) % 200 - 100);
    m.instruments.push_back(OneSample(Sample8(frames)));
    std::vector<uint8_t> image = BuildXm(m);
    size_t dataStart = image.size() - frames.size();
    size_t instrumentStart = dataStart - 40 - 263;
    for (size_t cut = 0; cut <= image.size(); cut++) {
        std::vector<uint8_t> prefix(image.begin(), image.begin() + cut);
        bool refused = cut < 69 || cut == instrumentStart + 28 || cut == instrumentStart + 29;
        int loaded = LoadXm(prefix);
        ASSERT_EQ(loaded != 0, !refused) << "cut at " << cut;
        if (cut < dataStart || !loaded) continue;
        // Inside the sample data: the frames read are right, the rest are silent.
        const Sample* s = SampleOf(0);
        ASSERT_EQ(s->length, frames.size());
        size_t have = cut - dataStart;
        for (size_t i = 0; i < frames.size(); i++) {
            int32_t want = (i < have ? frames[i] : 0) * 256;
            ASSERT_EQ(s->data[i], want) << "cut at " << cut << " frame " << i;
        }
    }
}

}  // namespace

namespace {

// Loads an image through the file source, as StartMusic does for a file.
int LoadXmFromFile(const std::vector<uint8_t>& image) {
    char path[] = "/tmp/loader-test-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    bool written = write(fd, image.data(), image.size()) == ssize_t(image.size());
    close(fd);
    UnloadXm();
    musicPlayer.state.heap = PlatformHeapCreate();
    musicPlayer.state.sourcePosition = 0;
    SelectSource(musicPlayer.state, MUSIC_FROM_FILE);
    musicPlayer.state.source.OpenSource(musicPlayer.state, uintptr_t(path), 0);
    int result = written ? LoadModule(musicPlayer.state) : 0;
    musicPlayer.state.source.CloseSource(musicPlayer.state);
    unlink(path);
    if (!result) UnloadXm();
    return result;
}

// Patterns far longer than the pieces the loader reads at a time, with cells
// of every packed length, so that piece ends fall inside cells: every cell
// reads back, from memory and from a file, and so does the pattern after.
// Cut inside the long pattern, both sources keep the cells begun before the
// cut (missing bytes read as zero) and leave the rest empty.
TEST_F(Loader, LongPatternsReadBackAcrossPieces) {
    const int channels = 32;
    XmModule m;
    m.channels = channels;
    m.orders = {0, 1};
    XmPattern big;
    big.rows = 256;
    big.packing = XM_PACK_MASKED_OR_PLAIN;
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
    for (int row = 0; row < big.rows; row++) {
        for (int ch = 0; ch < channels; ch++) {
            uint32_t fields = next();
            XmCell c = {0, 0, 0, 0, 0};
            if (fields & 1) c.note = uint8_t(1 + next() % 96);
            if (fields & 2) c.instrument = uint8_t(1 + next() % 3);
            if (fields & 4) c.volume = uint8_t(0x10 + next() % 0x40);
            if (fields & 8) c.effect = uint8_t(1 + next() % 0x20);
            if (fields & 16) c.parameter = uint8_t(1 + next() % 0xFF);
            big.Set(row, ch, c, channels);
        }
    }
    XmPattern after;
    after.rows = 2;
    after.Set(1, 5, XmCell{49, 2, 0x30, 0x0F, 0x06}, channels);
    m.patterns = {big, after};
    m.instruments.resize(3);
    std::vector<uint8_t> image = BuildXm(m);
    const size_t dataStart = XM_MODULE_HEADER_BYTES + XM_PATTERN_HEADER_BYTES;
    const size_t packed = XmPackPattern(big, channels).size();
    ASSERT_GT(packed, size_t(3 * 4096));

    auto same = [](const Cell& got, const XmCell& want) {
        return got.note == want.note && got.instrument == want.instrument && got.volume == want.volume &&
               got.effect == want.effect && got.parameter == want.parameter;
    };
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        ASSERT_NE(fromFile ? LoadXmFromFile(image) : LoadXm(image), 0);
        for (size_t i = 0; i < big.cells.size(); i++)
            ASSERT_TRUE(same(S().patterns[0].cells[i], big.cells[i])) << "cell " << i;
        ASSERT_TRUE(same(CellAt(1, 1, 5), after.cells[1 * channels + 5]));
    }

    // Cuts around the first piece's end and inside later pieces.
    for (size_t cut : {size_t(4094), size_t(4095), size_t(4096), size_t(4097), size_t(4099), size_t(8190),
                       packed - 1}) {
        SCOPED_TRACE(testing::Message() << "cut " << cut << " bytes into the data");
        std::vector<uint8_t> prefix(image.begin(), image.begin() + dataStart + cut);
        std::vector<uint8_t> cellBytes = XmPackPattern(big, channels);
        cellBytes.resize(cut);
        cellBytes.resize(cut + 8, 0);  // what reads past the cut give
        // The cells begun before the cut, decoded from the zero-padded bytes.
        std::vector<XmCell> want;
        for (size_t at = 0; at < cut;) {
            uint8_t b = cellBytes[at++];
            XmCell c = {0, 0, 0, 0, 0};
            if (b & 0x80) {
                uint8_t* f[5] = {&c.note, &c.instrument, &c.volume, &c.effect, &c.parameter};
                for (int k = 0; k < 5; k++)
                    if (b & (1 << k)) *f[k] = cellBytes[at++];
            } else {
                c = XmCell{b, cellBytes[at], cellBytes[at + 1], cellBytes[at + 2], cellBytes[at + 3]};
                at += 4;
            }
            if (c.instrument > 3) c.instrument = 0;
            want.push_back(c);
        }
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "file" : "memory");
            ASSERT_NE(fromFile ? LoadXmFromFile(prefix) : LoadXm(prefix), 0);
            for (size_t i = 0; i < big.cells.size(); i++) {
                XmCell w = i < want.size() ? want[i] : XmCell{0, 0, 0, 0, 0};
                ASSERT_TRUE(same(S().patterns[0].cells[i], w)) << "cell " << i;
            }
        }
    }
}

// A module cut short inside its last sample, as many files in the wild are:
// every frame the file holds decodes as in the whole file, the missing ones
// are silent (not the last value held), in each encoding and source kind.
TEST_F(Loader, MissingSampleFramesAreSilent) {
    struct Case {
        int bits;
        size_t cutBytes;
        size_t presentFrames;  // of 40
    } cases[] = {
        {8, 5, 35},
        {16, 5, 37},  // 75 of 80 bytes: 37 whole frames
        {4, 5, 30},   // 15 of 20 packed bytes
        {4, 1, 38},   // odd length 39: the extra decoded frame is silent too
    };
    for (const Case& c : cases) {
        for (bool fromFile : {false, true}) {
            XmModule m;
            m.orders = {0};
            m.patterns.push_back(XmPattern());
            XmSample s;
            size_t length = c.cutBytes == 1 ? 39 : 40;
            for (size_t i = 0; i < length; i++) s.frames.push_back(60 + int(i % 8) * 5);
            s.bits = c.bits;
            s.loopLength = 40;
            s.loopType = c.cutBytes == 1 ? 0 : 1;
            m.instruments.push_back(OneSample(s));
            std::vector<uint8_t> image = BuildXm(m);
            ASSERT_NE(LoadXm(image), 0);
            std::vector<int16_t> whole(SampleOf(0)->data, SampleOf(0)->data + 40);
            std::vector<uint8_t> cut(image.begin(), image.end() - c.cutBytes);
            ASSERT_NE(fromFile ? LoadXmFromFile(cut) : LoadXm(cut), 0);
            const Sample* got = SampleOf(0);
            for (size_t i = 0; i < 40; i++)
                ASSERT_EQ(got->data[i], i < c.presentFrames ? whole[i] : 0)
                    << c.bits << "-bit, " << (fromFile ? "file" : "memory") << ", frame " << i;
            if (s.loopType == 1) {
                EXPECT_EQ(got->data[40], whole[0]) << "guard frame of the forward loop";
            }
        }
    }
}

}  // namespace

namespace {

// The heap a module may take, as the README states it: 5 bytes per byte of the
// module (a one-byte packed cell unpacks to five) plus a fixed 4 MiB (the
// song's tables, the silence a cut file keeps, the samples' fixed fields).
size_t HeapBound(size_t moduleBytes) { return 5 * moduleBytes + (size_t(4) << 20); }

// Loads through memory or a file like LoadXm, and keeps the heap until its
// size is read, also when the load fails. Returns the load's result.
int LoadMeasured(const std::vector<uint8_t>& image, bool fromFile, size_t* heapBytes) {
    char path[] = "/tmp/loader-hostile-XXXXXX";
    int fd = -1;
    if (fromFile) {
        fd = mkstemp(path);
        if (fd < 0 || write(fd, image.data(), image.size()) != ssize_t(image.size())) return -1;
        close(fd);
    }
    UnloadXm();
    musicPlayer.state.heap = PlatformHeapCreate();
    musicPlayer.state.sourcePosition = 0;
    SelectSource(musicPlayer.state, fromFile ? MUSIC_FROM_FILE : MUSIC_FROM_MEMORY);
    musicPlayer.state.source.OpenSource(musicPlayer.state, fromFile ? uintptr_t(path) : uintptr_t(image.data()), image.size());
    int result = LoadModule(musicPlayer.state);
    musicPlayer.state.source.CloseSource(musicPlayer.state);
    if (fromFile) unlink(path);
    *heapBytes = PlatformHeapBytes(musicPlayer.state.heap);
    return result;
}

// Offset of the first instrument of a module built with one instrument at the end.
size_t LastInstrumentAt(const XmModule& m) {
    const XmInstrument& ins = m.instruments.back();
    size_t tail = 263 + 40 * ins.samples.size();
    for (const XmSample& s : ins.samples) tail += XmSampleData(s).size();
    return BuildXm(m).size() - tail;
}

// One instrument of `samples` samples; sample 0 holds three 8-bit frames, the
// others none, and each header claims lengthField bytes.
XmModule ClaimingSamples(int samples, int bits, int64_t lengthField) {
    XmModule m;
    m.orders = {0};
    XmInstrument ins;
    for (int k = 0; k < samples; k++) {
        XmSample s;
        s.bits = bits;
        if (k == 0) s.frames = bits == 4 ? std::vector<int32_t>{16, 32, 48} : std::vector<int32_t>{10, 20, 30};
        s.lengthField = lengthField;
        s.loopType = 1;
        s.loopStartField = 2;
        s.loopLengthField = 0x7FFFFFFF;
        ins.samples.push_back(s);
    }
    m.instruments.push_back(ins);
    return m;
}

// An instrument whose header size makes the loader look for its sample
// headers inside its own bytes (0, 1) or past the module's end (0xFFFFFFFF).
// Its name's 0xFF bytes, read as a sample header, claim samples of gigabytes.
std::vector<uint8_t> InstrumentHeaderSized(uint32_t headerSize) {
    XmModule m = ClaimingSamples(16, 8, 0x1000);
    m.instruments[0].name = std::string(22, '\xFF');
    m.instruments[0].volumeEnvelope.assign(12, XmEnvelopePoint{0xFFFF, 0xFFFF});
    std::vector<uint8_t> image = BuildXm(m);
    PutLe32(image, LastInstrumentAt(m), headerSize);
    return image;
}

struct Hostile {
    const char* what;
    std::vector<uint8_t> image;
    bool loads;
};

std::vector<Hostile> HostileModules() {
    std::vector<Hostile> cases;
    cases.push_back({"8-bit sample claiming 4 GiB", BuildXm(ClaimingSamples(1, 8, 0xFFFFFFFF)), true});
    cases.push_back({"16 16-bit samples claiming 4 GiB each", BuildXm(ClaimingSamples(16, 16, 0xFFFFFFFE)), true});
    cases.push_back({"4-bit sample claiming 2^31 frames", BuildXm(ClaimingSamples(1, 4, 0x80000000)), true});
    cases.push_back({"two samples claiming 992 MiB", BuildXm(ClaimingSamples(2, 8, 992u << 20)), true});
    for (uint32_t size : {0u, 1u, 0xFFFFFFFFu}) {
        cases.push_back({size == 0 ? "instrument header size 0" : size == 1 ? "instrument header size 1"
                                                                          : "instrument header size 0xFFFFFFFF",
                         InstrumentHeaderSized(size), true});
    }
    {
        // 255 instruments of 16 samples, each claiming 4 GiB that is not there.
        XmModule m;
        m.orders = {0};
        XmInstrument ins = ClaimingSamples(16, 8, 0xFFFFFFFF).instruments[0];
        ins.samples[0].frames.clear();
        m.instruments.assign(255, ins);
        cases.push_back({"4080 samples claiming 4 GiB each", BuildXm(m), true});
    }
    {
        // Every table at its largest: 255 channels, 65535 patterns, 255 instruments.
        XmModule m;
        m.channels = 255;
        for (int i = 0; i < 256; i++) m.orders.push_back(uint8_t(255 - i));
        m.patternCountField = 65535;
        m.instrumentCountField = 255;
        cases.push_back({"largest tables", BuildXm(m), true});
        m.patternCountField = 0;
        cases.push_back({"256 empty patterns of 255 channels", BuildXm(m), true});
    }
    {
        XmModule m;
        m.channels = 255;
        m.orders = {0};
        XmPattern p;
        p.rows = 65535;
        p.rawData = {0x80};
        m.patterns.push_back(p);
        cases.push_back({"pattern claiming 65535 rows of 255 channels", BuildXm(m), false});
        m.patterns[0].rows = 256;
        cases.push_back({"pattern 256 x 255 cut after one cell", BuildXm(m), true});
    }
    {
        XmModule m = ClaimingSamples(1, 8, -1);
        std::vector<uint8_t> image = BuildXm(m);
        PutLe32(image, 60, 0xFFFFFFFF);
        cases.push_back({"module header size 0xFFFFFFFF", image, true});
    }
    return cases;
}

// Small files claiming huge samples, patterns and tables, and instrument header
// sizes that point into the instrument itself or past the file: each loads or
// is refused alike from memory and from a file, and the heap stays within
// its bound (measured by the heap's own count).
TEST_F(Loader, HostileModulesStayWithinTheMemoryBound) {
    for (const Hostile& c : HostileModules()) {
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (fromFile ? ", file" : ", memory") << ", "
                                            << c.image.size() << " bytes");
            size_t heapBytes = 0;
            int loaded = LoadMeasured(c.image, fromFile, &heapBytes);
            EXPECT_EQ(loaded != 0, c.loads);
            EXPECT_GT(heapBytes, 0u);
            EXPECT_LE(heapBytes, HeapBound(c.image.size()));
            UnloadXm();
        }
    }
}

// A sample claiming more than the file holds keeps the frames the file has and
// is cut beyond the silence a load keeps; its loop is prepared for the frames
// kept, with the guard frame after it.
TEST_F(Loader, SampleClaimingMoreThanTheFileIsCut) {
    struct Case { int bits; int64_t lengthField; } cases[] = {
        {8, 0xFFFFFFFF}, {16, 0xFFFFFFFE}, {4, 0x80000000},
    };
    for (const Case& c : cases) {
        ASSERT_NE(LoadXm(BuildXm(ClaimingSamples(1, c.bits, c.lengthField))), 0) << c.bits;
        const Sample* s = SampleOf(0);
        ASSERT_NE(s, nullptr);
        uint32_t claimed = c.bits == 16 ? uint32_t(c.lengthField / 2) : uint32_t(c.lengthField);
        EXPECT_GT(s->length, 3u) << c.bits;
        EXPECT_LT(s->length, claimed) << c.bits;
        const int32_t want[3] = {10, 20, 30};
        for (int i = 0; i < 3; i++) {
            int32_t v = c.bits == 16 ? want[i] : (c.bits == 4 ? 16 * (i + 1) : want[i]) * 256;
            EXPECT_EQ(s->data[i], v) << c.bits << "-bit frame " << i;
        }
        // Two packed bytes hold four 4-bit frames, the fourth from the table's first step.
        uint32_t held = c.bits == 4 ? 4 : 3;
        for (uint32_t i = held; i < s->length; i++) ASSERT_EQ(s->data[i], 0) << c.bits << "-bit frame " << i;
        EXPECT_EQ(s->loopType, 1) << c.bits;
        EXPECT_EQ(s->loopStart, c.bits == 16 ? 1u : 2u) << c.bits;
        EXPECT_EQ(s->loopStart + s->loopLength, s->length) << c.bits;
        EXPECT_EQ(s->data[s->length], s->data[s->loopStart]) << "guard frame";
    }
}

}  // namespace
