#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "flash/BusWiring.h"
#include "flash/FlashBus.h"
#include "flash/FlashDriver.h"

// One bank of the flash as a probe found it: the bus it sits on, how its
// chips are wired, their geometry and times, and the operations of their
// command set, chosen once. Erase and program are the bank's own, so no
// caller passes the wiring along or fetches the bus again.
//
// Every wait for the chips ends by the bus's clock at the limit in the
// bank's times: the operation then fails and the bank is put back in read
// mode.
class FlashBank;

// What a command set does to a bank.
struct CommandSetOps {
    std::uint8_t readArray;
    int (*eraseBlock)(const FlashBank&, std::uint32_t blockAddress);
    std::uint32_t (*programUnit)(const FlashBank&, std::uint32_t destination, const void* source);
    std::uint32_t (*programBuffer)(const FlashBank&, std::uint32_t destination, const void* source,
                                   std::uint32_t units);
};

class FlashBank {
public:
    // The bank at `base`, when its chips answer the query; the probe's
    // geometry and times are also left in `geometry` and `times` whatever
    // the outcome, as FlashProbeTimes reports them.
    static std::optional<FlashBank> Probe(FlashBus& bus, std::uint64_t base);
    static int Probe(FlashBus& bus, std::uint32_t base, FlashGeometry& geometry, FlashTimes& times);

    // A bank whose geometry the caller already holds.
    FlashBank(FlashBus& bus, std::uint32_t base, const FlashGeometry& geometry, const FlashTimes& times);

    FlashBus& bus() const { return *bus_; }
    std::uint32_t base() const { return base_; }
    const cfi::BusWiring& wiring() const { return wiring_; }
    const FlashGeometry& geometry() const { return geometry_; }
    const FlashTimes& times() const { return times_; }
    // nullptr for a command set the driver does not speak: erase and program fail.
    const CommandSetOps* ops() const { return ops_; }

    std::uint64_t span() const { return static_cast<std::uint64_t>(geometry_.chipSize) * geometry_.interleave; }
    std::uint64_t end() const { return base_ + span(); }
    bool holds(std::uint64_t address) const { return address >= base_ && address < end(); }
    // Bytes of the bus that one buffer program covers: every chip's buffer
    // side by side. 0 when the chips have no buffer worth using.
    std::uint32_t bufferLine() const;

    // `command` in every chip's lane at `address` + wordIndex bus units.
    void command(std::uint32_t address, std::uint32_t wordIndex, std::uint8_t command) const;
    void returnToReadMode() const;

    int eraseBlock(std::uint32_t blockAddress) const { return ops_ ? ops_->eraseBlock(*this, blockAddress) : 0; }

    // How the program of [unit, end) begins at bus unit `unit`, the range
    // having started at `start`: a unit the range covers only in part, a
    // whole buffer line, or a single unit. The bytes it moves `unit` on.
    enum class ProgramKind : std::uint8_t { PartialUnit, BufferLine, Unit };
    struct ProgramStep {
        ProgramKind kind;
        std::uint32_t bytes;
    };
    ProgramStep nextProgram(std::uint64_t unit, std::uint64_t start, std::uint64_t end) const;
    // The bus unit that holds `address`.
    std::uint64_t unitOf(std::uint64_t address) const { return address & ~std::uint64_t{wiring_.busWidth() - 1}; }

    // Programs [start, end) of this bank from `source` (end at most end()),
    // whole buffer lines through the write buffer and the rest unit by
    // unit. False at the first program that fails.
    bool program(std::uint64_t start, std::uint64_t end, const std::uint8_t* source) const;

private:
    FlashBus* bus_;
    std::uint32_t base_;
    cfi::BusWiring wiring_;
    FlashGeometry geometry_;
    FlashTimes times_;
    const CommandSetOps* ops_;
};

// The command sets' operations on a bank, whatever command set its probe read.
int EraseBlockIntel(const FlashBank& bank, std::uint32_t blockAddress);
int EraseBlockAmd(const FlashBank& bank, std::uint32_t blockAddress);
std::uint32_t ProgramUnitIntel(const FlashBank& bank, std::uint32_t destination, const void* source);
std::uint32_t ProgramUnitAmd(const FlashBank& bank, std::uint32_t destination, const void* source);
std::uint32_t ProgramBufferIntel(const FlashBank& bank, std::uint32_t destination, const void* source,
                                 std::uint32_t units);
std::uint32_t ProgramBufferAmd(const FlashBank& bank, std::uint32_t destination, const void* source,
                               std::uint32_t units);

// The bus the driver works on: the installed one, or one with nothing
// behind it, where every probe fails.
FlashBus& DriverBus();

// Reads that compare the flash with something go through a buffer of this
// size on the stack: small enough for the program's only thread, large
// enough that a bulk read stays one copy.
inline constexpr std::uint32_t kCompareChunk = 4096;

// Reads [address, address + length) in bulk, a chunk at a time, and hands
// each to `check(offset, bytes, count)` until it returns false. True when
// every chunk passed.
template <typename Check>
bool ReadInChunks(FlashBus& bus, std::uint64_t address, std::uint64_t length, Check&& check)
{
    std::uint8_t chunk[kCompareChunk];
    for (std::uint64_t offset = 0; offset < length;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kCompareChunk, length - offset));
        bus.readBlock(static_cast<std::uint32_t>(address + offset), chunk, n);
        if (!check(offset, static_cast<const std::uint8_t*>(chunk), n))
            return false;
        offset += n;
    }
    return true;
}

// True when [address, address + length) reads as `expected`.
bool ReadsAs(FlashBus& bus, std::uint64_t address, std::uint64_t length, const std::uint8_t* expected);

// True when every byte of [address, address + length) reads 0xFF.
bool ReadsErased(FlashBus& bus, std::uint64_t address, std::uint64_t length);

// Addresses are worked out in 64 bits, so a range or a walk that reaches the
// top of the address space ends there instead of wrapping round to 0.
inline constexpr std::uint64_t kAddressSpaceEnd = 0x100000000ull;

// ---------------------------------------------------------------- the walk over banks and blocks

// One block of the walk, and whether it overlaps the range walked.
struct WalkBlock {
    const FlashBank& bank;
    std::uint32_t address; // first byte of the block
    std::uint32_t span;    // block size of one chip x interleave
    bool overlapsRange;
};

enum class WalkEnd {
    Covered,          // every block up to the end of the range was visited
    PastLastBank,     // the range reaches beyond the last bank that answers
    FirstProbeFailed, // nothing answers at the flash base
    NoEraseRegions,   // a bank that answers but describes no blocks
    Stopped,          // the step said so
};

// Visits the blocks in address order from the flash base, whatever the
// start of the range, up to the end of [start, start + length); `step`
// returns false to stop the walk there.
template <typename Step>
WalkEnd WalkBlocks(FlashBus& bus, std::uint32_t flashBase, std::uint32_t start, std::uint32_t length, Step&& step)
{
    auto bank = FlashBank::Probe(bus, flashBase);
    if (!bank)
        return WalkEnd::FirstProbeFailed;
    const std::uint64_t end = static_cast<std::uint64_t>(start) + length;
    std::uint64_t address = flashBase;
    std::uint32_t region = 0;
    std::uint32_t blockInRegion = 0;
    while (address < end) {
        const FlashGeometry& g = bank->geometry();
        // A bank that describes no erase blocks has no block span to advance by.
        if (region >= g.regionCount)
            return WalkEnd::NoEraseRegions;
        const std::uint64_t span = static_cast<std::uint64_t>(g.blockSize[region]) * g.interleave;
        // An empty range overlaps nothing, not even the block it starts in.
        const bool overlaps = start < address + span && start < end;
        if (!step(WalkBlock{*bank, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(span), overlaps}))
            return WalkEnd::Stopped;
        address += span;
        if (address >= end)
            break;
        if (++blockInRegion < g.blockCount[region])
            continue;
        blockInRegion = 0;
        if (++region < g.regionCount)
            continue;
        bank = FlashBank::Probe(bus, address);
        if (!bank)
            return WalkEnd::PastLastBank;
        region = 0;
    }
    return WalkEnd::Covered;
}
