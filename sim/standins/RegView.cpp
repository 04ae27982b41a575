// The controller's registry viewer: on the simulated controller, Wine's own
// registry editor does that job. It is started and left to run; this
// program only hands over.
#include <windows.h>

#include <string>

namespace {

bool StartRegistryEditor()
{
    wchar_t windows[MAX_PATH]{};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    std::wstring editor = std::wstring(windows) + L"\\regedit.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(editor.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    if (StartRegistryEditor())
        return 0;
    MessageBoxW(nullptr, L"The registry editor could not be started.", L"Registry Viewer", MB_OK | MB_ICONSTOP);
    return 1;
}
