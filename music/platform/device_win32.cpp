// The device functions of the platform layer over Win32: one wave-out device
// on the wave mapper playing one looping header.
//
// The device plays a loop of its own, into which each block the engine hands
// over is copied (the engine never refills the block under the play position,
// so neither copy is ever read while written). Owning its loop and header is
// what lets a close give up waiting: waveOutReset waits for the sound system
// (under Wine, for a sound server that may be stopped), so the close runs on a
// thread of its own, and after CLOSE_WAIT_MS the engine goes on while that
// thread finishes, frees the device and ends by itself. The open, too, runs on
// a thread of its own, given up on after OPEN_WAIT_MS; while one given up on
// still waits, a new open fails at once (device busy), so a sound system that
// never lets a device open costs one thread however often the engine starts.
#include <windows.h>
#include <mmsystem.h>
#include <string.h>

#include "platform.h"

static_assert(sizeof(MMTIME) <= sizeof(PlatformDeviceTime), "MMTIME fits its slot");
static_assert(sizeof(WAVEHDR) <= sizeof(PlatformWaveHeader), "WAVEHDR fits its slot");

namespace {

const DWORD OPEN_WAIT_MS = 1000;
const DWORD CLOSE_WAIT_MS = 500;

// Non-zero while an opener given up on has not finished; set by the engine
// before it lets go of the record, cleared by the opener as it frees it.
LONG openStuck;

struct WaveDevice {
    HWAVEOUT handle;
    WAVEHDR header;          // describes loop to the device
    const uint8_t* source;   // the engine's loop, copied block by block
    uint8_t loop[DEVICE_LOOP_BYTES];
    LONG owners;             // the opener or closer thread and the engine; the last one frees
    MMRESULT opened;         // waveOutOpen's result, set by the opener
};

void Release(WaveDevice* d) {
    if (InterlockedDecrement(&d->owners) == 0) HeapFree(GetProcessHeap(), 0, d);
}

DWORD WINAPI OpenWaveDevice(LPVOID record) {
    WaveDevice* d = (WaveDevice*)record;
    // The 16-byte PCM format record: no extra-size member.
    PCMWAVEFORMAT format = {};
    format.wf.wFormatTag = WAVE_FORMAT_PCM;
    format.wf.nChannels = DEVICE_CHANNELS;
    format.wf.nSamplesPerSec = MUSIC_SAMPLE_RATE;
    format.wf.nAvgBytesPerSec = DEVICE_BYTES_PER_SECOND;
    format.wf.nBlockAlign = DEVICE_FRAME_BYTES;
    format.wBitsPerSample = 16;
    d->opened = waveOutOpen(&d->handle, WAVE_MAPPER, (const WAVEFORMATEX*)&format, 0, 0, CALLBACK_NULL);
    if (d->opened == MMSYSERR_NOERROR && !d->handle) d->opened = MMSYSERR_INVALHANDLE;
    if (InterlockedDecrement(&d->owners) == 0) {
        // The engine stopped waiting: nobody will use what opened so late.
        if (d->opened == MMSYSERR_NOERROR) waveOutClose(d->handle);
        HeapFree(GetProcessHeap(), 0, d);
        InterlockedExchange(&openStuck, 0);
    }
    return 0;
}

DWORD WINAPI CloseWaveDevice(LPVOID record) {
    WaveDevice* d = (WaveDevice*)record;
    waveOutReset(d->handle);
    waveOutUnprepareHeader(d->handle, &d->header, sizeof d->header);
    waveOutClose(d->handle);
    Release(d);
    return 0;
}

}  // namespace

PlatformDevice OpenDevice() {
    if (InterlockedCompareExchange(&openStuck, 0, 0)) return 0;
    WaveDevice* d = (WaveDevice*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WaveDevice));
    if (!d) return 0;
    // Opened on a thread of its own, which the engine waits for OPEN_WAIT_MS at most.
    d->owners = 2;
    DWORD identifier = 0;
    HANDLE opener = CreateThread(0, 0, OpenWaveDevice, d, 0, &identifier);
    if (!opener) {
        OpenWaveDevice(d);  // no thread to spare: open here, leaving the record to us
    } else {
        DWORD waited = WaitForSingleObject(opener, OPEN_WAIT_MS);
        CloseHandle(opener);
        if (waited != WAIT_OBJECT_0) {
            InterlockedExchange(&openStuck, 1);
            if (InterlockedDecrement(&d->owners) != 0) return 0;  // the opener frees it
            // The opener finished after all, just now.
            InterlockedExchange(&openStuck, 0);
            if (d->opened == MMSYSERR_NOERROR) waveOutClose(d->handle);
            HeapFree(GetProcessHeap(), 0, d);
            return 0;
        }
    }
    if (d->opened != MMSYSERR_NOERROR) {
        HeapFree(GetProcessHeap(), 0, d);
        return 0;
    }
    return (PlatformDevice)d;
}

void PrepareDeviceLoop(PlatformDevice device, PlatformWaveHeader* header, uint8_t* buffer, uint32_t bytes) {
    // The engine's header describes its own buffer; the device plays its copy.
    WAVEHDR* waveHeader = (WAVEHDR*)header;
    ZeroMemory(waveHeader, sizeof *waveHeader);
    waveHeader->lpData = (LPSTR)buffer;
    waveHeader->dwBufferLength = bytes;
    waveHeader->dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    waveHeader->dwLoops = 4294967295u;
    WaveDevice* d = (WaveDevice*)device;
    if (!d || bytes != DEVICE_LOOP_BYTES) return;
    d->source = buffer;
    d->header = *waveHeader;
    d->header.lpData = (LPSTR)d->loop;
    waveOutPrepareHeader(d->handle, &d->header, sizeof d->header);
}

void HandOverBlock(PlatformDevice device, uint32_t block) {
    WaveDevice* d = (WaveDevice*)device;
    if (!d || !d->source) return;
    uint32_t offset = (block % DEVICE_LOOP_BLOCKS) * DEVICE_BLOCK_BYTES;
    memcpy(d->loop + offset, d->source + offset, DEVICE_BLOCK_BYTES);
}

uint32_t WriteDeviceLoop(PlatformDevice device, PlatformWaveHeader*) {
    WaveDevice* d = (WaveDevice*)device;
    if (!d || !d->source) return MMSYSERR_INVALHANDLE;
    return waveOutWrite(d->handle, &d->header, sizeof d->header);
}

void QueryDevicePosition(PlatformDevice device, PlatformDeviceTime* time) {
    WaveDevice* d = (WaveDevice*)device;
    if (!d) return;
    MMTIME* position = (MMTIME*)time;
    position->wType = TIME_BYTES;
    waveOutGetPosition(d->handle, position, sizeof *position);
}

uint32_t DeviceTimeBytes(const PlatformDeviceTime* time) { return ((const MMTIME*)time)->u.cb; }

void CloseDevice(PlatformDevice device, PlatformWaveHeader* header) {
    ZeroMemory(header, sizeof(WAVEHDR));
    WaveDevice* d = (WaveDevice*)device;
    if (!d) return;
    d->owners = 2;
    DWORD identifier = 0;
    HANDLE closer = CreateThread(0, 0, CloseWaveDevice, d, 0, &identifier);
    if (!closer) {
        // No thread to spare: close here, waiting as long as it takes.
        d->owners = 1;
        CloseWaveDevice(d);
        return;
    }
    WaitForSingleObject(closer, CLOSE_WAIT_MS);
    CloseHandle(closer);
    Release(d);
}
