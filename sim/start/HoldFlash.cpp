// Takes the controller's flash writer lock, waiting as a restart waits for a
// program that writes the flash, and holds it until its input ends. A
// script that is about to stop the controller's Wine session (a fleet's
// `down`) runs this first: a command's flash work is never cut half-way,
// and none starts while the lock is held.
//
//   kv7700-hold-flash.exe     prints "held" once the lock is taken
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <set>

#include "ce/Owner.h"
#include "service/FlashWriterLock.h"

namespace {

constexpr DWORD kPause = 100;
constexpr wchar_t kStarter[] = L"kv7700-start.exe";
// How long a starter may take to note its program's end.
constexpr DWORD kNoteWait = 5000;
constexpr DWORD kNotePause = 20;

// True while a starter (kv7700-start.exe) has no program under it: its
// program has just ended, its start script does not know how yet.
bool AStarterIsNoting()
{
    const ce::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return false;
    std::set<DWORD> starters;
    std::set<DWORD> parents;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        parents.insert(entry.th32ParentProcessID);
        if (lstrcmpiW(entry.szExeFile, kStarter) == 0)
            starters.insert(entry.th32ProcessID);
    }
    for (const DWORD starter : starters)
        if (parents.count(starter) == 0)
            return true;
    return false;
}

}  // namespace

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
    // The program that held the lock last may have ended a moment ago: its
    // starter notes how before the session may end.
    for (DWORD waited = 0; waited < kNoteWait && AStarterIsNoting(); waited += kNotePause)
        Sleep(kNotePause);
    std::puts("held");
    std::fflush(stdout);
    // Held until whoever started this lets go (or the session ends).
    char any[64];
    while (std::fread(any, 1, sizeof any, stdin) > 0) {
    }
    return 0;
}
