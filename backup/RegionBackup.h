#pragma once

#include <cstdint>

#include "backup/Backup.h"
#include "flash/FlashMap.h"
#include "flash/Progress.h"

// The system backup routines over any stretch of the flash window. The
// program uses them for the system region only (backup/Backup.h); tests and
// benchmarks take other sizes to show behaviour that does not depend on it,
// such as the memory used.
struct FlashRegion {
    std::uint32_t start;
    std::uint32_t size;
};

inline constexpr FlashRegion kSystemRegion{SYSTEM_REGION_START, SYSTEM_REGION_SIZE};

int BackupFlashRegion(const char* path, FlashRegion region, ProgressObserver* progress = nullptr,
                      RoutineReport* report = nullptr);
int VerifyRegionBackup(const char* path, std::uint32_t contentSize, ProgressObserver* progress = nullptr);
int RestoreFlashRegion(const char* path, FlashRegion region, ProgressObserver* progress = nullptr,
                       RoutineReport* report = nullptr);
BackupComparison CompareRegionBackup(const char* path, FlashRegion region, ProgressObserver* progress = nullptr);
