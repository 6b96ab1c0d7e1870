// Reports what a Wine session cannot see from X: the desktop's windows as
// Windows knows them, and its foreground window.
//   wininfo windows        top-level windows with pid, owner, style, class, title, rect and child texts
//   wininfo foreground     "foreground 0xHWND"
//   wininfo serve          answers those commands, one a line on standard input, each answer closed
//                          by a line "end": one Wine start for a whole session instead of one a question
#include <windows.h>

#include <stdint.h>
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

// Answers one command; returns 0 when it is not one.
static int Answer(const char* command) {
    if (strcmp(command, "windows") == 0) {
        EnumWindows(PrintWindow, 0);
        return 1;
    }
    if (strcmp(command, "foreground") == 0) {
        printf("foreground 0x%llx\n", (unsigned long long)(uintptr_t)GetForegroundWindow());
        return 1;
    }
    return 0;
}

static int Serve() {
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        if (!Answer(line)) printf("unknown command \"%s\"\n", line);
        printf("end\n");
        fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "serve") == 0) return Serve();
    if (argc >= 2 && Answer(argv[1])) return 0;
    fprintf(stderr, "usage: wininfo windows|foreground|serve\n");
    return 2;
}
