// The engine's window on the operating system: heap, resources, files, the
// audio device, a thread and its wait. platform_win32.cpp / device_win32.cpp
// implement it over Win32; the *_posix.cpp / *_alsa.cpp files over POSIX and ALSA.
// Nothing here is called from more than one thread at a time unless it says so.
#ifndef ORVALIS_MUSIC_PLATFORM_H
#define ORVALIS_MUSIC_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "music.h"

typedef void* PlatformHeap;    // 0 = none
typedef void* PlatformThread;  // 0 = none
typedef void* PlatformDevice;  // 0 = none
typedef void* PlatformFile;    // 0 = none

// System records kept inside MusicPlayer: opaque here, the Windows files
// check that MMTIME and WAVEHDR fit.
struct alignas(8) PlatformDeviceTime { uint8_t storage[16]; };
struct alignas(8) PlatformWaveHeader { uint8_t storage[64]; };

// ---- Heap, resources, files (loader side) ----

// A private heap of zero-filled blocks, released all at once. Windows: a
// growable HeapCreate heap used without serialization; native: an arena.
// Both hand out at most PLATFORM_HEAP_LIMIT bytes per heap, so a module loads
// or fails alike on every build.
enum { PLATFORM_HEAP_LIMIT = 1 << 30 };
PlatformHeap PlatformHeapCreate();
// A zero-filled block of size bytes, or 0 when the heap cannot supply it.
void* PlatformHeapAlloc(PlatformHeap heap, size_t size);
// Frees every block of the heap and the heap itself.
void PlatformHeapDestroy(PlatformHeap heap);
// Bytes the heap holds: every block's size plus 16 bytes of bookkeeping per
// block (0 for heap 0). Nothing is freed before the heap goes, so this is also
// the most it ever held.
size_t PlatformHeapBytes(PlatformHeap heap);

// Finds raw-data resource `name` (an integer id below 65536, or a name) of the
// executable module `module` (0 = this program). Sets *data and *size to its
// bytes, or to 0 and 0 when there is no such resource.
void PlatformFindResource(uintptr_t module, uintptr_t name, const uint8_t** data, uint32_t* size);

// Opens a file for reading (name in the system code page); 0 when it cannot,
// with ORVMUSIC_ERROR_CANNOT_OPEN in *reason, or ORVMUSIC_ERROR_NOT_A_FILE
// for anything but a regular file (a FIFO, a device, a folder), which is
// refused without waiting for a writer (reason may be null).
PlatformFile PlatformFileOpen(const char* name, uint32_t* reason);
// Reads up to count bytes at absolute offset into buffer; returns the number
// read, fewer at the end of the file, 0 for file 0.
uint32_t PlatformFileRead(PlatformFile file, uint32_t offset, void* buffer, uint32_t count);
// Size of the file in bytes, at most 2^31 - 1 (0 for file 0).
uint32_t PlatformFileSize(PlatformFile file);
void PlatformFileClose(PlatformFile file);

#ifndef _WIN32
// Native arena only: the most bytes one heap hands out before an allocation
// fails, PLATFORM_HEAP_LIMIT unless a test lowers it.
extern size_t platformHeapLimit;
// Native arena only: blocks handed out so far.
size_t PlatformHeapBlocks(PlatformHeap heap);
// Native only: PlatformFileRead calls made so far.
extern uint32_t platformFileReads;
// ALSA device only (atomic words): devices dropped because they took no sound
// for too long, and device records not yet freed (an open device, or a
// dropped one whose feeder is still caught in the sound system).
extern uint32_t platformDevicesDropped;
extern uint32_t platformDeviceRecords;
// ALSA device only (atomic): underruns the sound system reported (it ran out
// of sound before the feeder wrote more).
extern uint32_t platformDeviceUnderruns;
#endif

// ---- Device, thread and its wait (player side) ----
// Every device plays MUSIC_SAMPLE_RATE frames/s, 16-bit signed, 2 channels
// (4 bytes a frame) from one looping buffer of 16 blocks that the engine hands
// over once. The
// backends: device_win32.cpp (wave-out), device_alsa.cpp (natively), and the
// tests' own device (tests/native/test_device.cpp), linked instead of ALSA.
// No device call blocks for long: a device that stops taking sound is dropped
// within a bounded time and from then on plays nothing, its position running
// on with the clock.

// The device's ring: the format and the looping buffer every backend plays.
enum {
    DEVICE_CHANNELS = 2,
    DEVICE_FRAME_BYTES = 4,                                          // 16-bit signed, left then right
    DEVICE_BYTES_PER_SECOND = MUSIC_SAMPLE_RATE * DEVICE_FRAME_BYTES,
    DEVICE_BLOCK_BYTES = 4096,                                       // what the engine hands over at once
    DEVICE_LOOP_BLOCKS = 16,
    DEVICE_LOOP_BYTES = DEVICE_LOOP_BLOCKS * DEVICE_BLOCK_BYTES
};

// Opens the system's default output device; 0 when none opens. An open that
// the sound system holds up is given up on after 1 s and left to finish on a
// thread of its own; while it has not, every open returns 0 at once (the
// device is busy), so at most one such open is ever left behind.
PlatformDevice OpenDevice();
// Describes the looping buffer (bytes long, played endlessly) in header and
// prepares it for the device. A device of 0 is ignored.
void PrepareDeviceLoop(PlatformDevice device, PlatformWaveHeader* header, uint8_t* buffer, uint32_t bytes);
// Block `block` (0..15) of the loop now holds newly rendered sound. A device
// takes (copies) a block only once it has been handed over, so it never reads
// one the engine is still writing, and a device left closing by itself never
// touches the engine's buffer. Rendering thread only; a device of 0 is ignored.
void HandOverBlock(PlatformDevice device, uint32_t block);
// Starts the endless loop over the prepared buffer. 0 on success, non-zero on
// failure (also for a device of 0).
uint32_t WriteDeviceLoop(PlatformDevice device, PlatformWaveHeader* header);
// Stores the play position, in bytes since the loop started (wrapping at 2^32),
// into time; a failed query leaves time as it was. Called on the playback thread.
void QueryDevicePosition(PlatformDevice device, PlatformDeviceTime* time);
// The byte count of the last successful query (0 before any).
uint32_t DeviceTimeBytes(const PlatformDeviceTime* time);
// Stops the sound at once, unprepares the header and closes the device.
void CloseDevice(PlatformDevice device, PlatformWaveHeader* header);

typedef uint32_t (*PlatformThreadProcedure)(void* parameter);
// Starts procedure(0) on a new thread that runs at once; 0 when none starts.
// One such thread at a time: the engine runs one playback thread.
PlatformThread StartThread(PlatformThreadProcedure procedure);
// Gives the thread time-critical priority where the system allows it.
void RaiseThreadPriority(PlatformThread thread);
// Waits until the thread has ended; CloseThread then releases its handle.
void WaitThread(PlatformThread thread);
void CloseThread(PlatformThread thread);
// On the thread StartThread started: sleeps for `milliseconds`, or less when
// WakeThread is called meanwhile. A wake given while the thread is not
// waiting ends its next wait at once; a new thread starts with none.
void WaitOrWake(uint32_t milliseconds);
// Ends the thread's current or next WaitOrWake. From any thread.
void WakeThread(PlatformThread thread);

#endif
