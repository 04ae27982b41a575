#pragma once

#include <windows.h>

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
