// Target process attach and release. Nothing here writes into the game's memory.
#include <windows.h>
#include <tlhelp32.h>

#include "gamelink/gamelink.h"

static const char GAME_NAME[] = "Orvalis.exe";
static const uintptr_t PROBE_OFFSET = 963374;  // 0xEB32E from the module base
static const uint32_t PROBE_VALUE = 0x0FF3F18A;  // build 1.1.21.7860
static const DWORD GAME_ACCESS = 0x38;  // PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE
static const SIZE_T RESERVED_BLOCK_BYTES = 1024;

TargetLink targetLink = {1, 0, 0, 0, 0, 0, 0};

// Case-insensitive in the current code page, multibyte characters included.
static bool IsGameName(const char* name) { return lstrcmpiA(name, GAME_NAME) == 0; }

// Only an attached link keeps its process handle: an attempt that does not
// attach closes it before anything can start the next attempt.
static void CloseGameHandle() {
    if (targetLink.process) CloseHandle((HANDLE)targetLink.process);
    targetLink.process = 0;
}

uint32_t FindGameProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    uint32_t found = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (IsGameName(entry.szExeFile)) {
            found = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return found;
}

uintptr_t FindGameModuleBase() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, targetLink.processId);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    MODULEENTRY32 entry;
    entry.dwSize = sizeof entry;
    uintptr_t base = 0;
    for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry)) {
        if (IsGameName(entry.szModule)) {
            base = (uintptr_t)entry.modBaseAddr;
            break;
        }
    }
    CloseHandle(snapshot);
    return base;
}

uint32_t ReadProbe() {
    // Without the module the probe address is the bare offset; it reads as 0.
    if (!targetLink.moduleBase) return 0;
    uint32_t value = 0;
    SIZE_T read = 0;
    // A failed read may have filled part of value, so the result is 0 then.
    if (!ReadProcessMemory((HANDLE)targetLink.process, (LPCVOID)targetLink.probeAddress, &value, sizeof value,
                           &read) ||
        read != sizeof value)
        return 0;
    return value;
}

AttachResult AttachToGame() {
    if (targetLink.armed != 1) return ATTACH_IDLE;
    if (GetAsyncKeyState(VK_F1) == 0) return ATTACH_IDLE;

    targetLink.processId = FindGameProcess();
    targetLink.process = OpenProcess(GAME_ACCESS, FALSE, targetLink.processId);
    if (!targetLink.process) return ATTACH_GAME_NOT_RUNNING;
    // F1 must still be down once the game is open; otherwise the next poll starts over.
    if (GetAsyncKeyState(VK_F1) == 0) {
        CloseGameHandle();
        return ATTACH_IDLE;
    }

    targetLink.moduleBase = FindGameModuleBase();
    targetLink.probeAddress = targetLink.moduleBase + PROBE_OFFSET;
    if (ReadProbe() == PROBE_VALUE) {
        targetLink.reservedBlock = (uintptr_t)VirtualAllocEx((HANDLE)targetLink.process, 0, RESERVED_BLOCK_BYTES,
                                                             MEM_COMMIT, PAGE_EXECUTE_READWRITE);
        targetLink.armed = 0;
        targetLink.attached = 1;
        return ATTACH_ATTACHED;
    }
    // Closed before the caller's box: timer messages reach this function again while it is open.
    CloseGameHandle();
    return ATTACH_OTHER_BUILD;
}

uint8_t ReleaseGame() {
    if (targetLink.attached != 1) return 0;
    // Fails harmlessly when the game has exited; the handle is closed either way.
    if (targetLink.reservedBlock)
        VirtualFreeEx((HANDLE)targetLink.process, (LPVOID)targetLink.reservedBlock, 0, MEM_RELEASE);
    CloseGameHandle();
    targetLink.reservedBlock = 0;
    targetLink.attached = 0;
    return 1;
}
