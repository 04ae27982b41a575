// The simulated controller's platform library: the seven calls the program
// imports by name, answering from the controller folder's hardware
// description, plus the flash window, which the device maps by itself.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "ce/Owner.h"
#include "flash/FlashBusCalls.h"
#include "sim/controller/Session.h"
#include "sim/nor/FlashLayout.h"
#include "sim/nor/NorFlashEmulator.h"

#include "platform/PlatformCalls.h"

// Exported under their plain names by TalPlatformSDK.def, with the
// convention the program's pointer types name (checked at the end).
#define TAL_EXPORT extern "C"

namespace {

[[noreturn]] void Stop(const std::string& message)
{
    MessageBoxA(nullptr, message.c_str(), "KV7700 simulated controller", MB_OK | MB_ICONSTOP);
    ExitProcess(3);
}

const std::string kEmptySlotName = "6600";

const kv7700::Hardware& Hardware() { return kv7700::CurrentSession().hardware; }

void CopyText(wchar_t* target, const std::string& text)
{
    // Callers give 80 characters; the description keeps texts shorter.
    const size_t length = std::min<size_t>(text.size(), 79);
    for (size_t i = 0; i < length; ++i)
        target[i] = static_cast<unsigned char>(text[i]);
    target[length] = L'\0';
}

// KV7700_FLASH_PACE=1 makes the flash take as long as the real parts would
// (the emulator's modelled time turned into real waiting); 0.1 is ten times
// faster. Unset, the flash answers at once.
double FlashPace()
{
    const char* pace = std::getenv("KV7700_FLASH_PACE");
    if (pace == nullptr || *pace == '\0')
        return 0;
    const double factor = std::strtod(pace, nullptr);
    return factor > 0 ? factor : 0;
}

// While the hold file is there the paced flash stands still, for a test to
// look at work in its middle; the held file says that it does, so the test
// knows when to look. The thread that works the flash is most often a
// window's: it goes on answering what other programs send it, as it does
// between the steps of its work, so that the window can be looked at; what
// is posted to it waits, as it would.
class FlashHold {
public:
    explicit FlashHold(const kv7700::ControllerFolder& folder) : hold_(folder.flashHold()), held_(folder.flashHeld()) {}

    bool operator()()
    {
        constexpr DWORD kLookAgainMs = 10;
        std::error_code unknown;
        if (!std::filesystem::exists(hold_, unknown)) {
            if (holding_)
                std::filesystem::remove(held_, unknown);
            holding_ = false;
            return false;
        }
        if (!holding_)
            std::ofstream made(held_);
        holding_ = true;
        MsgWaitForMultipleObjectsEx(0, nullptr, kLookAgainMs, QS_SENDMESSAGE, 0);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        return true;
    }

private:
    std::filesystem::path hold_;
    std::filesystem::path held_;
    bool holding_ = false;
};

// The controller's own program: what its start-up shortcut starts, and
// starts again after every boot.
constexpr wchar_t kControllerProgram[] = L"cormadil.exe";
// How long a restart waits for each program it ends to be gone.
constexpr DWORD kProgramEndWait = 5000;

// Whether an opened process runs the controller's program, by its image.
bool IsControllerProgram(HANDLE process)
{
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    if (!QueryFullProcessImageNameW(process, 0, path, &length))
        return false;
    const wchar_t* name = std::wcsrchr(path, L'\\');
    return lstrcmpiW(name ? name + 1 : path, kControllerProgram) == 0;
}

// A restart ends the controller's programs as a whole, as the device's does:
// the program at the screen ends too, not only the one that asked (a command
// started over Telnet, say). Each ends with the restart code; the ones it
// waits for are gone before the boot replaces the registry they work on.
void EndOtherControllerPrograms()
{
    const ce::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    std::vector<ce::Handle> ending;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || lstrcmpiW(entry.szExeFile, kControllerProgram) != 0)
            continue;
        // The id was read before the process was opened: one that ended
        // meanwhile may have passed its id on to another program (Wine hands
        // ids out again), which must not be ended for it.
        ce::Handle process(
            OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID));
        if (process && IsControllerProgram(process.get()) && TerminateProcess(process.get(), kv7700::kRestartExitCode))
            ending.push_back(std::move(process));
    }
    for (const ce::Handle& process : ending)
        WaitForSingleObject(process.get(), kProgramEndWait);
}

}  // namespace

TAL_EXPORT BYTE WINAPI Get_Slot_No(void) { return 7; }

// An empty slot reads like a serially addressed module that never answers:
// the code 0 and the name "6600", so the pages leave its field empty.
TAL_EXPORT int WINAPI GetNameOfModule(int slot, char* name)
{
    if (slot < 1 || slot > 7) {
        if (name != nullptr)
            name[0] = '\0';
        return 0;
    }
    const kv7700::SlotModule& module = Hardware().slots[static_cast<size_t>(slot)];
    const std::string& text = module.present ? module.name : kEmptySlotName;
    if (name != nullptr) {
        // The smallest buffer a caller gives is 8 bytes.
        const size_t length = std::min<size_t>(text.size(), 7);
        std::memcpy(name, text.data(), length);
        name[length] = '\0';
    }
    return module.present ? module.code : 0;
}

TAL_EXPORT int WINAPI GetSystemSerialNumber(BYTE* serial)
{
    if (serial != nullptr)
        std::memcpy(serial, Hardware().serialNumber.data(), 8);
    return 1;
}

TAL_EXPORT int WINAPI GetOSversion(wchar_t* text)
{
    if (text != nullptr)
        CopyText(text, Hardware().osVersion);
    return 1;
}

TAL_EXPORT int WINAPI GetSDKversion(wchar_t* text)
{
    if (text != nullptr)
        CopyText(text, Hardware().sdkVersion);
    return 1;
}

// The backplane port reaches the module of this slot from now on.
TAL_EXPORT int WINAPI ChangeSlotTo52R(BYTE slot)
{
    if (const auto& folder = kv7700::CurrentSession().folder)
        kv7700::WriteNumber(folder->backplaneSlot(), slot);
    return 1;
}

// The controller's programs end; the controller's start script boots it
// again and starts them anew. The restart is counted first, in the folder:
// under Wine a program ended by another's TerminateProcess reports 0 to its
// start script, which learns from the count that it was a restart.
TAL_EXPORT void WINAPI Reset_Halvor(void)
{
    if (const auto& folder = kv7700::CurrentSession().folder) {
        kv7700::WriteNumber(folder->restarts(), kv7700::ReadNumber(folder->restarts()).value_or(0) + 1);
        EndOtherControllerPrograms();
    }
    ExitProcess(kv7700::kRestartExitCode);
}

// Not on the device, where the flash is simply mapped at FLASH_BASE: the
// simulated controller's flash chips, over the folder's flash contents, as a
// table of C calls. Null when the description names no flash this can make.
TAL_EXPORT const FlashBusCalls* WINAPI KV7700_FlashBusCalls(void)
{
    static std::unique_ptr<norsim::NorFlashEmulator> flash;
    static FlashBusCalls calls{};
    if (!flash) {
        const kv7700::Session& session = kv7700::CurrentSession();
        const auto layout = norsim::ParseFlashLayout(session.hardware.flash);
        if (!layout)
            return nullptr;
        try {
            flash = session.folder ? std::make_unique<norsim::NorFlashEmulator>(*layout, session.folder->flash())
                                   : std::make_unique<norsim::NorFlashEmulator>(*layout);
        } catch (const std::exception& e) {
            if (!session.folder)
                Stop(std::string("The simulated flash cannot be made: ") + e.what());
            Stop("The flash contents " + kv7700::HostPath(session.folder->flash()) + " cannot be used with the flash of " +
                 kv7700::HostPath(session.folder->hardware()) + ":" + std::to_string(session.hardware.flashLine) +
                 ": " + e.what() + " (remove the file to start with blank flash)");
        }
        flash->setRealTimeScale(FlashPace());
        if (session.folder)
            flash->setPaceHold(FlashHold(*session.folder));
        calls = CallsOf(*flash);
    }
    return &calls;
}

// Each export has exactly the type its callers call it through.
static_assert(std::is_same_v<decltype(&Get_Slot_No), platform::calls::Get_Slot_No>);
static_assert(std::is_same_v<decltype(&GetNameOfModule), platform::calls::GetNameOfModule>);
static_assert(std::is_same_v<decltype(&GetSystemSerialNumber), platform::calls::GetSystemSerialNumber>);
static_assert(std::is_same_v<decltype(&GetOSversion), platform::calls::GetOSversion>);
static_assert(std::is_same_v<decltype(&GetSDKversion), platform::calls::GetSDKversion>);
static_assert(std::is_same_v<decltype(&ChangeSlotTo52R), platform::calls::ChangeSlotTo52R>);
static_assert(std::is_same_v<decltype(&Reset_Halvor), platform::calls::Reset_Halvor>);
static_assert(std::is_same_v<decltype(&KV7700_FlashBusCalls), platform::calls::KV7700_FlashBusCalls>);
