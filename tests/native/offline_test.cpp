// The end of a once-through song and the loop point, through the public
// offline interface: a song played once lasts exactly the ticks of its rows,
// its last row included, and the offline render is the device's render.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "player_device.h"

namespace {

const uint32_t TICK = 960;  // frames per tick at 125 BPM
const uint32_t ROW = 6 * TICK;

struct Pull {
    std::vector<int16_t> audio;
    uint32_t end = MUSIC_END_NONE;
    uint32_t position = 0;  // GetMusicPosition when it stopped
};

// Renders from an opened song in pieces of `piece` frames until it ends, stops
// at a loop point or `limit` frames are reached. The frames of a piece past
// those rendered are left as they were (whole blocks go straight into the
// caller's buffer, a short last one must not).
Pull PullAudio(uint32_t piece, uint64_t limit) {
    Pull p;
    std::vector<int16_t> buffer(2 * piece);
    while (p.audio.size() / 2 < limit) {
        std::fill(buffer.begin(), buffer.end(), int16_t(0x5A5A));
        uint32_t n = RenderMusic(buffer.data(), piece);
        p.audio.insert(p.audio.end(), buffer.begin(), buffer.begin() + 2 * n);
        EXPECT_TRUE(std::all_of(buffer.begin() + 2 * n, buffer.end(), [](int16_t x) { return x == 0x5A5A; }))
            << "written past the frames rendered";
        p.end = GetMusicEnd();
        p.position = GetMusicPosition();
        if (p.end != MUSIC_END_NONE) break;
        if (n != piece) {
            ADD_FAILURE() << "short render without an end";
            break;
        }
    }
    return p;
}

uint32_t OpenImage(const std::vector<uint8_t>& image, uint32_t flags) {
    return OpenMusic((uintptr_t)image.data(), image.size(), MUSIC_FROM_MEMORY | flags);
}

XmModule Tone(size_t orders, uint16_t rows) {
    XmModule m = ToneModule(1, rows, 6, 125, "end");
    m.orders.assign(orders, 0);
    return m;
}

// Puts an effect on channel 1 (the tone plays on channel 0).
void Effect(XmPattern& p, int row, uint8_t effect, uint8_t parameter) {
    p.Set(row, 1, XmCell{0, 0, 0, effect, parameter}, 2);
}

struct EndCase {
    const char* name;
    XmModule module;
    uint64_t frames;         // the rows' ticks
    uint32_t end;            // how a once-through render stops
    uint32_t position;       // where (for a loop point: the row it loops to)
};

std::vector<EndCase> EndCases() {
    std::vector<EndCase> cases;
    cases.push_back({"one row", Tone(1, 1), ROW, MUSIC_END_SONG, 0});
    cases.push_back({"sixteen rows", Tone(1, 16), 16 * ROW, MUSIC_END_SONG, 15});
    {
        // EE2 on the last row: it lasts three times its six ticks.
        XmModule m = Tone(1, 16);
        Effect(m.patterns[0], 15, 14, 0xE2);
        cases.push_back({"pattern delay on the last row", m, 15 * ROW + 3 * ROW, MUSIC_END_SONG, 15});
    }
    {
        // Orders 0, 1 of two patterns; D00 on row 7 of the last order.
        XmModule m = Tone(2, 16);
        m.orders = {0, 1};
        m.patterns.push_back(m.patterns[0]);
        Effect(m.patterns[1], 7, 13, 0x00);
        cases.push_back({"D00 on the last order", m, 24 * ROW, MUSIC_END_SONG, 1 << 16 | 7});
    }
    {
        // B00 on row 7 of order 1 of three: order 2 is never played.
        XmModule m = Tone(3, 16);
        m.orders = {0, 1, 2};
        m.patterns.push_back(m.patterns[0]);
        m.patterns.push_back(m.patterns[0]);
        Effect(m.patterns[1], 7, 11, 0x00);
        cases.push_back({"B00 back to the start", m, 24 * ROW, MUSIC_END_LOOP, 0});
    }
    {
        // E60 on row 4 and E62 on row 7 of the last pattern: rows 4..7 three times.
        XmModule m = Tone(2, 16);
        m.orders = {0, 1};
        m.patterns.push_back(m.patterns[0]);
        Effect(m.patterns[1], 4, 14, 0x60);
        Effect(m.patterns[1], 7, 14, 0x62);
        cases.push_back({"E6x loop on the last pattern", m, (16 + 16 + 8) * ROW, MUSIC_END_SONG, 1 << 16 | 15});
    }
    {
        // F03 and F96 on row 2: rows 2 and 3 take 3 ticks of 800 frames.
        XmModule m = Tone(1, 4);
        Effect(m.patterns[0], 2, 15, 0x03);
        m.patterns[0].Set(2, 0, XmCell{0, 0, 0, 15, 0x96}, 2);
        cases.push_back({"speed and tempo change", m, 2 * ROW + 2 * 3 * 800, MUSIC_END_SONG, 3});
    }
    return cases;
}

class OfflineTest : public ::testing::Test {
protected:
    void SetUp() override { ResetMusicPlayer(); }
    void TearDown() override {
        CloseMusic();
        ResetMusicPlayer();
    }
};

TEST_F(OfflineTest, OnceThroughLastsTheTicksOfItsRows) {
    for (const EndCase& c : EndCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = BuildXm(c.module);
        // Pieces that do not divide the blocks or the rows.
        for (uint32_t piece : {1000u, 4096u, 333u, 2500u}) {
            SCOPED_TRACE(piece);
            ASSERT_NE(OpenImage(image, MUSIC_NO_LOOP | MUSIC_STOP_AT_LOOP), 0u);
            Pull once = PullAudio(piece, 10 * c.frames);
            EXPECT_EQ(once.audio.size() / 2, c.frames);
            EXPECT_EQ(once.end, c.end);
            EXPECT_EQ(once.position, c.position);
            int16_t nothing[2];
            EXPECT_EQ(RenderMusic(nothing, 1), c.end == MUSIC_END_SONG ? 0u : 1u) << "after the end";
            EXPECT_NE(CloseMusic(), 0u);

            // Every frame up to the end is what the looping song plays through
            // the device's block render, the last row's sound included.
            std::vector<int16_t> looping = RenderImage(image, uint32_t(c.frames / MIX_FRAMES + 2));
            ASSERT_GE(looping.size(), once.audio.size());
            EXPECT_TRUE(std::equal(once.audio.begin(), once.audio.end(), looping.begin()));
            size_t lastRow = once.audio.size() - 2 * 800;
            bool heard = false;
            for (size_t i = lastRow; i < once.audio.size(); i++) heard = heard || once.audio[i] != 0;
            EXPECT_TRUE(heard) << "the last row is silent";
        }
    }
}

TEST_F(OfflineTest, LoopPointsRepeatAndTheRenderGoesOnSeamlessly) {
    // B00 on row 7 of order 1: each pass is 24 rows, looping to order 0, row 0.
    XmModule m = Tone(3, 16);
    m.orders = {0, 1, 2};
    m.patterns.push_back(m.patterns[0]);
    m.patterns.push_back(m.patterns[0]);
    Effect(m.patterns[1], 7, 11, 0x00);
    std::vector<uint8_t> image = BuildXm(m);
    ASSERT_NE(OpenImage(image, MUSIC_STOP_AT_LOOP), 0u);
    std::vector<int16_t> passes;
    for (int pass = 0; pass < 3; pass++) {
        Pull p = PullAudio(1000, 100 * ROW);
        EXPECT_EQ(p.end, uint32_t(MUSIC_END_LOOP)) << pass;
        EXPECT_EQ(p.position, 0u) << pass;
        EXPECT_EQ(p.audio.size() / 2, 24u * ROW) << pass;
        passes.insert(passes.end(), p.audio.begin(), p.audio.end());
    }
    CloseMusic();
    std::vector<int16_t> looping = RenderImage(image, uint32_t(passes.size() / 2 / MIX_FRAMES + 1));
    ASSERT_GE(looping.size(), passes.size());
    EXPECT_TRUE(std::equal(passes.begin(), passes.end(), looping.begin()));
}

TEST_F(OfflineTest, TheRestartAfterTheLastOrderIsALoopPoint) {
    // Orders 0, 1, 2 with restart position 1: the loop point is order 1, row 0.
    XmModule m = Tone(3, 4);
    m.restartPosition = 1;
    std::vector<uint8_t> image = BuildXm(m);
    ASSERT_NE(OpenImage(image, MUSIC_STOP_AT_LOOP), 0u);
    Pull p = PullAudio(4096, 100 * ROW);
    EXPECT_EQ(p.end, uint32_t(MUSIC_END_LOOP));
    EXPECT_EQ(p.position, 1u << 16);
    EXPECT_EQ(p.audio.size() / 2, 12u * ROW);
    // Without the loop watch the song just goes on.
    ASSERT_NE(OpenImage(image, 0), 0u);
    Pull on = PullAudio(4096, 30 * ROW);
    EXPECT_EQ(on.end, uint32_t(MUSIC_END_NONE));
    EXPECT_GE(on.audio.size() / 2, 30u * ROW);
}

TEST_F(OfflineTest, AnOrderRequestStartsTheSongThere) {
    XmModule m = Tone(3, 8);
    std::vector<uint8_t> image = BuildXm(m);
    ASSERT_NE(OpenImage(image, MUSIC_NO_LOOP), 0u);
    SetMusicOrder(2);
    Pull p = PullAudio(4096, 100 * ROW);
    EXPECT_EQ(p.end, uint32_t(MUSIC_END_SONG));
    EXPECT_EQ(p.audio.size() / 2, 8u * ROW);
    EXPECT_EQ(p.position, 2u << 16 | 7);
}

TEST_F(OfflineTest, InfoTitleAndMissingBytes) {
    XmModule m = Tone(3, 8);
    m.name = "end song";
    m.restartPosition = 2;
    std::vector<uint8_t> image = BuildXm(m);
    ASSERT_NE(OpenImage(image, 0), 0u);
    MusicInfo info;
    ASSERT_NE(GetMusicInfo(&info), 0u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.orders, 3u);
    EXPECT_EQ(info.restartPosition, 2u);
    EXPECT_EQ(info.patterns, 1u);
    EXPECT_EQ(info.instruments, 1u);
    EXPECT_EQ(info.tempo, 6u);
    EXPECT_EQ(info.bpm, 125u);
    EXPECT_EQ(info.missingBytes, 0u);
    EXPECT_STREQ(GetMusicTitle(), "end song");
    // Cut short: the headers declare what the image no longer holds, from
    // memory and from a file alike (the last 64 bytes are the sample's data,
    // the 40 before them its header, which still holds the sample's length).
    for (size_t cut : {size_t(1), size_t(64), size_t(100)}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> shortImage(image.begin(), image.end() - cut);
        ASSERT_NE(OpenImage(shortImage, 0), 0u);
        ASSERT_NE(GetMusicInfo(&info), 0u);
        EXPECT_EQ(info.missingBytes, cut);
        // One file per process: ctest runs this test at every level at once.
        std::string path = ::testing::TempDir() + "offline_cut_" + std::to_string(getpid()) + ".xm";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(shortImage.data(), 1, shortImage.size(), f), shortImage.size());
        fclose(f);
        ASSERT_NE(OpenMusic((uintptr_t)path.c_str(), 0, MUSIC_FROM_FILE), 0u);
        ASSERT_NE(GetMusicInfo(&info), 0u);
        EXPECT_EQ(info.missingBytes, cut);
        CloseMusic();
        remove(path.c_str());
    }
}

class OfflineAndDevice : public PlayerFixture {};

TEST_F(OfflineAndDevice, ShareTheOneEngine) {
    std::vector<uint8_t> image = BuildXm(Tone(2, 16));
    int16_t frames[2 * 64];
    MusicInfo info;
    ASSERT_NE(Start(image), 0u);
    // While the device plays, every offline call is refused.
    EXPECT_EQ(OpenImage(image, 0), 0u);
    EXPECT_EQ(RenderMusic(frames, 64), 0u);
    EXPECT_EQ(GetMusicInfo(&info), 0u);
    EXPECT_EQ(GetMusicVoiceFrames(), 0u);
    EXPECT_EQ(CloseMusic(), 0u);
    EXPECT_NE(musicPlayer.thread, nullptr) << "the refusals left the playback alone";
    StopMusic();

    // A start ends the offline song.
    ASSERT_NE(OpenImage(image, 0), 0u);
    EXPECT_EQ(RenderMusic(frames, 64), 64u);
    ASSERT_NE(Start(image), 0u);
    EXPECT_EQ(RenderMusic(frames, 64), 0u);
    StopMusic();
    EXPECT_EQ(RenderMusic(frames, 64), 0u);
    EXPECT_EQ(CloseMusic(), 0u);
    EXPECT_EQ(device.closes, 2u);
}

TEST_F(OfflineTest, VoiceFramesCountAudibleVoicesOnly) {
    // One channel sounds from row 0; the second plays a note at volume 0.
    XmModule m = Tone(1, 4);
    m.patterns[0].Set(0, 1, XmCell{49, 1, 0x10, 0, 0}, 2);
    std::vector<uint8_t> image = BuildXm(m);
    ASSERT_NE(OpenImage(image, MUSIC_NO_LOOP), 0u);
    Pull p = PullAudio(4096, 100 * ROW);
    EXPECT_EQ(p.audio.size() / 2, 4u * ROW);
    EXPECT_EQ(GetMusicVoiceFrames(), 4u * ROW);
}

}  // namespace
