// Takes the controller's flash writer lock, waiting as a restart waits for a
// program that writes the flash, and holds it until its input ends. A
// script that is about to stop the controller's Wine session (a fleet's
// `down`) runs this first: a command's flash work is never cut half-way,
// and none starts while the lock is held.
//
//   kv7700-hold-flash.exe     prints "held" once the lock is taken
#include <windows.h>

#include <cstdio>

#include "service/FlashWriterLock.h"

namespace {
constexpr DWORD kPause = 100;
}

int wmain()
{
    bool told = false;
    const service::FlashWriterLock lock([&] {
        if (!told) {
            std::puts("waiting: another program writes the flash");
            std::fflush(stdout);
            told = true;
        }
        Sleep(kPause);
    });
    std::puts("held");
    std::fflush(stdout);
    // Held until whoever started this lets go (or the session ends).
    char any[64];
    while (std::fread(any, 1, sizeof any, stdin) > 0) {
    }
    return 0;
}
