#pragma once

#include <windows.h>

// The controller's rooted paths ("\Temp", "\windows\x.exe") name the current
// drive: for its life this puts the current directory on drive C, the
// controller's file system inside the prefix.
class OnDriveC {
public:
    OnDriveC()
    {
        GetCurrentDirectoryW(MAX_PATH, previous_);
        SetCurrentDirectoryW(L"C:\\");
    }
    ~OnDriveC() { SetCurrentDirectoryW(previous_); }
    OnDriveC(const OnDriveC&) = delete;
    OnDriveC& operator=(const OnDriveC&) = delete;

private:
    wchar_t previous_[MAX_PATH]{};
};
