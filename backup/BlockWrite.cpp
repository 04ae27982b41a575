/*
 * Makes a stretch of the flash hold given bytes through FlashUpdate, which reports each block it
 * deals with. Each report advances the progress counter and, when a tally is given, is counted by
 * region. The update's result is then sorted into a clearing failure or a programming failure.
 * Clearing the registry hive is the same write, using an all-erased image built in the shared
 * transfer buffer.
 */
#include "backup/BlockWrite.h"

#include <cstring>

#include "backup/Backup.h"
#include "backup/TransferBuffer.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"

void BlockTally::Count(const FlashUpdateBlock& block)
{
    chipMicroseconds += TypicalMicroseconds(block);
    blockErases += block.change == BlockChange::Erase ? 1 : 0;
    // Time and erases are added for every report, but a block is counted as changed only once
    // while its reports follow one another at the same address.
    if (block.change == BlockChange::None || block.address == lastCounted_)
        return;
    lastCounted_ = block.address;
    // Blocks that start below REGISTRY_REGION_START count as OS image blocks, and the rest count
    // as registry blocks.
    ++(block.address < REGISTRY_REGION_START ? osImageBlocks : registryBlocks);
}

BlockWriteFailure WriteChangedBlocks(std::uint32_t start, std::uint32_t length, const std::uint8_t* bytes,
                                     ProgressCounter& written, BlockTally* changed)
{
    const FlashUpdateResult result = FlashUpdate(FLASH_BASE, start, length, bytes, [&](const FlashUpdateBlock& block) {
        written.Advance(block.rangeBytes);
        if (changed != nullptr)
            changed->Count(block);
    });
    switch (result) {
    case FlashUpdateResult::Done:
        return BlockWriteFailure::None;
    // Failures that the erase before the programming used to meet first.
    case FlashUpdateResult::FirstProbeFailed:
    case FlashUpdateResult::UnsupportedCommandSet:
    case FlashUpdateResult::NoEraseRegions:
    case FlashUpdateResult::EraseFailed:
        return BlockWriteFailure::Clear;
    case FlashUpdateResult::Refused:
    case FlashUpdateResult::OutsideFlash:
    case FlashUpdateResult::ProgramFailed:
    case FlashUpdateResult::OutOfMemory:
        break;
    }
    // Each remaining result falls through to this line and is reported as a programming failure.
    return BlockWriteFailure::Program;
}

BlockWriteFailure ClearRegistryHive(ProgressCounter& erased, BlockTally* changed)
{
    // The erased image is built in the shared transfer buffer, so the region must fit inside it.
    static_assert(REGISTRY_REGION_SIZE <= TRANSFER_BUFFER_SIZE);
    std::memset(theTransferBuffer, FLASH_ERASED_BYTE, REGISTRY_REGION_SIZE);
    return WriteChangedBlocks(REGISTRY_REGION_START, REGISTRY_REGION_SIZE, theTransferBuffer, erased, changed);
}
