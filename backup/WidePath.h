#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

// The file calls of Windows CE take wide names; the 8-bit path is read the
// way fopen reads it, in the ANSI code page, so both name the same file.
inline std::wstring WidePath(const std::string& path)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
    return wide;
}
#endif
