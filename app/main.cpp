// Entry point, window class and window procedure: every event enters here.
#include <windows.h>

#include "app/app_state.h"
#include "app/keys.h"
#include "display/display.h"
#include "display/presentation.h"
#include "gamelink/gamelink.h"
#include "music/music.h"
#include "resources/resource.h"

// Three timers drive everything; each polls the hot keys first.
static const UINT_PTR TIMER_KEYS = 1985;    // 10 ms: hot keys only
static const UINT_PTR TIMER_PAINT = 1986;   // 20 ms: then a repaint request, one frame each
static const UINT_PTR TIMER_ATTACH = 1987;  // 10 ms: then one poll of the F1 attach

static const char WINDOW_CLASS[] = "MyWindowClass";
static const char WINDOW_TITLE[] = "Orvalis Trainer";
// One trainer per user session: the name of what the first one holds.
static const char INSTANCE_MUTEX[] = "Local\\Brimholt Orvalis Trainer";

// Every box of the trainer's: while one is open its own message loop goes on
// delivering the timers, and F1 must not start another attempt.
static int ShowBox(HWND owner, const char* text, const char* title, UINT style) {
    appState.boxesOpen++;
    int answer = MessageBoxA(owner, text, title, style);
    appState.boxesOpen--;
    return answer;
}

static void LoadLogos(HWND window) {
    static const struct { int id; const char* failure; } logos[4] = {
        {RESOURCE_LOGO_A, "Could not load BrimholtLogoA.bmp"},
        {RESOURCE_LOGO_B, "Could not load BrimholtLogoB.bmp"},
        {RESOURCE_LOGO_C, "Could not load BrimholtLogoC.bmp"},
        {RESOURCE_GAME_LOGO, "Could not load GameLogo.bmp"},
    };
    for (int i = 0; i < LOGO_BITMAPS; i++) {
        presentation.logoBitmaps[i] =
            LoadImageA(appState.instance, MAKEINTRESOURCEA(logos[i].id), IMAGE_BITMAP, 0, 0, LR_SHARED);
        if (!presentation.logoBitmaps[i]) ShowBox(window, logos[i].failure, "Loading Error", MB_ICONWARNING);
    }
}

// The beep sequences: rising for HOME to the info screen and for an attach,
// falling for HOME back and for releasing the link, one beep for a close
// without a link.
struct Tone {
    DWORD frequency;     // Hz
    DWORD milliseconds;
};
static const Tone RISING_BEEPS[] = {{750, 110}, {1000, 100}, {1250, 90}, {0, 0}};
static const Tone FALLING_BEEPS[] = {{1250, 90}, {1000, 100}, {750, 110}, {0, 0}};
static const Tone CLOSE_BEEP[] = {{1000, 150}, {0, 0}};

// Each beep lasts its duration, as Beep does on Windows. Some systems (Wine
// among them) return from Beep at once; HOME relies on the beeps' time to
// toggle only every 300 ms.
static void PlayBeeps(const Tone* tones) {
    for (; tones->frequency; tones++) {
        DWORD start = GetTickCount();
        Beep(tones->frequency, tones->milliseconds);
        DWORD elapsed = GetTickCount() - start;
        if (elapsed < tones->milliseconds) Sleep(tones->milliseconds - elapsed);
    }
}

// The music flag and the presentation's animation always change together.
static void SetMusicOn(uint8_t on) {
    presentation.animate = on;
    appState.musicOn = on;
}

static void PollHotKeys(HWND window, WPARAM wParam, LPARAM lParam) {
    if (KeyPressed(HOT_KEY_HOME)) {
        // Synchronous beeps: a held HOME toggles about every 300 ms.
        if (presentation.titleScreen) {
            PlayBeeps(RISING_BEEPS);
            presentation.titleScreen = 0;
        } else {
            PlayBeeps(FALLING_BEEPS);
            presentation.titleScreen = 1;
        }
    }
    if (KeyPressed(HOT_KEY_INSERT)) {
        Sleep(140);
        if (appState.musicOn) {
            PauseMusic();
            SetMusicOn(0);
        } else {
            StartMusic(RESOURCE_MUSIC_MODULE, 0, 0);  // restarts the module from its beginning
            SetMusicOn(1);
        }
    }
    if (KeyPressed(HOT_KEY_DELETE)) {
        Sleep(90);
        SendMessageA(window, WM_CLOSE, wParam, lParam);
    }
}

static bool F1Pressed() { return KeyPressed(HOT_KEY_F1); }

// One press of F1, one attempt: F1 must have been seen up since the last one,
// and no box of the trainer's may be open (a press while one is, is spent).
static bool F1AttemptDue() {
    if (!F1Pressed()) {
        appState.f1Released = 1;
        return false;
    }
    if (!appState.f1Released) return false;
    appState.f1Released = 0;
    return appState.boxesOpen == 0;
}

// What the user sees and hears of one F1 attempt of the game link. The boxes
// follow a short pause; a match pauses the music and freezes the presentation
// as INSERT does, then confirms with the rising beeps.
static void ShowAttachResult(HWND window, AttachResult result) {
    switch (result) {
    case ATTACH_GAME_NOT_RUNNING:
        Sleep(90);
        ShowBox(window, "THE GAME iS NOT RUNNiNG", "Brimholt : Game Check", MB_ICONINFORMATION);
        break;
    case ATTACH_OTHER_BUILD:
        Sleep(90);
        ShowBox(window, "Happy April Fools' Day  }:D", "Brimholt : 04/01/2013  ::: :P", MB_ICONINFORMATION);
        break;
    case ATTACH_ATTACHED:
        PauseMusic();
        SetMusicOn(0);
        PlayBeeps(RISING_BEEPS);
        break;
    case ATTACH_IDLE:
        break;
    }
}

// One step of a drag: keeps the grabbed point under the cursor. The coordinates
// are read signed, since a captured cursor left of or above the window is negative.
void MoveWindowByDrag(HWND window, LPARAM lParam) {
    GetWindowRect(window, &appState.windowRect);
    int x = (short)LOWORD(lParam) - appState.dragX + appState.windowRect.left;
    int y = (short)HIWORD(lParam) - appState.dragY + appState.windowRect.top;
    SetWindowPos(window, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        LoadLogos(window);
        StartMusic(RESOURCE_MUSIC_MODULE, 0, 0);
        SetTimer(window, TIMER_KEYS, 10, 0);
        SetTimer(window, TIMER_PAINT, 20, 0);
        SetTimer(window, TIMER_ATTACH, 10, 0);
        return 0;
    case WM_ERASEBKGND:
        // The class brush erases as ever; the next repaint then copies the whole frame.
        NoteErase();
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_PAINT:
        PaintFrame(window, KeyPressed(HOT_KEY_UP), KeyPressed(HOT_KEY_DOWN));
        return 0;
    case WM_TIMER:
        PollHotKeys(window, wParam, lParam);
        // A box's loop may run this message's close: then there is no window left.
        if (!IsWindow(window)) return 0;
        if (wParam == TIMER_PAINT) {
            NoteRepaintRequest(window);
            RedrawWindow(window, 0, 0, RDW_INVALIDATE);
            return 0;
        }
        if (wParam == TIMER_ATTACH) {
            if (F1AttemptDue()) ShowAttachResult(window, AttachToGame(F1Pressed));
            return 0;
        }
        return DefWindowProcA(window, WM_TIMER, wParam, lParam);
    case WM_ACTIVATEAPP:
        if (wParam) NoteKeysAtArrival();
        return 0;
    case WM_LBUTTONDOWN:
        SetCapture(window);
        appState.dragX = (short)LOWORD(lParam);
        appState.dragY = (short)HIWORD(lParam);
        return 0;
    case WM_MOUSEMOVE:
        if (GetCapture() == window) MoveWindowByDrag(window, lParam);
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        return 0;
    case WM_CLOSE:
        PlayBeeps(ReleaseGame() ? FALLING_BEEPS : CLOSE_BEEP);
        StartMusic(0, 0, 0);
        KillTimer(window, TIMER_KEYS);
        KillTimer(window, TIMER_PAINT);
        KillTimer(window, TIMER_ATTACH);
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        CloseDisplay();
        for (void* bitmap : presentation.logoBitmaps) DeleteObject((HGDIOBJ)bitmap);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Brings the running trainer's window to the front; it may still be starting
// and have none yet.
static void ShowRunningTrainer() {
    HWND running = FindWindowA(WINDOW_CLASS, WINDOW_TITLE);
    if (!running) return;
    if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
    SetForegroundWindow(running);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // Held until the process ends. A second start plays nothing and attaches to nothing.
    HANDLE instanceMutex = CreateMutexA(0, FALSE, INSTANCE_MUTEX);
    if (instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        ShowRunningTrainer();
        return 0;
    }
    appState.instance = instance;

    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(RESOURCE_ICON_GROUP));
    windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(RESOURCE_ICON_GROUP));
    windowClass.hCursor = LoadCursorA(0, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_MENUTEXT + 1);  // brush value 8: system colour 7 plus one
    windowClass.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExA(&windowClass)) {
        ShowBox(0, "Window Registration Failed", "Brimholt : Registration Error", MB_ICONWARNING);
        return 0;
    }

    HWND window = CreateWindowExA(0, WINDOW_CLASS, WINDOW_TITLE, WS_POPUP,
                                  (GetSystemMetrics(SM_CXSCREEN) - FRAME_WIDTH) / 2,
                                  (GetSystemMetrics(SM_CYSCREEN) - FRAME_HEIGHT) / 2, FRAME_WIDTH, FRAME_HEIGHT,
                                  0, 0, instance, 0);
    if (!window) {
        ShowBox(0, "Window Creation Failed", "Brimholt : Creation Error", MB_ICONWARNING);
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
