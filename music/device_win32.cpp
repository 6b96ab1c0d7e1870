// The device, thread and sleep functions of the platform layer over Win32:
// one wave-out device on the wave mapper playing one looping header.
#include <windows.h>
#include <mmsystem.h>

#include "platform.h"

static_assert(sizeof(MMTIME) <= sizeof(PlatformDeviceTime), "MMTIME fits its slot");
static_assert(sizeof(WAVEHDR) <= sizeof(PlatformWaveHeader), "WAVEHDR fits its slot");

PlatformDevice OpenDevice() {
    // The 16-byte PCM format record: no extra-size member.
    PCMWAVEFORMAT format = {};
    format.wf.wFormatTag = WAVE_FORMAT_PCM;
    format.wf.nChannels = 2;
    format.wf.nSamplesPerSec = 48000;
    format.wf.nAvgBytesPerSec = 192000;
    format.wf.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    HWAVEOUT device = 0;
    // The result is not examined: a failed open leaves the handle at 0.
    waveOutOpen(&device, WAVE_MAPPER, (const WAVEFORMATEX*)&format, 0, 0, CALLBACK_NULL);
    return (PlatformDevice)device;
}

void PrepareDeviceLoop(PlatformDevice device, PlatformWaveHeader* header, uint8_t* buffer, uint32_t bytes) {
    WAVEHDR* waveHeader = (WAVEHDR*)header;
    ZeroMemory(waveHeader, sizeof *waveHeader);
    waveHeader->lpData = (LPSTR)buffer;
    waveHeader->dwBufferLength = bytes;
    waveHeader->dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    waveHeader->dwLoops = 4294967295u;
    if (device) waveOutPrepareHeader((HWAVEOUT)device, waveHeader, sizeof *waveHeader);
}

// Wave-out plays the loop as it stands; the engine never refills the block
// under the play position.
void HandOverBlock(PlatformDevice, uint32_t) {}

uint32_t WriteDeviceLoop(PlatformDevice device, PlatformWaveHeader* header) {
    // A null handle fails here with an invalid-handle result, as a closed device must.
    return waveOutWrite((HWAVEOUT)device, (WAVEHDR*)header, sizeof(WAVEHDR));
}

void QueryDevicePosition(PlatformDevice device, PlatformDeviceTime* time) {
    MMTIME* position = (MMTIME*)time;
    position->wType = TIME_BYTES;
    waveOutGetPosition((HWAVEOUT)device, position, sizeof *position);
}

uint32_t DeviceTimeBytes(const PlatformDeviceTime* time) { return ((const MMTIME*)time)->u.cb; }

void CloseDevice(PlatformDevice device, PlatformWaveHeader* header) {
    HWAVEOUT waveOut = (HWAVEOUT)device;
    waveOutReset(waveOut);
    waveOutUnprepareHeader(waveOut, (WAVEHDR*)header, sizeof(WAVEHDR));
    waveOutClose(waveOut);
}

static DWORD WINAPI ThreadStart(LPVOID procedure) {
    return ((PlatformThreadProcedure)procedure)(0);
}

PlatformThread StartThread(PlatformThreadProcedure procedure) {
    DWORD identifier = 0;  // not used afterwards
    return (PlatformThread)CreateThread(0, 0, ThreadStart, (LPVOID)procedure, 0, &identifier);
}

void RaiseThreadPriority(PlatformThread thread) {
    SetThreadPriority((HANDLE)thread, THREAD_PRIORITY_TIME_CRITICAL);
}

void WaitThread(PlatformThread thread) { WaitForSingleObject((HANDLE)thread, INFINITE); }

void CloseThread(PlatformThread thread) { CloseHandle((HANDLE)thread); }

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }
