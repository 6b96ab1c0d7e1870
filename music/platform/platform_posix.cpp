// Heap, resources, files, threads and sleeping over POSIX and the C library.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

size_t platformHeapLimit = PLATFORM_HEAP_LIMIT;
uint32_t platformFileReads = 0;

namespace {

// Each block is its own allocation, so that memory checkers see its bounds.
struct ArenaBlock {
    ArenaBlock* next;
    alignas(16) uint8_t bytes[16];  // the block's bytes start here
};

struct Arena {
    ArenaBlock* first;
    size_t handedOut;  // bytes asked for
    size_t held;       // bytes asked for plus each block's header
    size_t blocks;
};

}  // namespace

PlatformHeap PlatformHeapCreate() {
    return calloc(1, sizeof(Arena));
}

void* PlatformHeapAlloc(PlatformHeap heap, size_t size) {
    Arena* arena = static_cast<Arena*>(heap);
    if (!arena || arena->handedOut > platformHeapLimit || size > platformHeapLimit - arena->handedOut) return 0;
    size_t header = offsetof(ArenaBlock, bytes);
    if (size > SIZE_MAX - header) return 0;
    ArenaBlock* block = static_cast<ArenaBlock*>(calloc(1, header + (size ? size : 1)));
    if (!block) return 0;
    block->next = arena->first;
    arena->first = block;
    arena->handedOut += size;
    arena->held += header + size;
    arena->blocks++;
    return block->bytes;
}

void PlatformHeapDestroy(PlatformHeap heap) {
    Arena* arena = static_cast<Arena*>(heap);
    if (!arena) return;
    for (ArenaBlock* block = arena->first; block;) {
        ArenaBlock* next = block->next;
        free(block);
        block = next;
    }
    free(arena);
}

size_t PlatformHeapBytes(PlatformHeap heap) {
    return heap ? static_cast<Arena*>(heap)->held : 0;
}

size_t PlatformHeapBlocks(PlatformHeap heap) {
    return heap ? static_cast<Arena*>(heap)->blocks : 0;
}

// A file is its descriptor + 1, so that descriptor 0 is not "none".
// O_NONBLOCK: opening a FIFO for reading would wait for a writer.
PlatformFile PlatformFileOpen(const char* name, uint32_t* reason) {
    int fd = name ? open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    uint32_t failure = fd < 0 ? uint32_t(ORVMUSIC_ERROR_CANNOT_OPEN) : 0u;
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = -1;
        failure = ORVMUSIC_ERROR_NOT_A_FILE;
    }
    if (reason) *reason = failure;
    return fd < 0 ? 0 : reinterpret_cast<PlatformFile>(intptr_t(fd) + 1);
}

uint32_t PlatformFileRead(PlatformFile file, uint32_t offset, void* buffer, uint32_t count) {
    __atomic_fetch_add(&platformFileReads, 1u, __ATOMIC_RELAXED);  // songs load on several threads
    if (!file) return 0;
    int fd = int(reinterpret_cast<intptr_t>(file) - 1);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, static_cast<uint8_t*>(buffer) + done, count - done, off_t(offset) + done);
        if (n <= 0) break;
        done += uint32_t(n);
    }
    return done;
}

uint32_t PlatformFileSize(PlatformFile file) {
    struct stat info;
    if (!file || fstat(int(reinterpret_cast<intptr_t>(file) - 1), &info) != 0 || info.st_size < 0) return 0;
    return info.st_size > INT32_MAX ? uint32_t(INT32_MAX) : uint32_t(info.st_size);
}

void PlatformFileClose(PlatformFile file) {
    if (file) close(int(reinterpret_cast<intptr_t>(file) - 1));
}

namespace {

struct ThreadStartRecord {
    PlatformThreadProcedure procedure;
};

void* ThreadStart(void* record) {
    PlatformThreadProcedure procedure = ((ThreadStartRecord*)record)->procedure;
    procedure(0);
    return 0;
}

// One record per procedure would do; the engine runs one thread at a time.
ThreadStartRecord threadStart;

// The running thread's wake: a flag under a lock, and a condition on the
// monotonic clock (a change of the wall clock neither shortens nor stretches a wait).
struct ThreadWake {
    pthread_mutex_t lock;
    pthread_cond_t woken;
    bool pending;  // under lock
};

ThreadWake threadWake = {PTHREAD_MUTEX_INITIALIZER, {}, false};
pthread_once_t threadWakeOnce = PTHREAD_ONCE_INIT;

void InitializeThreadWake() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&threadWake.woken, &attributes);
    pthread_condattr_destroy(&attributes);
}

}  // namespace

static_assert(sizeof(pthread_t) <= sizeof(PlatformThread), "pthread_t fits a handle");

PlatformThread StartThread(PlatformThreadProcedure procedure) {
    pthread_once(&threadWakeOnce, InitializeThreadWake);
    pthread_mutex_lock(&threadWake.lock);
    threadWake.pending = false;  // a wake for the thread before belongs to it
    pthread_mutex_unlock(&threadWake.lock);
    threadStart.procedure = procedure;
    pthread_t thread;
    if (pthread_create(&thread, 0, ThreadStart, &threadStart) != 0) return 0;
    return (PlatformThread)(uintptr_t)thread;
}

void RaiseThreadPriority(PlatformThread thread) {
    // The lowest real-time priority: above every ordinary thread, below the
    // system's own; the scheduler's real-time limit still leaves the machine
    // time. Without the privilege this fails, which is not examined.
    sched_param parameter = {};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam((pthread_t)(uintptr_t)thread, SCHED_RR, &parameter);
}

void WaitThread(PlatformThread thread) { pthread_join((pthread_t)(uintptr_t)thread, 0); }

// Joined threads hold nothing more.
void CloseThread(PlatformThread) {}

void WaitOrWake(uint32_t milliseconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += (time_t)(milliseconds / 1000);
    deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&threadWake.lock);
    while (!threadWake.pending)
        if (pthread_cond_timedwait(&threadWake.woken, &threadWake.lock, &deadline) == ETIMEDOUT) break;
    threadWake.pending = false;
    pthread_mutex_unlock(&threadWake.lock);
}

void WakeThread(PlatformThread) {
    pthread_mutex_lock(&threadWake.lock);
    threadWake.pending = true;
    pthread_cond_signal(&threadWake.woken);
    pthread_mutex_unlock(&threadWake.lock);
}
