// The player's two threads under load: many starts and stops, pause toggles,
// order jumps and song ends racing a stop. Run natively, under the thread
// sanitizer and under the address and leak sanitizers.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <random>
#include <thread>

#include "player_device.h"

namespace {

using PlayerStressTest = PlayerFixture;

const std::vector<uint8_t> tone = BuildXm(ToneModule(8, 16, 6, 125, "tone"));

TEST_F(PlayerStressTest, AThousandStartsAndStops) {
    device.pacedByClock = 1;  // the thread refills in real time
    std::mt19937 random(1);
    for (int i = 0; i < 1000; i++) {
        ASSERT_NE(Start(tone), 0u) << i;
        // Sometimes let the thread wake and refill, sometimes stop at once;
        // every third cycle the next start does the stop.
        if (random() % 2) std::this_thread::sleep_for(std::chrono::microseconds(random() % 12000));
        if (i % 3) StopMusic();
    }
    StopMusic();
    EXPECT_EQ(device.opens, 1000u);
    EXPECT_EQ(device.closes, 1000u);
    EXPECT_EQ(device.mostOpen, 1u);
    EXPECT_EQ(device.underruns, 0u);
    EXPECT_EQ(musicPlayer.state.heap, nullptr);
    EXPECT_EQ(musicPlayer.thread, nullptr);
}

TEST_F(PlayerStressTest, AThousandPauseToggles) {
    device.pacedByClock = 1;
    ASSERT_NE(Start(tone), 0u);
    std::atomic<bool> done(false);
    // A reader on another thread: the getters read single words only.
    std::thread reader([&] {
        uint32_t lastTime = 0;
        while (!done.load()) {
            uint32_t time = GetMusicTime();
            EXPECT_GE(time, lastTime);
            lastTime = time;
            uint32_t position = GetMusicPosition();
            EXPECT_LT(position >> 16, 8u);
            EXPECT_LT(position & 0xFFFF, 16u);
            GetMusicLevels();
        }
    });
    std::mt19937 random(2);
    for (int i = 0; i < 1000; i++) {
        if (i % 2)
            ResumeMusic();
        else
            PauseMusic();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
    done = true;
    reader.join();
    // Resumed: the song goes on.
    ASSERT_EQ(musicPlayer.paused, 0);
    uint32_t time = GetMusicTime();
    EXPECT_TRUE(WaitFor([&] { return GetMusicTime() > time + 100; }));
    EXPECT_EQ(TestDeviceLoad(&device.underruns), 0u);
}

TEST_F(PlayerStressTest, OrderRequestsAreTakenWholeWhilePlaying) {
    // 54 orders of 8-row patterns; a row (2880 frames) outlasts a block, so the
    // first block in which the row changes ends in the new row's first part.
    std::vector<uint8_t> image = BuildXm(ToneModule(54, 8, 3, 125, "orders"));
    ASSERT_NE(Start(image), 0u);

    // Phase 1: a second thread hammers requests while the playback thread
    // takes them; the play position stays inside the song.
    std::atomic<bool> done(false);
    std::thread requester([&] {
        uint32_t k = 0;
        while (!done.load()) SetMusicOrder((int32_t)(k++ * 7919u));
    });
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(PlayBlocks(device, 1), 1u);
        ASSERT_GE(musicPlayer.state.song.order, 0);
        ASSERT_LT(musicPlayer.state.song.order, 54);
        ASSERT_GE(musicPlayer.state.song.row, 0);
        ASSERT_LT(musicPlayer.state.song.row, 8);
    }
    done = true;
    requester.join();

    // Phase 2: every request, made while the thread plays, is taken at the
    // next row start as a whole: order and row 0 together.
    std::mt19937 random(3);
    for (int i = 0; i < 300; i++) {
        int32_t order = musicPlayer.state.song.order, row = musicPlayer.state.song.row;
        // A target other than the current order, so that the jump shows.
        uint32_t asked;
        int32_t target;
        do {
            asked = random() % 100000;
            target = (int32_t)((asked & 0xFFFF) < 54 ? (asked & 0xFFFF) : 0);
        } while (target == order);
        SetMusicOrder((int32_t)asked);
        bool moved = false;
        for (int b = 0; b < 8 && !moved; b++) {
            ASSERT_EQ(PlayBlocks(device, 1), 1u);
            moved = musicPlayer.state.song.order != order || musicPlayer.state.song.row != row;
        }
        ASSERT_TRUE(moved) << i;
        ASSERT_EQ(musicPlayer.state.song.order, target) << i;
        ASSERT_EQ(musicPlayer.state.song.row, 0) << i;
    }
}

TEST_F(PlayerStressTest, SongEndsRacingAStop) {
    // Two rows of one 480-frame tick: the song ends in the prefill's first
    // block. Once the device is a loop past it, the thread plays out and
    // releases the engine at its next wake (a block's time, 22 ms, at most),
    // while StopMusic comes in before, during or after.
    std::vector<uint8_t> image = BuildXm(ToneModule(1, 2, 1, 250, "short"));
    std::mt19937 random(4);
    int endedFirst = 0;
    for (int i = 0; i < 300; i++) {
        memset(&device, 0, sizeof device);
        ASSERT_NE(Start(image, MUSIC_NO_LOOP), 0u) << i;
        TestDeviceStore(&device.playBytes, (OUTPUT_BLOCKS + 1) * OUTPUT_BLOCK_BYTES);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        endedFirst += GetMusicTime() == 0;
        EXPECT_EQ(StopMusic(), 0u);
        ASSERT_EQ(device.opens, 1u) << i;
        ASSERT_EQ(device.closes, 1u) << i;
        ASSERT_EQ(musicPlayer.state.heap, nullptr) << i;
        ASSERT_EQ(musicPlayer.thread, nullptr) << i;
        ASSERT_EQ(GetMusicTime(), 0u) << i;
        ASSERT_STREQ(GetMusicTitle(), "") << i;
    }
    // Both orders happened: the end's own release first, and the stop first.
    EXPECT_GT(endedFirst, 0);
    EXPECT_LT(endedFirst, 300);
}

TEST_F(PlayerStressTest, TheTitleAndTheGettersStayReadableWhileSongsEnd) {
    // A reader on another thread reads the title's bytes and the getters while
    // the playback thread plays a once-through song out and releases it; the
    // title reads whole or empty, never half cleared.
    device.pacedByClock = 1;
    std::vector<uint8_t> image = BuildXm(ToneModule(1, 2, 2, 240, "a title to read"));
    for (int i = 0; i < 20; i++) {
        ASSERT_NE(Start(image, MUSIC_NO_LOOP), 0u) << i;
        std::atomic<bool> done(false);
        std::atomic<uint32_t> wholeReads(0), emptyReads(0);
        std::thread reader([&] {
            while (!done.load()) {
                const char* title = GetMusicTitle();
                char copy[24];
                memcpy(copy, title, strlen(title) + 1);
                if (!strcmp(copy, "a title to read"))
                    wholeReads++;
                else if (copy[0] == 0)
                    emptyReads++;
                else
                    ADD_FAILURE() << "title read as '" << copy << "'";
                GetMusicTime();
                GetMusicLevels();
                GetMusicPosition();
            }
        });
        // The song (about 0.1 s) and a loop after it play out in real time.
        EXPECT_TRUE(WaitFor([&] { return GetMusicTime() == 0; })) << i;
        EXPECT_TRUE(WaitFor([&] { return emptyReads.load() > 0; })) << i;
        done = true;
        reader.join();
        EXPECT_GT(wholeReads.load(), 0u) << i;
        EXPECT_EQ(TestDeviceLoad(&device.closes), (uint32_t)i + 1);
        StopMusic();
        EXPECT_EQ(device.underruns, 0u) << i;
    }
}

// A device that stops taking sound (a stuck sound server) never holds up a
// stop: the playback thread only ever waits in its own wait, which the stop
// ends. The cases
// stall it in mid-song, before the first block is played and while a
// once-through song's end plays out.
TEST_F(PlayerStressTest, StopMusicReturnsPromptlyFromAStalledDevice) {
    const double bound = 0.5;  // seconds: what a stuck device may cost a stop
    std::vector<uint8_t> blip = BuildXm(ToneModule(1, 2, 1, 125, "blip"));
    const struct {
        const char* what;
        const std::vector<uint8_t>* image;
        uint32_t flags;
        uint32_t blocksBeforeStall;
    } cases[] = {
        {"in mid-song", &tone, 0, 20},
        {"before the first block", &tone, 0, 0},
        {"while the end plays out", &blip, MUSIC_NO_LOOP, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 10; i++) {
            memset(&device, 0, sizeof device);
            device.pacedByClock = 1;
            ASSERT_NE(Start(*c.image, c.flags), 0u);
            const uint32_t stallAt = c.blocksBeforeStall * OUTPUT_BLOCK_BYTES;
            ASSERT_TRUE(WaitFor([&] { return TestDeviceLoad(&device.playBytes) >= stallAt; }));
            TestDeviceStore(&device.stalled, 1);
            // The thread keeps waking to a position that no longer moves: the
            // song is not over, whatever the stall lasts.
            ASSERT_FALSE(WaitFor([&] { return TestDeviceLoad(&device.closes) != 0; }, 0.05));
            EXPECT_NE(GetMusicTime(), 0u);
            EXPECT_STRNE(GetMusicTitle(), "");
            auto before = std::chrono::steady_clock::now();
            EXPECT_EQ(StopMusic(), 0u);
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            EXPECT_LT(took, bound);
            EXPECT_EQ(device.closes, 1u);
            EXPECT_EQ(musicPlayer.thread, nullptr);
            EXPECT_EQ(musicPlayer.state.heap, nullptr);
        }
    }
}

}  // namespace
