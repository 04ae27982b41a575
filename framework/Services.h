#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Message boxes and the file-open dialog block on the user; tests replace
// both with scripted answers, so pages reach them only through here.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual int Show(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type) = 0;
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // filter uses '|' between description and pattern, as in "Files(*.bin)|*.bin";
    // the full path of the chosen file, or nothing when the user cancels.
    virtual std::optional<std::wstring> OpenFile(HWND owner, std::wstring_view filter, DWORD flags) = 0;
};

// Window timers. Tests watch which periods the program asks for.
class TimerService {
public:
    virtual ~TimerService() = default;
    virtual void Start(HWND window, UINT_PTR id, UINT periodMs) = 0;
    virtual void Stop(HWND window, UINT_PTR id) = 0;
};

// Installs replacements; null puts the real service back.
void UseMessageBoxes(MessageBoxService* service);
void UseFileDialogs(FileDialogService* service);
void UseTimers(TimerService* service);

// A box owned by a page or window, with the caption that belongs to it.
int ShowMessage(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type);
// The application's box: owned by the main window, captioned with the
// application's title.
int ShowAppMessage(std::wstring_view text, UINT type);

std::optional<std::wstring> OpenFileDialog(HWND owner, std::wstring_view filter, DWORD flags);

void StartTimer(HWND window, UINT_PTR id, UINT periodMs);
void StopTimer(HWND window, UINT_PTR id);

class Dialog;

// The application: its title and its main window.
void SetApplicationTitle(std::wstring_view title);
const std::wstring& ApplicationTitle();
void SetMainWindow(const Dialog* window);
HWND MainWindow();

// Shows the hourglass for as long as it lives.
class WaitCursor {
public:
    WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(previous_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR previous_;
};

// Lets a long operation on the user-interface thread keep the screen alive:
// pause 5 ms, dispatch at most one waiting message, pause 5 ms.
void PumpOneMessage();

// Dispatches every message waiting now, without pausing: work that reports
// only now and then still leaves its window painted and answering. A quit
// request is left in the queue for the loop it belongs to.
void PumpWaitingMessages();

}  // namespace fw
