// Benchmark helper: the trainer's three timers and nothing else, to measure
// what they cost under Wine by themselves.
//   timer_floor [keys] [paint] [check] [validate] [blit] [one] [staggered]
// A 500 x 250 popup window titled "Timer Floor" with timers 1985 (10 ms),
// 1986 (20 ms) and 1987 (10 ms) set as the trainer sets them. With "keys"
// every timer message polls HOME, INSERT and DELETE; with "paint" the 20 ms
// timer asks for a repaint and WM_PAINT validates without drawing (with
// "check" the timer first asks for the window's update rectangle; with
// "validate" WM_PAINT validates and takes the window's DC instead of
// BeginPaint and EndPaint; with "blit" each repaint copies a black 500 x 250
// bitmap to the window). With "one" only the first timer runs; with
// "staggered" the timers are set 3 ms apart, so that their expiries do not
// coincide. Closed by WM_CLOSE.
#include <windows.h>

#include <string.h>

static bool pollKeys, paint, check, validate, blit, one, staggered;
static HDC black;

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        SetTimer(window, 1985, 10, 0);
        if (one) return 0;
        if (staggered) Sleep(3);
        SetTimer(window, 1986, 20, 0);
        if (staggered) Sleep(3);
        SetTimer(window, 1987, 10, 0);
        return 0;
    case WM_TIMER:
        if (pollKeys) {
            GetAsyncKeyState(VK_HOME);
            GetAsyncKeyState(VK_INSERT);
            GetAsyncKeyState(VK_DELETE);
        }
        if (paint && wParam == 1986) {
            RECT pending;
            if (check) GetUpdateRect(window, &pending, FALSE);
            RedrawWindow(window, 0, 0, RDW_INVALIDATE);
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc;
        if (validate) {
            ValidateRect(window, 0);
            dc = GetDC(window);
        } else {
            dc = BeginPaint(window, &ps);
        }
        if (blit) BitBlt(dc, 0, 0, 500, 250, black, 0, 0, SRCCOPY);
        if (validate)
            ReleaseDC(window, dc);
        else
            EndPaint(window, &ps);
        return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "keys"))
            pollKeys = true;
        else if (!strcmp(argv[i], "paint"))
            paint = true;
        else if (!strcmp(argv[i], "check"))
            check = true;
        else if (!strcmp(argv[i], "validate"))
            validate = true;
        else if (!strcmp(argv[i], "blit"))
            blit = true;
        else if (!strcmp(argv[i], "one"))
            one = true;
        else if (!strcmp(argv[i], "staggered"))
            staggered = true;
        else
            return 2;
    }
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(0);
    windowClass.hCursor = LoadCursorA(0, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    windowClass.lpszClassName = "TimerFloor";
    if (!RegisterClassA(&windowClass)) return 1;
    HWND window =
        CreateWindowExA(0, "TimerFloor", "Timer Floor", WS_POPUP, 262, 259, 500, 250, 0, 0, windowClass.hInstance, 0);
    if (!window) return 1;
    HDC screen = GetDC(window);
    black = CreateCompatibleDC(screen);
    SelectObject(black, CreateCompatibleBitmap(screen, 500, 250));
    PatBlt(black, 0, 0, 500, 250, BLACKNESS);
    ReleaseDC(window, screen);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message;
    while (GetMessageA(&message, 0, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
