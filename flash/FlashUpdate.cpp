#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "flash/FlashBank.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"

namespace {

// What [address, address + length) needs to read as `wanted`. Stops reading
// at the first byte that needs an erase: nothing after it changes the answer.
BlockChange Compare(FlashBus& bus, std::uint64_t address, std::uint64_t length, const std::uint8_t* wanted)
{
    BlockChange change = BlockChange::None;
    const bool noErase = ReadInChunks(bus, address, length, [&](std::uint64_t offset, const std::uint8_t* current,
                                                                std::uint32_t n) {
        const std::uint8_t* w = wanted + offset;
        if (std::memcmp(current, w, n) == 0)
            return true;
        change = BlockChange::Program;
        for (std::uint32_t i = 0; i < n; ++i) {
            if ((w[i] & current[i]) != w[i])
                return false;
        }
        return true;
    });
    return noErase ? change : BlockChange::Erase;
}

bool Blank(const std::uint8_t* bytes, std::uint64_t length)
{
    return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == FLASH_ERASED_BYTE; });
}

// Bytes of one part of a block and what they must become.
struct Part {
    std::uint64_t start;
    std::uint64_t end;
    const std::uint8_t* wanted;
};

// Programs (or, comparing, only counts) the pieces of a part that must
// change, a buffer line at a time (a unit at a time on chips without a
// buffer), lines aligned in the bank as the write buffers are. After an
// erase a piece changes unless it is blank; otherwise unless the flash
// already holds it.
class PartWriter {
public:
    PartWriter(const FlashBank& bank, FlashUpdateMode mode, FlashUpdateBlock& report)
        : bank_(bank), mode_(mode), report_(report)
    {
        const std::uint32_t line = bank.bufferLine();
        grain_ = line != 0 ? line : bank.wiring().busWidth();
    }

    bool write(const Part& part, bool erased)
    {
        std::uint8_t current[kMaxGrain];
        for (std::uint64_t at = part.start; at < part.end;) {
            const std::uint64_t lineEnd = bank_.base() + ((at - bank_.base()) / grain_ + 1) * grain_;
            const std::uint64_t end = std::min(lineEnd, part.end);
            const std::uint8_t* wanted = part.wanted + (at - part.start);
            const auto n = static_cast<std::uint32_t>(end - at);
            bool differs = !Blank(wanted, n);
            if (!erased) {
                bank_.bus().readBlock(static_cast<std::uint32_t>(at), current, n);
                differs = std::memcmp(current, wanted, n) != 0;
            }
            if (differs && !program(at, end, wanted))
                return false;
            at = end;
        }
        return true;
    }

private:
    // The longest buffer line a bank uses: 256 units of 32 bits.
    static constexpr std::uint32_t kMaxGrain = 1024;

    bool program(std::uint64_t start, std::uint64_t end, const std::uint8_t* wanted)
    {
        for (std::uint64_t unit = bank_.unitOf(start); unit < end;) {
            const FlashBank::ProgramStep step = bank_.nextProgram(unit, start, end);
            ++(step.kind == FlashBank::ProgramKind::BufferLine ? report_.bufferPrograms : report_.unitPrograms);
            unit += step.bytes;
        }
        return mode_ == FlashUpdateMode::Compare || bank_.program(start, end, wanted);
    }

    const FlashBank& bank_;
    FlashUpdateMode mode_;
    FlashUpdateBlock& report_;
    std::uint32_t grain_;
};

// Brings one block to the wanted bytes of [from, to), its part of the range.
FlashUpdateResult UpdateBlock(const WalkBlock& block, std::uint64_t from, std::uint64_t to,
                              const std::uint8_t* wanted, FlashUpdateMode mode, FlashUpdateBlock& report)
{
    const FlashBank& bank = block.bank;
    FlashBus& bus = bank.bus();
    if (!bank.ops())
        return FlashUpdateResult::UnsupportedCommandSet;
    report.change = Compare(bus, from, to - from, wanted);
    PartWriter writer(bank, mode, report);
    const Part inRange{from, to, wanted};

    if (report.change == BlockChange::None)
        return FlashUpdateResult::Done;
    if (report.change == BlockChange::Program) {
        if (!writer.write(inRange, false))
            return FlashUpdateResult::ProgramFailed;
        const bool holds = mode == FlashUpdateMode::Compare || ReadsAs(bus, from, to - from, wanted);
        return holds ? FlashUpdateResult::Done : FlashUpdateResult::ProgramFailed;
    }

    // The erase takes the whole block: what lies outside the range is kept
    // over it and programmed back.
    const std::uint64_t blockEnd = std::uint64_t{block.address} + block.span;
    const std::uint64_t headBytes = from - block.address;
    const std::uint64_t outside = headBytes + (blockEnd - to);
    std::unique_ptr<std::uint8_t[]> kept;
    if (outside != 0) {
        // Counted in 64 bits, allocated in the platform's size_t: 32 bits on
        // the device.
        if (outside > std::numeric_limits<std::size_t>::max())
            return FlashUpdateResult::OutOfMemory;
        kept.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(outside)]);
        if (!kept)
            return FlashUpdateResult::OutOfMemory;
        bus.readBlock(block.address, kept.get(), static_cast<std::uint32_t>(headBytes));
        bus.readBlock(static_cast<std::uint32_t>(to), kept.get() + headBytes, static_cast<std::uint32_t>(blockEnd - to));
    }
    const Part parts[] = {{block.address, from, kept.get()}, inRange, {to, blockEnd, kept.get() + headBytes}};
    if (mode == FlashUpdateMode::Write && !bank.eraseBlock(block.address))
        return FlashUpdateResult::EraseFailed;
    for (const Part& part : parts) {
        if (!writer.write(part, true))
            return FlashUpdateResult::ProgramFailed;
    }
    if (mode == FlashUpdateMode::Compare)
        return FlashUpdateResult::Done;
    for (const Part& part : parts) {
        if (!ReadsAs(bus, part.start, part.end - part.start, part.wanted))
            return FlashUpdateResult::ProgramFailed;
    }
    return FlashUpdateResult::Done;
}

} // namespace

std::uint64_t TypicalMicroseconds(const FlashUpdateBlock& block)
{
    const std::uint64_t erase = block.change == BlockChange::Erase ? block.times.blockErase.typicalMicroseconds : 0;
    return erase + block.bufferPrograms * block.times.bufferProgram.typicalMicroseconds
           + block.unitPrograms * block.times.unitProgram.typicalMicroseconds;
}

FlashUpdateResult FlashUpdate(std::uint32_t flashBase, std::uint32_t destination, std::uint32_t length,
                              const void* source, const FlashUpdateVisitor& visitor, FlashUpdateMode mode)
{
    const std::uint64_t end = static_cast<std::uint64_t>(destination) + length;
    if ((source == nullptr && length != 0) || destination < flashBase || end > kAddressSpaceEnd)
        return FlashUpdateResult::Refused;
    if (length == 0)
        return FlashUpdateResult::Done;
    const auto* wanted = static_cast<const std::uint8_t*>(source);

    FlashUpdateResult failure = FlashUpdateResult::Done;
    const WalkEnd walked = WalkBlocks(DriverBus(), flashBase, destination, length, [&](const WalkBlock& block) {
        if (!block.overlapsRange)
            return true;
        const std::uint64_t from = std::max<std::uint64_t>(block.address, destination);
        const std::uint64_t to = std::min(std::uint64_t{block.address} + block.span, end);
        FlashUpdateBlock report{block.address, block.span, static_cast<std::uint32_t>(to - from), BlockChange::None,
                                0, 0, block.bank.times()};
        failure = UpdateBlock(block, from, to, wanted + (from - destination), mode, report);
        if (failure != FlashUpdateResult::Done)
            return false;
        if (visitor)
            visitor(report);
        return true;
    });
    switch (walked) {
    case WalkEnd::Covered: return FlashUpdateResult::Done;
    case WalkEnd::PastLastBank: return FlashUpdateResult::OutsideFlash;
    case WalkEnd::FirstProbeFailed: return FlashUpdateResult::FirstProbeFailed;
    case WalkEnd::NoEraseRegions: return FlashUpdateResult::NoEraseRegions;
    case WalkEnd::Stopped: break;
    }
    return failure;
}
