#include "pages/settings/BackupCalls.h"

#include <windows.h>

#include <cwchar>
#include <iterator>
#include <string>

#include "ce/Path.h"
#include "framework/Services.h"

void AppBoxBackupMessages::Show(std::string_view text, BackupMessageKind kind)
{
    std::wstring wide;
    for (char c : text)
        wide.push_back(static_cast<unsigned char>(c));
    fw::ShowAppMessage(wide, MB_OK | (kind == BackupMessageKind::Error ? MB_ICONSTOP : MB_ICONINFORMATION));
}

int RunBackupRoutine(int (&routine)(const char*, ProgressObserver*), const char* path)
{
    AppBoxBackupMessages shown;
    return routine(path, nullptr);
}

bool ToBackupPath(std::wstring_view text, char* path, std::size_t size)
{
    if (!ce::IsEightBit(text)) {
        fw::ShowAppMessage(L"The path of the backup file has characters outside the 8-bit range.",
                           MB_OK | MB_ICONSTOP);
        return false;
    }
    if (!ce::ToNarrowPath(text, path, size)) {
        wchar_t message[100];
        swprintf(message, std::size(message), L"The path of the backup file is longer than %d characters.",
                 static_cast<int>(size - 1));
        fw::ShowAppMessage(message, MB_OK | MB_ICONSTOP);
        return false;
    }
    return true;
}
