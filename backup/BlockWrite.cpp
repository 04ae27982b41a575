#include "backup/BlockWrite.h"

#include "flash/FlashDriver.h"

BlockWriteFailure WriteChangedBlocks(std::uint32_t start, std::uint32_t length, const std::uint8_t* bytes,
                                     ProgressCounter& written)
{
    const FlashUpdateResult result = FlashUpdate(FLASH_BASE, start, length, bytes, [&](const FlashUpdateBlock& block) {
        written.Advance(block.rangeBytes);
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
    return BlockWriteFailure::Program;
}
