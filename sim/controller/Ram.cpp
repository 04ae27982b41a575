/*
 * Derives the controller's page counts and the 32-bit figures its answers report from a
 * RamDivision. The fixed in-use byte counts become pages by rounding up, and every byte total is
 * computed in 64 bits and clamped to 32 bits before it is returned.
 */
#include "sim/controller/Ram.h"

#include <algorithm>
#include <limits>

namespace kv7700 {

namespace {

std::uint32_t Saturated(std::uint64_t bytes)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
}

// Rounds up: 3 MiB at 4096-byte pages is 768 pages, and a single byte still takes one page.
std::uint32_t PagesFor(std::uint64_t bytes, std::uint32_t pageSize)
{
    return Saturated((bytes + pageSize - 1) / pageSize);
}

}  // namespace

std::uint32_t RamDivision::storageInUsePages() const { return PagesFor(kStorageInUseBytes, pageSize); }

std::uint32_t RamDivision::programInUsePages() const { return PagesFor(kProgramInUseBytes, pageSize); }

bool RamDivision::Holds(std::uint64_t storage) const
{
    // Storage must get at least its in-use pages and programs at least theirs; storage <=
    // totalPages is tested before the subtraction, so it never wraps.
    return storage >= storageInUsePages() && storage <= totalPages && totalPages - storage >= programInUsePages();
}

StoreFigures RamDivision::Store() const
{
    // When the store is smaller than its in-use count, free space reports zero rather than a
    // wrapped value.
    const std::uint64_t inUse = std::min(storagePages, storageInUsePages());
    return {Saturated(std::uint64_t{storagePages} * pageSize),
            Saturated((std::uint64_t{storagePages} - inUse) * pageSize)};
}

MemoryFigures RamDivision::Memory() const
{
    const std::uint64_t program = programPages();
    const std::uint64_t inUse = std::min<std::uint64_t>(program, programInUsePages());
    const std::uint64_t inUseBytes = inUse * pageSize;
    // Load is the in-use share of program pages, or 100 when there are none; at 4096-byte pages,
    // 3072 in-use pages of 4096 gives 75. Free virtual memory is the slot less the in-use bytes,
    // never below zero.
    return {program ? static_cast<std::uint32_t>(inUse * 100 / program) : 100u,
            Saturated(program * pageSize),
            Saturated((program - inUse) * pageSize),
            static_cast<std::uint32_t>(kProcessSlotBytes),
            static_cast<std::uint32_t>(kProcessSlotBytes - std::min(inUseBytes, kProcessSlotBytes))};
}

}  // namespace kv7700
