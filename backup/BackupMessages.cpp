/*
 * Keeps two process-wide hooks: where the backup routines' messages go, and which progress
 * observer they report to. Each install call hands back the hook it replaced, so the scoped
 * helpers in the header can put it back. With no message sink installed, texts go to standard
 * error. The failure helpers show an error text and give the routines' result.
 */
#include "backup/BackupMessages.h"

#include <cstdio>

#include "backup/Backup.h"

namespace {
BackupMessages* g_messages = nullptr;
ProgressObserver* g_progress = nullptr;
}

BackupMessages* InstallBackupMessages(BackupMessages* messages)
{
    BackupMessages* previous = g_messages;
    g_messages = messages;
    return previous;
}

void ShowBackupMessage(std::string_view text, BackupMessageKind kind)
{
    if (g_messages != nullptr) {
        g_messages->Show(text, kind);
        return;
    }
    // The %.*s format prints exactly text.size() bytes, because a string_view need not end in a
    // null character.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

int ReportBackupFailure(std::string_view text)
{
    ShowBackupMessage(text, BackupMessageKind::Error);
    return -1;
}

int EndRoutine(RoutineReport* report, RoutineEnd end)
{
    if (report != nullptr)
        report->end = end;
    // Only Done gives 0; every other end gives -1, so the report form of ReportBackupFailure
    // returns -1 unless it is given Done.
    return end == RoutineEnd::Done ? 0 : -1;
}

int ReportBackupFailure(RoutineReport* report, RoutineEnd end, std::string_view text)
{
    ShowBackupMessage(text, BackupMessageKind::Error);
    return EndRoutine(report, end);
}

ProgressObserver* InstallBackupProgress(ProgressObserver* observer)
{
    ProgressObserver* previous = g_progress;
    g_progress = observer;
    return previous;
}

ProgressObserver* InstalledBackupProgress() { return g_progress; }
