/*
 * Sends message boxes, the file-open dialog and window timers through three replaceable service
 * pointers, which start out at Win32-backed implementations; tests can swap in their own and pass
 * null to swap back. The free functions read the pointers on every call, so a replacement takes
 * effect from the next call. It also keeps the application's title and main window for the
 * application's own boxes. It offers two ways to dispatch queued messages from inside long work on
 * the user-interface thread.
 */
#include "framework/Services.h"

#include <commdlg.h>

#include <vector>

#include "ce/Clock.h"
#include "framework/Dialog.h"

namespace fw {

namespace {

class RealMessageBoxes final : public MessageBoxService {
public:
    int Show(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type) override
    {
        return MessageBoxW(owner, std::wstring(text).c_str(), std::wstring(caption).c_str(), type);
    }
};

class RealFileDialogs final : public FileDialogService {
public:
    std::optional<std::wstring> OpenFile(HWND owner, std::wstring_view filter, DWORD flags) override
    {
        // The dialog wants the filter's parts separated by zeros and ended by two.
        std::wstring filters(filter);
        // For "Files(*.bin)|*.bin" the buffer becomes "Files(*.bin)", a zero, "*.bin", then the
        // two appended zeros ahead of the string's own terminator.
        for (wchar_t& c : filters)
            if (c == L'|')
                c = L'\0';
        filters.append(2, L'\0');
        // Zero-filled, so the dialog opens with no file name; the chosen path is written back
        // here, limited to MAX_PATH characters.
        std::vector<wchar_t> path(MAX_PATH, L'\0');
        OPENFILENAMEW request{};
        request.lStructSize = sizeof(request);
        request.hwndOwner = owner;
        request.lpstrFilter = filters.c_str();
        request.lpstrFile = path.data();
        request.nMaxFile = static_cast<DWORD>(path.size());
        request.Flags = flags;
        // False both when the user cancels and when the dialog itself fails; neither gives a path.
        if (!GetOpenFileNameW(&request))
            return std::nullopt;
        return std::wstring(path.data());
    }
};

class RealTimers final : public TimerService {
public:
    // With no callback procedure, each period arrives as WM_TIMER in the window's queue; starting
    // an id again on the same window replaces that timer.
    void Start(HWND window, UINT_PTR id, UINT periodMs) override { SetTimer(window, id, periodMs, nullptr); }
    void Stop(HWND window, UINT_PTR id) override { KillTimer(window, id); }
};

RealMessageBoxes realMessageBoxes;
RealFileDialogs realFileDialogs;
RealTimers realTimers;
MessageBoxService* messageBoxes = &realMessageBoxes;
FileDialogService* fileDialogs = &realFileDialogs;
TimerService* timers = &realTimers;
std::wstring applicationTitle;
// Not owned; MainWindow asks it for its handle on each call, and while it is unset the
// application's boxes have no owner.
const Dialog* mainWindow = nullptr;

}  // namespace

void UseMessageBoxes(MessageBoxService* service) { messageBoxes = service ? service : &realMessageBoxes; }
void UseFileDialogs(FileDialogService* service) { fileDialogs = service ? service : &realFileDialogs; }
void UseTimers(TimerService* service) { timers = service ? service : &realTimers; }

int ShowMessage(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type)
{
    return messageBoxes->Show(owner, text, caption, type);
}

int ShowAppMessage(std::wstring_view text, UINT type)
{
    return messageBoxes->Show(MainWindow(), text, applicationTitle, type);
}

std::optional<std::wstring> OpenFileDialog(HWND owner, std::wstring_view filter, DWORD flags)
{
    return fileDialogs->OpenFile(owner, filter, flags);
}

void StartTimer(HWND window, UINT_PTR id, UINT periodMs) { timers->Start(window, id, periodMs); }
void StopTimer(HWND window, UINT_PTR id) { timers->Stop(window, id); }

void SetApplicationTitle(std::wstring_view title) { applicationTitle = title; }
const std::wstring& ApplicationTitle() { return applicationTitle; }
void SetMainWindow(const Dialog* window) { mainWindow = window; }
HWND MainWindow() { return mainWindow ? mainWindow->hwnd() : nullptr; }

void PumpOneMessage()
{
    ce::Pause(5);
    MSG message;
    // A message that TranslateDialogMessage reports as handled is neither translated nor
    // dispatched.
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) && !TranslateDialogMessage(message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    ce::Pause(5);
}

void PumpWaitingMessages()
{
    // Bounded, so that a program posting without end cannot hold the work.
    constexpr int kMostMessages = 64;
    MSG message;
    for (int i = 0; i < kMostMessages && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        // PeekMessage has already taken the quit request out of the queue, so it is posted again
        // with the same exit code. The pump then stops, leaving the enclosing loop to see it.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (!TranslateDialogMessage(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace fw
