// Entry point, window class and window procedure: every event enters here.
#include <windows.h>

#include "app/app_state.h"
#include "display/display.h"
#include "gamelink/gamelink.h"
#include "music/music.h"

enum {
    TIMER_KEYS = 1985,    // 10 ms: hot keys only
    TIMER_PAINT = 1986,   // 20 ms: hot keys, then a repaint
    TIMER_ATTACH = 1987,  // 10 ms: hot keys, then the F1 attach
    ICON_GROUP = 1988,
    MUSIC_MODULE = 1
};

static const char WINDOW_CLASS[] = "MyWindowClass";
static const char WINDOW_TITLE[] = "Orvalis Trainer";
static const int WINDOW_WIDTH = 500;
static const int WINDOW_HEIGHT = 250;

static HWND Window() { return (HWND)appState.window; }

// Down now, or pressed since the previous query.
static bool KeyPressed(int virtualKey) { return GetAsyncKeyState(virtualKey) != 0; }

static void LoadLogos(HWND window) {
    static const struct { int id; const char* failure; } logos[4] = {
        {1989, "Could not load BrimholtLogoA.bmp"},
        {1990, "Could not load BrimholtLogoB.bmp"},
        {1991, "Could not load BrimholtLogoC.bmp"},
        {1992, "Could not load GameLogo.bmp"},
    };
    for (int i = 0; i < 4; i++) {
        appState.logoBitmaps[i] = LoadImageA((HINSTANCE)appState.instance, MAKEINTRESOURCEA(logos[i].id),
                                             IMAGE_BITMAP, 0, 0, LR_SHARED);
        if (!appState.logoBitmaps[i]) MessageBoxA(window, logos[i].failure, "Loading Error", MB_ICONWARNING);
    }
}

// A beep that lasts its duration. Some systems (Wine among them) return from
// Beep at once; HOME relies on the beeps' time to toggle only every 300 ms.
static void SyncBeep(DWORD frequency, DWORD milliseconds) {
    DWORD start = GetTickCount();
    Beep(frequency, milliseconds);
    DWORD elapsed = GetTickCount() - start;
    if (elapsed < milliseconds) Sleep(milliseconds - elapsed);
}

static void PollHotKeys(WPARAM wParam, LPARAM lParam) {
    if (KeyPressed(VK_HOME)) {
        // Synchronous beeps: a held HOME toggles about every 300 ms.
        if (appState.titleScreen) {
            SyncBeep(750, 110), SyncBeep(1000, 100), SyncBeep(1250, 90);
            appState.titleScreen = 0;
        } else {
            SyncBeep(1250, 90), SyncBeep(1000, 100), SyncBeep(750, 110);
            appState.titleScreen = 1;
        }
    }
    if (KeyPressed(VK_INSERT)) {
        Sleep(140);
        if (appState.musicOn) {
            PauseMusic();
            appState.animate = 0;
            appState.musicOn = 0;
        } else {
            StartMusic(MUSIC_MODULE, 0, 0);  // restarts the module from its beginning
            appState.animate = 1;
            appState.musicOn = 1;
        }
    }
    if (KeyPressed(VK_DELETE)) {
        Sleep(90);
        SendMessageA(Window(), WM_CLOSE, wParam, lParam);
    }
}

// One step of a drag: keeps the grabbed point under the cursor. The coordinates
// are read signed, since a captured cursor left of or above the window is negative.
void MoveWindowByDrag(HWND window, LPARAM lParam) {
    RECT rect;
    GetWindowRect(window, &rect);
    appState.windowRect.left = rect.left;
    appState.windowRect.top = rect.top;
    appState.windowRect.right = rect.right;
    appState.windowRect.bottom = rect.bottom;
    int x = (short)LOWORD(lParam) - appState.dragX + appState.windowRect.left;
    int y = (short)HIWORD(lParam) - appState.dragY + appState.windowRect.top;
    SetWindowPos(window, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        LoadLogos(window);
        StartMusic(MUSIC_MODULE, 0, 0);
        SetTimer(window, TIMER_KEYS, 10, 0);
        SetTimer(window, TIMER_PAINT, 20, 0);
        SetTimer(window, TIMER_ATTACH, 10, 0);
        return 0;
    case WM_PAINT:
        PaintFrame(Window());
        return 0;
    case WM_TIMER:
        PollHotKeys(wParam, lParam);
        if (wParam == TIMER_PAINT) {
            RedrawWindow(Window(), 0, 0, RDW_INVALIDATE);
            return 0;
        }
        if (wParam == TIMER_ATTACH) {
            AttachToGame();
            return 0;
        }
        return DefWindowProcA(window, WM_TIMER, wParam, lParam);
    case WM_LBUTTONDOWN:
        SetCapture(Window());
        appState.dragX = (short)LOWORD(lParam);
        appState.dragY = (short)HIWORD(lParam);
        return 0;
    case WM_MOUSEMOVE:
        if (GetCapture() == Window()) MoveWindowByDrag(Window(), lParam);
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        return 0;
    case WM_CLOSE:
        ReleaseGame();
        StartMusic(0, 0, 0);
        KillTimer(window, TIMER_KEYS);
        KillTimer(window, TIMER_PAINT);
        KillTimer(window, TIMER_ATTACH);
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        for (void* bitmap : appState.logoBitmaps) DeleteObject((HGDIOBJ)bitmap);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    appState.instance = instance;

    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(ICON_GROUP));
    windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(ICON_GROUP));
    windowClass.hCursor = LoadCursorA(0, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_MENUTEXT + 1);  // brush value 8: system colour 7 plus one
    windowClass.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExA(&windowClass)) {
        MessageBoxA(0, "Window Registration Failed", "Brimholt : Registration Error", MB_ICONWARNING);
        return 0;
    }

    HWND window = CreateWindowExA(0, WINDOW_CLASS, WINDOW_TITLE, WS_POPUP,
                                  (GetSystemMetrics(SM_CXSCREEN) - WINDOW_WIDTH) / 2,
                                  (GetSystemMetrics(SM_CYSCREEN) - WINDOW_HEIGHT) / 2, WINDOW_WIDTH,
                                  WINDOW_HEIGHT, 0, 0, instance, 0);
    if (!window) {
        MessageBoxA(0, "Window Creation Failed", "Brimholt : Creation Error", MB_ICONWARNING);
        return 0;
    }
    appState.window = window;
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    MSG message;
    while (GetMessageA(&message, 0, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}
