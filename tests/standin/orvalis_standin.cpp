// Stand-in game for the game link's end-to-end tests, built as Orvalis.exe.
//   Orvalis.exe [--probe VALUE] [--status FILE] [--seconds N] [--window TITLE]
// With --window it shows a window titled TITLE, as the game would. Its main
// module holds VALUE (default 0x0FF3F18A) at offset 963374. Every 50 ms it
// rewrites FILE (default orvalis-status.txt, replaced whole) with:
//   pid ID
//   probe 0xVALUE                   read back from the module at offset 963374
//   seq N                           counts the rewrites
//   block 0xADDRESS BYTES zero|set  each committed private PAGE_EXECUTE_READWRITE
//                                   region; zero when its first 1024 bytes are all 0
//   end
// It exits with 0 when FILE.quit appears or after N seconds (default 600).
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const size_t PROBE_OFFSET = 963374;
static const size_t CHECKED_BYTES = 1024;

// Zeroed image data large enough to cover the probe offset of the module.
unsigned char gameImage[4 << 20];

static unsigned char* ProbeAddress() { return (unsigned char*)GetModuleHandleA(0) + PROBE_OFFSET; }

static bool AllZero(const unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (bytes[i]) return false;
    return true;
}

static HWND OpenWindow(const char* title) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(0);
    windowClass.hCursor = LoadCursorA(0, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "OrvalisStandIn";
    if (!RegisterClassA(&windowClass)) return 0;
    HWND window = CreateWindowExA(0, "OrvalisStandIn", title, WS_OVERLAPPEDWINDOW, 40, 40, 320, 240, 0, 0,
                                  windowClass.hInstance, 0);
    if (window) ShowWindow(window, SW_SHOW);
    return window;
}

// Waits up to milliseconds, handling the window's messages meanwhile.
static void Wait(DWORD milliseconds) {
    DWORD start = GetTickCount();
    for (DWORD waited = 0; waited < milliseconds; waited = GetTickCount() - start) {
        MsgWaitForMultipleObjects(0, 0, FALSE, milliseconds - waited, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
}

static void WriteStatus(FILE* f, unsigned long seq) {
    uint32_t probe;
    memcpy(&probe, ProbeAddress(), sizeof probe);
    fprintf(f, "pid %lu\nprobe 0x%08lX\nseq %lu\n", (unsigned long)GetCurrentProcessId(), (unsigned long)probe, seq);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    unsigned char* at = (unsigned char*)info.lpMinimumApplicationAddress;
    MEMORY_BASIC_INFORMATION region;
    while (at < (unsigned char*)info.lpMaximumApplicationAddress && VirtualQuery(at, &region, sizeof region)) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE && region.Protect == PAGE_EXECUTE_READWRITE) {
            size_t checked = region.RegionSize < CHECKED_BYTES ? region.RegionSize : CHECKED_BYTES;
            fprintf(f, "block 0x%llx %llu %s\n", (unsigned long long)(uintptr_t)region.BaseAddress,
                    (unsigned long long)region.RegionSize,
                    AllZero((const unsigned char*)region.BaseAddress, checked) ? "zero" : "set");
        }
        at = (unsigned char*)region.BaseAddress + region.RegionSize;
    }
    fprintf(f, "end\n");
}

int main(int argc, char** argv) {
    uint32_t probe = 0x0FF3F18A;
    const char* status = "orvalis-status.txt";
    unsigned long seconds = 600;
    const char* title = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--probe") == 0) probe = (uint32_t)strtoul(argv[i + 1], 0, 0);
        else if (strcmp(argv[i], "--status") == 0) status = argv[i + 1];
        else if (strcmp(argv[i], "--seconds") == 0) seconds = strtoul(argv[i + 1], 0, 0);
        else if (strcmp(argv[i], "--window") == 0) title = argv[i + 1];
        else {
            fprintf(stderr, "usage: Orvalis.exe [--probe VALUE] [--status FILE] [--seconds N] [--window TITLE]\n");
            return 2;
        }
    }
    unsigned char* at = ProbeAddress();
    if (at < gameImage || at + sizeof probe > gameImage + sizeof gameImage) {
        fprintf(stderr, "Orvalis.exe: offset %zu lies outside the image data\n", PROBE_OFFSET);
        return 3;
    }
    memcpy(gameImage + (at - gameImage), &probe, sizeof probe);
    if (title && !OpenWindow(title)) {
        fprintf(stderr, "Orvalis.exe: cannot open its window\n");
        return 3;
    }

    char temporary[MAX_PATH], quit[MAX_PATH];
    snprintf(temporary, sizeof temporary, "%s.new", status);
    snprintf(quit, sizeof quit, "%s.quit", status);
    DWORD end = GetTickCount() + (DWORD)(seconds * 1000);
    for (unsigned long seq = 0; (LONG)(GetTickCount() - end) < 0; seq++) {
        if (GetFileAttributesA(quit) != INVALID_FILE_ATTRIBUTES) return 0;
        FILE* f = fopen(temporary, "w");
        if (f) {
            WriteStatus(f, seq);
            fclose(f);
            MoveFileExA(temporary, status, MOVEFILE_REPLACE_EXISTING);
        }
        Wait(50);
    }
    return 0;
}
