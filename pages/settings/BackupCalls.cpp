/*
 * Wraps the backup routines for the settings page. RunServiceOperation runs one operation as
 * exclusive work, with its messages sent to application message boxes. ToBackupPath checks a wide
 * path before narrowing it into the caller's buffer.
 */
#include "pages/settings/BackupCalls.h"

#include <windows.h>

#include <cwchar>
#include <iterator>
#include <string>

#include "backup/BackupMessages.h"
#include "ce/Path.h"
#include "ce/Text.h"
#include "framework/ExclusiveWork.h"
#include "framework/Services.h"
#include "pages/FlashBusy.h"

namespace {

class AppBoxBackupMessages final : public BackupMessages {
public:
    void Show(std::string_view text, BackupMessageKind kind) override
    {
        fw::ShowAppMessage(ce::Widen(text), MB_OK | (kind == BackupMessageKind::Error ? MB_ICONSTOP : MB_ICONINFORMATION));
    }
};

}  // namespace

service::Result RunServiceOperation(service::Result (&operation)(const char*, ProgressObserver*), const char* path)
{
    const fw::ExclusiveWork alone;
    AppBoxBackupMessages boxes;
    // boxes is declared before shown, so it is destroyed after the scope object that holds its
    // address.
    ScopedBackupMessages shown(&boxes);
    const service::Result result = operation(path, InstalledBackupProgress());
    if (result.outcome == service::Outcome::Busy)
        ShowFlashBusy();
    return result;
}

bool ToBackupPath(std::wstring_view text, char* path, std::size_t size)
{
    if (!ce::IsEightBit(text)) {
        fw::ShowAppMessage(L"The path of the backup file has characters outside the 8-bit range.",
                           MB_OK | MB_ICONSTOP);
        return false;
    }
    if (!ce::ToNarrowPath(text, path, size)) {
        fw::ShowAppMessage(
            ce::Format(L"The path of the backup file is longer than %d characters.", static_cast<int>(size - 1)),
            MB_OK | MB_ICONSTOP);
        return false;
    }
    return true;
}
