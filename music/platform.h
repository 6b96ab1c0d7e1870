// The engine's window on the operating system: heap, resources, files, the
// audio device, a thread and sleeping. platform_win32.cpp / device_win32.cpp
// implement it over Win32; the *_posix.cpp / *_alsa.cpp files over POSIX and ALSA.
// Nothing here is called from more than one thread at a time unless it says so.
#ifndef ORVALIS_MUSIC_PLATFORM_H
#define ORVALIS_MUSIC_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

typedef void* PlatformHeap;    // 0 = none
typedef void* PlatformThread;  // 0 = none
typedef void* PlatformDevice;  // 0 = none
typedef void* PlatformFile;    // 0 = none

// System records kept inside MusicPlayer: opaque here, the Windows files
// check that MMTIME and WAVEHDR fit.
struct alignas(8) PlatformDeviceTime { uint8_t storage[16]; };
struct alignas(8) PlatformWaveHeader { uint8_t storage[64]; };

// ---- Heap, resources, files (loader side) ----

// ---- Device, thread, sleep (player side) ----

#endif
