#pragma once

#include <cstddef>
#include <string_view>

#include "backup/Backup.h"
#include "flash/Progress.h"

// What the page's four backup commands share around the backup routines.

// Runs a backup routine with its own messages shown in the application's
// box (the stop icon for a failure, the information icon for a success) and
// its progress where a window has asked for it. Nothing else of the program
// can start meanwhile.
int RunBackupRoutine(int (&routine)(const char*, ProgressObserver*), const char* path);
HiveRestore RunBackupRoutine(HiveRestore (&routine)(const char*, ProgressObserver*), const char* path);

// Makes the routines' 8-bit path by keeping each character's low byte. A
// path that would not fit `size` bytes with its terminator, or whose
// characters would turn into others, is refused with a message naming the
// reason before anything is touched (false).
bool ToBackupPath(std::wstring_view text, char* path, std::size_t size);
