// The simulated controller's coredll.dll: the few Windows CE calls that
// desktop Windows lacks or that must act on the controller rather than on
// the PC, exported under the device's plain names (coredll.def) with the
// device's convention, WINAPI.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <type_traits>

#include "ce/CoreDllCalls.h"
#include "ce/Memory.h"
#include "flash/FlashBusCalls.h"
#include "platform/PlatformCalls.h"
#include "sim/controller/Ram.h"
#include "sim/controller/RegistryImage.h"
#include "sim/controller/Session.h"
#include "sim/controller/WindowsRegistry.h"

namespace {

// The running controller's division: the description's until a request
// moves it; the boot puts it back.
kv7700::RamDivision Current()
{
    const kv7700::Session& session = kv7700::CurrentSession();
    kv7700::RamDivision d = session.hardware.Ram();
    if (session.folder) {
        if (const auto stored = kv7700::ReadNumber(session.folder->memoryDivision()); stored && d.Holds(*stored))
            d.storagePages = static_cast<std::uint32_t>(*stored);
    }
    return d;
}

// The flash chips are the platform library's; the registry is saved
// through this module's own copy of the flash driver.
FlashBus* ControllerFlash()
{
    HMODULE library = LoadLibraryW(L"TalPlatformSDK.dll");
    const auto get = platform::calls::Resolve<platform::calls::KV7700_FlashBusCalls>(library, "KV7700_FlashBusCalls");
    // The library stays loaded (its handle is never freed), and its table
    // with it.
    return get ? BusOverCalls(get()) : nullptr;
}

}  // namespace

extern "C" {

BOOL WINAPI KV_GetSystemMemoryDivision(LPDWORD storagePages, LPDWORD programPages, LPDWORD pageSize)
{
    const kv7700::RamDivision d = Current();
    if (storagePages)
        *storagePages = d.storagePages;
    if (programPages)
        *programPages = d.programPages();
    if (pageSize)
        *pageSize = d.pageSize;
    return TRUE;
}

// Refused: what the description names, and any split that would not hold
// what storage or programs already use.
DWORD WINAPI KV_SetSystemMemoryDivision(DWORD storagePages)
{
    const kv7700::Session& session = kv7700::CurrentSession();
    if (session.hardware.Refuses(storagePages) || !Current().Holds(storagePages))
        return ce::kDivisionFailed;
    if (session.folder && !kv7700::WriteNumber(session.folder->memoryDivision(), storagePages))
        return ce::kDivisionFailed;
    return ce::kDivisionChanged;
}

BOOL WINAPI KV_GetStoreInformation(ce::StoreInformation* store)
{
    if (store == nullptr)
        return FALSE;
    const kv7700::StoreFigures figures = Current().Store();
    store->storeSize = figures.storeSize;
    store->freeSize = figures.freeSize;
    return TRUE;
}

void WINAPI KV_GlobalMemoryStatus(ce::MemoryStatus* status)
{
    if (status == nullptr)
        return;
    const kv7700::MemoryFigures figures = Current().Memory();
    status->memoryLoad = figures.memoryLoad;
    status->totalPhys = figures.totalPhys;
    status->availPhys = figures.availPhys;
    status->totalPageFile = 0;
    status->availPageFile = 0;
    status->totalVirtual = figures.totalVirtual;
    status->availVirtual = figures.availVirtual;
}

// The device writes the registry into the flash's registry region; so does
// the simulated controller, where the next boot finds it.
LONG WINAPI KV_RegFlushKey(HKEY key)
{
    const LONG flushed = RegFlushKey(key);
    if (flushed != ERROR_SUCCESS)
        return flushed;
    FlashBus* flash = ControllerFlash();
    if (flash == nullptr)
        return ERROR_WRITE_FAULT;
    ScopedFlashBus bus(flash);
    switch (kv7700::SaveRegistry(kv7700::ReadOwnedRegistry())) {
    case kv7700::SaveResult::Saved:
        return ERROR_SUCCESS;
    case kv7700::SaveResult::TooLarge:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_WRITE_FAULT;
    }
}

int WINAPI KV_ImageList_AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask)
{
    return ImageList_AddMasked(list, bitmap, mask);
}

}  // extern "C"

// Each export has exactly the type the program calls it through.
static_assert(std::is_same_v<decltype(&KV_GetSystemMemoryDivision), ce::coredll::GetSystemMemoryDivisionCall>);
static_assert(std::is_same_v<decltype(&KV_SetSystemMemoryDivision), ce::coredll::SetSystemMemoryDivisionCall>);
static_assert(std::is_same_v<decltype(&KV_GetStoreInformation), ce::coredll::GetStoreInformationCall>);
static_assert(std::is_same_v<decltype(&KV_GlobalMemoryStatus), ce::coredll::GlobalMemoryStatusCall>);
static_assert(std::is_same_v<decltype(&KV_RegFlushKey), ce::coredll::RegFlushKeyCall>);
static_assert(std::is_same_v<decltype(&KV_ImageList_AddMasked), ce::coredll::ImageListAddMaskedCall>);
