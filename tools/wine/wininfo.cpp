// Test helper: reports what the end-to-end tests cannot see from X.
//   wininfo windows        top-level windows with pid, owner, style, class, title, rect and child texts
#include <windows.h>

#include <stdio.h>
#include <string.h>

static BOOL CALLBACK PrintChild(HWND child, LPARAM) {
    char className[128], text[512];
    GetClassNameA(child, className, sizeof className);
    GetWindowTextA(child, text, sizeof text);
    printf("  child class=\"%s\" text=\"%s\"\n", className, text);
    return TRUE;
}

static BOOL CALLBACK PrintWindow(HWND window, LPARAM) {
    if (!IsWindowVisible(window)) return TRUE;
    char className[128], title[512];
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, title, sizeof title);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    RECT rect;
    GetWindowRect(window, &rect);
    HWND owner = GetWindow(window, GW_OWNER);
    printf("window 0x%llx pid=%lu owner=0x%llx style=0x%lx class=\"%s\" title=\"%s\" rect=%ld,%ld,%ld,%ld\n",
           (unsigned long long)(uintptr_t)window, pid, (unsigned long long)(uintptr_t)owner,
           (unsigned long)GetWindowLongA(window, GWL_STYLE), className, title,
           rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    EnumChildWindows(window, PrintChild, 0);
    return TRUE;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "windows") == 0) {
        EnumWindows(PrintWindow, 0);
        return 0;
    }
    fprintf(stderr, "usage: wininfo windows\n");
    return 2;
}
