// The device, thread and sleep functions of the platform layer over ALSA and
// POSIX threads, and the test device that can stand in for the ALSA device.
//
// The engine sees the same device as on Windows: one looping buffer played
// endlessly and a play position in bytes. A feeder thread copies the buffer to
// ALSA one 4096-byte block at a time (ALSA's blocking write paces it) and
// counts the bytes it has handed over: that count is the play position, and the
// block it names is never the one the engine refills.
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "platform.h"

namespace {

const uint32_t DEVICE_BLOCK_BYTES = 4096;

// What the header slot holds natively.
struct LoopHeader {
    uint8_t* data;
    uint32_t length;  // bytes, a multiple of DEVICE_BLOCK_BYTES
    uint32_t loops;
};
static_assert(sizeof(LoopHeader) <= sizeof(PlatformWaveHeader), "LoopHeader fits its slot");

struct AlsaDevice {
    snd_pcm_t* pcm;
    const uint8_t* buffer;
    uint32_t bufferBytes;
    pthread_t feeder;
    bool feeding;
    uint32_t playedBytes;  // atomic: bytes handed to ALSA since the write
    uint32_t stop;         // atomic: non-zero ends the feeder
};

AlsaDevice alsa;
TestDevice* testDevice;
uint32_t testLastBytes;    // the position the last test query returned
bool testQueried;          // a test query has run since the write
uint32_t testOpenNow;      // test devices open now

uint32_t Load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void Store(uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }
void Count(uint32_t* word) { __atomic_fetch_add(word, 1, __ATOMIC_ACQ_REL); }

// The engine shows nothing: ALSA's own messages are dropped.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

uint64_t Nanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

void* Feed(void*) {
    while (!Load(&alsa.stop)) {
        uint32_t played = Load(&alsa.playedBytes);
        const uint8_t* block = alsa.buffer + played % alsa.bufferBytes;
        snd_pcm_uframes_t left = DEVICE_BLOCK_BYTES / 4;
        while (left > 0 && !Load(&alsa.stop)) {
            snd_pcm_sframes_t written = snd_pcm_writei(alsa.pcm, block, left);
            if (written < 0) {
                // Underrun or suspend: recover and go on; a lost device ends the feed.
                if (snd_pcm_recover(alsa.pcm, (int)written, 1) < 0) return 0;
                continue;
            }
            block += written * 4;
            left -= (snd_pcm_uframes_t)written;
        }
        Store(&alsa.playedBytes, played + DEVICE_BLOCK_BYTES);
    }
    return 0;
}

}  // namespace

void UseTestDevice(TestDevice* device) {
    testDevice = device;
    testOpenNow = 0;
}

uint32_t TestDeviceLoad(const uint32_t* word) { return Load(word); }

void TestDeviceStore(uint32_t* word, uint32_t value) { Store(word, value); }

PlatformDevice OpenDevice() {
    if (testDevice) {
        Count(&testDevice->opens);
        if (testDevice->failOpen) return 0;
        if (++testOpenNow > Load(&testDevice->mostOpen)) Store(&testDevice->mostOpen, testOpenNow);
        return (PlatformDevice)testDevice;
    }
    if (alsa.pcm) return 0;  // one device at a time
    snd_lib_error_set_handler(QuietAlsa);
    snd_pcm_t* pcm = 0;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return 0;
    // 100 ms of latency: enough for a busy machine, small beside the 341 ms loop.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 1,
                           100000) < 0) {
        snd_pcm_close(pcm);
        return 0;
    }
    memset(&alsa, 0, sizeof alsa);
    alsa.pcm = pcm;
    return (PlatformDevice)&alsa;
}

void PrepareDeviceLoop(PlatformDevice device, PlatformWaveHeader* header, uint8_t* buffer, uint32_t bytes) {
    LoopHeader* loop = (LoopHeader*)header;
    memset(header, 0, sizeof *header);
    loop->data = buffer;
    loop->length = bytes;
    loop->loops = 4294967295u;
    if (!device) return;
    if (device == (PlatformDevice)testDevice) {
        testDevice->buffer = buffer;
        testDevice->bufferBytes = bytes;
        testDevice->headerLoops = loop->loops;
    }
}

uint32_t WriteDeviceLoop(PlatformDevice device, PlatformWaveHeader* header) {
    const LoopHeader* loop = (const LoopHeader*)header;
    if (!device || !loop->data || loop->length < DEVICE_BLOCK_BYTES) return 1;
    if (device == (PlatformDevice)testDevice) {
        // A new loop plays from its first byte.
        Count(&testDevice->writes);
        Store(&testDevice->playBytes, 0);
        Store(&testDevice->caughtUpBytes, 0);
        testDevice->startNanoseconds = Nanoseconds();
        testQueried = false;
        return 0;
    }
    if (alsa.feeding) return 1;
    alsa.buffer = loop->data;
    alsa.bufferBytes = loop->length - loop->length % DEVICE_BLOCK_BYTES;
    Store(&alsa.playedBytes, 0);
    Store(&alsa.stop, 0);
    if (pthread_create(&alsa.feeder, 0, Feed, 0) != 0) return 1;
    alsa.feeding = true;
    return 0;
}

void QueryDevicePosition(PlatformDevice device, PlatformDeviceTime* time) {
    if (!device) return;
    uint32_t bytes;
    if (device == (PlatformDevice)testDevice) {
        if (testDevice->pacedByClock) {
            uint64_t elapsed = Nanoseconds() - testDevice->startNanoseconds;
            bytes = (uint32_t)(elapsed * 192000 / 1000000000u);
            Store(&testDevice->playBytes, bytes);
        } else {
            bytes = Load(&testDevice->playBytes);
        }
        // The engine queries only once it has rendered every block before the
        // previous position, so that position is now caught up with.
        if (testQueried) Store(&testDevice->caughtUpBytes, testLastBytes);
        testLastBytes = bytes;
        testQueried = true;
    } else {
        bytes = Load(&alsa.playedBytes);
    }
    memcpy(time->storage, &bytes, sizeof bytes);
}

uint32_t DeviceTimeBytes(const PlatformDeviceTime* time) {
    uint32_t bytes;
    memcpy(&bytes, time->storage, sizeof bytes);
    return bytes;
}

void CloseDevice(PlatformDevice device, PlatformWaveHeader* header) {
    memset(header, 0, sizeof *header);
    if (!device) return;
    if (device == (PlatformDevice)testDevice) {
        testOpenNow--;
        Count(&testDevice->closes);
        return;
    }
    if (alsa.feeding) {
        // The feeder ends within one block's write; only then is the PCM touched here.
        Store(&alsa.stop, 1);
        pthread_join(alsa.feeder, 0);
        alsa.feeding = false;
    }
    snd_pcm_drop(alsa.pcm);
    snd_pcm_close(alsa.pcm);
    alsa.pcm = 0;
}

namespace {

struct ThreadStartRecord {
    PlatformThreadProcedure procedure;
};

void* ThreadStart(void* record) {
    PlatformThreadProcedure procedure = ((ThreadStartRecord*)record)->procedure;
    procedure(0);
    return 0;
}

// One record per procedure would do; the engine runs one thread at a time.
ThreadStartRecord threadStart;

}  // namespace

static_assert(sizeof(pthread_t) <= sizeof(PlatformThread), "pthread_t fits a handle");

PlatformThread StartThread(PlatformThreadProcedure procedure) {
    threadStart.procedure = procedure;
    pthread_t thread;
    if (pthread_create(&thread, 0, ThreadStart, &threadStart) != 0) return 0;
    return (PlatformThread)(uintptr_t)thread;
}

void RaiseThreadPriority(PlatformThread thread) {
    // The lowest real-time priority: above every ordinary thread, below the
    // system's own; the scheduler's real-time limit still leaves the machine
    // time. Without the privilege this fails, which is not examined.
    sched_param parameter = {};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam((pthread_t)(uintptr_t)thread, SCHED_RR, &parameter);
}

void WaitThread(PlatformThread thread) { pthread_join((pthread_t)(uintptr_t)thread, 0); }

// Joined threads hold nothing more.
void CloseThread(PlatformThread) {}

void SleepMilliseconds(uint32_t milliseconds) {
    timespec duration;
    duration.tv_sec = milliseconds / 1000;
    duration.tv_nsec = (long)(milliseconds % 1000) * 1000000;
    while (nanosleep(&duration, &duration) != 0) {
    }
}
