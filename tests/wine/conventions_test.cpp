// The calls the program takes by name from the platform library and from
// coredll.dll, made through the program's own pointer types into the
// simulated controller's DLLs. On 32-bit x86 a WINAPI (__stdcall) function
// removes its arguments from the stack itself and a __cdecl one leaves them
// to the caller: if the two sides disagree, every call moves the stack
// pointer by the arguments' bytes, which these tests see after a loop of
// calls. (Reset_Halvor ends the process and takes no arguments, so no
// convention can move the stack across it: the libraries' compile-time
// checks hold its type.) The libraries must also export those functions
// under the plain names the callers look up, not the decorated ones a
// __stdcall function gets on 32-bit x86.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <set>
#include <utility>
#include <string>

#include "ce/CoreDllCalls.h"
#include "ce/Owner.h"
#include "flash/FlashBusCalls.h"
#include "platform/PlatformCalls.h"

namespace {

// The names a loaded module exports, read from its export directory.
std::set<std::string> ExportedNames(HMODULE module)
{
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (entry.Size == 0)
        return names;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* offsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + offsets[i]));
    return names;
}

// What the callers look up by name is all there is: a decorated name
// (CPlApplet@16) is one no caller finds.
TEST(CallingConventions, TheSimulatedLibrariesExportPlainNamesOnly)
{
    const struct {
        const wchar_t* file;
        std::set<std::string> names;
    } cases[] = {
        {L"TalPlatformSDK.dll",
         {"Get_Slot_No", "GetNameOfModule", "GetSystemSerialNumber", "GetOSversion", "GetSDKversion",
          "ChangeSlotTo52R", "Reset_Halvor", "KV7700_FlashBusCalls"}},
        {L"coredll.dll",
         {"GetSystemMemoryDivision", "SetSystemMemoryDivision", "GetStoreInformation", "GlobalMemoryStatus",
          "RegFlushKey", "ImageList_AddMasked"}},
        {L"intll.cpl", {"CPlApplet"}},
    };
    for (const auto& c : cases) {
        const ce::Module module(LoadLibraryW(c.file));
        ASSERT_TRUE(module.valid()) << GetLastError();
        EXPECT_EQ(ExportedNames(module.get()), c.names) << std::string(c.file, c.file + wcslen(c.file));
    }
}

#if defined(__i386__)

// How far the stack pointer is from where it was after `times` calls of
// `call`. The calls are made here, in this frame, so that nothing between
// them and the second look puts the stack pointer back; kept out of line
// with its frame pointer, so that the function itself finds its way back
// whatever a wrong call did to the stack.
template <class F, class... Args>
__attribute__((noinline, optimize("no-omit-frame-pointer"))) std::intptr_t StackDrift(int times, F call, Args... args)
{
    std::uintptr_t before = 0, after = 0;
    asm volatile("movl %%esp, %0" : "=r"(before));
    for (int i = 0; i < times; ++i)
        call(args...);
    asm volatile("movl %%esp, %0" : "=r"(after));
    return static_cast<std::intptr_t>(after - before);
}

// The measure itself must see a mismatch: a __cdecl function called as
// WINAPI leaves its argument on the stack at every call.
__attribute__((noinline)) int __cdecl TakesOneArgument(int value) { return value + 1; }

constexpr int kRounds = 200;

struct Library {
    explicit Library(const wchar_t* name) : module(LoadLibraryW(name)) {}
    template <class F>
    F Get(const char* name) const
    {
        return platform::calls::Resolve<F>(module.get(), name);
    }
    ce::Module module;
};

TEST(CallingConventions, TheMeasureSeesAMismatchedCall)
{
    using AsWinapi = int(WINAPI*)(int);
    const auto wrong = reinterpret_cast<AsWinapi>(reinterpret_cast<void*>(&TakesOneArgument));
    EXPECT_EQ(StackDrift(10, wrong, 1), -40);
    EXPECT_EQ(StackDrift(10, &TakesOneArgument, 1), 0);
}

TEST(CallingConventions, PlatformLibraryCallsLeaveTheStackWhereItWas)
{
    namespace calls = platform::calls;
    const Library tal(L"TalPlatformSDK.dll");
    ASSERT_TRUE(tal.module.valid()) << "TalPlatformSDK.dll: " << GetLastError();
    const auto slotNo = tal.Get<calls::Get_Slot_No>("Get_Slot_No");
    const auto nameOfModule = tal.Get<calls::GetNameOfModule>("GetNameOfModule");
    const auto serialNumber = tal.Get<calls::GetSystemSerialNumber>("GetSystemSerialNumber");
    const auto osVersion = tal.Get<calls::GetOSversion>("GetOSversion");
    const auto sdkVersion = tal.Get<calls::GetSDKversion>("GetSDKversion");
    const auto changeSlot = tal.Get<calls::ChangeSlotTo52R>("ChangeSlotTo52R");
    const auto flashBus = tal.Get<calls::KV7700_FlashBusCalls>("KV7700_FlashBusCalls");
    ASSERT_TRUE(slotNo && nameOfModule && serialNumber && osVersion && sdkVersion && changeSlot && flashBus);
    ASSERT_NE(tal.Get<calls::Reset_Halvor>("Reset_Halvor"), nullptr);

    char name[16]{};
    BYTE serial[16]{};
    wchar_t text[80]{};
    const std::pair<const char*, std::intptr_t> drifts[] = {
        {"Get_Slot_No", StackDrift(kRounds, slotNo)},
        {"GetNameOfModule", StackDrift(kRounds, nameOfModule, 1, name)},
        {"GetSystemSerialNumber", StackDrift(kRounds, serialNumber, serial)},
        {"GetOSversion", StackDrift(kRounds, osVersion, text)},
        {"GetSDKversion", StackDrift(kRounds, sdkVersion, text)},
        {"ChangeSlotTo52R", StackDrift(kRounds, changeSlot, BYTE{3})},
        {"KV7700_FlashBusCalls", StackDrift(kRounds, flashBus)},
    };
    for (const auto& [call, drift] : drifts)
        EXPECT_EQ(drift, 0) << call;
    // The calls did their work: what they answered arrived.
    EXPECT_NE(slotNo(), 0);
    EXPECT_NE(text[0], L'\0');
    EXPECT_NE(flashBus(), nullptr);
}

TEST(CallingConventions, CoreDllCallsLeaveTheStackWhereItWas)
{
    namespace core = ce::coredll;
    const Library coredll(L"coredll.dll");
    ASSERT_TRUE(coredll.module.valid()) << "coredll.dll: " << GetLastError();
    const auto queryDivision = coredll.Get<core::GetSystemMemoryDivisionCall>("GetSystemMemoryDivision");
    const auto setDivision = coredll.Get<core::SetSystemMemoryDivisionCall>("SetSystemMemoryDivision");
    const auto storeInformation = coredll.Get<core::GetStoreInformationCall>("GetStoreInformation");
    const auto memoryStatus = coredll.Get<core::GlobalMemoryStatusCall>("GlobalMemoryStatus");
    const auto flushKey = coredll.Get<core::RegFlushKeyCall>("RegFlushKey");
    const auto addMasked = coredll.Get<core::ImageListAddMaskedCall>("ImageList_AddMasked");
    ASSERT_TRUE(queryDivision && setDivision && storeInformation && memoryStatus && flushKey && addMasked);

    DWORD storage = 0, program = 0, pageSize = 0;
    ce::StoreInformation store{};
    ce::MemoryStatus status{};
    status.length = sizeof status;
    ASSERT_TRUE(queryDivision(&storage, &program, &pageSize));
    const HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, kRounds);
    ASSERT_NE(list, nullptr);
    const HDC screen = GetDC(nullptr);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    ReleaseDC(nullptr, screen);
    ASSERT_NE(bitmap, nullptr);

    const std::pair<const char*, std::intptr_t> drifts[] = {
        {"GetSystemMemoryDivision", StackDrift(kRounds, queryDivision, &storage, &program, &pageSize)},
        // The division it has already: nothing moves.
        {"SetSystemMemoryDivision", StackDrift(kRounds, setDivision, storage)},
        {"GetStoreInformation", StackDrift(kRounds, storeInformation, &store)},
        {"GlobalMemoryStatus", StackDrift(kRounds, memoryStatus, &status)},
        // Each flush writes the registry into the simulated flash: a few.
        {"RegFlushKey", StackDrift(5, flushKey, HKEY_CURRENT_USER)},
        {"ImageList_AddMasked", StackDrift(kRounds, addMasked, list, bitmap, RGB(255, 0, 255))},
    };
    for (const auto& [call, drift] : drifts)
        EXPECT_EQ(drift, 0) << call;
    EXPECT_NE(pageSize, 0u);
    EXPECT_NE(status.totalPhys, 0u);
    EXPECT_EQ(ImageList_GetImageCount(list), kRounds);
    DeleteObject(bitmap);
    ImageList_Destroy(list);
}

#else

TEST(CallingConventions, OnlyThirtyTwoBitX86HasTwoConventions)
{
    GTEST_SKIP() << "one calling convention on this architecture";
}

#endif

}  // namespace
