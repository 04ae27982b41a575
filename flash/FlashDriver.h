#pragma once

#include <cstdint>
#include <functional>

#include "flash/FlashMap.h"

// NOR flash driver: finds out how a bank is wired by the CFI query and drives
// the Intel-style (command set 1) and AMD-style (command set 2) chips through
// the installed FlashBus. It keeps no state between calls; every operation
// probes the banks it touches afresh. Results are 1 for success and 0 for
// failure, or, for the erase walk and FlashUpdate, a value that names what
// failed; the driver shows no message and never retries. No wait for the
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

// The block walk behind OALFlashErase. Blocks are visited in address order
// from the flash base, whatever the start of the range; the visitor sees each
// one before the walk decides whether to erase it.
struct EraseWalkBlock {
    std::uint32_t bankBase;
    std::uint32_t address;           // first byte of the block
    std::uint32_t span;              // block size of one chip x interleave
    bool overlapsRange;              // in the range: the walk erases it (or skips it, when it reads erased and is told to)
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

// What the walk does with a block of the range that already reads erased:
// erase it all the same, or leave it as it is (the visitor still sees it).
enum class ErasedBlocks { Erase, Skip };

EraseWalkResult WalkEraseBlocks(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length,
                                const EraseWalkVisitor& visitor = {}, ErasedBlocks erased = ErasedBlocks::Erase);

// Erases every block that overlaps [start, start + length).
[[nodiscard]] int OALFlashErase(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length);

// Programs [destination, destination + length) from `source` and verifies
// every whole 32-bit word of it. Where the chips have a write buffer, whole
// buffer lines are programmed through it and the rest unit by unit.
[[nodiscard]] int FlashProgram(std::uint32_t flashBase, std::uint32_t destination, std::uint32_t length, const void* source);

// Copies `length` bytes from the window at `source` into `destination`.
int FlashRead(std::uint32_t flashBase, std::uint32_t source, std::uint32_t length, void* destination);

// ---------------------------------------------------------------- bringing a range to given bytes

// What a block of the range needed to hold the wanted bytes.
enum class BlockChange {
    None,    // it held them already: left alone
    Program, // the wanted bytes only clear bits that are set: the lines that differ programmed
    Erase,   // erased, then every line that is not blank programmed
};

// One block of the range, once it has been dealt with (or, comparing, once
// it is known what it would need). Programs are counted as the chips see
// them: write buffer programs, and single units where a range has no whole
// line or the chips have no buffer.
struct FlashUpdateBlock {
    std::uint32_t address; // first byte of the block
    std::uint32_t span;
    std::uint32_t rangeBytes; // bytes of the range in the block
    BlockChange change;
    std::uint32_t bufferPrograms;
    std::uint32_t unitPrograms;
    FlashTimes times; // of the bank's chips
};
using FlashUpdateVisitor = std::function<void(const FlashUpdateBlock&)>;

// The chips' typical time for what a block took: its erase, if any, and its programs.
std::uint64_t TypicalMicroseconds(const FlashUpdateBlock& block);

enum class FlashUpdateResult {
    Done,
    Refused,               // no source, a destination below the flash base, or a range past 4 GiB
    FirstProbeFailed,      // nothing answers at the flash base; nothing was touched
    OutsideFlash,          // the range reaches past the last bank that answers
    UnsupportedCommandSet, // neither 1 nor 2
    NoEraseRegions,        // a bank that answers but describes no blocks
    EraseFailed,
    ProgramFailed,         // a program failed, or a block did not read back as wanted
    OutOfMemory,           // no room to keep the bytes of a block outside the range over its erase
};

enum class FlashUpdateMode {
    Write,   // change the blocks that differ
    Compare, // only tell, through the visitor, what each block would need
};

// Makes [destination, destination + length) hold the bytes at `source`,
// block by block: a block that holds them already is left alone; one whose
// wanted bytes only clear bits is programmed where it differs, without an
// erase; any other is erased and programmed. Programming goes through the
// write buffers where the chips have them. Bytes of a block outside the
// range keep their values, erase or not. Each block is read back once it
// has changed, and the visitor sees every block of the range, changed or
// not, after it has been dealt with. Stops at the first failure: blocks
// before it hold the wanted bytes, blocks after it are untouched.
FlashUpdateResult FlashUpdate(std::uint32_t flashBase, std::uint32_t destination, std::uint32_t length,
                              const void* source, const FlashUpdateVisitor& visitor = {},
                              FlashUpdateMode mode = FlashUpdateMode::Write);
