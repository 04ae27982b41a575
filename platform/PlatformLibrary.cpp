/*
 * Connects the abstract PlatformLibrary to TalPlatformSDK.dll and keeps a replaceable pointer to
 * the library in use. LoadedLibrary loads the DLL and resolves each export into a function
 * pointer. Its overrides forward to those pointers and return 0, or do nothing, for any pointer
 * left null, so a call made before a successful Load never jumps through null. ReadSlotModule goes
 * through whichever library UsePlatform installed last. FlashWindow does not: on the device it
 * gives a fixed device bus, and elsewhere it asks the loaded DLL.
 */
#include "platform/PlatformLibrary.h"

#include <cstring>

#include "ce/Owner.h"
#include "flash/DeviceFlashBus.h"
#include "flash/FlashBusCalls.h"
#include "platform/PlatformCalls.h"

namespace platform {

namespace {

class LoadedLibrary final : public PlatformLibrary {
public:
    bool Load()
    {
        module_.reset(LoadLibraryW(L"TalPlatformSDK.dll"));
        if (!module_)
            return false;
        // The && chain stops at the first missing export, leaves the later pointers null and makes
        // Load report failure.
        return Resolve(getSlotNo_, "Get_Slot_No") && Resolve(getNameOfModule_, "GetNameOfModule") &&
               Resolve(getSystemSerialNumber_, "GetSystemSerialNumber") && Resolve(getOSversion_, "GetOSversion") &&
               Resolve(getSDKversion_, "GetSDKversion") && Resolve(changeSlotTo52R_, "ChangeSlotTo52R") &&
               Resolve(resetHalvor_, "Reset_Halvor");
    }

    BYTE Get_Slot_No() override { return getSlotNo_ ? getSlotNo_() : 0; }
    int GetNameOfModule(int slot, char* name) override { return getNameOfModule_ ? getNameOfModule_(slot, name) : 0; }
    int GetSystemSerialNumber(BYTE* serial) override
    {
        return getSystemSerialNumber_ ? getSystemSerialNumber_(serial) : 0;
    }
    int GetOSversion(wchar_t* text) override { return getOSversion_ ? getOSversion_(text) : 0; }
    int GetSDKversion(wchar_t* text) override { return getSDKversion_ ? getSDKversion_(text) : 0; }
    int ChangeSlotTo52R(BYTE slot) override { return changeSlotTo52R_ ? changeSlotTo52R_(slot) : 0; }
    void Reset_Halvor() override
    {
        if (resetHalvor_)
            resetHalvor_();
    }

private:
    template <class F>
    bool Resolve(F& function, const char* name)
    {
        function = calls::Resolve<F>(module_.get(), name);
        return function != nullptr;
    }

public:
    FlashBus* SimulatedFlash() const
    {
        // Looked up on each call rather than in Load, so a library without this export still loads
        // and only yields no flash.
        const auto get = calls::Resolve<calls::KV7700_FlashBusCalls>(module_.get(), "KV7700_FlashBusCalls");
        // The library, and its table with it, stays loaded for the run.
        return get ? BusOverCalls(get()) : nullptr;
    }

private:
    ce::Module module_;
    calls::Get_Slot_No getSlotNo_ = nullptr;
    calls::GetNameOfModule getNameOfModule_ = nullptr;
    calls::GetSystemSerialNumber getSystemSerialNumber_ = nullptr;
    calls::GetOSversion getOSversion_ = nullptr;
    calls::GetSDKversion getSDKversion_ = nullptr;
    calls::ChangeSlotTo52R changeSlotTo52R_ = nullptr;
    calls::Reset_Halvor resetHalvor_ = nullptr;
};

LoadedLibrary loaded;
PlatformLibrary* current = &loaded;

}  // namespace

PlatformLibrary& Platform() { return *current; }

SlotModule ReadSlotModule(int slot)
{
    // The library writes up to 8 bytes. The cleared 16-byte buffer leaves room past that, and
    // strnlen caps the name at 8, so an unterminated name still ends there.
    constexpr size_t kNameBytes = 8;
    char name[16] = {};
    SlotModule module;
    module.code = Platform().GetNameOfModule(slot, name);
    module.name.assign(name, strnlen(name, kNameBytes));
    return module;
}
// Null puts back the DLL-backed library, so a test can undo its substitute.
void UsePlatform(PlatformLibrary* library) { current = library ? library : &loaded; }
bool LoadPlatformLibrary() { return loaded.Load(); }

FlashBus* FlashWindow()
{
#if defined(_WIN32_WCE)
    static DeviceFlashBus device;
    return &device;
#else
    return loaded.SimulatedFlash();
#endif
}

}  // namespace platform
