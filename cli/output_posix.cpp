// xmrender's output over POSIX: descriptors, rename over the target, and the
// signal handlers that take a killed render's temporary file along.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "cli/output_platform.h"

namespace {

// The temporary file, for the signal handler: a killed render takes it along.
char temporaryPath[4200];
volatile sig_atomic_t temporaryOpen;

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

// The length of the folder part of a path, its last slash included (0: none).
size_t FolderLength(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? (size_t)(slash - path + 1) : 0;
}

// The kernel's rule for following a link (fs.protected_symlinks, on by
// default): a link in a sticky world-writable folder is followed only by its
// owner or when the folder's owner owns it. Applied here whatever the setting,
// since a link there may be another user's trap.
bool MayFollow(const char* link, const struct stat& linkInfo) {
    char folder[4200];
    size_t n = FolderLength(link);
    snprintf(folder, sizeof folder, "%.*s", (int)(n ? n : 1), n ? link : ".");
    struct stat info;
    if (stat(folder, &info) != 0) return false;
    bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
    return !shared || linkInfo.st_uid == geteuid() || linkInfo.st_uid == info.st_uid;
}

// Removes what killed renders of the same target left: temporary files of its
// own naming, regular, the user's own, whose process is gone.
void RemoveLeftovers(const char* target) {
    size_t folder = FolderLength(target);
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

// Flushes the folder holding path, so that the rename itself survives a power loss.
void SyncFolder(const char* path) {
    char folder[4200];
    size_t n = FolderLength(path);
    snprintf(folder, sizeof folder, "%.*s", (int)(n ? n : 1), n ? path : ".");
    int fd = open(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool InspectTarget(Output* out, int* kind) {
    const char* name = out->name;
    struct stat link;
    bool isLink = lstat(name, &link) == 0 && S_ISLNK(link.st_mode);
    if (isLink && !MayFollow(name, link))
        return OutputFail(out, "is another user's link in a shared folder; not written");
    struct stat info;
    if (stat(name, &info) != 0) {
        if (isLink && errno == EACCES)
            return OutputFail(out, "is a link the system does not let this user follow; not written");
        if (isLink) return OutputFail(out, "a link to nothing; not written");
        *kind = TARGET_NEW;
    } else if (S_ISDIR(info.st_mode)) {
        *kind = TARGET_FOLDER;
    } else if (S_ISBLK(info.st_mode)) {
        return OutputFail(out, "is a block device; not written");
    } else if (!S_ISREG(info.st_mode)) {
        *kind = TARGET_STREAM;
    } else {
        *kind = TARGET_FILE;
        out->mode = info.st_mode & 07777;
        out->readOnly = (info.st_mode & 0222) == 0 || access(name, W_OK) != 0;
    }
    // The temporary file goes beside the file replaced: a link's target, so
    // that the link stays and points at the new file.
    if (isLink && *kind != TARGET_STREAM) {
        char resolved[PATH_MAX];
        if (!realpath(name, resolved)) return OutputFail(out, "a link to nothing; not written");
        if (strlen(resolved) >= sizeof out->target) return OutputFail(out, "the path is too long");
        strcpy(out->target, resolved);
        return true;
    }
    if (strlen(name) >= sizeof out->target) return OutputFail(out, "the path is too long");
    strcpy(out->target, name);
    return true;
}

bool IsFolder(const char* name) {
    struct stat info;
    return stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsStream(const char* name) {
    struct stat info;
    return !strcmp(name, "-") || (stat(name, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode));
}

bool SameFile(const char* a, const char* b) {
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool OpenStream(Output* out) {
    if (out->standardOutput) {
        out->file = 1;
    } else {
        out->file = open(out->target, O_WRONLY);
        if (out->file < 0) return OutputFail(out, "cannot write the file");
    }
    // Where the header goes back to: a stream appending, or one that cannot
    // seek, keeps the sizes it was given first.
    out->start = lseek((int)out->file, 0, SEEK_CUR);
    int status = fcntl((int)out->file, F_GETFL);
    if (status == -1 || (status & O_APPEND)) out->start = -1;
    return true;
}

bool CreateTemporary(Output* out) {
    size_t folder = FolderLength(out->target);
    RemoveLeftovers(out->target);
    CatchTermination();
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        int n = snprintf(out->temporary, sizeof out->temporary, "%.*s.%s.xmrender-%ld-%u.tmp", (int)folder,
                         out->target, out->target + folder, (long)getpid(), attempt);
        if (n < 0 || (size_t)n >= sizeof out->temporary) return OutputFail(out, "the path is too long");
        memcpy(temporaryPath, out->temporary, (size_t)n + 1);
        // Writable by its owner while written, whatever the mode it ends with.
        int fd = open(out->temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            temporaryOpen = 1;
            out->file = fd;
            out->start = 0;
            return true;
        }
        if (errno != EEXIST) break;
    }
    out->temporary[0] = 0;
    return OutputFail(out, "cannot create the file");
}

bool WriteHandle(OutputHandle file, const void* data, size_t bytes) {
    const uint8_t* p = (const uint8_t*)data;
    while (bytes > 0) {
        ssize_t n = write((int)file, p, bytes > (1u << 30) ? (1u << 30) : bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= (size_t)n;
    }
    return true;
}

bool SeekHandle(OutputHandle file, int64_t offset) {
    return lseek((int)file, (off_t)offset, SEEK_SET) == (off_t)offset;
}

bool CommitTemporary(Output* out) {
    int fd = (int)out->file;
    // The permissions of the file it replaces (the umask's for a new one).
    if (out->mode) {
        fchmod(fd, (mode_t)out->mode);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, (mode_t)(0666 & ~mask));
    }
    // The data reaches the disk before the name does: after a power loss the
    // output is the old file or the new one, never an empty one.
    bool good = fsync(fd) == 0;
    out->file = -1;
    if (close(fd) != 0) good = false;
    if (!good || rename(out->temporary, out->target) != 0) {
        RemoveTemporary(out);
        return OutputFail(out, "cannot write the file");
    }
    temporaryOpen = 0;
    out->temporary[0] = 0;
    SyncFolder(out->target);
    return true;
}

bool CloseStream(Output* out) {
    int fd = (int)out->file;
    out->file = -1;
    if (fd < 0 || out->standardOutput) return true;
    return close(fd) == 0;
}

void RemoveTemporary(Output* out) {
    if (out->file >= 0) close((int)out->file);
    out->file = -1;
    if (out->temporary[0]) {
        temporaryOpen = 0;
        unlink(out->temporary);
        out->temporary[0] = 0;
    }
}
