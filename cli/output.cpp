// xmrender's WAV output. A render that fails or is killed must never leave a
// half-written WAV under the output's name, nor remove anything it did not
// create: the audio goes to a temporary file beside the target, which is
// renamed over it only once complete.
#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#else
#include <dirent.h>
#include <limits.h>
#endif

#include "music/little_endian.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {

const uint32_t RATE = 48000;
const uint32_t UNKNOWN_SIZE = 0xFFFFFFFFu;

// The temporary file, for the signal handler: a killed render takes it along.
char temporaryPath[4200];
volatile sig_atomic_t temporaryOpen;

// The 44-byte header of a 48 kHz 16-bit stereo PCM WAV; frames beyond what the
// sizes can hold (the unknown length of a stream) give the all-ones sizes.
void WavHeader(uint8_t header[44], uint64_t frames, bool known) {
    bool fits = known && frames <= WAV_MAX_FRAMES;
    uint32_t dataBytes = fits ? (uint32_t)(frames * 4) : UNKNOWN_SIZE;
    memcpy(header, "RIFF", 4);
    WriteLe32(header + 4, fits ? 36 + dataBytes : UNKNOWN_SIZE);
    memcpy(header + 8, "WAVEfmt ", 8);
    WriteLe32(header + 16, 16);
    WriteLe16(header + 20, 1);  // PCM
    WriteLe16(header + 22, 2);
    WriteLe32(header + 24, RATE);
    WriteLe32(header + 28, RATE * 4);
    WriteLe16(header + 32, 4);
    WriteLe16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    WriteLe32(header + 40, dataBytes);
}

bool Fail(const Output* out, const char* message) {
    fprintf(stderr, "xmrender: %s: %s\n", out->name, message);
    return false;
}

bool WriteAll(int fd, const void* data, size_t bytes) {
    const uint8_t* p = (const uint8_t*)data;
    while (bytes > 0) {
        ssize_t n = write(fd, p, bytes > (1u << 30) ? (1u << 30) : bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= (size_t)n;
    }
    return true;
}

#ifndef _WIN32
void RemoveTemporaryAndDie(int signal) {
    if (temporaryOpen) unlink(temporaryPath);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void CatchTermination() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, 0);
    sigaction(SIGINT, &action, 0);
    sigaction(SIGHUP, &action, 0);
}
#else
void CatchTermination() {}
#endif

// Where the temporary file goes: the target's folder (a symbolic link is
// followed, so the link itself stays and points at the new file).
bool ResolveTarget(const char* name, Output* out) {
#ifndef _WIN32
    struct stat link;
    if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(name, resolved)) return Fail(out, "a link to nothing; not written");
        if (strlen(resolved) >= sizeof out->target) return Fail(out, "the path is too long");
        strcpy(out->target, resolved);
        return true;
    }
#endif
    if (strlen(name) >= sizeof out->target) return Fail(out, "the path is too long");
    strcpy(out->target, name);
    return true;
}

#ifndef _WIN32
// Removes what killed renders of the same target left: temporary files of its
// own naming, regular, the user's own, whose process is gone.
void RemoveLeftovers(const char* target, size_t folder) {
    char path[4200];
    snprintf(path, sizeof path, "%.*s", (int)(folder ? folder : 1), folder ? target : ".");
    DIR* dir = opendir(path);
    if (!dir) return;
    char prefix[4200];
    int prefixLength = snprintf(prefix, sizeof prefix, ".%s.xmrender-", target + folder);
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (prefixLength <= 0 || strncmp(name, prefix, (size_t)prefixLength)) continue;
        long pid = 0;
        unsigned attempt = 0;
        char rest[8] = {0};
        if (sscanf(name + prefixLength, "%ld-%u%7s", &pid, &attempt, rest) != 3 || strcmp(rest, ".tmp") || pid <= 0)
            continue;
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
        int n = snprintf(path, sizeof path, "%.*s%s", (int)folder, target, name);
        if (n < 0 || (size_t)n >= sizeof path) continue;
        struct stat info;
        if (lstat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) unlink(path);
    }
    closedir(dir);
}
#endif

bool OpenTemporary(Output* out, const struct stat* existing) {
    const char* slash = strrchr(out->target, '/');
#ifdef _WIN32
    const char* backslash = strrchr(out->target, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
#endif
    size_t folder = slash ? (size_t)(slash - out->target + 1) : 0;
    int mode = 0666;
    if (existing) mode = existing->st_mode & 07777;
#ifndef _WIN32
    RemoveLeftovers(out->target, folder);
#endif
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        int n = snprintf(temporaryPath, sizeof temporaryPath, "%.*s.%s.xmrender-%ld-%u.tmp", (int)folder,
                         out->target, out->target + folder, (long)getpid(), attempt);
        if (n < 0 || (size_t)n >= sizeof temporaryPath) return Fail(out, "the path is too long");
        out->fd = open(temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_BINARY, mode);
        if (out->fd >= 0) {
            temporaryOpen = 1;
#ifndef _WIN32
            if (existing) fchmod(out->fd, (mode_t)mode);  // as the file it replaces, whatever the umask
#endif
            return true;
        }
        if (errno != EEXIST) break;
    }
    return Fail(out, "cannot create the file");
}

}  // namespace

bool OpenOutput(const char* name, int64_t frames, Output* out) {
    out->name = name;
    out->fd = -1;
    out->stream = false;
    out->sizesKnown = frames >= 0;
    out->target[0] = 0;
    out->start = -1;
    if (!strcmp(name, "-")) {
        out->fd = 1;
        out->stream = true;
#ifdef _WIN32
        _setmode(1, _O_BINARY);
#endif
    } else {
        struct stat info;
        bool exists = stat(name, &info) == 0;
        if (exists && S_ISDIR(info.st_mode)) return Fail(out, "is a folder; not written");
        if (exists && !S_ISREG(info.st_mode)) {
#ifdef S_ISBLK
            if (S_ISBLK(info.st_mode)) return Fail(out, "is a block device; not written");
#endif
            // A device or a FIFO takes the WAV as a stream, in place.
            out->fd = open(name, O_WRONLY | O_BINARY);
            if (out->fd < 0) return Fail(out, "cannot write the file");
            out->stream = true;
        } else {
            if (!ResolveTarget(name, out)) return false;
            CatchTermination();
            if (!OpenTemporary(out, exists ? &info : 0)) return false;
        }
    }
    // Where the header goes back to: a stream appending, or one that cannot
    // seek, keeps the sizes it was given first.
    out->start = lseek(out->fd, 0, SEEK_CUR);
#ifndef _WIN32
    int status = fcntl(out->fd, F_GETFL);
    if (status == -1 || (status & O_APPEND)) out->start = -1;
#endif
    uint8_t header[44];
    WavHeader(header, (uint64_t)(frames < 0 ? 0 : frames), out->sizesKnown);
    if (!WriteAll(out->fd, header, sizeof header)) {
        AbandonOutput(out);
        return Fail(out, "cannot write the file");
    }
    return true;
}

bool WriteOutput(Output* out, const void* data, size_t bytes) {
    if (WriteAll(out->fd, data, bytes)) return true;
    AbandonOutput(out);
    return Fail(out, "cannot write the file");
}

bool FinishOutput(Output* out, uint64_t frames) {
    if (!out->sizesKnown || !out->stream) {
        // A stream that cannot be rewound keeps the unknown sizes.
        uint8_t header[44];
        WavHeader(header, frames, true);
        bool rewound = out->start >= 0 && lseek(out->fd, (off_t)out->start, SEEK_SET) == (off_t)out->start;
        if (rewound && !WriteAll(out->fd, header, sizeof header)) {
            AbandonOutput(out);
            return Fail(out, "cannot write the file");
        }
        if (!rewound && !out->stream) {
            AbandonOutput(out);
            return Fail(out, "cannot write the file");
        }
    }
    if (out->stream) {
        int fd = out->fd;
        out->fd = -1;
        if (fd != 1 && close(fd) != 0) return Fail(out, "cannot write the file");
        return true;
    }
    int fd = out->fd;
    out->fd = -1;
    if (close(fd) != 0) {
        AbandonOutput(out);
        return Fail(out, "cannot write the file");
    }
    if (rename(temporaryPath, out->target) != 0) {
#ifdef _WIN32
        // Windows does not rename over an existing file: the file the user
        // asked to replace goes first.
        struct stat info;
        if (stat(out->target, &info) == 0 && S_ISREG(info.st_mode) && remove(out->target) == 0 &&
            rename(temporaryPath, out->target) == 0) {
            temporaryOpen = 0;
            return true;
        }
#endif
        AbandonOutput(out);
        return Fail(out, "cannot write the file");
    }
    temporaryOpen = 0;
    return true;
}

void AbandonOutput(Output* out) {
    if (out->fd >= 0 && out->fd != 1) close(out->fd);
    out->fd = -1;
    if (!out->stream && temporaryOpen) {
        temporaryOpen = 0;
        unlink(temporaryPath);
    }
}
