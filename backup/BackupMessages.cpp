#include "backup/BackupMessages.h"

#include <cstdio>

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
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

int ReportBackupFailure(std::string_view text)
{
    ShowBackupMessage(text, BackupMessageKind::Error);
    return -1;
}

ProgressObserver* InstallBackupProgress(ProgressObserver* observer)
{
    ProgressObserver* previous = g_progress;
    g_progress = observer;
    return previous;
}

ProgressObserver* InstalledBackupProgress() { return g_progress; }
