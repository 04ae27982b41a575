#pragma once

#include <string_view>

#include "flash/Progress.h"

// The backup routines tell the user themselves what went wrong and when a
// registry move succeeded. They are portable, so they do not show boxes:
// the program installs where their messages go (the application's message
// box), and tests record them.
enum class BackupMessageKind { Error, Success };

class BackupMessages {
public:
    virtual ~BackupMessages() = default;
    virtual void Show(std::string_view text, BackupMessageKind kind) = 0;

protected:
    BackupMessages() = default;
    BackupMessages(const BackupMessages&) = default;
    BackupMessages& operator=(const BackupMessages&) = default;
};

// Returns the messages installed before (nullptr if none). With none
// installed the texts go to the standard error stream.
BackupMessages* InstallBackupMessages(BackupMessages* messages);

void ShowBackupMessage(std::string_view text, BackupMessageKind kind);

// Shows an error text and gives the routines' failure result, -1.
int ReportBackupFailure(std::string_view text);

struct RoutineReport;
enum class RoutineEnd;
// Notes in `report` (when there is one) how a routine ended and gives the
// routines' failure result, -1; with a text, shows it first.
int EndRoutine(RoutineReport* report, RoutineEnd end);
int ReportBackupFailure(RoutineReport* report, RoutineEnd end, std::string_view text);

// Installs messages for the lifetime of the object and puts the previous
// ones back afterwards.
class ScopedBackupMessages {
public:
    explicit ScopedBackupMessages(BackupMessages* messages) : previous_(InstallBackupMessages(messages)) {}
    ~ScopedBackupMessages() { InstallBackupMessages(previous_); }
    ScopedBackupMessages(const ScopedBackupMessages&) = delete;
    ScopedBackupMessages& operator=(const ScopedBackupMessages&) = delete;

private:
    BackupMessages* previous_;
};

// Where the page commands that run the routines send their progress: the
// window that shows it installs itself around the command it starts (the
// service technician's page); with none installed no progress is shown and
// the routines run as they always did.
ProgressObserver* InstallBackupProgress(ProgressObserver* observer);
ProgressObserver* InstalledBackupProgress();

class ScopedBackupProgress {
public:
    explicit ScopedBackupProgress(ProgressObserver* observer) : previous_(InstallBackupProgress(observer)) {}
    ~ScopedBackupProgress() { InstallBackupProgress(previous_); }
    ScopedBackupProgress(const ScopedBackupProgress&) = delete;
    ScopedBackupProgress& operator=(const ScopedBackupProgress&) = delete;

private:
    ProgressObserver* previous_;
};
