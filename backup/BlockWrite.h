#pragma once

#include <cstdint>

#include "flash/Progress.h"

struct BlockTally;

// The restore routines bring the flash to a file's bytes block by block: a
// block that already holds them is neither erased nor programmed, which
// spares its limited erase cycles and most of a restore's time when the file
// is close to the flash.

// What stopped the flash from taking the bytes: clearing its blocks (an
// erase failed, or the flash did not answer as blocks to be erased must) or
// programming them.
enum class BlockWriteFailure { None, Clear, Program };

// Makes [start, start + length) of the flash hold `bytes`, counting every
// block's part of it in `written` once the block is dealt with, changed or
// not, and the blocks that changed in `changed`, when given.
BlockWriteFailure WriteChangedBlocks(std::uint32_t start, std::uint32_t length, const std::uint8_t* bytes,
                                     ProgressCounter& written, BlockTally* changed = nullptr);

// Brings the registry hive region to 0xFF the same way: blocks that read
// blank already are left alone, and the bytes of a block that lie outside
// the region (the end of the OS image, where one block holds both) keep
// their values. Uses the shared transfer buffer, and leaves it blank over
// the region's size: the hive's target, for a check that follows.
BlockWriteFailure ClearRegistryHive(ProgressCounter& erased, BlockTally* changed = nullptr);
