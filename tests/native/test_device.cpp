// The tests' device backend: the same functions as device_alsa.cpp and
// device_win32.cpp, over the TestDevice record of the running test.
#include "test_device.h"

#include <string.h>
#include <time.h>

#include "platform.h"

namespace {

// What the header slot holds here.
struct LoopHeader {
    uint8_t* data;
    uint32_t length;
    uint32_t loops;
};
static_assert(sizeof(LoopHeader) <= sizeof(PlatformWaveHeader), "LoopHeader fits its slot");

TestDevice* testDevice;
uint32_t lastBytes;   // the position the last query returned
bool queried;         // a query has run since the write
uint32_t handedAt[16];  // paced: the position the device had when each block was last handed over
uint32_t openNow;     // devices open now

uint32_t Load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void Store(uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }
void Count(uint32_t* word) { __atomic_fetch_add(word, 1, __ATOMIC_ACQ_REL); }

uint64_t Nanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

bool Ours(PlatformDevice device) { return device && device == (PlatformDevice)testDevice; }

}  // namespace

void UseTestDevice(TestDevice* device) {
    testDevice = device;
    openNow = 0;
}

uint32_t TestDeviceLoad(const uint32_t* word) { return Load(word); }

void TestDeviceStore(uint32_t* word, uint32_t value) { Store(word, value); }

PlatformDevice OpenDevice() {
    if (!testDevice) return 0;
    Count(&testDevice->opens);
    if (Load(&testDevice->failOpen)) return 0;
    if (++openNow > Load(&testDevice->mostOpen)) Store(&testDevice->mostOpen, openNow);
    return (PlatformDevice)testDevice;
}

void PrepareDeviceLoop(PlatformDevice device, PlatformWaveHeader* header, uint8_t* buffer, uint32_t bytes) {
    LoopHeader* loop = (LoopHeader*)header;
    memset(header, 0, sizeof *header);
    loop->data = buffer;
    loop->length = bytes;
    loop->loops = 4294967295u;
    if (!Ours(device)) return;
    testDevice->buffer = buffer;
    testDevice->bufferBytes = bytes;
    testDevice->headerLoops = loop->loops;
    Store(&testDevice->handOvers, 0);
    Store(&testDevice->handOverFaults, 0);
}

void HandOverBlock(PlatformDevice device, uint32_t block) {
    if (!Ours(device)) return;
    Count(&testDevice->handOvers);
    handedAt[block & 15] = Load(&testDevice->playBytes);
    // Before the write the position is 0 and nothing plays yet.
    bool playing = Load(&testDevice->writes) != 0;
    if (playing && !Load(&testDevice->pacedByClock) && block == ((Load(&testDevice->playBytes) >> 12) & 15))
        Count(&testDevice->handOverFaults);
}

uint32_t WriteDeviceLoop(PlatformDevice device, PlatformWaveHeader* header) {
    const LoopHeader* loop = (const LoopHeader*)header;
    if (!Ours(device) || !loop->data || loop->length < DEVICE_BLOCK_BYTES) return 1;
    // A new loop plays from its first byte.
    Store(&testDevice->playBytes, 0);
    Store(&testDevice->caughtUpBytes, 0);
    testDevice->startNanoseconds = Nanoseconds();
    memset(handedAt, 0, sizeof handedAt);
    queried = false;
    Count(&testDevice->writes);
    return 0;
}

void QueryDevicePosition(PlatformDevice device, PlatformDeviceTime* time) {
    if (!Ours(device)) return;
    uint32_t bytes = Load(&testDevice->playBytes);
    if (Load(&testDevice->pacedByClock) && !Load(&testDevice->stalled)) {
        uint64_t elapsed = Nanoseconds() - testDevice->startNanoseconds;
        bytes = (uint32_t)(elapsed * DEVICE_BYTES_PER_SECOND / 1000000000u);
        Store(&testDevice->playBytes, bytes);
    }
    Count(&testDevice->queries);
    if (Load(&testDevice->pacedByClock)) {
        // The block entered now must have been handed over since the device
        // last left it, a loop ago; the first pass plays the prefill.
        uint32_t start = bytes & ~(uint32_t)(DEVICE_BLOCK_BYTES - 1);
        if (start >= DEVICE_LOOP_BYTES &&
            handedAt[(bytes >> 12) & 15] < start - DEVICE_LOOP_BYTES + DEVICE_BLOCK_BYTES)
            Count(&testDevice->underruns);
    }
    // The engine queries only once it has rendered every block before the
    // previous position, so that position is now caught up with.
    if (queried) Store(&testDevice->caughtUpBytes, lastBytes);
    lastBytes = bytes;
    queried = true;
    memcpy(time->storage, &bytes, sizeof bytes);
}

uint32_t DeviceTimeBytes(const PlatformDeviceTime* time) {
    uint32_t bytes;
    memcpy(&bytes, time->storage, sizeof bytes);
    return bytes;
}

void CloseDevice(PlatformDevice device, PlatformWaveHeader* header) {
    memset(header, 0, sizeof *header);
    if (!Ours(device)) return;
    openNow--;
    Count(&testDevice->closes);
}
