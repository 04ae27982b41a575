#pragma once

#include <windows.h>

#include <string>
#include <string_view>

class FlashBus;

namespace platform {

// The controller's platform library. Pages call it through here so that
// tests can put a scripted controller in its place.
class PlatformLibrary {
public:
    virtual ~PlatformLibrary() = default;
    virtual BYTE Get_Slot_No() = 0;
    virtual int GetNameOfModule(int slot, char* name) = 0;
    virtual int GetSystemSerialNumber(BYTE* serial) = 0;
    virtual int GetOSversion(wchar_t* text) = 0;
    virtual int GetSDKversion(wchar_t* text) = 0;
    virtual int ChangeSlotTo52R(BYTE slot) = 0;
    virtual void Reset_Halvor() = 0;
};

// The controller's I/O slots, numbered 1 to 7: every controller with slots
// has seven, whatever number the library gives.
inline constexpr int kSlotCount = 7;
// The library reports a module's model less this as the module's code.
inline constexpr int kModelCodeOffset = 6600;
// The name the library gives a module of the serially addressed series,
// which does not tell the library its model; an empty slot reads the same.
inline constexpr std::string_view kSerialModuleName = "6600";

// What the library says of the module in a slot.
struct SlotModule {
    int code = 0;
    std::string name;
    bool IsSerialModule() const { return name == kSerialModuleName; }
};

// Asks the library in use (one GetNameOfModule call) for the module in
// `slot`. The name is taken up to its terminator within the 8 bytes the
// library writes, from a cleared buffer of 16.
SlotModule ReadSlotModule(int slot);

// The library in use: TalPlatformSDK.dll once Load has succeeded, or
// whatever a test installed.
PlatformLibrary& Platform();
void UsePlatform(PlatformLibrary* library);  // null: the loaded DLL

// Resolves the seven calls by name from TalPlatformSDK.dll. False when the
// library or one of its calls is missing; the program cannot run then.
bool LoadPlatformLibrary();

// The bus of the flash window. The device maps its flash at FLASH_BASE;
// elsewhere the simulated controller's platform library hands out its
// flash chips. Null when there is no flash to reach.
FlashBus* FlashWindow();

}  // namespace platform
