#pragma once

#include "flash/Progress.h"

// Raw copies of flash regions in files. A registry dump file holds the
// registry hive region byte for byte; a system backup file holds the whole
// system region (OS image and registry hive) followed by its four-byte
// CheckSUM (backup/CheckSum.h). Neither has a header.
//
// Each routine takes the file's path as a terminated 8-bit string, reports
// what went wrong through the installed BackupMessages (backup/BackupMessages.h)
// and returns 0 for success, -1 for failure. None restarts the controller or
// touches the registry otherwise; the callers do what follows. Written files
// appear only once they are whole: a failure leaves an earlier file as it was.
// Given a progress observer, each reports every phase it goes through (at
// least once per transfer buffer moved); without one it reports nothing.

[[nodiscard]] int DumpRegistryToFile(const char* path, ProgressObserver* progress = nullptr);
[[nodiscard]] int RestoreRegistryFromFile(const char* path, ProgressObserver* progress = nullptr);

[[nodiscard]] int BackupAllSystem(const char* path, ProgressObserver* progress = nullptr);
// Recomputes the CheckSUM of a system backup file and compares it with the
// stored one. Shows no message.
[[nodiscard]] int VerifyBackupFile(const char* path, ProgressObserver* progress = nullptr);
// Tests the file as VerifyBackupFile does and, when it passes, erases the
// system region and programs it from the same open file.
[[nodiscard]] int RestoreAllSystem(const char* path, ProgressObserver* progress = nullptr);
