#pragma once

#include <cstdint>

#include "backup/Backup.h"
#include "osimage/ImageReader.h"

// Bringing the controller's system region to a Windows CE image from a file.
// The image defines the whole region: its records over 0xFF in the OS image
// region, and the registry hive erased, since a hive written by another OS
// may not suit the new one. The whole file is read and found sound first;
// then the flash is compared with it block by block, and only blocks that
// differ are erased or programmed. When the OS image region holds the image
// already nothing is written and the hive is kept: the controller keeps its
// configuration and needs no restart. Otherwise the hive is cleared before
// the first OS block changes, and the caller restarts the controller after
// a completed update; it is then the only way back to a running system.
namespace service {

// What the window (or command) that runs an update shows while it runs.
// Calls arrive on the working thread, between steps.
class OsImageUpdateView {
public:
    virtual ~OsImageUpdateView() = default;
    // A block of the OS image region differs from the image: the hive is
    // about to be cleared and the OS changed. From here on the controller
    // has no complete OS until the update ends.
    virtual void ChangeStarting() = 0;
    // The hive's clear has dealt with `percent` of the hive region.
    virtual void Erasing(std::uint32_t percent) = 0;
    // The registry hive region could not be brought to blank; nothing of the
    // OS has been changed, and the update ends.
    virtual void RegistryNotCleared() = 0;
    // No flash answered at the flash base: the update ends, nothing changed.
    virtual void FlashNotFound() = 0;
    // The blocks of the OS image region compared with the image, and
    // written where they differ, make up `percent` of the region; never
    // more than 100.
    virtual void Writing(std::uint32_t percent) = 0;
    // Every block of the system region holds its target; the file is still
    // held, as through the whole update.
    virtual void Written() = 0;
};

struct OsImageUpdate {
    enum class Outcome {
        Unchanged,     // the OS image region held the image: nothing written, the hive kept, no restart
        Written,       // the system region holds the image and a blank hive: restart the controller
        Busy,          // another flash operation runs: nothing was touched
        ImageRefused,  // the file cannot be opened, is not a sound image, or read otherwise before anything changed: nothing was touched
        NoMemory,      // the list of the image's records could not be held: nothing was touched
        FlashNotRead,  // the flash could not be read against the image (nothing answers as a flash there): nothing was touched
        NotErased,     // a block of the system region does not read as its target (erase check)
        ReadFailed,    // the file could not be read again after the flash changed (`record` says where)
        ProgramFailed, // the flash at `flashAddress` could not be brought to its target
    };
    Outcome outcome = Outcome::Busy;
    osimage::ImageFault fault;   // why the image was refused
    osimage::ImageRecord record; // the record the file could not be read again at (index 0: none)
    std::uint32_t flashAddress = 0;
    BlockTally blocks;           // the blocks changed, per region, and the chips' time for them
};

OsImageUpdate UpdateOsImage(const char* path, OsImageUpdateView& view);

}  // namespace service
