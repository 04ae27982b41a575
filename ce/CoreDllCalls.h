#pragma once

#include <windows.h>
#include <commctrl.h>

#include "ce/Memory.h"

// The calls the program takes from the device's coredll.dll by name, with
// the convention the device's headers declare for them. The program calls
// through these types and the simulated controller's coredll.dll defines
// its exports with them, so on 32-bit x86, where WINAPI is __stdcall and
// the called function removes its own arguments, the two cannot disagree.
namespace ce::coredll {

using GetSystemMemoryDivisionCall = BOOL(WINAPI*)(DWORD* storagePages, DWORD* programPages, DWORD* pageSize);
using SetSystemMemoryDivisionCall = DWORD(WINAPI*)(DWORD storagePages);
using GetStoreInformationCall = BOOL(WINAPI*)(StoreInformation* store);
using GlobalMemoryStatusCall = void(WINAPI*)(MemoryStatus* status);
using RegFlushKeyCall = LONG(WINAPI*)(HKEY key);
using ImageListAddMaskedCall = int(WINAPI*)(HIMAGELIST list, HBITMAP bitmap, COLORREF mask);

// The exported name's function of type F from `module`, or null.
template <class F>
F Resolve(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace ce::coredll
