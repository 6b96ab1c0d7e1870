// Heap, resources, files, threads and sleeping over the Win32 kernel.
#include <windows.h>

#include "platform.h"

namespace {

// The heap's handle and its count, kept in the heap's own first block.
struct CountedHeap {
    HANDLE handle;
    size_t handedOut;  // bytes asked for
    size_t held;       // bytes asked for plus 16 per block
};

const size_t kBlockBookkeeping = 16;

}  // namespace

PlatformHeap PlatformHeapCreate() {
    HANDLE handle = HeapCreate(0, 0, 0);
    if (!handle) return 0;
    CountedHeap* heap = static_cast<CountedHeap*>(HeapAlloc(handle, HEAP_NO_SERIALIZE | HEAP_ZERO_MEMORY, sizeof(CountedHeap)));
    if (!heap) {
        HeapDestroy(handle);
        return 0;
    }
    heap->handle = handle;
    return heap;
}

// Without a limit of its own the system heap grows as far as the address space
// goes; the same limit as the native arena's keeps the builds alike.
void* PlatformHeapAlloc(PlatformHeap heap, size_t size) {
    CountedHeap* counted = static_cast<CountedHeap*>(heap);
    if (!counted || counted->handedOut > size_t(PLATFORM_HEAP_LIMIT) ||
        size > size_t(PLATFORM_HEAP_LIMIT) - counted->handedOut)
        return 0;
    void* block = HeapAlloc(counted->handle, HEAP_NO_SERIALIZE | HEAP_ZERO_MEMORY, size);
    if (!block) return 0;
    counted->handedOut += size;
    counted->held += size + kBlockBookkeeping;
    return block;
}

void PlatformHeapDestroy(PlatformHeap heap) {
    if (heap) HeapDestroy(static_cast<CountedHeap*>(heap)->handle);
}

size_t PlatformHeapBytes(PlatformHeap heap) {
    return heap ? static_cast<CountedHeap*>(heap)->held : 0;
}

void PlatformFindResource(uintptr_t module, uintptr_t name, const uint8_t** data, uint32_t* size) {
    HMODULE handle = reinterpret_cast<HMODULE>(module);
    HRSRC info = FindResourceA(handle, reinterpret_cast<LPCSTR>(name), MAKEINTRESOURCEA(10));  // RT_RCDATA
    *size = info ? SizeofResource(handle, info) : 0;
    // The loaded resource's handle is the address of its bytes; it is never released.
    *data = info ? static_cast<const uint8_t*>(static_cast<void*>(LoadResource(handle, info))) : 0;
    if (!*data) *size = 0;
}

PlatformFile PlatformFileOpen(const char* name, uint32_t* reason) {
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    uint32_t failure = file == INVALID_HANDLE_VALUE ? uint32_t(ORVMUSIC_ERROR_CANNOT_OPEN) : 0u;
    // A pipe or a console reads as a stream that may never end.
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        failure = ORVMUSIC_ERROR_NOT_A_FILE;
    }
    if (reason) *reason = failure;
    return file == INVALID_HANDLE_VALUE ? 0 : file;
}

uint32_t PlatformFileSize(PlatformFile file) {
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(static_cast<HANDLE>(file), &size) || size.QuadPart < 0) return 0;
    return size.QuadPart > INT32_MAX ? uint32_t(INT32_MAX) : uint32_t(size.QuadPart);
}

uint32_t PlatformFileRead(PlatformFile file, uint32_t offset, void* buffer, uint32_t count) {
    if (!file) return 0;
    DWORD done = 0;
    SetFilePointer(static_cast<HANDLE>(file), LONG(offset), 0, FILE_BEGIN);
    if (!ReadFile(static_cast<HANDLE>(file), buffer, count, &done, 0)) return 0;
    return done;
}

void PlatformFileClose(PlatformFile file) {
    if (file) CloseHandle(static_cast<HANDLE>(file));
}

static DWORD WINAPI ThreadStart(LPVOID procedure) {
    return ((PlatformThreadProcedure)procedure)(0);
}

// The running thread's wake, an auto-reset event made with the first thread
// and kept for the process's life (the engine runs one thread at a time).
static HANDLE threadWake;

PlatformThread StartThread(PlatformThreadProcedure procedure) {
    if (!threadWake) threadWake = CreateEventA(0, FALSE, FALSE, 0);
    if (!threadWake) return 0;
    ResetEvent(threadWake);  // a wake for the thread before belongs to it
    DWORD identifier = 0;  // not used afterwards
    return (PlatformThread)CreateThread(0, 0, ThreadStart, (LPVOID)procedure, 0, &identifier);
}

void RaiseThreadPriority(PlatformThread thread) {
    SetThreadPriority((HANDLE)thread, THREAD_PRIORITY_TIME_CRITICAL);
}

void WaitThread(PlatformThread thread) { WaitForSingleObject((HANDLE)thread, INFINITE); }

void CloseThread(PlatformThread thread) { CloseHandle((HANDLE)thread); }

void WaitOrWake(uint32_t milliseconds) { WaitForSingleObject(threadWake, milliseconds); }

void WakeThread(PlatformThread) { SetEvent(threadWake); }
