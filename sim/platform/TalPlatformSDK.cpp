// The simulated controller's platform library: the seven calls the program
// imports by name, answering as a controller with no I/O slots.
#include <windows.h>

#include <cstring>
#include <cwchar>

#define TAL_EXPORT extern "C" __declspec(dllexport)

namespace {
constexpr BYTE kSerialNumber[8] = {0x4B, 0x37, 0x37, 0x30, 0x00, 0x01, 0x23, 0x45};
constexpr wchar_t kOsVersion[] = L"Windows CE 6.0 R3 (KV7700 BSP 2.4.1)";
constexpr wchar_t kSdkVersion[] = L"TalPlatformSDK 3.2.0";
}  // namespace

TAL_EXPORT BYTE Get_Slot_No(void) { return 0; }

TAL_EXPORT int GetNameOfModule(int slot, char* name)
{
    if (name != nullptr)
        name[0] = '\0';
    return slot >= 1 && slot <= 7 ? 0 : -1;
}

TAL_EXPORT int GetSystemSerialNumber(BYTE* serial)
{
    if (serial != nullptr)
        std::memcpy(serial, kSerialNumber, sizeof(kSerialNumber));
    return 1;
}

// Callers give 80 characters.
TAL_EXPORT int GetOSversion(wchar_t* text)
{
    if (text != nullptr)
        wcsncpy(text, kOsVersion, 80);
    return 1;
}

TAL_EXPORT int GetSDKversion(wchar_t* text)
{
    if (text != nullptr)
        wcsncpy(text, kSdkVersion, 80);
    return 1;
}

TAL_EXPORT int ChangeSlotTo52R(BYTE) { return 1; }

// Restarting the controller ends the program that asked for it.
TAL_EXPORT void Reset_Halvor(void) { ExitProcess(0); }
