// CPU used by the playback thread while a module plays in real time, as a
// percentage of one core: the embedded module (resource 1) behind a device
// paced by the clock at 192000 bytes/s; how often it wakes, and how long a
// StopMusic takes. Prints figures; asserts nothing.
//
//   player_bench [SECONDS]    (default 10)
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "player_device.h"

static double CpuSeconds(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// A stand-in for an embedded module that does not load: 16 channels, each
// playing its looping tone from row 0, 6 ticks a row at BPM 135.
static std::vector<uint8_t> StandIn() {
    XmModule m = ToneModule(54, 64, 6, 135, "stand-in");
    m.channels = 16;
    m.patterns[0] = XmPattern{};
    for (int c = 0; c < 16; c++) m.patterns[0].Set(0, c, XmCell{uint8_t(37 + c), 1, 0, 0, 0}, 16);
    return BuildXm(m);
}

// The same cadence without rendering: a thread that only sleeps one block's
// time (1024 frames, 21.3 ms) at a time, as the playback thread does between
// wakes, and one that sleeps 5 ms at a time, as it did before it slept until
// the next block fell due. What they cost is the machine's price of a timer
// wake-up, the floor under the playback figure.
static double SleepOnlyPercent(double seconds, long sleepMicroseconds) {
    static std::atomic<bool> stop;
    static long sleepFor;
    stop = false;
    sleepFor = sleepMicroseconds;
    pthread_t thread;
    pthread_create(&thread, 0, [](void*) -> void* {
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::microseconds(sleepFor));
        return nullptr;
    }, nullptr);
    clockid_t clock;
    pthread_getcpuclockid(thread, &clock);
    double cpu0 = CpuSeconds(clock);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double cpu = CpuSeconds(clock) - cpu0;
    stop = true;
    pthread_join(thread, 0);
    return 100.0 * cpu / seconds;
}

// How long StopMusic takes while a song plays, over `count` stops at
// scattered moments: the stop wakes the thread wherever it sleeps.
static void StopFigures(TestDevice& device, int count, double* mean, double* most) {
    std::vector<uint8_t> tone = BuildXm(ToneModule(8, 16, 6, 125, "tone"));
    *mean = 0;
    *most = 0;
    for (int i = 0; i < count; i++) {
        memset(&device, 0, sizeof device);
        device.pacedByClock = 1;
        if (!StartMusic((uintptr_t)tone.data(), tone.size(), MUSIC_FROM_MEMORY)) return;
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + (i * 7919) % 25000));
        auto before = std::chrono::steady_clock::now();
        StopMusic();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        *mean += took / count;
        if (took > *most) *most = took;
    }
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    TestDevice device = {};
    device.pacedByClock = 1;
    UseTestDevice(&device);

    std::vector<uint8_t> standIn;
    const char* what = "embedded module";
    if (!StartMusic(1, 0, 0)) {
        standIn = StandIn();
        what = "16-channel stand-in (the embedded module does not load)";
        if (!StartMusic((uintptr_t)standIn.data(), standIn.size(), MUSIC_FROM_MEMORY)) {
            printf("player_bench: no module starts\n");
            return 1;
        }
    }
    clockid_t threadClock;
    if (pthread_getcpuclockid((pthread_t)(uintptr_t)musicPlayer.thread, &threadClock) != 0) {
        printf("player_bench: no CPU clock for the playback thread\n");
        return 1;
    }
    double cpu0 = CpuSeconds(threadClock);
    auto wall0 = std::chrono::steady_clock::now();
    uint32_t time0 = GetMusicTime();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double cpu = CpuSeconds(threadClock) - cpu0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    uint32_t playedMs = GetMusicTime() - time0;
    StopMusic();

    uint32_t queries = TestDeviceLoad(&device.queries);
    uint32_t underruns = TestDeviceLoad(&device.underruns);
    double blocks = wall * MUSIC_SAMPLE_RATE / MIX_FRAMES;
    printf("player_bench: %s, %.1f s in real time (%.1f s of song played)\n", what, wall, playedMs / 1000.0);
    printf("player_bench: playback thread CPU %.3f s = %.3f%% of one core (goal < 0.5%%), %.1f us per block\n",
           cpu, 100.0 * cpu / wall, cpu * 1e6 / blocks);
    printf("player_bench: %.1f position queries a second for %.1f blocks a second; %u underruns\n",
           queries / wall, blocks / wall, underruns);
    double sleepSeconds = seconds < 3 ? seconds : 3;
    printf("player_bench: a thread that only sleeps 21.3 ms at a time uses %.3f%% of one core here, "
           "one that sleeps 5 ms %.3f%%\n",
           SleepOnlyPercent(sleepSeconds, 21333), SleepOnlyPercent(sleepSeconds, 5000));
    double mean, most;
    StopFigures(device, 50, &mean, &most);
    printf("player_bench: StopMusic while playing: %.2f ms on average, %.2f ms at most (50 stops)\n",
           mean * 1e3, most * 1e3);
    UseTestDevice(nullptr);
    return 0;
}
