// The device functions of the platform layer over ALSA.
//
// The engine sees the same device as on Windows: one looping buffer played
// endlessly and a play position in bytes. A feeder thread of the device's own
// opens the PCM, copies the loop to it one 4096-byte block at a time and counts
// the bytes it has handed over: that count is the play position. It copies a
// block only once the engine has handed it over (HandOverBlock) and hands it
// back by moving the position past it, so a device faster than real time
// waits for the renderer instead of reading a block being written.
//
// Nothing here waits without a bound. The PCM is non-blocking and the feeder
// waits for it in poll; when it takes no sound for STALL_MS (a stuck or
// stopped sound server) the device is dropped: the feeder stops writing and
// the position runs on with the clock. Opening and closing wait for the feeder
// at most OPEN_WAIT_MS and CLOSE_WAIT_MS; a feeder still caught in the sound
// system then is left to finish by itself and frees its own record. Only one
// feeder caught in its open is left at a time: while it waits, a new open
// fails at once (device busy), so a sound system that never lets a device
// open costs one thread and its descriptors, however often the engine starts.
//
// The sound library is loaded with the first device: a program that only
// renders (xmrender writing a file) neither loads it nor needs it.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

uint32_t platformDevicesDropped = 0;
uint32_t platformDeviceRecords = 0;
uint32_t platformDeviceUnderruns = 0;

namespace {

// Atomic: a feeder given up on while still in its open has not ended yet.
uint32_t openStuck = 0;

const int64_t STALL_MS = 500;
const int64_t OPEN_WAIT_MS = 1000;
const int64_t CLOSE_WAIT_MS = 500;
const int READY_POLL_MS = 2;  // how often a feeder waiting for the renderer looks again
const int MAX_PCM_DESCRIPTORS = 16;

// What the header slot holds natively.
struct LoopHeader {
    uint8_t* data;
    uint32_t length;  // bytes, a multiple of DEVICE_BLOCK_BYTES
    uint32_t loops;
};
static_assert(sizeof(LoopHeader) <= sizeof(PlatformWaveHeader), "LoopHeader fits its slot");

enum FeederState { FEEDER_OPENING, FEEDER_OPEN, FEEDER_FAILED, FEEDER_ENDED };

// One open device. The caller's thread and the feeder share it; the words
// marked atomic are accessed whole, the rest under `lock`. Whoever of the two
// is last to let go (the closer, or a feeder it stopped waiting for) frees it.
struct AlsaDevice {
    pthread_t feeder;
    pthread_mutex_t lock;
    pthread_cond_t changed;  // state changed
    uint32_t state;          // FeederState, under lock
    bool abandoned;          // under lock: nobody waits for the feeder any more
    bool abandonedOpening;   // under lock: abandoned while still opening (it holds openStuck)
    int wake;                // eventfd: the caller's thread wakes the feeder's poll
    const uint8_t* buffer;   // the loop, set before `go`
    uint32_t bufferBytes;
    uint32_t go;             // atomic: the loop has been handed over
    uint32_t stop;           // atomic: the feeder is to end
    uint32_t ready[DEVICE_LOOP_BLOCKS];  // atomic: handed over by the engine, not yet fed
    uint32_t playedBytes;    // atomic: bytes fed since the loop started (the position)
    snd_pcm_t* pcm;          // feeder thread only
    // The block being written, copied out of the loop: a feeder left behind
    // inside ALSA's write reads its own record, never the engine's buffer.
    uint8_t block[DEVICE_BLOCK_BYTES];
};

uint32_t Load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void Store(uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// The engine shows nothing: ALSA's own messages are dropped.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The few functions of the sound library the device uses.
struct Alsa {
    decltype(&snd_lib_error_set_handler) setErrorHandler;
    decltype(&snd_pcm_open) open;
    decltype(&snd_pcm_set_params) setParams;
    decltype(&snd_pcm_writei) writei;
    decltype(&snd_pcm_recover) recover;
    decltype(&snd_pcm_poll_descriptors) pollDescriptors;
    decltype(&snd_pcm_drop) drop;
    decltype(&snd_pcm_close) close;
};

Alsa alsa;
bool alsaLoaded;
pthread_once_t alsaOnce = PTHREAD_ONCE_INIT;

template <typename F>
bool Resolve(void* library, const char* name, F* function) {
    *function = reinterpret_cast<F>(dlsym(library, name));
    return *function != 0;
}

// Once per process; the library stays loaded (a feeder left behind may still use it).
void LoadAlsa() {
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    Alsa a;
    if (Resolve(library, "snd_lib_error_set_handler", &a.setErrorHandler) &&
        Resolve(library, "snd_pcm_open", &a.open) && Resolve(library, "snd_pcm_set_params", &a.setParams) &&
        Resolve(library, "snd_pcm_writei", &a.writei) && Resolve(library, "snd_pcm_recover", &a.recover) &&
        Resolve(library, "snd_pcm_poll_descriptors", &a.pollDescriptors) &&
        Resolve(library, "snd_pcm_drop", &a.drop) && Resolve(library, "snd_pcm_close", &a.close)) {
        a.setErrorHandler(QuietAlsa);
        alsa = a;
        alsaLoaded = true;
    } else {
        dlclose(library);
    }
}

int64_t Milliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void Wake(AlsaDevice* d) {
    uint64_t one = 1;
    if (write(d->wake, &one, sizeof one) < 0) {
        // The counter cannot overflow at this rate; the feeder's short polls see the flags anyway.
    }
}

// Waits up to ms for the wake event (consuming it); true when woken.
bool WaitForWake(AlsaDevice* d, int ms) {
    pollfd fd = {d->wake, POLLIN, 0};
    if (poll(&fd, 1, ms) <= 0) return false;
    uint64_t count;
    if (read(d->wake, &count, sizeof count) < 0) {
        // Non-blocking; nothing to read means another poll consumed it.
    }
    return true;
}

void SetState(AlsaDevice* d, uint32_t state) {
    pthread_mutex_lock(&d->lock);
    d->state = state;
    pthread_cond_broadcast(&d->changed);
    pthread_mutex_unlock(&d->lock);
}

// Waits under d->lock until the state is no longer `from` or ms have passed;
// returns the state seen.
uint32_t WaitStateChange(AlsaDevice* d, uint32_t from, int64_t ms) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += (time_t)(ms / 1000);
    deadline.tv_nsec += (long)(ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    while (d->state == from)
        if (pthread_cond_timedwait(&d->changed, &d->lock, &deadline) == ETIMEDOUT) break;
    return d->state;
}

void FreeDevice(AlsaDevice* d) {
    __atomic_fetch_sub(&platformDeviceRecords, 1, __ATOMIC_ACQ_REL);
    close(d->wake);
    pthread_cond_destroy(&d->changed);
    pthread_mutex_destroy(&d->lock);
    free(d);
}

bool OpenPcm(AlsaDevice* d) {
    if (alsa.open(&d->pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        d->pcm = 0;
        return false;
    }
    // 100 ms of latency: enough for a busy machine, small beside the 341 ms loop.
    if (alsa.setParams(d->pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, DEVICE_CHANNELS, MUSIC_SAMPLE_RATE, 1,
                        100000) < 0) {
        alsa.close(d->pcm);
        d->pcm = 0;
        return false;
    }
    return true;
}

// Writes one block to the PCM. False when the PCM took nothing for STALL_MS
// or failed for good: the device is then to be dropped. Returns early (true)
// when the stop comes.
bool WriteBlock(AlsaDevice* d, const uint8_t* block) {
    snd_pcm_uframes_t left = DEVICE_BLOCK_BYTES / DEVICE_FRAME_BYTES;
    int64_t waitingSince = -1;  // when the PCM last stopped taking frames
    while (left > 0 && !Load(&d->stop)) {
        snd_pcm_sframes_t written = alsa.writei(d->pcm, block, left);
        if (written > 0) {
            block += written * 4;
            left -= (snd_pcm_uframes_t)written;
            waitingSince = -1;
            continue;
        }
        if (written < 0 && written != -EAGAIN) {
            // Underrun or suspend: recover and go on; a lost device is dropped.
            if (written == -EPIPE) __atomic_fetch_add(&platformDeviceUnderruns, 1, __ATOMIC_RELAXED);
            if (alsa.recover(d->pcm, (int)written, 1) < 0) return false;
            continue;
        }
        int64_t now = Milliseconds();
        if (waitingSince < 0) waitingSince = now;
        if (now - waitingSince >= STALL_MS) return false;
        pollfd fds[MAX_PCM_DESCRIPTORS + 1];
        int count = alsa.pollDescriptors(d->pcm, fds, MAX_PCM_DESCRIPTORS);
        if (count < 0) count = 0;
        fds[count].fd = d->wake;
        fds[count].events = POLLIN;
        fds[count].revents = 0;
        int64_t wait = STALL_MS - (now - waitingSince);
        poll(fds, (nfds_t)count + 1, (int)(wait < 50 ? wait : 50));
        if (fds[count].revents & POLLIN) WaitForWake(d, 0);
    }
    return true;
}

void* Feed(void* record) {
    AlsaDevice* d = (AlsaDevice*)record;
    if (!OpenPcm(d)) {
        SetState(d, FEEDER_FAILED);
    } else {
        SetState(d, FEEDER_OPEN);
        while (!Load(&d->go) && !Load(&d->stop)) WaitForWake(d, 100);
        bool dropped = false;
        int64_t droppedAt = 0;
        uint32_t droppedBytes = 0;
        uint32_t played = 0;
        while (!Load(&d->stop)) {
            uint32_t offset = played % d->bufferBytes;
            uint32_t block = offset / DEVICE_BLOCK_BYTES;
            if (!Load(&d->ready[block])) {
                WaitForWake(d, READY_POLL_MS);
                continue;
            }
            if (dropped) {
                // Played into nothing, at the pace of the sound it stands for.
                int64_t due = droppedAt + (int64_t)(played + DEVICE_BLOCK_BYTES - droppedBytes) * 1000 / DEVICE_BYTES_PER_SECOND;
                int64_t now = Milliseconds();
                if (now < due) {
                    WaitForWake(d, (int)(due - now));
                    continue;
                }
            } else {
                // Copied under the lock that the closer takes to stop us: once
                // a close has begun, the feeder never touches the loop again.
                pthread_mutex_lock(&d->lock);
                bool stopping = Load(&d->stop) != 0;
                if (!stopping) memcpy(d->block, d->buffer + offset, DEVICE_BLOCK_BYTES);
                pthread_mutex_unlock(&d->lock);
                if (stopping) break;
                if (!WriteBlock(d, d->block)) {
                    dropped = true;
                    droppedAt = Milliseconds();
                    droppedBytes = played;
                    __atomic_fetch_add(&platformDevicesDropped, 1, __ATOMIC_RELAXED);
                    continue;
                }
            }
            // The position stays on this block until the next one is ready:
            // the engine refills every block but the one it sees played, so
            // a position a whole loop on would look like one that stood still.
            uint32_t next = (block + 1) % (d->bufferBytes / DEVICE_BLOCK_BYTES);
            while (!Load(&d->ready[next]) && !Load(&d->stop)) WaitForWake(d, READY_POLL_MS);
            if (Load(&d->stop)) break;
            // Cleared before the position moves on: the engine refills the
            // block only once it sees the position past it.
            Store(&d->ready[block], 0);
            played += DEVICE_BLOCK_BYTES;
            Store(&d->playedBytes, played);
        }
        // A dropped PCM is not stopped first: that waits for the server.
        if (!dropped) alsa.drop(d->pcm);
        alsa.close(d->pcm);
        d->pcm = 0;
    }
    pthread_mutex_lock(&d->lock);
    d->state = FEEDER_ENDED;
    bool mine = d->abandoned;
    bool heldOpen = d->abandonedOpening;
    pthread_cond_broadcast(&d->changed);
    pthread_mutex_unlock(&d->lock);
    if (mine) FreeDevice(d);
    if (heldOpen) Store(&openStuck, 0);  // the next open may try again
    return 0;
}

// Stops the feeder and waits for it at most ms; frees the record when it has
// ended, else leaves it to the feeder.
void EndFeeder(AlsaDevice* d, int64_t ms) {
    pthread_t feeder = d->feeder;
    pthread_mutex_lock(&d->lock);
    Store(&d->stop, 1);
    Wake(d);
    bool ended = WaitStateChange(d, d->state, ms) == FEEDER_ENDED || d->state == FEEDER_ENDED;
    if (!ended) {
        d->abandoned = true;  // from here on the record is the feeder's
        // Set under the lock, before the feeder can see it abandoned: the
        // feeder clears it as it ends.
        if (d->state == FEEDER_OPENING) {
            d->abandonedOpening = true;
            Store(&openStuck, 1);
        }
    }
    pthread_mutex_unlock(&d->lock);
    if (ended) {
        pthread_join(feeder, 0);
        FreeDevice(d);
    } else {
        pthread_detach(feeder);
    }
}

}  // namespace

PlatformDevice OpenDevice() {
    pthread_once(&alsaOnce, LoadAlsa);
    if (!alsaLoaded || Load(&openStuck)) return 0;
    AlsaDevice* d = (AlsaDevice*)calloc(1, sizeof(AlsaDevice));
    if (!d) return 0;
    d->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->wake < 0) {
        free(d);
        return 0;
    }
    __atomic_fetch_add(&platformDeviceRecords, 1, __ATOMIC_ACQ_REL);
    pthread_mutex_init(&d->lock, 0);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&d->changed, &attributes);
    pthread_condattr_destroy(&attributes);
    d->state = FEEDER_OPENING;
    if (pthread_create(&d->feeder, 0, Feed, d) != 0) {
        FreeDevice(d);
        return 0;
    }
    pthread_mutex_lock(&d->lock);
    uint32_t state = WaitStateChange(d, FEEDER_OPENING, OPEN_WAIT_MS);
    pthread_mutex_unlock(&d->lock);
    if (state == FEEDER_OPEN) return (PlatformDevice)d;
    EndFeeder(d, state == FEEDER_OPENING ? 0 : CLOSE_WAIT_MS);
    return 0;
}

void PrepareDeviceLoop(PlatformDevice, PlatformWaveHeader* header, uint8_t* buffer, uint32_t bytes) {
    LoopHeader* loop = (LoopHeader*)header;
    memset(header, 0, sizeof *header);
    loop->data = buffer;
    loop->length = bytes;
    loop->loops = 4294967295u;
}

void HandOverBlock(PlatformDevice device, uint32_t block) {
    if (!device) return;
    Store(&((AlsaDevice*)device)->ready[block % DEVICE_LOOP_BLOCKS], 1);
}

uint32_t WriteDeviceLoop(PlatformDevice device, PlatformWaveHeader* header) {
    AlsaDevice* d = (AlsaDevice*)device;
    const LoopHeader* loop = (const LoopHeader*)header;
    if (!d || !loop->data || loop->length != DEVICE_LOOP_BLOCKS * DEVICE_BLOCK_BYTES || Load(&d->go)) return 1;
    d->buffer = loop->data;
    d->bufferBytes = loop->length;
    Store(&d->playedBytes, 0);
    Store(&d->go, 1);
    Wake(d);
    return 0;
}

void QueryDevicePosition(PlatformDevice device, PlatformDeviceTime* time) {
    if (!device) return;
    uint32_t bytes = Load(&((AlsaDevice*)device)->playedBytes);
    memcpy(time->storage, &bytes, sizeof bytes);
}

uint32_t DeviceTimeBytes(const PlatformDeviceTime* time) {
    uint32_t bytes;
    memcpy(&bytes, time->storage, sizeof bytes);
    return bytes;
}

void CloseDevice(PlatformDevice device, PlatformWaveHeader* header) {
    memset(header, 0, sizeof *header);
    if (device) EndFeeder((AlsaDevice*)device, CLOSE_WAIT_MS);
}
