#include "pages/RegistrySave.h"

#include "ce/Registry.h"
#include "framework/Services.h"
#include "pages/ControllerRestart.h"
#include "pages/FlashBusy.h"
#include "service/FlashWriterLock.h"

namespace {

constexpr wchar_t kCaption[] = L"Save Registry";
constexpr wchar_t kNotSaved[] =
    L"The change could not be saved: RegFlushKey failed. It is in effect until the controller restarts, and is "
    L"lost then.";
constexpr wchar_t kNotSavedNotRestarted[] =
    L"The change could not be saved: RegFlushKey failed, so the controller has not been restarted. The change is "
    L"in effect until the controller restarts, and is lost then.";

// The flush writes the registry hive region: never while another program
// writes the flash, so `lock` must be held.
bool Flush(HWND owner, const service::FlashWriterLock& lock, const wchar_t* failure)
{
    if (!lock.Held()) {
        ShowFlashBusy();
        return false;
    }
    if (ce::FlushRegistry(HKEY_LOCAL_MACHINE) == ERROR_SUCCESS)
        return true;
    fw::ShowMessage(owner, failure, kCaption, MB_OK | MB_ICONSTOP);
    return false;
}

}  // namespace

bool SaveRegistry(HWND owner)
{
    const service::FlashWriterLock lock;
    return Flush(owner, lock, kNotSaved);
}

// The lock taken for the save is kept into the restart, so no other writer
// can begin in between and be cut off by it.
void SaveRegistryAndRestart(HWND owner)
{
    const service::FlashWriterLock lock;
    if (Flush(owner, lock, kNotSavedNotRestarted))
        RestartController(lock);
}
