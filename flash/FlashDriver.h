#pragma once

#include <cstdint>
#include <functional>

#include "flash/FlashMap.h"

// NOR flash driver: finds out how a bank is wired by the CFI query and drives
// the Intel-style (command set 1) and AMD-style (command set 2) chips through
// the installed FlashBus. It keeps no state between calls; every operation
// probes the banks it touches afresh. Results are 1 for success and 0 for
// failure; the driver shows no message and never retries. No wait for the
// chips lasts longer than the chips' own answer says it can.

// How long a chip takes over one kind of operation: the typical time its CFI
// answer gives, and the limit after which the driver gives up on it (the
// answer's longest time with a generous margin).
struct FlashOperationTime {
    std::uint64_t typicalMicroseconds;
    std::uint64_t limitMicroseconds;
};

struct FlashTimes {
    FlashOperationTime unitProgram;
    FlashOperationTime bufferProgram;
    FlashOperationTime blockErase;
};

// Times for callers that hold only a geometry: typical times slower than any
// known part's, and limits to match (100 ms for a program, about four
// minutes for a block erase).
FlashTimes ConservativeFlashTimes();

// What a probe learns about one bank: exactly 22 unsigned 32-bit words.
struct FlashGeometry {
    std::uint32_t busWidth;        // bytes per bus access: 1, 2 or 4
    std::uint32_t interleave;      // chips side by side on the bus: 1, 2 or 4
    std::uint32_t commandSet;      // low byte of the CFI primary command set
    std::uint32_t chipSize;        // bytes per chip
    std::uint32_t writeBufferSize; // bytes of one chip's write buffer
    std::uint32_t regionCount;     // erase block regions, at most 8
    std::uint32_t blockSize[8];    // bytes per block of one chip
    std::uint32_t blockCount[8];
};
static_assert(sizeof(FlashGeometry) == 22 * sizeof(std::uint32_t));

// Writes `command` into every chip's lane at bankBase + wordIndex * busWidth
// with one access of the bus width. Unknown width/interleave pairs write nothing.
void FlashCommand(std::uint32_t bankBase, std::uint32_t wordIndex, std::uint8_t command,
                  std::uint32_t busWidth, std::uint32_t interleave);

// 1 when bit `bit` is clear in at least one chip's lane of `status`.
int AnyLaneBitClear(std::uint32_t status, unsigned bit, std::uint32_t busWidth, std::uint32_t interleave);

// A query field of 1 to 4 bytes, least significant first, from the first chip's lane.
std::uint32_t ReadQueryField(std::uint32_t bankBase, std::uint32_t queryOffset, unsigned byteCount,
                             std::uint32_t busWidth);

// Fills `geometry` from the CFI answer of the bank at `bankBase`; leaves the
// bank in read mode. Whatever the outcome, ends with 0x00FF00FF written at
// bankBase + 0x154.
int FlashProbe(std::uint32_t bankBase, FlashGeometry& geometry);

// The probe and the chips' times in one query: 1 and both filled, or 0.
int FlashProbeTimes(std::uint32_t bankBase, FlashGeometry& geometry, FlashTimes& times);

// Every wait for the chips below ends by the bus's clock at the limit in
// `times`: the operation then fails and the bank is put back in read mode.
int EraseBlockIntel(std::uint32_t bankBase, std::uint32_t blockAddress, const FlashGeometry& geometry,
                    const FlashTimes& times = ConservativeFlashTimes());
int EraseBlockAmd(std::uint32_t bankBase, std::uint32_t blockAddress, const FlashGeometry& geometry,
                  const FlashTimes& times = ConservativeFlashTimes());

// Program one bus unit (busWidth bytes read from `source`); returns the bytes
// programmed, or 0 on failure.
std::uint32_t ProgramUnitIntel(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& geometry,
                               const void* source, const FlashTimes& times = ConservativeFlashTimes());
std::uint32_t ProgramUnitAmd(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& geometry,
                             const void* source, const FlashTimes& times = ConservativeFlashTimes());

// Program `units` bus units from `source` through the chips' write buffers,
// from `destination`, which starts a buffer line (write buffer size x
// interleave bytes, aligned in the bank) that the units do not leave. Returns
// the bytes programmed, or 0 on failure; a failed buffer program leaves the
// chips ready for the next command (Intel-style status cleared, AMD-style
// abort reset).
std::uint32_t ProgramBufferIntel(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& geometry,
                                 const void* source, std::uint32_t units, const FlashTimes& times);
std::uint32_t ProgramBufferAmd(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& geometry,
                               const void* source, std::uint32_t units, const FlashTimes& times);

// The block walk behind OALFlashErase. Blocks are visited in address order
// from the flash base, whatever the start of the range; the visitor sees each
// one before the walk decides whether to erase it.
struct EraseWalkBlock {
    std::uint32_t bankBase;
    std::uint32_t address;           // first byte of the block
    std::uint32_t span;              // block size of one chip x interleave
    bool overlapsRange;              // the walk is about to erase it
    const FlashGeometry& geometry;   // of the bank being walked
};
using EraseWalkVisitor = std::function<void(const EraseWalkBlock&)>;

enum class EraseWalkResult {
    Done,                  // every overlapping block erased, or the walk ran past the last bank
    FirstProbeFailed,      // nothing answers at the flash base; nothing was erased
    BlockEraseFailed,
    UnsupportedCommandSet, // neither 1 nor 2
    NoEraseRegions,        // a bank that answers but describes no blocks
};

EraseWalkResult WalkEraseBlocks(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length,
                                const EraseWalkVisitor& visitor = {});

// Erases every block that overlaps [start, start + length).
[[nodiscard]] int OALFlashErase(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length);

// Programs [destination, destination + length) from `source` and verifies
// every whole 32-bit word of it. Where the chips have a write buffer, whole
// buffer lines are programmed through it and the rest unit by unit.
[[nodiscard]] int FlashProgram(std::uint32_t flashBase, std::uint32_t destination, std::uint32_t length, const void* source);

// Copies `length` bytes from the window at `source` into `destination`.
int FlashRead(std::uint32_t flashBase, std::uint32_t source, std::uint32_t length, void* destination);
