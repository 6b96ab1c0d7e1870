// The player's lifecycle through StartMusic and the playback thread, with the
// test device standing in for the sound hardware.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "player_device.h"

namespace {

class PlayerTest : public PlayerFixture {
protected:
    bool Stopped() { return !musicPlayer.thread && !musicPlayer.device && !musicPlayer.state.heap; }
};

// 6 ticks of 960 frames a row: 5.6 blocks a row, so block 0 stays in row 0.
const std::vector<uint8_t> toneA = BuildXm(ToneModule(8, 16, 6, 125, "tone A"));
const std::vector<uint8_t> toneB = BuildXm(ToneModule(8, 16, 6, 125, "tone B"));

// The song position booked after toneA's block `block` (0-based, counting
// only blocks rendered playing): that of the last tick begun in it.
uint32_t TonePosition(uint32_t block) {
    uint32_t tick = (MIX_FRAMES * (block + 1) - 1) / 960;
    uint32_t row = tick / 6;
    return (row / 16 % 8) * 65536 + row % 16;
}

TEST_F(PlayerTest, RestartReleasesTheOldSongFirstAndStartsAtTheBeginning) {
    ASSERT_NE(Start(toneA), 0u);
    EXPECT_STREQ(GetMusicTitle(), "tone A");
    ASSERT_EQ(PlayBlocks(device, 40), 40u);
    EXPECT_NE(GetMusicPosition(), 0u) << "the first song has moved on";

    ASSERT_NE(Start(toneB), 0u);
    EXPECT_EQ(device.opens, 2u);
    EXPECT_EQ(device.closes, 1u);
    EXPECT_EQ(device.mostOpen, 1u) << "the old device was closed before the new one opened";
    EXPECT_STREQ(GetMusicTitle(), "tone B");
    EXPECT_EQ(GetMusicPosition(), 0u) << "order 0, row 0";

    // What the device plays from the restart on is the new song from its first frame.
    std::vector<int16_t> heard;
    ASSERT_EQ(PlayBlocks(device, 24, &heard), 24u);
    EXPECT_EQ(heard, RenderImage(toneB, 24));
}

TEST_F(PlayerTest, NullModuleOnlyStops) {
    ASSERT_NE(Start(toneA), 0u);
    StartMusic(0, 0, 0);
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(device.opens, 1u);
    EXPECT_EQ(device.closes, 1u);
    EXPECT_STREQ(GetMusicTitle(), "");
}

TEST_F(PlayerTest, StartFlags) {
    char path[] = "/tmp/player_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, toneA.data(), toneA.size()), (ssize_t)toneA.size());
    close(fd);
    const struct {
        uint32_t flags;
        bool fromFile;  // module is the file's name, else the image's address
        uint8_t paused, noLoop;
    } cases[] = {
        {MUSIC_FROM_MEMORY, false, 0, 0},
        {MUSIC_FROM_MEMORY | MUSIC_FROM_FILE, false, 0, 0},  // memory wins
        {MUSIC_FROM_MEMORY | 4 | 0x100, false, 0, 0},       // other bits ignored
        {MUSIC_FROM_FILE, true, 0, 0},
        {MUSIC_FROM_FILE | MUSIC_NO_LOOP, true, 0, 1},
        {MUSIC_FROM_MEMORY | MUSIC_START_PAUSED, false, 0x10, 0},
        {MUSIC_FROM_MEMORY | MUSIC_START_PAUSED | MUSIC_NO_LOOP, false, 0x10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        uintptr_t module = c.fromFile ? (uintptr_t)path : (uintptr_t)toneA.data();
        ASSERT_NE(StartMusic(module, toneA.size(), c.flags), 0u);
        EXPECT_STREQ(GetMusicTitle(), "tone A");
        EXPECT_EQ(musicPlayer.paused, c.paused);
        EXPECT_EQ(musicPlayer.state.noLoop, c.noLoop);
    }
    StopMusic();
    unlink(path);
}

TEST_F(PlayerTest, ModulesThatDoNotLoadFailTheStartCleanly) {
    const uint8_t garbage[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const struct {
        const char* what;
        uintptr_t module, moduleArg;
        uint32_t flags;
        bool loads;
    } cases[] = {
        {"the embedded module, resource 1", 1, 0, 0, true},
        {"a resource that does not exist", 2, 0, 0, false},
        {"an empty memory module", (uintptr_t)garbage, 0, MUSIC_FROM_MEMORY, false},
        {"ten bytes that are no module", (uintptr_t)garbage, sizeof garbage, MUSIC_FROM_MEMORY, false},
        {"a file that does not exist", (uintptr_t)"/nonexistent/song.xm", 0, MUSIC_FROM_FILE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memset(&device, 0, sizeof device);
        uint32_t started = StartMusic(c.module, c.moduleArg, c.flags);
        EXPECT_EQ(started != 0, c.loads);
        EXPECT_EQ(device.opens, 1u);
        if (c.loads) {
            EXPECT_STRNE(GetMusicTitle(), "");
            EXPECT_EQ(PlayBlocks(device, 4), 4u);
            StopMusic();
        } else {
            EXPECT_EQ(device.writes, 0u);
            EXPECT_STREQ(GetMusicTitle(), "");
        }
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(device.closes, 1u);
    }
}

TEST_F(PlayerTest, StartPausedPrefillsSilenceAndTheSongBeginsAtResume) {
    ASSERT_NE(Start(toneA, MUSIC_START_PAUSED), 0u);
    for (uint32_t k = 0; k < OUTPUT_BLOCKS; k++)
        for (uint32_t i = 0; i < OUTPUT_BLOCK_BYTES; i++) ASSERT_EQ(device.buffer[k * OUTPUT_BLOCK_BYTES + i], 0);
    EXPECT_EQ(musicPlayer.state.song.order, 0);
    EXPECT_EQ(musicPlayer.state.song.row, 0);
    EXPECT_EQ(musicPlayer.state.song.samplesLeftInTick, 0u) << "no tick has run";

    std::vector<int16_t> heard;
    ASSERT_EQ(PlayBlocks(device, 5, &heard), 5u);
    EXPECT_EQ(GetMusicTime(), 0u);
    ResumeMusic();
    ASSERT_EQ(PlayBlocks(device, 40, &heard), 40u);

    // Everything rendered before the resume is silence, 16 blocks still in the
    // loop among it; then the song from its first frame.
    for (size_t k = 0; k < 5 + 16; k++) EXPECT_TRUE(SilentBlock(heard, k)) << k;
    std::vector<int16_t> song(heard.begin() + (5 + 16) * BLOCK_SAMPLES, heard.end());
    EXPECT_EQ(song, RenderImage(toneA, 40 - 16));
}

TEST_F(PlayerTest, PauseRendersSilenceHoldsThePositionAndLeavesStatsIndexBehind) {
    ASSERT_NE(Start(toneA), 0u);
    std::vector<int16_t> heard;
    ASSERT_EQ(PlayBlocks(device, 20, &heard), 20u);
    EXPECT_EQ(musicPlayer.statsIndex, 20u % 16);

    PauseMusic();
    ASSERT_EQ(PlayBlocks(device, 1), 1u);  // the first block rendered paused
    int32_t order = musicPlayer.state.song.order, row = musicPlayer.state.song.row, tick = musicPlayer.state.song.tick;
    uint32_t time = GetMusicTime();
    const uint32_t pausedBlocks = 7;
    ASSERT_EQ(PlayBlocks(device, pausedBlocks - 1), pausedBlocks - 1);
    EXPECT_EQ(musicPlayer.state.song.order, order);
    EXPECT_EQ(musicPlayer.state.song.row, row);
    EXPECT_EQ(musicPlayer.state.song.tick, tick);
    EXPECT_EQ(GetMusicTime(), time);
    EXPECT_EQ(musicPlayer.statsIndex, 20u % 16) << "stands still while paused";

    ResumeMusic();
    ASSERT_EQ(PlayBlocks(device, 40), 40u);
    EXPECT_EQ(musicPlayer.statsIndex, (20u + 40) % 16) << "one block behind per paused block";
    // The getters read the entry that statsIndex names. It was last filled by
    // the latest render into it, which came after the pause: the song's block
    // that many renders in, less the paused ones.
    const uint32_t moved = 20 + pausedBlocks + 40;
    const uint32_t lastRender = OUTPUT_BLOCKS + moved - 1;
    const uint32_t entry = (moved - pausedBlocks) % OUTPUT_BLOCKS;
    const uint32_t render = lastRender - (lastRender - entry) % OUTPUT_BLOCKS;
    ASSERT_GE(render, OUTPUT_BLOCKS + 20 + pausedBlocks);
    EXPECT_EQ(GetMusicPosition(), TonePosition(render - pausedBlocks));
    EXPECT_NE(GetMusicPosition(), musicPlayer.statsRing[musicPlayer.writeBlock].position)
        << "not the entry of the block under the play position";

    // The device heard the music, the paused blocks as silence, then the music
    // going on from where it stopped: without the silence it is one render.
    heard.clear();
    std::vector<int16_t> all;
    ResetMusicPlayer();
    memset(&device, 0, sizeof device);
    ASSERT_NE(Start(toneA), 0u);
    ASSERT_EQ(PlayBlocks(device, 10, &all), 10u);
    PauseMusic();
    ASSERT_EQ(PlayBlocks(device, pausedBlocks, &all), pausedBlocks);
    ResumeMusic();
    ASSERT_EQ(PlayBlocks(device, 50, &all), 50u);
    std::vector<int16_t> music;
    size_t silent = 0;
    for (size_t k = 0; k < all.size() / BLOCK_SAMPLES; k++) {
        if (SilentBlock(all, k)) {
            silent++;
            EXPECT_GE(k, 16u + 10u) << "the 16 blocks rendered before the pause play first";
            continue;
        }
        music.insert(music.end(), all.begin() + k * BLOCK_SAMPLES, all.begin() + (k + 1) * BLOCK_SAMPLES);
    }
    EXPECT_EQ(silent, pausedBlocks);
    EXPECT_EQ(music, RenderImage(toneA, (uint32_t)(music.size() / BLOCK_SAMPLES)));
}

TEST_F(PlayerTest, VolumeTableAndItsPersistence) {
    struct Case {
        int32_t level;
        uint32_t index;  // the table entry it selects
    };
    const Case cases[] = {{0, 0},  {1, 1},   {10, 10}, {24, 24}, {25, 25},
                          {26, 25}, {-1, 25}, {0x7FFFFFFF, 25}, {(int32_t)0x80000000, 25}};
    for (const Case& c : cases) {
        SetMusicVolume(c.level);
        uint32_t expected = c.index == 0 ? 1 : (uint32_t)lround(32768.0 * pow(10.0, ((double)c.index - 25) / 10));
        EXPECT_EQ(musicPlayer.state.masterVolume, expected) << c.level;
    }
    for (uint32_t k = 1; k <= 25; k++) {
        SetMusicVolume((int32_t)k);
        uint32_t upper = musicPlayer.state.masterVolume;
        SetMusicVolume((int32_t)k - 1);
        EXPECT_LT(musicPlayer.state.masterVolume, upper) << k;
    }

    // A fresh engine starts at unity; a set volume survives stop and start and
    // scales what the device plays.
    ResetMusicPlayer();
    ASSERT_NE(Start(toneA), 0u);
    EXPECT_EQ(musicPlayer.state.masterVolume, 32768u);
    StopMusic();
    std::vector<int16_t> unity = RenderImage(toneA, 4);
    SetMusicVolume(10);
    ASSERT_NE(Start(toneA), 0u);
    StopMusic();
    ASSERT_NE(Start(toneA), 0u);
    EXPECT_EQ(musicPlayer.state.masterVolume, 1036u);
    std::vector<int16_t> heard;
    ASSERT_EQ(PlayBlocks(device, 4, &heard), 4u);
    ASSERT_EQ(heard.size(), unity.size());
    size_t loud = 0;
    for (size_t i = 0; i < heard.size(); i++) {
        int32_t m = abs(unity[i]);
        int32_t v = (int32_t)((uint32_t)m * 1036 / 32768);
        ASSERT_EQ(heard[i], unity[i] < 0 ? -v : v) << i;
        loud += v != 0;
    }
    EXPECT_GT(loud, heard.size() / 2);
}

TEST_F(PlayerTest, SetMusicOrderJumpsAtTheNextRowStart) {
    // 54 orders of 4-row patterns, 3 ticks of 888 frames a row (2.6 blocks).
    std::vector<uint8_t> image = BuildXm(ToneModule(54, 4, 3, 135, "orders"));
    const struct {
        int32_t order;
        int32_t target;
    } cases[] = {{65539, 3}, {3, 3}, {53, 53}, {54, 0}, {1000, 0}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        ASSERT_NE(Start(image), 0u);
        ASSERT_EQ(PlayBlocks(device, 30), 30u);  // well into the song: order 2 or beyond
        int32_t order = musicPlayer.state.song.order, row = musicPlayer.state.song.row;
        ASSERT_GT(order, 1);
        SetMusicOrder(c.order);
        // The current row plays on; the next row to start is row 0 of the target.
        bool moved = false;
        for (int i = 0; i < 10 && !moved; i++) {
            ASSERT_EQ(PlayBlocks(device, 1), 1u);
            if (musicPlayer.state.song.order == order && musicPlayer.state.song.row == row) continue;
            moved = true;
            EXPECT_EQ(musicPlayer.state.song.order, c.target);
            EXPECT_EQ(musicPlayer.state.song.row, 0);
        }
        EXPECT_TRUE(moved);
    }
}

TEST_F(PlayerTest, GettersAreZeroAfterStopAndStopOnAStoppedEngineChangesNothing) {
    ASSERT_NE(Start(toneA), 0u);
    ASSERT_EQ(PlayBlocks(device, 30), 30u);
    EXPECT_NE(GetMusicLevels(), 0u);
    EXPECT_NE(GetMusicPosition(), 0u);
    EXPECT_NE(GetMusicTime(), 0u);
    EXPECT_STREQ(GetMusicTitle(), "tone A");
    EXPECT_EQ(StopMusic(), 0u);
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(GetMusicLevels(), 0u);
    EXPECT_EQ(GetMusicPosition(), 0u);
    EXPECT_EQ(GetMusicTime(), 0u);
    EXPECT_STREQ(GetMusicTitle(), "");

    // Stopped after a song, and never started: a second stop is no change at all.
    for (int fresh = 0; fresh < 2; fresh++) {
        if (fresh) ResetMusicPlayer();
        std::vector<uint8_t> before((const uint8_t*)&musicPlayer, (const uint8_t*)(&musicPlayer + 1));
        EXPECT_EQ(StopMusic(), 0u);
        EXPECT_TRUE(memcmp(before.data(), &musicPlayer, sizeof musicPlayer) == 0) << fresh;
    }
}

TEST_F(PlayerTest, ADeviceThatCannotOpenFailsAfterTheLoadAndThePrefill) {
    device.failOpen = 1;
    EXPECT_EQ(Start(toneA), 0u);
    EXPECT_EQ(device.opens, 1u);
    EXPECT_EQ(device.writes, 0u);
    EXPECT_TRUE(Stopped());
    EXPECT_STREQ(GetMusicTitle(), "");
    EXPECT_EQ(GetMusicTime(), 0u);
    // The prefill ran the sequencer for 16 blocks: the play position it left
    // is that of 16384 frames of 6-tick rows of 960 frames.
    const uint32_t ticksStarted = (OUTPUT_BLOCKS * MIX_FRAMES + 959) / 960;
    EXPECT_EQ(musicPlayer.state.song.row, (int32_t)((ticksStarted - 1) / 6));
    EXPECT_EQ(musicPlayer.state.song.samplesLeftInTick, ticksStarted * 960 - OUTPUT_BLOCKS * MIX_FRAMES);
    // The engine works on once a device is there again.
    device.failOpen = 0;
    EXPECT_NE(Start(toneA), 0u);
}

// A MUSIC_NO_LOOP song through the device: every block rendered up to the end
// is played, then a whole loop of silence, and only then does the playback
// thread let go of device, heap and statistics, so a caller waiting for
// GetMusicTime() to read 0 has heard the song to its end. Songs that end within
// the 16 prefilled blocks start and play in the same way.
TEST_F(PlayerTest, NoLoopSongIsHeardToItsEndBeforeTheEngineLetsGo) {
    const struct {
        const char* what;
        uint16_t rows;
        uint16_t speed;
    } cases[] = {
        {"two rows of one tick, inside the first block", 2, 1},
        {"ending inside the prefill", 4, 3},
        {"ending about the prefill's last block", 5, 4},
        {"ending long after the prefill", 16, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memset(&device, 0, sizeof device);
        std::vector<uint8_t> image = BuildXm(ToneModule(1, c.rows, c.speed, 125, "once"));
        // The blocks up to and with the one that holds the end, silent after it.
        std::vector<int16_t> song = RenderImage(image, 1000, MUSIC_NO_LOOP);
        const uint32_t songBlocks = (uint32_t)(song.size() / BLOCK_SAMPLES);
        ASSERT_GT(songBlocks, 0u);
        ASSERT_FALSE(SilentBlock(song, 0));

        ASSERT_NE(Start(image, MUSIC_NO_LOOP), 0u) << "a song shorter than the prefill starts too";
        std::vector<int16_t> heard;
        // Up to the last block of the loop of silence after the end: still playing.
        const uint32_t untilRelease = songBlocks + OUTPUT_BLOCKS;
        ASSERT_EQ(PlayBlocks(device, untilRelease - 1, &heard), untilRelease - 1);
        EXPECT_EQ(TestDeviceLoad(&device.closes), 0u);
        EXPECT_GT(GetMusicTime(), 0u) << "the end is not heard yet";
        EXPECT_STREQ(GetMusicTitle(), "once");
        // The device leaves that last block: the engine lets go.
        EXPECT_EQ(PlayBlocks(device, 100, &heard), 1u);
        EXPECT_EQ(TestDeviceLoad(&device.closes), 1u);
        EXPECT_TRUE(WaitFor([&] { return GetMusicTime() == 0; }));
        EXPECT_EQ(GetMusicLevels(), 0u);
        EXPECT_EQ(GetMusicPosition(), 0u);
        EXPECT_STREQ(GetMusicTitle(), "");
        EXPECT_NE(musicPlayer.thread, nullptr) << "the thread's handle stays for StopMusic";

        ASSERT_EQ(heard.size(), (size_t)untilRelease * BLOCK_SAMPLES);
        EXPECT_TRUE(std::equal(song.begin(), song.end(), heard.begin())) << "the song, block for block";
        for (uint32_t k = songBlocks; k < untilRelease; k++) EXPECT_TRUE(SilentBlock(heard, k)) << k;
        EXPECT_EQ(TestDeviceLoad(&device.handOverFaults), 0u);

        EXPECT_EQ(StopMusic(), 0u);
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(device.closes, 1u) << "released once";
    }
    // And the engine starts again.
    EXPECT_NE(Start(toneA), 0u);
}

// While the end plays out the getters go on describing what is heard: the
// last position, levels falling to 0 with the silence, the play time held.
TEST_F(PlayerTest, GettersWhileTheEndPlaysOut) {
    std::vector<uint8_t> image = BuildXm(ToneModule(1, 16, 6, 125, "once"));
    ASSERT_NE(Start(image, MUSIC_NO_LOOP), 0u);
    ASSERT_EQ(PlayBlocks(device, 90), 90u);  // the end (in block 84) has been rendered
    ASSERT_TRUE(musicPlayer.songEnded);
    uint32_t time = GetMusicTime();
    EXPECT_GT(time, 0u);
    EXPECT_EQ(GetMusicLevels(), 0u) << "the block being heard is after the end";
    EXPECT_EQ(GetMusicPosition(), 15u) << "order 0, the last row";
    ASSERT_EQ(PlayBlocks(device, 5), 5u);
    EXPECT_EQ(GetMusicTime(), time);
}

// A paused engine renders silence and does not reach the end; resumed, it
// plays the rest and ends as usual.
TEST_F(PlayerTest, APausedNoLoopSongEndsOnlyAfterTheResume) {
    std::vector<uint8_t> image = BuildXm(ToneModule(1, 2, 3, 125, "once"));
    ASSERT_NE(Start(image, MUSIC_NO_LOOP | MUSIC_START_PAUSED), 0u);
    ASSERT_EQ(PlayBlocks(device, 60), 60u);
    EXPECT_FALSE(musicPlayer.songEnded);
    EXPECT_EQ(TestDeviceLoad(&device.closes), 0u);
    ResumeMusic();
    std::vector<int16_t> heard;
    uint32_t played = PlayBlocks(device, 200, &heard);
    EXPECT_EQ(TestDeviceLoad(&device.closes), 1u);
    std::vector<int16_t> song = RenderImage(image, 1000, MUSIC_NO_LOOP);
    // The 16 silent blocks still in the loop, the song, a loop of silence.
    EXPECT_EQ((size_t)played * BLOCK_SAMPLES, 32 * BLOCK_SAMPLES + song.size());
    ASSERT_GE(heard.size(), 16 * BLOCK_SAMPLES + song.size());
    EXPECT_TRUE(std::equal(song.begin(), song.end(), heard.begin() + 16 * BLOCK_SAMPLES));
}

}  // namespace
