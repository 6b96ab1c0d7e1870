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

// A private heap of zero-filled blocks, released all at once. Windows: a
// growable HeapCreate heap used without serialization; native: an arena.
PlatformHeap PlatformHeapCreate();
// A zero-filled block of size bytes, or 0 when the heap cannot supply it.
void* PlatformHeapAlloc(PlatformHeap heap, size_t size);
// Frees every block of the heap and the heap itself.
void PlatformHeapDestroy(PlatformHeap heap);

// Finds raw-data resource `name` (an integer id below 65536, or a name) of the
// executable module `module` (0 = this program). Sets *data and *size to its
// bytes, or to 0 and 0 when there is no such resource.
void PlatformFindResource(uintptr_t module, uintptr_t name, const uint8_t** data, uint32_t* size);

// Opens a file for reading (name in the system code page); 0 when it cannot.
PlatformFile PlatformFileOpen(const char* name);
// Reads up to count bytes at absolute offset into buffer; returns the number
// read, fewer at the end of the file, 0 for file 0.
uint32_t PlatformFileRead(PlatformFile file, uint32_t offset, void* buffer, uint32_t count);
void PlatformFileClose(PlatformFile file);

#ifndef _WIN32
// Native arena only: the most bytes one heap hands out before an allocation
// fails (as a heap out of address space would). Tests lower it.
extern size_t platformHeapLimit;
// Native arena only: blocks handed out so far.
size_t PlatformHeapBlocks(PlatformHeap heap);
// Native only: PlatformFileRead calls made so far.
extern uint32_t platformFileReads;
#endif

// ---- Device, thread, sleep (player side) ----

#endif
