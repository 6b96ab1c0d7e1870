// The ALSA device under the engine: its feeder thread against sinks that take
// sound faster than real time and sinks that stop taking it. ALSA's default
// device is set up per test as a file plugin over a null device. Run natively,
// under the thread sanitizer and under the address and leak sanitizers.
#include <gtest/gtest.h>
#include <alsa/asoundlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "player_device.h"

namespace {

const std::vector<uint8_t> tone = BuildXm(ToneModule(8, 16, 6, 125, "tone"));

// A scratch folder with an ALSA configuration whose default device writes
// everything played, raw, to `output` (a file or a FIFO) through a null device.
class AlsaSink : public ::testing::Test {
protected:
    std::string dir, config, output;

    void SetUp() override {
        char path[] = "/tmp/player_alsa_XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        dir = path;
        config = dir + "/asound.conf";
        output = dir + "/played.raw";
        FILE* f = fopen(config.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "pcm.!default { type file slave.pcm { type null } file \"%s\" format \"raw\" }\n",
                output.c_str());
        fclose(f);
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        ResetMusicPlayer();
    }
    void TearDown() override {
        ResetMusicPlayer();
        snd_config_update_free_global();
        unsetenv("ALSA_CONFIG_PATH");
        unlink(output.c_str());
        unlink(config.c_str());
        rmdir(dir.c_str());
    }
    long OutputSize() {
        struct stat info;
        return stat(output.c_str(), &info) == 0 ? (long)info.st_size : -1;
    }
};

// The null device has no clock: the feeder could run round the loop many
// times while one block renders. It waits for each block to be handed over,
// so what the device got is the render, block for block, from the first on.
TEST_F(AlsaSink, AFasterThanRealTimeDeviceGetsEveryBlockOnceInOrder) {
    const uint32_t blocks = 400;  // 25 turns of the loop
    ASSERT_NE(StartMusic((uintptr_t)tone.data(), tone.size(), MUSIC_FROM_MEMORY), 0u);
    EXPECT_TRUE(WaitFor([&] { return OutputSize() >= (long)(blocks * OUTPUT_BLOCK_BYTES); }, 60.0));
    StopMusic();
    EXPECT_EQ(musicPlayer.device, nullptr);
    EXPECT_EQ(__atomic_load_n(&platformDeviceRecords, __ATOMIC_ACQUIRE), 0u);

    std::vector<int16_t> played(blocks * BLOCK_SAMPLES);
    FILE* f = fopen(output.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fread(played.data(), 1, blocks * OUTPUT_BLOCK_BYTES, f), (size_t)blocks * OUTPUT_BLOCK_BYTES);
    fclose(f);
    std::vector<int16_t> rendered = RenderImage(tone, blocks);
    for (uint32_t k = 0; k < blocks; k++) {
        ASSERT_TRUE(std::equal(played.begin() + k * BLOCK_SAMPLES, played.begin() + (k + 1) * BLOCK_SAMPLES,
                               rendered.begin() + k * BLOCK_SAMPLES))
            << "block " << k;
    }
}

// A sink that stops taking sound with the feeder caught inside ALSA's write
// (a FIFO that nobody reads): the stop gives up on the device within its
// bound, and the feeder left behind frees what it holds once the sink moves.
TEST_F(AlsaSink, StopMusicReturnsPromptlyWhenTheSinkStopsTakingSound) {
    const double bound = 1.0;  // seconds: the device's own 500 ms, with room for a loaded machine
    ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
    int reader = open(output.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The pipe is full before ALSA opens it: its first write to it waits.
    int filler = open(output.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    char page[4096] = {};
    while (write(filler, page, sizeof page) > 0) {
    }
    // The play time the prefill leaves, from the same song rendered offline:
    // the playback thread may render on before this thread reads it.
    ASSERT_NE(OpenMusic((uintptr_t)tone.data(), tone.size(), MUSIC_FROM_MEMORY), 0u);
    std::vector<int16_t> frames(OUTPUT_BLOCKS * MIX_FRAMES * 2);
    ASSERT_EQ(RenderMusic(frames.data(), OUTPUT_BLOCKS * MIX_FRAMES), uint32_t(OUTPUT_BLOCKS * MIX_FRAMES));
    uint32_t prefilled = GetMusicTime();
    CloseMusic();
    ASSERT_NE(StartMusic((uintptr_t)tone.data(), tone.size(), MUSIC_FROM_MEMORY), 0u);
    // A block rendered after the prefill: the feeder has written the first
    // block to ALSA, which writes it on to the pipe now or when it closes.
    EXPECT_TRUE(WaitFor([&] { return GetMusicTime() > prefilled; }));
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(StopMusic(), 0u);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(took, bound);
    EXPECT_EQ(musicPlayer.device, nullptr);
    EXPECT_EQ(musicPlayer.state.heap, nullptr);
    EXPECT_EQ(__atomic_load_n(&platformDeviceRecords, __ATOMIC_ACQUIRE), 1u) << "the feeder is still caught";

    // And StartMusic, which begins with a stop, starts the next song at once.
    ASSERT_NE(StartMusic((uintptr_t)tone.data(), tone.size(), MUSIC_FROM_MEMORY), 0u);
    StopMusic();

    // Draining the FIFO lets the stuck feeder finish; it frees its record.
    char sink[65536];
    EXPECT_TRUE(WaitFor([&] {
        while (read(reader, sink, sizeof sink) > 0) {
        }
        return __atomic_load_n(&platformDeviceRecords, __ATOMIC_ACQUIRE) == 0;
    }));
    close(filler);
    close(reader);
}

// Threads and open descriptors of this process.
size_t CountEntries(const char* folder) {
    size_t count = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.') count++;
        closedir(d);
    }
    return count;
}
size_t Threads() { return CountEntries("/proc/self/task"); }
// The thread count once threads that were joined have left the process's
// list: a joined thread can still be listed for a moment while it exits.
size_t SettledThreads() {
    size_t count = Threads();
    int same = 0;
    WaitFor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size_t now = Threads();
        same = now == count ? same + 1 : 0;
        count = now;
        return same >= 3;
    });
    return count;
}
size_t Descriptors() { return CountEntries("/proc/self/fd"); }

// A sound system that never lets the device open (the sink a FIFO that
// nobody opens for reading: ALSA's open of it waits): the first start gives
// up after the open's wait and leaves its feeder caught; every later start
// while that one is caught fails at once instead of leaving one more behind.
TEST_F(AlsaSink, AStuckOpenLeavesOneFeederBehindAtMost) {
    ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
    // The library's own descriptors and threads, before any device (the
    // thread sanitizer starts a thread of its own with the first new thread).
    ASSERT_NE(OpenMusic((uintptr_t)tone.data(), tone.size(), MUSIC_FROM_MEMORY), 0u);
    CloseMusic();
    std::thread([] {}).join();
    size_t threads = SettledThreads(), descriptors = Descriptors();

    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(StartMusic((uintptr_t)tone.data(), tone.size(), MUSIC_FROM_MEMORY), 0u);
    double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(first, 0.9) << "the open was waited for";
    EXPECT_EQ(__atomic_load_n(&platformDeviceRecords, __ATOMIC_ACQUIRE), 1u) << "the feeder is caught";
    size_t oneThread = Threads(), oneDescriptors = Descriptors();
    EXPECT_EQ(oneThread, threads + 1);

    for (int i = 0; i < 8; i++) {
        before = std::chrono::steady_clock::now();
        EXPECT_EQ(StartMusic((uintptr_t)tone.data(), tone.size(), MUSIC_FROM_MEMORY), 0u) << i;
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        EXPECT_LT(took, 0.5) << i << ": refused without waiting for the open";
    }
    EXPECT_EQ(Threads(), oneThread);
    EXPECT_EQ(Descriptors(), oneDescriptors);
    EXPECT_EQ(__atomic_load_n(&platformDeviceRecords, __ATOMIC_ACQUIRE), 1u);
    EXPECT_EQ(musicPlayer.state.heap, nullptr);
    EXPECT_EQ(musicPlayer.thread, nullptr);

    // Once the sound system moves (a reader opens the FIFO), the caught feeder
    // finishes its open, closes it and ends; the next start opens the device.
    int reader = open(output.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    char sink[65536];
    auto drain = [&] {
        while (read(reader, sink, sizeof sink) > 0) {
        }
    };
    EXPECT_TRUE(WaitFor([&] {
        drain();
        return __atomic_load_n(&platformDeviceRecords, __ATOMIC_ACQUIRE) == 0 && Threads() == threads;
    }));
    EXPECT_EQ(Descriptors(), descriptors + 1) << "only the reader is new";
    EXPECT_NE(StartMusic((uintptr_t)tone.data(), tone.size(), MUSIC_FROM_MEMORY), 0u);
    uint32_t prefilledAt = GetMusicTime();
    EXPECT_TRUE(WaitFor([&] {
        drain();
        return GetMusicTime() > prefilledAt;
    }));
    StopMusic();
    // A feeder left writing into a full FIFO ends only once it is read.
    EXPECT_TRUE(WaitFor([&] {
        drain();
        return __atomic_load_n(&platformDeviceRecords, __ATOMIC_ACQUIRE) == 0;
    }));
    close(reader);
}

}  // namespace
