#pragma once

#include <windows.h>

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ce/Clock.h"
#include "ce/Process.h"
#include "ce/Registry.h"
#include "framework/Services.h"
#include "platform/PlatformLibrary.h"
#include "support/FakeMemory.h"
#include "support/FakeNetworkAdapters.h"
#include "support/FakeSerialPorts.h"

namespace testing_support {

struct ShownBox {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
};

// Records every box and answers from a script; an unscripted Yes/No question
// is answered No, anything else OK, so an unexpected box never confirms a
// destructive step.
class FakeMessageBoxes final : public fw::MessageBoxService {
public:
    int Show(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type) override;
    void Answer(std::initializer_list<int> answers) { answers_.insert(answers_.end(), answers); }

    std::vector<ShownBox> shown;

private:
    std::deque<int> answers_;
};

struct FileRequest {
    HWND owner;
    std::wstring filter;
    DWORD flags;
};

class FakeFileDialogs final : public fw::FileDialogService {
public:
    std::optional<std::wstring> OpenFile(HWND owner, std::wstring_view filter, DWORD flags) override;
    void Answer(std::optional<std::wstring> path) { answers_.push_back(std::move(path)); }

    std::vector<FileRequest> requests;

private:
    std::deque<std::optional<std::wstring>> answers_;
};

class FakeClock final : public ce::Clock {
public:
    void Pause(DWORD milliseconds) override
    {
        pauses.push_back(milliseconds);
        if (onPause)
            onPause();
    }
    std::vector<DWORD> pauses;
    // Runs at every pause: how a test watches the screen while a long
    // handler pumps.
    std::function<void()> onPause;
};

class FakeFlush final : public ce::RegistryFlush {
public:
    LONG Flush(HKEY root) override
    {
        flushed.push_back(root);
        if (onFlush)
            onFlush();
        return result;
    }
    LONG result = ERROR_SUCCESS;
    std::vector<HKEY> flushed;
    std::function<void()> onFlush;  // runs at each flush, to see what was written by then
};

// Passes every value write on to the registry, except those of the values
// named in `failing`, which fail with `error` and change nothing. Records
// the name of every write, in order.
class FakeRegistryWrites final : public ce::RegistryWrites {
public:
    LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const BYTE* data, DWORD size) override;

    std::set<std::wstring> failing;
    LONG error = ERROR_ACCESS_DENIED;
    std::vector<std::wstring> written;
};

// Records each shell request as the program made it, with its file, and
// hands it on to the real shell, so the programs it names still run.
class RecordingShell final : public ce::Shell {
public:
    struct Request {
        SHELLEXECUTEINFOW record;
        std::wstring file;
    };
    BOOL Execute(SHELLEXECUTEINFOW& request) override;
    std::vector<Request> requests;
};

// Records every timer a window starts or stops and hands the call on, so
// the timers still run.
class RecordingTimers final : public fw::TimerService {
public:
    struct Call {
        HWND window;
        UINT_PTR id;
        UINT periodMs;  // 0: stopped
    };
    void Start(HWND window, UINT_PTR id, UINT periodMs) override;
    void Stop(HWND window, UINT_PTR id) override;
    std::vector<Call> calls;
};

// A scripted controller: answers from its fields and records every call
// by name, in order.
class FakePlatform final : public platform::PlatformLibrary {
public:
    struct Module {
        int code = 0;
        std::string name;
    };

    BYTE Get_Slot_No() override;
    int GetNameOfModule(int slot, char* name) override;
    int GetSystemSerialNumber(BYTE* serial) override;
    int GetOSversion(wchar_t* text) override;
    int GetSDKversion(wchar_t* text) override;
    int ChangeSlotTo52R(BYTE slot) override;
    void Reset_Halvor() override;

    int Count(const std::string& call) const;

    BYTE slotNo = 0;
    std::array<Module, 8> modules{};  // index 1 to 7
    std::array<BYTE, 8> serial{};
    std::wstring osVersion = L"OS 1.0";
    std::wstring sdkVersion = L"SDK 1.0";
    std::vector<std::string> calls;
    std::vector<int> slotsChosen;
};

// Puts every fake in place for the life of a test and the real services
// back afterwards.
struct Seams {
    Seams();
    ~Seams();
    Seams(const Seams&) = delete;
    Seams& operator=(const Seams&) = delete;

    FakeMessageBoxes boxes;
    FakeFileDialogs files;
    FakeClock clock;
    FakeFlush flush;
    FakeRegistryWrites writes;
    FakePlatform platform;
    FakeSerialPorts serialPorts;
    FakeNetworkAdapters adapters;
    FakeMemory memory;
    RecordingShell shell;
    RecordingTimers timers;
};

// Runs the thread's messages until none is waiting (posted clicks,
// timers, dialog-manager notifications).
void DrainMessages();

}  // namespace testing_support
