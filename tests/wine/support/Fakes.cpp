/*
 * Each fake logs the call before answering, so a test can check what was asked even when the
 * answer is a failure or a default. Scripted answers come from queues consumed front first. The
 * recording services hand each call on to the real system after logging it. Seams installs all
 * eleven fakes on construction and removes them on destruction, so they are in place only while a
 * Seams object lives.
 */
#include "support/Fakes.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace testing_support {

int FakeMessageBoxes::Show(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type)
{
    shown.push_back({owner, std::wstring(text), std::wstring(caption), type});
    if (!answers_.empty()) {
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // MB_TYPEMASK keeps only the button bits, so MB_YESNO | MB_ICONWARNING still counts as a
    // question and gets IDNO, while MB_OKCANCEL gets IDOK.
    const UINT buttons = type & MB_TYPEMASK;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDNO : IDOK;
}

std::optional<std::wstring> FakeFileDialogs::OpenFile(HWND owner, std::wstring_view filter, DWORD flags)
{
    requests.push_back({owner, std::wstring(filter), flags});
    // An empty script and a scripted nullopt both answer as a cancelled dialog.
    if (answers_.empty())
        return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

LONG FakeRegistryWrites::SetValue(HKEY key, std::wstring_view name, DWORD type, const BYTE* data, DWORD size)
{
    // The name is logged before the failure check, so writes made to fail still appear in
    // `written`.
    written.emplace_back(name);
    if (failing.count(std::wstring(name)) != 0)
        return error;
    return RegSetValueExW(key, std::wstring(name).c_str(), 0, type, data, size);
}

BOOL RecordingShell::Execute(SHELLEXECUTEINFOW& request)
{
    // The copy is taken before the call, so the record holds the request as the program made it
    // rather than what ShellExecuteExW writes back; the file text is copied because lpFile is only
    // the caller's pointer.
    requests.push_back({request, request.lpFile ? request.lpFile : L""});
    return ShellExecuteExW(&request);
}

void RecordingTimers::Start(HWND window, UINT_PTR id, UINT periodMs)
{
    calls.push_back({window, id, periodMs});
    SetTimer(window, id, periodMs, nullptr);
}

void RecordingTimers::Stop(HWND window, UINT_PTR id)
{
    // A period of 0 marks a stop in the log.
    calls.push_back({window, id, 0});
    KillTimer(window, id);
}

BYTE FakePlatform::Get_Slot_No()
{
    calls.push_back("Get_Slot_No");
    return slotNo;
}

int FakePlatform::GetNameOfModule(int slot, char* name)
{
    calls.push_back("GetNameOfModule");
    // Slots outside 0..7 read the nearest end entry, so at() never throws; slot 9, for example,
    // reads modules[7]. Names are cut to 7 characters plus the terminator, so "ABCDEFGHIJ" arrives
    // as "ABCDEFG".
    const Module& m = modules.at(static_cast<size_t>(std::clamp(slot, 0, 7)));
    // The library writes at most 8 bytes with the terminator.
    const size_t length = std::min<size_t>(m.name.size(), 7);
    std::memcpy(name, m.name.data(), length);
    name[length] = '\0';
    return m.code;
}

int FakePlatform::GetSystemSerialNumber(BYTE* buffer)
{
    calls.push_back("GetSystemSerialNumber");
    std::memcpy(buffer, serial.data(), serial.size());
    return 1;
}

int FakePlatform::GetOSversion(wchar_t* text)
{
    calls.push_back("GetOSversion");
    wcsncpy(text, osVersion.c_str(), 80);
    return 1;
}

int FakePlatform::GetSDKversion(wchar_t* text)
{
    calls.push_back("GetSDKversion");
    wcsncpy(text, sdkVersion.c_str(), 80);
    return 1;
}

int FakePlatform::ChangeSlotTo52R(BYTE slot)
{
    calls.push_back("ChangeSlotTo52R");
    slotsChosen.push_back(slot);
    return 1;
}

void FakePlatform::Reset_Halvor() { calls.push_back("Reset_Halvor"); }

int FakePlatform::Count(const std::string& call) const
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

Seams::Seams()
{
    fw::UseMessageBoxes(&boxes);
    fw::UseFileDialogs(&files);
    ce::UseClock(&clock);
    ce::UseRegistryFlush(&flush);
    ce::UseRegistryWrites(&writes);
    platform::UsePlatform(&platform);
    ce::UseSerialPorts(&serialPorts);
    ce::UseNetworkAdapters(&adapters);
    ce::UseSystemMemory(&memory);
    ce::UseShell(&shell);
    fw::UseTimers(&timers);
}

Seams::~Seams()
{
    // Passing null to each Use function undoes every assignment the constructor made, covering the
    // same eleven services.
    fw::UseMessageBoxes(nullptr);
    fw::UseFileDialogs(nullptr);
    ce::UseClock(nullptr);
    ce::UseRegistryFlush(nullptr);
    ce::UseRegistryWrites(nullptr);
    platform::UsePlatform(nullptr);
    ce::UseSerialPorts(nullptr);
    ce::UseNetworkAdapters(nullptr);
    ce::UseSystemMemory(nullptr);
    ce::UseShell(nullptr);
    fw::UseTimers(nullptr);
}

void DrainMessages()
{
    MSG message;
    // PeekMessageW does not wait, so the loop stops as soon as the queue is empty; messages posted
    // later, such as timers that have not fired yet, stay queued.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace testing_support
