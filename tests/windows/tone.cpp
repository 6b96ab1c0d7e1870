// Test helper: plays a known signal through wave-out so the harness can check
// that its capture holds exactly what a program plays.
//   tone SECONDS   a ramp pattern: frame i has left = (i % 2000) * 8 - 8000, right = -left
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 1;
    const DWORD frames = 48000u * (DWORD)seconds;
    short* data = (short*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, frames * 4);
    for (DWORD i = 0; i < frames; i++) {
        data[2 * i] = (short)((int)(i % 2000) * 8 - 8000);
        data[2 * i + 1] = (short)-data[2 * i];
    }
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    HWAVEOUT device;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        fprintf(stderr, "tone: cannot open wave-out\n");
        return 1;
    }
    WAVEHDR header = {};
    header.lpData = (LPSTR)data;
    header.dwBufferLength = frames * 4;
    waveOutPrepareHeader(device, &header, sizeof header);
    waveOutWrite(device, &header, sizeof header);
    while (!(header.dwFlags & WHDR_DONE)) Sleep(10);
    Sleep(300);  // let the system's own buffer drain to the sink
    waveOutUnprepareHeader(device, &header, sizeof header);
    waveOutClose(device);
    printf("played %lu frames\n", frames);
    return 0;
}
