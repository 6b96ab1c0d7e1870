// Test helper: prints the desktop's foreground window as "foreground 0xHWND".
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

int main() {
    printf("foreground 0x%llx\n", (unsigned long long)(uintptr_t)GetForegroundWindow());
    return 0;
}
