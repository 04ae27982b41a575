#pragma once

#include <cstdint>

#include "osimage/ImageReader.h"

// Replacing the controller's OS with a Windows CE image from a file: the
// whole file is read and found sound first, then the registry hive and the
// OS image region are erased, the erase is checked over the whole system
// region, and the image is written record by record. The caller restarts the
// controller after a completed write; it is then the only way back to a
// running system.
namespace service {

// What the window (or command) that runs an update shows while it runs.
// Calls arrive on the working thread, between steps.
class OsImageUpdateView {
public:
    virtual ~OsImageUpdateView() = default;
    // The registry hive region could not be erased; the update goes on.
    virtual void RegistryNotCleared() = 0;
    // The OS image region is about to be erased: from here on the controller
    // has no complete OS until the write ends.
    virtual void EraseStarting() = 0;
    // The erase walk reached a block; the percent counts from the flash
    // base, not from the region, and can pass 100 on the last blocks.
    virtual void Erasing(std::uint32_t percentFromFlashBase) = 0;
    // No flash answered at the flash base: the walk ends, the erase check
    // follows.
    virtual void FlashNotFound() = 0;
    // About to program a record; the percent includes it.
    virtual void Writing(std::uint32_t percent) = 0;
    // Every record is programmed; the file is still held, as through the
    // whole write.
    virtual void Written() = 0;
};

struct OsImageUpdate {
    enum class Outcome {
        Written,       // every record programmed: restart the controller
        Busy,          // another flash operation runs: nothing was touched
        ImageRefused,  // the file cannot be opened or is not a sound image: nothing was touched
        NotErased,     // the erase check found bytes that are not 0xFF: nothing was written
        ReadFailed,    // the file could not be read again while writing
        ProgramFailed, // a record could not be programmed
    };
    Outcome outcome = Outcome::Busy;
    osimage::ImageFault fault;   // why the image was refused
    osimage::ImageRecord record; // the record the write stopped at (index 0: before the first)
};

OsImageUpdate UpdateOsImage(const char* path, OsImageUpdateView& view);

}  // namespace service

// Bytes of the whole system region that do not read 0xFF; 0 means erased.
std::uint32_t CountUnerasedBytes();
