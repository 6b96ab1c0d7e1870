// The tests' output device: the platform's device functions over a record the
// test controls, linked into the tests instead of the system's device. The
// test sets the play position (or lets it follow the clock), can make the
// device fail to open or stall as a stuck sound server does, and reads what the
// engine did with it. Without UseTestDevice no device opens.
#ifndef ORVALIS_TESTS_TEST_DEVICE_H
#define ORVALIS_TESTS_TEST_DEVICE_H

#include <stdint.h>

// While the engine plays, the test reads and writes the fields through
// TestDeviceLoad and TestDeviceStore (atomic accesses).
struct TestDevice {
    uint32_t failOpen;        // non-zero: OpenDevice returns 0, as with no sound hardware
    uint32_t pacedByClock;    // non-zero: the position follows the clock, 192000 bytes/s from the write
    uint32_t stalled;         // non-zero: the device takes nothing more; its position stands still
    uint32_t playBytes;       // the play position (bytes): set by the test, or by the clock
    uint32_t caughtUpBytes;   // a position the playback thread has fully caught up with
    uint32_t opens, writes, closes;  // calls seen
    uint32_t mostOpen;        // the most devices open at one time
    uint32_t handOvers;       // blocks handed over since the write
    uint32_t handOverFaults;  // blocks handed over while under the play position (test-set position only)
    uint32_t queries;         // position queries: the playback thread asks once or twice a wake
    uint32_t underruns;       // paced only: queries that found the device in a block not handed over since it last played it
    uint8_t* buffer;          // the looping buffer handed over, 0 before
    uint32_t bufferBytes;
    uint32_t headerLoops;     // loop count the header asked for
    uint64_t startNanoseconds;  // clock at the write (paced mode)
};

// Puts device behind the device functions; null: no device opens.
void UseTestDevice(TestDevice* device);
uint32_t TestDeviceLoad(const uint32_t* word);
void TestDeviceStore(uint32_t* word, uint32_t value);

#endif
