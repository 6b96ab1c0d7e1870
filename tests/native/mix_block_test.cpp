// The block mixer and RenderBlock: the final stage, ticks at their exact
// frames across block boundaries, the play time per piece, pause, the booked
// position, song end.
#include <gtest/gtest.h>

#include <memory>

#include "effect_fixtures.h"
#include "voice_fixture.h"
#include "load_xm.h"

namespace {

const int16_t kLevel = 100;  // 8-bit sample value; loaded as 25600

int16_t OutSample(uint32_t block, uint32_t frame, int side) {
    int16_t v;
    memcpy(&v, musicPlayer.outputBuffer + OUTPUT_BLOCK_BYTES * block + 4 * frame + 2 * side, 2);
    return v;
}

void ResetEngine() {
    ResetMusicPlayer();
    musicPlayer.state.masterVolume = 32768;
}

// Two channels, speed 1 (every tick is a row), BPM 135: 888 frames per tick.
// Row 0 starts a looped constant sample on channel 0; row `quietRow` sets its
// volume to 0 through the volume column.
XmModule TestModule(uint16_t rows, int quietRow) {
    XmModule m;
    m.channels = 2;
    m.tempo = 1;
    m.bpm = 135;
    m.orders = {0};
    XmPattern p;
    p.rows = rows;
    p.Set(0, 0, XmCell{49, 1, 0, 0, 0}, 2);
    if (quietRow >= 0) p.Set(quietRow, 0, XmCell{0, 0, 0x10, 0, 0}, 2);
    m.patterns.push_back(p);
    XmInstrument ins;
    for (int i = 0; i < 96; ++i) ins.sampleMap[i] = 0;
    ins.samples.push_back(XmLoopedSample(std::vector<int32_t>(64, kLevel)));
    m.instruments.push_back(ins);
    return m;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override { ResetEngine(); }
    void TearDown() override { ResetEngine(); }
    void Load(const XmModule& m) {
        image = BuildXm(m);
        ASSERT_NE(LoadXm(image), 0);
        ASSERT_EQ(musicPlayer.state.song.samplesPerTick, 888u);
    }
    std::vector<uint8_t> image;
};

TEST(FinalStage, RoundsClampsAndScalesSymmetrically) {
    struct Case {
        int32_t mix;
        uint32_t masterVolume;
        int16_t out;
    };
    const Case cases[] = {
        {8160, 32768, 1},       {-8160, 32768, -1},    {8159, 32768, 0},
        {-8159, 32768, 0},      {24480, 32768, 2},     {-24480, 32768, -2},
        {24479, 32768, 1},      {16320, 32768, 1},     {0, 32768, 0},
        {534765600, 32768, 32767},                     {-534765600, 32768, -32767},
        {32766 * 16320 + 8159, 32768, 32766},          {2147483647, 32768, 32767},
        {INT32_MIN, 32768, -32767},                    {INT32_MIN, 16384, -16383},
        {534765600, 20000, int16_t(32767 * 20000 / 32768)},
        {16320 * 1000, 16384, 500},                    {16320 * 1001, 16384, 500},
        {2147483647, 1, 0},     {-2147483647, 1, 0},
    };
    for (const Case& c : cases) {
        ResetEngine();
        musicPlayer.state.masterVolume = c.masterVolume;
        for (int f = 0; f < MIX_FRAMES; ++f) musicPlayer.state.mixBuffer[f] = musicPlayer.state.mixBuffer[f + MIX_PLANE] = c.mix;
        uint8_t block[OUTPUT_BLOCK_BYTES];
        uint32_t levels = ConvertMix(musicPlayer.state, block);
        for (int i = 0; i < 2 * MIX_FRAMES; ++i) {
            int16_t v;
            memcpy(&v, block + 2 * i, 2);
            ASSERT_EQ(v, c.out) << c.mix << " at master volume " << c.masterVolume;
        }
        uint32_t magnitude = uint32_t(c.out < 0 ? -c.out : c.out);
        EXPECT_EQ(levels, magnitude * 65536 + magnitude) << c.mix;
    }
}

TEST(FinalStage, LevelsAreTheMeanMagnitudeOfEachSide) {
    ResetEngine();
    for (int f = 0; f < MIX_FRAMES; ++f) {
        musicPlayer.state.mixBuffer[f] = (f & 1) ? 16320 * 10 : -16320 * 30;  // left |10|, |30|
        musicPlayer.state.mixBuffer[f + MIX_PLANE] = f < 512 ? 16320 * 7 : 0;
    }
    uint8_t block[OUTPUT_BLOCK_BYTES];
    EXPECT_EQ(ConvertMix(musicPlayer.state, block), uint32_t(20 * 65536 + 7 * 512 / 1024));
}

TEST_F(Render, TickSplitAcrossBlocksBeginsAtItsExactFrame) {
    Load(TestModule(8, 1));
    Song& song = musicPlayer.state.song;
    song.samplesLeftInTick = 1000;  // a tick in progress ends at frame 1000
    RenderBlock();
    // Row 0 begins at frame 1000: its note fades in from there.
    for (uint32_t f = 0; f <= 1000; ++f) ASSERT_EQ(OutSample(0, f, 0), 0) << "frame " << f;
    EXPECT_GT(OutSample(0, 1001, 0), 0);
    EXPECT_GT(OutSample(0, 1023, 0), OutSample(0, 1001, 0));
    EXPECT_EQ(song.samplesLeftInTick, 888u - 24);
    EXPECT_EQ(song.row, 0);
    EXPECT_EQ(musicPlayer.statsRing[0].position, 0u);

    RenderBlock();
    // The tick goes on for 864 frames; row 1 (volume 0) begins at frame 864.
    int16_t steady = OutSample(1, 104, 0);  // the fade-in ended at frame 1000 + 128
    EXPECT_GT(steady, 0);
    for (uint32_t f = 104; f <= 864; ++f) ASSERT_EQ(OutSample(1, f, 0), steady) << "frame " << f;
    EXPECT_LT(OutSample(1, 865, 0), steady);
    EXPECT_EQ(song.row, 1);
    EXPECT_EQ(song.samplesLeftInTick, 888u - (1024 - 864));
    EXPECT_EQ(musicPlayer.statsRing[1].position, 1u);
    EXPECT_EQ(musicPlayer.writeBlock, 2u);
}

TEST_F(Render, TickEndingOnABlockBoundaryStartsTheNextAtFrameZero) {
    Load(TestModule(8, -1));
    Song& song = musicPlayer.state.song;
    song.samplesLeftInTick = 1024;
    RenderBlock();
    for (uint32_t f = 0; f < MIX_FRAMES; ++f) ASSERT_EQ(OutSample(0, f, 0), 0) << "frame " << f;
    EXPECT_EQ(song.samplesLeftInTick, 0u);
    EXPECT_EQ(song.voices[0].sample, nullptr);  // no tick ran at the block's end

    RenderBlock();
    EXPECT_EQ(OutSample(1, 0, 0), 0);  // the note's first frame, at volume 0
    EXPECT_GT(OutSample(1, 1, 0), 0);
    EXPECT_EQ(song.samplesLeftInTick, 2 * 888u - 1024);
}

TEST_F(Render, PlayTimeDropsEachPiecesRemainder) {
    Load(TestModule(8, -1));
    Song& song = musicPlayer.state.song;
    song.samplesLeftInTick = 888;  // one whole tick, then a tick cut 136 / 752
    RenderBlock();
    EXPECT_EQ(musicPlayer.state.playedMs, 888u / MUSIC_FRAMES_PER_MS + 136u / MUSIC_FRAMES_PER_MS);  // 18 + 2
    RenderBlock();
    EXPECT_EQ(musicPlayer.state.playedMs, 888u / MUSIC_FRAMES_PER_MS + 136u / MUSIC_FRAMES_PER_MS + 752u / MUSIC_FRAMES_PER_MS + 272u / MUSIC_FRAMES_PER_MS);
    EXPECT_LT(musicPlayer.state.playedMs, 2 * 1024u / MUSIC_FRAMES_PER_MS);
}

TEST_F(Render, PausedBlocksAreSilentAndMoveNothing) {
    Load(TestModule(8, -1));
    Song& song = musicPlayer.state.song;
    RenderBlock();
    RenderBlock();
    const uint32_t playedMs = musicPlayer.state.playedMs;
    const uint32_t left = song.samplesLeftInTick;
    const Voice voice = song.voices[0];
    const int32_t row = song.row;
    ASSERT_NE(voice.sample, nullptr);
    musicPlayer.statsRing[2].position = 0x12345;
    memset(musicPlayer.outputBuffer + 2 * OUTPUT_BLOCK_BYTES, 0x55, OUTPUT_BLOCK_BYTES);
    musicPlayer.paused = 1;
    RenderBlock();
    for (uint32_t f = 0; f < MIX_FRAMES; ++f) {
        ASSERT_EQ(OutSample(2, f, 0), 0);
        ASSERT_EQ(OutSample(2, f, 1), 0);
    }
    EXPECT_EQ(musicPlayer.statsRing[2].levels, 0u);
    EXPECT_EQ(musicPlayer.statsRing[2].position, 0x12345u);
    EXPECT_EQ(musicPlayer.state.playedMs, playedMs);
    EXPECT_EQ(song.samplesLeftInTick, left);
    EXPECT_EQ(song.row, row);
    EXPECT_EQ(song.voices[0].samplePos, voice.samplePos);
    EXPECT_EQ(song.voices[0].samplePosFrac, voice.samplePosFrac);
    EXPECT_EQ(musicPlayer.writeBlock, 3u);

    musicPlayer.paused = 0;  // resumes where it stopped
    RenderBlock();
    EXPECT_GT(musicPlayer.statsRing[3].levels, 0u);
    EXPECT_GT(musicPlayer.state.playedMs, playedMs);
}

TEST_F(Render, LoopingSongBooksItsPositionAndWrapsTheRing) {
    XmModule m = TestModule(4, -1);
    m.orders = {0, 0};
    Load(m);
    Song& song = musicPlayer.state.song;
    for (int b = 0; b < 40; ++b) {
        uint32_t block = musicPlayer.writeBlock;
        RenderBlock();
        ASSERT_EQ(musicPlayer.statsRing[block].position,
                  uint32_t(song.order) * 65536 + uint32_t(song.row)) << "block " << b;
        ASSERT_EQ(musicPlayer.writeBlock, (block + 1) % 16);
        ASSERT_EQ(musicPlayer.stopRequested, 0);
    }
    // Ticks begin at 888 k for k = 0..46 inside 40 blocks; tick k plays row
    // k mod 4 of order (k / 4) mod 2.
    const int lastTick = 40 * 1024 / 888;
    EXPECT_EQ(musicPlayer.statsRing[39 % 16].position, uint32_t((lastTick / 4) % 2) * 65536 + lastTick % 4);
}

TEST_F(Render, SongEndWithNoLoopRendersUpToTheEndThenSilence) {
    Load(TestModule(3, -1));
    musicPlayer.state.noLoop = 1;
    RenderBlock();  // rows 0 and 1 begin at frames 0 and 888
    RenderBlock();  // row 2, the last, at frame 1776
    ASSERT_EQ(musicPlayer.stopRequested, 0);
    ASSERT_EQ(musicPlayer.writeBlock, 2u);
    uint32_t time = musicPlayer.state.playedMs;
    memset(musicPlayer.outputBuffer + 2 * OUTPUT_BLOCK_BYTES, 0x55, OUTPUT_BLOCK_BYTES);
    RenderBlock();  // the row start after it, at frame 2664 (616 into this block), ends the song
    const uint32_t end = 2664 - 2 * MIX_FRAMES;
    EXPECT_TRUE(musicPlayer.songEnded);
    EXPECT_NE(musicPlayer.stopRequested, 0) << "no device: the caller's render loop ends";
    EXPECT_TRUE(musicPlayer.state.heap) << "the engine is not released by the render";
    EXPECT_EQ(musicPlayer.writeBlock, 3u);
    const int16_t* block = (const int16_t*)(musicPlayer.outputBuffer + 2 * OUTPUT_BLOCK_BYTES);
    size_t sounding = 0;
    for (uint32_t i = 0; i < 2 * MIX_FRAMES; ++i) {
        ASSERT_NE((uint16_t)block[i], 0x5555u) << "value " << i << " was not rendered";
        if (i >= 2 * end) {
            ASSERT_EQ(block[i], 0) << "value " << i << " is after the end";
        }
        sounding += block[i] != 0;
    }
    EXPECT_GT(sounding, 0u) << "the frames before the end are the song's";
    EXPECT_EQ(musicPlayer.state.playedMs, time + end / MUSIC_FRAMES_PER_MS);
    // Every later block is silence, and the play time stands.
    memset(musicPlayer.outputBuffer + 3 * OUTPUT_BLOCK_BYTES, 0x55, OUTPUT_BLOCK_BYTES);
    RenderBlock();
    for (uint32_t i = 0; i < OUTPUT_BLOCK_BYTES; ++i)
        ASSERT_EQ(musicPlayer.outputBuffer[3 * OUTPUT_BLOCK_BYTES + i], 0) << "byte " << i;
    EXPECT_EQ(musicPlayer.statsRing[3].levels, 0u);
    EXPECT_EQ(musicPlayer.state.playedMs, time + end / MUSIC_FRAMES_PER_MS);
}

// The block mixer mixes a tick that runs past the block's end whole, ahead
// into its ring. The model here is the plain way: every tick cut at the
// block's edge, each piece mixed at its frame in a block of its own. Both
// must give the same bytes block for block: for ticks shorter and longer than
// a block, longer than the whole ring, with notes that switch voices (old
// voices fading out and ending), and with a block left unmixed (as a paused
// one) between two mixed ones.
uint32_t ModelBlock(SongState& s, uint8_t* out) {
    Song& song = s.song;
    uint32_t frames = 0;
    while (frames < MIX_FRAMES) {
        if (song.samplesLeftInTick == 0) {
            if (!RunTick(s)) break;
            song.samplesLeftInTick = song.samplesPerTick ? song.samplesPerTick : 1;
        }
        uint32_t left = MIX_FRAMES - frames;
        uint32_t n = left < song.samplesLeftInTick ? left : song.samplesLeftInTick;
        MixVoices(s, frames, n);
        frames += n;
        song.samplesLeftInTick -= n;
    }
    return ConvertMix(s, out);  // the model never mixes ahead: its block stays at frame 0
}

XmModule BusyModule(uint16_t bpm) {
    XmModule m = FixtureBase(XM_FLAG_LINEAR_TABLE, 2, bpm);
    m.orders = {0, 1};
    // Notes on every channel at staggered rows (each new note switches the
    // channel's voice), volume-column changes, a ping-pong loop and a
    // one-shot noise burst.
    FixtureCells(m, 0, {C(0, 0, 49, 1, 0, 0, 0), C(1, 1, 37, 2, 0, 0, 0), C(3, 2, 61, 3, 0, 0, 0),
                        C(4, 0, 56, 1, 0x30, 0, 0), C(6, 1, 44, 2, 0, 0, 0), C(7, 3, 25, 1, 0x50, 0, 0),
                        C(9, 0, 0, 0, 0x18, 0, 0), C(10, 2, 65, 3, 0, 0, 0), C(12, 3, 97, 0, 0, 0, 0),
                        C(14, 1, 52, 2, 0x40, 0, 0), C(17, 0, 61, 1, 0, 0, 0), C(20, 3, 37, 2, 0, 0, 0),
                        C(23, 2, 0, 0, 0x10, 0, 0), C(27, 0, 97, 0, 0, 0, 0)});
    FixtureCells(m, 1, {C(0, 1, 73, 1, 0, 0, 0), C(2, 0, 49, 3, 0, 0, 0), C(5, 2, 40, 2, 0, 0, 0),
                        C(8, 3, 58, 1, 0x28, 0, 0), C(11, 1, 0, 0, 0x08, 0, 0), C(15, 0, 45, 2, 0, 0, 0)});
    return m;
}

TEST(MixAhead, WholeTicksGiveTheBytesOfTicksCutAtTheBlock) {
    struct Case {
        uint16_t bpm;
        uint32_t tickFrames;  // 0: as the BPM gives
    } cases[] = {{255, 0}, {125, 0}, {96, 0}, {32, 0}, {125, MIX_RING_FRAMES + 3000}, {125, 1}};
    std::unique_ptr<SongState> model(new SongState());
    for (const Case& c : cases) {
        ResetEngine();
        std::vector<uint8_t> image = BuildXm(BusyModule(c.bpm));
        ASSERT_NE(LoadXm(image), 0);
        model->masterVolume = 32768;
        ASSERT_NE(LoadSong(*model, uintptr_t(image.data()), uintptr_t(image.size()), MUSIC_FROM_MEMORY), 0);
        SongState& engine = musicPlayer.state;
        if (c.tickFrames) engine.song.samplesPerTick = model->song.samplesPerTick = c.tickFrames;
        uint8_t got[OUTPUT_BLOCK_BYTES], want[OUTPUT_BLOCK_BYTES];
        bool ahead = false;
        for (int block = 0; block < 300; block++) {
            if (block == 40) {  // a block the engine converts without mixing: silence
                ConvertMix(engine, got);
                for (uint32_t i = 0; i < OUTPUT_BLOCK_BYTES; i++) ASSERT_EQ(got[i], 0) << "bpm " << c.bpm;
            }
            MixBlock(engine, false);
            ahead = ahead || engine.mixState.mixedAhead > 0;
            uint32_t gotLevels = ConvertMix(engine, got);
            uint32_t wantLevels = ModelBlock(*model, want);
            ASSERT_EQ(memcmp(got, want, OUTPUT_BLOCK_BYTES), 0) << "bpm " << c.bpm << ", ticks of " << c.tickFrames
                                                                 << ", block " << block;
            ASSERT_EQ(gotLevels, wantLevels);
        }
        EXPECT_TRUE(ahead || c.tickFrames == 1) << "bpm " << c.bpm << ": no tick was mixed ahead";
        EXPECT_GT(engine.mixState.audibleVoiceFrames, 0u);
        PlatformHeapDestroy(model->heap);
        model->heap = 0;
        UnloadXm();
    }
}

TEST(MixAhead, AChannelsOldVoiceEndsOnceFadedOut) {
    ResetEngine();
    XmModule m = TestModule(8, -1);
    m.patterns[0].Set(2, 0, XmCell{61, 1, 0, 0, 0}, 2);  // a second note: the first moves to the other voice
    std::vector<uint8_t> image = BuildXm(m);
    ASSERT_NE(LoadXm(image), 0);
    Song& song = musicPlayer.state.song;
    for (int b = 0; b < 4; b++) RenderBlock();  // rows 0..3: the old voice has ramped down by row 3
    Voice* now = song.channels[0].voice;
    Voice* old = now == &song.voices[0] ? &song.voices[1] : &song.voices[0];
    EXPECT_NE(now->sample, nullptr);
    EXPECT_EQ(old->sample, nullptr);
    EXPECT_EQ(old->currentLeft, 0);
    UnloadXm();
}

}  // namespace
