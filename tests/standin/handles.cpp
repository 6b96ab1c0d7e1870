// Test helper: lists the handles of a process by duplicating every handle value,
// since the platform's own handle count is not available everywhere.
//   handles PID   prints "handles N", then "process PID2" for each process handle
#include <windows.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static const ULONG_PTR LAST_VALUE = 0x40000;  // handle values are multiples of 4
static const ULONG_PTR TRAILING_MISSES = 4096;  // stop this far past the last valid value

static bool IsProcessHandle(HANDLE handle) {
    union {
        PUBLIC_OBJECT_TYPE_INFORMATION info;
        unsigned char bytes[1024];
    } type;
    ULONG length = 0;
    if (NtQueryObject(handle, ObjectTypeInformation, &type, sizeof type, &length) < 0) return false;
    const UNICODE_STRING& name = type.info.TypeName;
    return name.Length == 14 && wcsncmp(name.Buffer, L"Process", 7) == 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: handles PID\n");
        return 2;
    }
    DWORD pid = strtoul(argv[1], 0, 0);
    HANDLE owner = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
    if (!owner) {
        fprintf(stderr, "handles: cannot open process %lu\n", pid);
        return 1;
    }
    unsigned count = 0;
    char processes[4096] = "";
    size_t used = 0;
    ULONG_PTR lastHit = 0;
    for (ULONG_PTR value = 4; value <= LAST_VALUE && value - lastHit <= TRAILING_MISSES * 4; value += 4) {
        HANDLE copy = 0;
        if (!DuplicateHandle(owner, (HANDLE)value, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            continue;
        count++;
        lastHit = value;
        if (IsProcessHandle(copy)) {
            HANDLE query = 0;
            DWORD target = 0;
            if (DuplicateHandle(owner, (HANDLE)value, GetCurrentProcess(), &query, PROCESS_QUERY_LIMITED_INFORMATION,
                                FALSE, 0)) {
                target = GetProcessId(query);
                CloseHandle(query);
            }
            if (used + 32 < sizeof processes)
                used += snprintf(processes + used, sizeof processes - used, "process %lu\n", (unsigned long)target);
        }
        CloseHandle(copy);
    }
    CloseHandle(owner);
    printf("handles %u\n%s", count, processes);
    return 0;
}
