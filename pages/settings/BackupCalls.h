#pragma once

#include <cstddef>
#include <string_view>

#include "backup/BackupMessages.h"
#include "flash/Progress.h"

// What the page's four backup commands share around the backup routines.

// While it lives, the backup routines' own messages show in the
// application's box (the stop icon for a failure, the information icon for a
// success).
class AppBoxBackupMessages final : public BackupMessages {
public:
    AppBoxBackupMessages() : previous_(InstallBackupMessages(this)) {}
    ~AppBoxBackupMessages() override { InstallBackupMessages(previous_); }
    AppBoxBackupMessages(const AppBoxBackupMessages&) = delete;
    AppBoxBackupMessages& operator=(const AppBoxBackupMessages&) = delete;

    void Show(std::string_view text, BackupMessageKind kind) override;

private:
    BackupMessages* previous_;
};

// Runs a backup routine with its own messages shown in the application's box.
int RunBackupRoutine(int (&routine)(const char*, ProgressObserver*), const char* path);

// Makes the routines' 8-bit path by keeping each character's low byte. A
// path that would not fit `size` bytes with its terminator, or whose
// characters would turn into others, is refused with a message naming the
// reason before anything is touched (false).
bool ToBackupPath(std::wstring_view text, char* path, std::size_t size);
