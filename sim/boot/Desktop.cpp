// Holds the simulated controller's desktop for as long as its session runs,
// as the device's shell does. Wine closes a desktop a second after the last
// program on it has ended and starts it again for the next one: a program
// that starts while the old desktop is closing finds none to make its
// windows on, and under load the programs a script runs one after another
// met that now and then. Started by the session (tools/kv7700), ended with
// it; it says "up" on its output once the desktop is there.
#include <windows.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // The desktop's window is made on first use: here, not by the first
    // program of the session.
    if (GetDesktopWindow() == nullptr)
        return 1;
    std::puts("up");
    std::fflush(stdout);
    // Nothing ever signals the process's own handle while it runs.
    WaitForSingleObject(GetCurrentProcess(), INFINITE);
    return 0;
}
