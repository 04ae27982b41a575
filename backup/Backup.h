#pragma once

#include <cstdint>

#include "flash/Progress.h"

struct FlashUpdateBlock;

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
// least once per transfer buffer moved or block written); without one it
// reports nothing. Given a report, each says there what was at fault and
// which blocks it changed: for callers that act on more than success (a
// command that must tell a refused file from a failing flash, and restart
// only when something changed).

// Blocks of the system region, counted per region, with the chips' typical
// time for what was (or, comparing, would be) done to them.
struct BlockTally {
    std::uint32_t osImageBlocks = 0;  // blocks of the OS image region
    std::uint32_t registryBlocks = 0; // blocks of the registry hive region
    std::uint32_t blockErases = 0;
    // From the probed parts' own CFI answer.
    std::uint64_t chipMicroseconds = 0;

    bool AnyBlock() const { return osImageBlocks != 0 || registryBlocks != 0; }
    // Counts a block that was (or would be) erased or programmed; a block
    // seen again at once (two transfer buffers share it) counts once.
    void Count(const FlashUpdateBlock& block);

private:
    std::uint64_t lastCounted_ = ~std::uint64_t{0};
};

enum class RoutineEnd {
    Done,
    FileRefused,    // missing, unreadable or short, or it failed its test: the flash was not touched
    FileNotWritten, // the file to be written could not be (no room, a folder, a read-only file)
    FileUnreadable, // it passed its test but could not be read through again, after the flash changed
    FlashFailed,    // the flash did not answer as it must, or an erase or a program failed
    NoMemory,       // the routine's buffer could not be had; nothing was touched
};

struct RoutineReport {
    RoutineEnd end = RoutineEnd::Done;
    BlockTally changed;
};

[[nodiscard]] int DumpRegistryToFile(const char* path, ProgressObserver* progress = nullptr,
                       RoutineReport* report = nullptr);
[[nodiscard]] int RestoreRegistryFromFile(const char* path, ProgressObserver* progress = nullptr,
                       RoutineReport* report = nullptr);
// The same restore, telling a failure that left the hive region as it was
// (no file, a short one) from one after its erase began: only the second
// leaves a flash that differs from the registry the controller runs on.
enum class HiveRestore { Restored, FailedBeforeFlash, FailedInFlash };
[[nodiscard]] HiveRestore RestoreRegistryHive(const char* path, ProgressObserver* progress = nullptr,
                                              RoutineReport* report = nullptr);

[[nodiscard]] int BackupAllSystem(const char* path, ProgressObserver* progress = nullptr,
                       RoutineReport* report = nullptr);
// Recomputes the CheckSUM of a system backup file and compares it with the
// stored one. Shows no message.
[[nodiscard]] int VerifyBackupFile(const char* path, ProgressObserver* progress = nullptr);
// Tests the file as VerifyBackupFile does and, when it passes, brings the
// system region to the same open file's bytes block by block: blocks that
// hold them already are left alone, others programmed, erased first where
// a bit must rise.
[[nodiscard]] int RestoreAllSystem(const char* path, ProgressObserver* progress = nullptr,
                       RoutineReport* report = nullptr);

// What a Restore All of a system backup file would change, found by reading
// the file against the flash without changing anything. Counts are of erase
// blocks; a block of the file that needs bits to rise would be erased, one
// that only needs bits cleared programmed where it differs.
struct BackupComparison : BlockTally {
    enum class Outcome {
        FileRefused,     // missing, short, or its CheckSUM does not match: Restore All refuses it too
        FileUnreadable,  // it passed its test but could not be read through again
        FlashUnreadable, // the flash did not answer as the comparison needs
        Compared,
    };
    // The blocks that differ from the file, the erases a Restore All of it
    // would make, and the chips' time for those erases and the programs
    // that follow.
    Outcome outcome = Outcome::FileRefused;
};

// Tests the file as Restore All does and, when it passes, reads it against
// the system region. Shows no message.
[[nodiscard]] BackupComparison CompareBackupWithFlash(const char* path, ProgressObserver* progress = nullptr);
