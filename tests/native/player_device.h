// Test-side driving of the engine through the test device: the test moves the
// device's play position one block at a time and waits, with a deadline, until
// the playback thread has refilled every block behind it.
//
//   TestDevice device = {};
//   UseTestDevice(&device);
//   StartMusic(...);
//   std::vector<int16_t> heard;
//   PlayBlocks(device, 40, &heard);   // the 40 blocks the device played, in order
//
// Only the block under the play position is copied, and the thread never
// refills that block, so the copy races with nothing.
#ifndef ORVALIS_TESTS_PLAYER_DEVICE_H
#define ORVALIS_TESTS_PLAYER_DEVICE_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine.h"
#include "test_device.h"
#include "load_xm.h"

const uint32_t BLOCK_SAMPLES = OUTPUT_BLOCK_BYTES / 2;  // 16-bit values in one block

// Waits until predicate() holds, polling every 100 microseconds; false after
// `seconds`.
template <typename Predicate>
inline bool WaitFor(Predicate predicate, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Plays up to `blocks` blocks: copies the block under the play position into
// *heard (when given), moves the position one block on, wakes the playback
// thread (which would otherwise sleep a block's time, the position being
// the test's and not the clock's) and waits until it has caught up. Stops early when the engine closes the device
// by itself (a no-loop song's end) or the thread does not catch up in time.
// Returns the number of blocks played.
inline uint32_t PlayBlocks(TestDevice& device, uint32_t blocks, std::vector<int16_t>* heard = nullptr) {
    uint32_t closes = TestDeviceLoad(&device.closes);
    for (uint32_t i = 0; i < blocks; i++) {
        uint32_t position = TestDeviceLoad(&device.playBytes);
        if (heard) {
            const uint8_t* block = device.buffer + (position % device.bufferBytes) / OUTPUT_BLOCK_BYTES * OUTPUT_BLOCK_BYTES;
            size_t at = heard->size();
            heard->resize(at + BLOCK_SAMPLES);
            memcpy(&(*heard)[at], block, OUTPUT_BLOCK_BYTES);
        }
        uint32_t next = position + OUTPUT_BLOCK_BYTES;
        TestDeviceStore(&device.playBytes, next);
        if (musicPlayer.thread) WakeThread(musicPlayer.thread);
        bool caughtUp = WaitFor([&] {
            return TestDeviceLoad(&device.caughtUpBytes) == next || TestDeviceLoad(&device.closes) != closes;
        });
        if (!caughtUp || TestDeviceLoad(&device.closes) != closes) return i + 1;
    }
    return blocks;
}

// Renders the first `blocks` blocks of a module image (fewer if a MUSIC_NO_LOOP
// song ends: the last is the block that holds the end, silent after it)
// offline, through the public calls, into one run of 16-bit values: what the
// device should play. Ends what plays first; leaves the engine stopped.
inline std::vector<int16_t> RenderImage(const std::vector<uint8_t>& image, uint32_t blocks, uint32_t flags = 0) {
    std::vector<int16_t> out;
    StopMusic();
    if (!OpenMusic((uintptr_t)image.data(), image.size(), MUSIC_FROM_MEMORY | flags)) return out;
    for (uint32_t i = 0; i < blocks; i++) {
        size_t at = out.size();
        out.resize(at + BLOCK_SAMPLES);  // zeros: the silence after the end
        if (RenderMusic(&out[at], MIX_FRAMES) < uint32_t(MIX_FRAMES)) break;
    }
    CloseMusic();
    return out;
}

// True when block k (0-based) of a run of blocks is all zeros.
inline bool SilentBlock(const std::vector<int16_t>& run, size_t k) {
    for (size_t i = 0; i < BLOCK_SAMPLES; i++)
        if (run[k * BLOCK_SAMPLES + i] != 0) return false;
    return true;
}

// A steady tone: one channel plays a looping square wave from row 0 of every
// pattern. Each order plays the same pattern of `rows` rows.
inline XmModule ToneModule(uint32_t orderCount, uint16_t rows, uint16_t tempo, uint16_t bpm, const char* name) {
    XmModule m;
    m.name = name;
    m.channels = 2;
    m.tempo = tempo;
    m.bpm = bpm;
    m.orders.assign(orderCount, 0);
    XmPattern p;
    p.rows = rows;
    p.Set(0, 0, XmCell{49, 1, 0, 0, 0}, 2);
    m.patterns.push_back(p);
    XmInstrument ins;
    std::vector<int32_t> square;
    for (int i = 0; i < 64; i++) square.push_back(i < 32 ? 90 : -90);
    ins.samples.push_back(XmLoopedSample(square));
    m.instruments.push_back(ins);
    return m;
}

// Every player test starts from a reset engine behind the test device and
// leaves it stopped and reset.
class PlayerFixture : public ::testing::Test {
protected:
    TestDevice device;

    void SetUp() override {
        ResetMusicPlayer();
        memset(&device, 0, sizeof device);
        UseTestDevice(&device);
    }
    void TearDown() override {
        StopMusic();
        UseTestDevice(nullptr);
        ResetMusicPlayer();
    }
    uint32_t Start(const std::vector<uint8_t>& image, uint32_t flags = 0) {
        return StartMusic((uintptr_t)image.data(), image.size(), MUSIC_FROM_MEMORY | flags);
    }
};

#endif
