// xmrender's output over Win32: handles, MoveFileEx over the target, and the
// console control handler that takes an ended render's temporary file along.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "cli/output_platform.h"

namespace {

// The temporary file, for the console control handler, which runs on a
// thread of its own: the lock keeps it from closing the file in the middle
// of a write or of the final rename.
char temporaryPath[4200];
HANDLE temporaryHandle = INVALID_HANDLE_VALUE;
CRITICAL_SECTION temporaryLock;
bool handlerInstalled;

// Ctrl+C, Ctrl+Break, the console closing, logoff, shutdown: the render ends
// as a signal ends it natively, without its temporary file. The lock is never
// given back: the process ends with the default handler that follows.
BOOL WINAPI RemoveTemporaryOnEnd(DWORD) {
    EnterCriticalSection(&temporaryLock);
    if (temporaryHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(temporaryHandle);
        temporaryHandle = INVALID_HANDLE_VALUE;
        DeleteFileA(temporaryPath);
    }
    return FALSE;
}

void CatchTermination() {
    if (handlerInstalled) return;
    InitializeCriticalSection(&temporaryLock);
    SetConsoleCtrlHandler(RemoveTemporaryOnEnd, TRUE);
    handlerInstalled = true;
}

HANDLE Handle(OutputHandle file) { return (HANDLE)file; }

size_t FolderLength(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
    const char* colon = strchr(path, ':');
    if (!slash && colon) slash = colon;  // "C:name"
    return slash ? (size_t)(slash - path + 1) : 0;
}

// Opened only to ask what it is: no access, every sharing mode, so that
// neither a file in use nor a folder is refused.
HANDLE OpenToInspect(const char* name) {
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, 0);
}

bool ProcessRuns(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

// Removes what ended renders of the same target left: files of its own
// naming whose process is gone. A render still writing holds its file open
// without sharing, so its file cannot be deleted even under a reused id.
void RemoveLeftovers(const char* target) {
    size_t folder = FolderLength(target);
    char pattern[4200];
    int n = snprintf(pattern, sizeof pattern, "%.*s.%s.xmrender-*.tmp", (int)folder, target, target + folder);
    if (n < 0 || (size_t)n >= sizeof pattern) return;
    char prefix[4200];
    int prefixLength = snprintf(prefix, sizeof prefix, ".%s.xmrender-", target + folder);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const char* name = found.cFileName;
        if (prefixLength <= 0 || _strnicmp(name, prefix, (size_t)prefixLength)) continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        unsigned long pid = 0;
        unsigned attempt = 0;
        char rest[8] = {0};
        if (sscanf(name + prefixLength, "%lu-%u%7s", &pid, &attempt, rest) != 3 || _stricmp(rest, ".tmp") || !pid)
            continue;
        if (pid == GetCurrentProcessId() || ProcessRuns((DWORD)pid)) continue;
        char path[4200];
        n = snprintf(path, sizeof path, "%.*s%s", (int)folder, target, name);
        if (n < 0 || (size_t)n >= sizeof path) continue;
        // Earlier versions gave the temporary file the read-only attribute of
        // the file it was to replace, and then could not delete it.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesA(path, found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        DeleteFileA(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

}  // namespace

bool InspectTarget(Output* out, int* kind) {
    const char* name = out->name;
    if (strlen(name) >= sizeof out->target) return OutputFail(out, "the path is too long");
    strcpy(out->target, name);
    HANDLE h = OpenToInspect(name);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            *kind = TARGET_NEW;
            return true;
        }
        if (error == ERROR_PATH_NOT_FOUND) return OutputFail(out, "cannot create the file");
        // Something there that will not even say what it is.
        DWORD attributes = GetFileAttributesA(name);
        if (attributes == INVALID_FILE_ATTRIBUTES) return OutputFail(out, "cannot write the file");
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            *kind = TARGET_FOLDER;
            return true;
        }
        *kind = TARGET_FILE;
        out->readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        return true;
    }
    DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info;
    bool described = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        *kind = TARGET_STREAM;  // NUL, CON, a named pipe
    } else if (described && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *kind = TARGET_FOLDER;
    } else {
        *kind = TARGET_FILE;
        out->readOnly = described && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    }
    return true;
}

bool IsFolder(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsStream(const char* name) {
    if (!strcmp(name, "-")) return true;
    HANDLE h = OpenToInspect(name);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool SameFile(const char* a, const char* b) {
    HANDLE first = OpenToInspect(a);
    if (first == INVALID_HANDLE_VALUE) return false;
    HANDLE second = OpenToInspect(b);
    BY_HANDLE_FILE_INFORMATION one, two;
    bool same = second != INVALID_HANDLE_VALUE && GetFileInformationByHandle(first, &one) &&
                GetFileInformationByHandle(second, &two) && one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
                one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
    CloseHandle(first);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    return same;
}

bool OpenStream(Output* out) {
    HANDLE h;
    if (out->standardOutput) {
        h = GetStdHandle(STD_OUTPUT_HANDLE);
        if (h == INVALID_HANDLE_VALUE || !h) return OutputFail(out, "cannot write the file");
    } else {
        h = CreateFileA(out->target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, 0);
        if (h == INVALID_HANDLE_VALUE) return OutputFail(out, "cannot write the file");
    }
    out->file = (OutputHandle)h;
    // Only a file on a disk (standard output redirected to one) goes back to
    // its header.
    LARGE_INTEGER zero, position;
    zero.QuadPart = 0;
    out->start = -1;
    if (GetFileType(h) == FILE_TYPE_DISK && SetFilePointerEx(h, zero, &position, FILE_CURRENT))
        out->start = position.QuadPart;
    return true;
}

bool CreateTemporary(Output* out) {
    size_t folder = FolderLength(out->target);
    RemoveLeftovers(out->target);
    CatchTermination();
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        int n = snprintf(out->temporary, sizeof out->temporary, "%.*s.%s.xmrender-%lu-%u.tmp", (int)folder,
                         out->target, out->target + folder, (unsigned long)GetCurrentProcessId(), attempt);
        if (n < 0 || (size_t)n >= sizeof out->temporary) return OutputFail(out, "the path is too long");
        EnterCriticalSection(&temporaryLock);
        // Never read-only while it exists, so that it can always be removed.
        HANDLE h = CreateFileA(out->temporary, GENERIC_WRITE, 0, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
        if (h != INVALID_HANDLE_VALUE) {
            memcpy(temporaryPath, out->temporary, (size_t)n + 1);
            temporaryHandle = h;
        }
        LeaveCriticalSection(&temporaryLock);
        if (h != INVALID_HANDLE_VALUE) {
            out->file = (OutputHandle)h;
            out->start = 0;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    out->temporary[0] = 0;
    return OutputFail(out, "cannot create the file");
}

bool WriteHandle(OutputHandle file, const void* data, size_t bytes) {
    bool locked = handlerInstalled && Handle(file) == temporaryHandle;
    if (locked) EnterCriticalSection(&temporaryLock);
    const uint8_t* p = (const uint8_t*)data;
    bool good = true;
    while (good && bytes > 0) {
        DWORD written = 0;
        DWORD n = bytes > (1u << 30) ? (1u << 30) : (DWORD)bytes;
        good = WriteFile(Handle(file), p, n, &written, 0) && written > 0;
        p += written;
        bytes -= written;
    }
    if (locked) LeaveCriticalSection(&temporaryLock);
    return good;
}

bool SeekHandle(OutputHandle file, int64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(Handle(file), to, 0, FILE_BEGIN) != 0;
}

bool CommitTemporary(Output* out) {
    EnterCriticalSection(&temporaryLock);
    HANDLE h = Handle(out->file);
    bool good = FlushFileBuffers(h) != 0;
    if (!CloseHandle(h)) good = false;
    out->file = -1;
    temporaryHandle = INVALID_HANDLE_VALUE;
    // A read-only file is replaced only under --force: its attribute goes for
    // the replacement and comes back on the new file (or on the old one).
    DWORD attributes = out->readOnly ? GetFileAttributesA(out->target) : INVALID_FILE_ATTRIBUTES;
    if (good && attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesA(out->target, attributes & ~FILE_ATTRIBUTE_READONLY);
    // One call: the old file stays in place until the new one takes its name.
    if (good) good = MoveFileExA(out->temporary, out->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(out->target, attributes);
    if (good) {
        out->temporary[0] = 0;
        LeaveCriticalSection(&temporaryLock);
        return true;
    }
    bool targetGone = out->replacing && GetFileAttributesA(out->target) == INVALID_FILE_ATTRIBUTES;
    LeaveCriticalSection(&temporaryLock);
    if (targetGone && GetFileAttributesA(out->temporary) != INVALID_FILE_ATTRIBUTES) {
        // Never delete the only copy: the render stays where it is.
        fprintf(stderr, "xmrender: %s: cannot write the file; the render is kept in %s\n", out->name, out->temporary);
        out->temporary[0] = 0;
        return false;
    }
    RemoveTemporary(out);
    return OutputFail(out, "cannot write the file");
}

bool CloseStream(Output* out) {
    HANDLE h = Handle(out->file);
    out->file = -1;
    if (h == INVALID_HANDLE_VALUE || out->standardOutput) return true;
    return CloseHandle(h) != 0;
}

void RemoveTemporary(Output* out) {
    if (handlerInstalled) EnterCriticalSection(&temporaryLock);
    if (out->file != -1) CloseHandle(Handle(out->file));
    out->file = -1;
    temporaryHandle = INVALID_HANDLE_VALUE;
    if (out->temporary[0]) {
        DeleteFileA(out->temporary);
        out->temporary[0] = 0;
    }
    if (handlerInstalled) LeaveCriticalSection(&temporaryLock);
}
