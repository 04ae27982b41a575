#pragma once

#include <windows.h>

struct FlashBusCalls;

// The platform library's calls as the program takes them from
// TalPlatformSDK.dll by name, each with its convention named: WINAPI, as
// for the system's own calls. The simulated controller's library defines
// its exports with these same types, so a caller and the library cannot
// disagree on 32-bit x86, where a mismatch leaves the stack off by the
// arguments on every call.
namespace platform::calls {

using Get_Slot_No = BYTE(WINAPI*)();
using GetNameOfModule = int(WINAPI*)(int slot, char* name);
using GetSystemSerialNumber = int(WINAPI*)(BYTE* serial);
using GetOSversion = int(WINAPI*)(wchar_t* text);
using GetSDKversion = int(WINAPI*)(wchar_t* text);
using ChangeSlotTo52R = int(WINAPI*)(BYTE slot);
using Reset_Halvor = void(WINAPI*)();
// Only the simulated controller's library has it: the device maps its
// flash at FLASH_BASE.
using KV7700_FlashBusCalls = const FlashBusCalls*(WINAPI*)();

// The exported name's function of type F from `module`, or null.
template <class F>
F Resolve(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace platform::calls
