// CPU used by the playback thread while the embedded module plays in real
// time through the ALSA device to the system's default sound output, and the
// underruns the sound system reported meanwhile. Prints figures; asserts
// nothing. Without a sound output it says so and does nothing.
//
//   player_alsa_bench [SECONDS]    (default 10)
//
// Any ALSA output will do, for example a PulseAudio null sink behind
// ALSA_CONFIG_PATH naming a file that says `pcm.!default { type pulse }`.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "engine.h"

static double CpuSeconds(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    if (!StartMusic(1, 0, 0)) {
        printf("player_alsa_bench: no ALSA output opens here; nothing measured\n");
        return 0;
    }
    clockid_t threadClock;
    if (pthread_getcpuclockid((pthread_t)(uintptr_t)musicPlayer.thread, &threadClock) != 0) {
        printf("player_alsa_bench: no CPU clock for the playback thread\n");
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
    printf("player_alsa_bench: %.1f s in real time (%.1f s of song played)\n", wall, playedMs / 1000.0);
    printf("player_alsa_bench: playback thread CPU %.3f s = %.3f%% of one core (goal < 0.5%%); "
           "%u underruns, %u devices dropped\n",
           cpu, 100.0 * cpu / wall, __atomic_load_n(&platformDeviceUnderruns, __ATOMIC_ACQUIRE),
           __atomic_load_n(&platformDevicesDropped, __ATOMIC_ACQUIRE));
    return 0;
}
