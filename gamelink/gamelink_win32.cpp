// Target process attach and release. Nothing here writes into the game's memory.
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include "gamelink/gamelink.h"

static const char GAME_NAME[] = "Orvalis.exe";
static const uintptr_t PROBE_OFFSET = 963374;  // 0xEB32E from the module base
static const uint32_t PROBE_VALUE = 0x0FF3F18A;  // build 1.1.21.7860
static const DWORD GAME_ACCESS = PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE;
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

// The first process of the system's list that is the game, by its executable's
// name; with processId not 0, only that process. 0 when there is none.
static uint32_t FindGame(uint32_t processId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    uint32_t found = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if ((!processId || entry.th32ProcessID == processId) && IsGameName(entry.szExeFile)) {
            found = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return found;
}

uint32_t FindGameProcess() { return FindGame(0); }

uint8_t IsGameProcess(uint32_t processId) { return processId && FindGame(processId) == processId; }

// A handle that may only ask about the game (its bitness, its environment
// block): the link's own handle keeps exactly the game access.
static HANDLE OpenGameQuery(uint32_t processId) {
    return OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
}

typedef NTSTATUS(NTAPI* QueryProcessFunction)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

static QueryProcessFunction QueryProcess() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return 0;
    return (QueryProcessFunction)(void (*)())GetProcAddress(ntdll, "NtQueryInformationProcess");
}

// The image base recorded in the game's process environment block, read with the
// link's handle: pebAddress + offset holds a pointer of pointerBytes bytes.
static uintptr_t ReadImageBase(uintptr_t pebAddress, uintptr_t offset, SIZE_T pointerBytes) {
    if (!pebAddress) return 0;
    uintptr_t base = 0;
    SIZE_T read = 0;
    if (!ReadProcessMemory((HANDLE)targetLink.process, (LPCVOID)(pebAddress + offset), &base, pointerBytes, &read) ||
        read != pointerBytes)
        return 0;
    return base;
}

// The game's main module from its process environment block, for where the
// module snapshot fails: under Wine a 64-bit process cannot list the modules of
// a 32-bit one. The process was found by its executable's name, so its main
// image is the game's module.
static uintptr_t FindMainImageBase() {
    QueryProcessFunction query = QueryProcess();
    HANDLE info = OpenGameQuery(targetLink.processId);
    if (!query || !info) {
        if (info) CloseHandle(info);
        return 0;
    }
    uintptr_t base = 0;
    BOOL gameIs32Bit = FALSE;
    if (sizeof(void*) == 8 && IsWow64Process(info, &gameIs32Bit) && gameIs32Bit) {
        // Its 32-bit block; ImageBaseAddress is its third 32-bit field.
        ULONG_PTR peb32 = 0;
        if (query(info, ProcessWow64Information, &peb32, sizeof peb32, 0) >= 0) base = ReadImageBase(peb32, 8, 4);
    }
    if (!base) {
        // The block of the trainer's own bitness, which a 64-bit system also keeps
        // for a 32-bit game; ImageBaseAddress is its third pointer-sized field.
        PROCESS_BASIC_INFORMATION basic = {};
        if (query(info, ProcessBasicInformation, &basic, sizeof basic, 0) >= 0)
            base = ReadImageBase((uintptr_t)basic.PebBaseAddress, 2 * sizeof(void*), sizeof(void*));
    }
    CloseHandle(info);
    return base;
}

uintptr_t FindGameModuleBase() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, targetLink.processId);
    if (snapshot == INVALID_HANDLE_VALUE) return FindMainImageBase();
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
    return base ? base : FindMainImageBase();
}

// The game with the link's access, or null when it cannot be reached: a 32-bit
// trainer cannot read a 64-bit game's address space, so on a 64-bit system it
// treats a 64-bit game as one it cannot open.
static HANDLE OpenGameProcess(uint32_t processId) {
    HANDLE process = OpenProcess(GAME_ACCESS, FALSE, processId);
    if (!process || sizeof(void*) == 8) return process;
    BOOL trainerIs32BitOn64 = FALSE, gameIs32BitOn64 = FALSE;
    HANDLE info = OpenGameQuery(processId);
    bool beyondReach = info && IsWow64Process(GetCurrentProcess(), &trainerIs32BitOn64) && trainerIs32BitOn64 &&
                       IsWow64Process(info, &gameIs32BitOn64) && !gameIs32BitOn64;
    if (info) CloseHandle(info);
    if (beyondReach) {
        CloseHandle(process);
        return 0;
    }
    return process;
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

AttachResult AttachToGame(bool (*f1Down)()) {
    if (targetLink.armed != 1) return ATTACH_IDLE;

    targetLink.processId = FindGameProcess();
    targetLink.process = OpenGameProcess(targetLink.processId);
    if (!targetLink.process) return ATTACH_GAME_NOT_RUNNING;
    // F1 must still be down once the game is open; otherwise the next poll starts over.
    if (!f1Down || !f1Down()) {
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
    // Closed before the caller's box: no handle outlives the attempt.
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
