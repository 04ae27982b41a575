#include "flash/FlashDriver.h"

#include <cstring>

#include "flash/FlashBus.h"

namespace {

// What the bus looks like with no flash behind it: writes go nowhere and
// reads float high, so no probe can succeed.
class UnpopulatedBus final : public FlashBus {
public:
    void write32(std::uint32_t, std::uint32_t) override {}
    std::uint32_t read32(std::uint32_t) override { return 0xFFFFFFFFu; }
    void write16(std::uint32_t, std::uint16_t) override {}
    std::uint16_t read16(std::uint32_t) override { return 0xFFFFu; }
    void write8(std::uint32_t, std::uint8_t) override {}
    std::uint8_t read8(std::uint32_t) override { return 0xFFu; }
};

FlashBus& Bus()
{
    static UnpopulatedBus unpopulated;
    FlashBus* bus = InstalledFlashBus();
    return bus ? *bus : unpopulated;
}

constexpr std::uint64_t kAddressSpaceEnd = 0x100000000ull;

bool ValidWidth(std::uint32_t busWidth)
{
    return busWidth == 1 || busWidth == 2 || busWidth == 4;
}

std::uint32_t ReadUnit(FlashBus& bus, std::uint32_t address, std::uint32_t busWidth)
{
    switch (busWidth) {
    case 4: return bus.read32(address);
    case 2: return bus.read16(address);
    case 1: return bus.read8(address);
    default: return 0;
    }
}

void WriteUnit(FlashBus& bus, std::uint32_t address, std::uint32_t busWidth, std::uint32_t value)
{
    switch (busWidth) {
    case 4: bus.write32(address, value); break;
    case 2: bus.write16(address, static_cast<std::uint16_t>(value)); break;
    case 1: bus.write8(address, static_cast<std::uint8_t>(value)); break;
    default: break;
    }
}

std::uint32_t LoadUnit(const void* source, std::uint32_t busWidth)
{
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < busWidth && i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return value;
}

// Bits per chip lane for the wirings the driver knows, 0 for any other.
unsigned LaneBits(std::uint32_t busWidth, std::uint32_t interleave)
{
    if (busWidth == 1)
        return 8;
    if ((busWidth == 2 || busWidth == 4) && (interleave == 1 || interleave == 2 || interleave == 4)
        && interleave <= busWidth)
        return 8 * busWidth / interleave;
    return 0;
}

unsigned LaneCount(std::uint32_t busWidth, std::uint32_t interleave)
{
    const unsigned bits = LaneBits(busWidth, interleave);
    return bits ? 8 * busWidth / bits : 0;
}

std::uint32_t LaneMask(unsigned laneBits, unsigned lane)
{
    const std::uint32_t low = laneBits >= 32 ? 0xFFFFFFFFu : ((1u << laneBits) - 1);
    return low << (laneBits * lane);
}

bool BitClear(std::uint32_t value, unsigned bit)
{
    return bit < 32 && ((value >> bit) & 1u) == 0;
}

// An AMD-style chip that has finished drives its data, not its status: only
// the lanes that still differ from what was written are asked whether their
// chip has given up (bit 5). Testing bit 5 of a finished chip's data would
// keep polling for ever whenever that data bit happens to be 0.
bool SomeUnfinishedLaneStillTrying(std::uint32_t value, std::uint32_t expected, std::uint32_t busWidth,
                                   std::uint32_t interleave)
{
    const unsigned bits = LaneBits(busWidth, interleave);
    for (unsigned lane = 0; lane < LaneCount(busWidth, interleave); ++lane) {
        const std::uint32_t mask = LaneMask(bits, lane);
        if ((value & mask) != (expected & mask) && BitClear(value, 5 + bits * lane))
            return true;
    }
    return false;
}

void ReturnToReadMode(std::uint32_t bankBase, const FlashGeometry& geometry)
{
    if (geometry.commandSet == 1)
        FlashCommand(bankBase, 0, 0xFF, geometry.busWidth, geometry.interleave);
    else if (geometry.commandSet == 2)
        FlashCommand(bankBase, 0, 0xF0, geometry.busWidth, geometry.interleave);
}

std::uint64_t BankSpan(const FlashGeometry& geometry)
{
    return static_cast<std::uint64_t>(geometry.chipSize) * geometry.interleave;
}

bool ProbeAt(std::uint64_t bankBase, FlashGeometry& geometry)
{
    if (bankBase >= kAddressSpaceEnd) {
        geometry = {};
        return false;
    }
    return FlashProbe(static_cast<std::uint32_t>(bankBase), geometry) == 1;
}

// Steps 2 to 8 of the probe; the caller writes the final 0x00FF00FF.
int QueryBank(FlashBus& bus, std::uint32_t base, FlashGeometry& g)
{
    bus.write32(base + 0x154, 0x98989898u);
    const std::uint32_t q32 = bus.read32(base + 0x40);
    const std::uint32_t r32 = bus.read32(base + 0x44);
    const std::uint32_t y32 = bus.read32(base + 0x48);
    if (q32 == 0x51515151u && r32 == 0x52525252u && y32 == 0x59595959u) {
        g.busWidth = 4;
        g.interleave = 4;
    } else if (q32 == 0x00510051u && r32 == 0x00520052u && y32 == 0x00590059u) {
        g.busWidth = 4;
        g.interleave = 2;
    } else if (q32 == 0x00000051u && r32 == 0x00000052u && y32 == 0x00000059u) {
        // A single 32-bit chip answers on DQ7-DQ0 with the upper bytes zero,
        // the lane that ReadQueryField and the lane tests read.
        g.busWidth = 4;
        g.interleave = 1;
    } else {
        // Both byte lanes carry the command: a pair of 8-bit chips needs it
        // in each lane, and a 16-bit chip ignores DQ15-DQ8 of a command.
        bus.write16(base + 0xAA, 0x9898u);
        const std::uint16_t q16 = bus.read16(base + 0x20);
        const std::uint16_t r16 = bus.read16(base + 0x22);
        const std::uint16_t y16 = bus.read16(base + 0x24);
        if (q16 == 0x5151u && r16 == 0x5252u && y16 == 0x5959u) {
            g.busWidth = 2;
            g.interleave = 2;
        } else if (q16 == 0x0051u && r16 == 0x0052u && y16 == 0x0059u) {
            g.busWidth = 2;
            g.interleave = 1;
        } else {
            bus.write8(base + 0x55, 0x98u);
            if (bus.read8(base + 0x10) != 0x51u || bus.read8(base + 0x11) != 0x52u
                || bus.read8(base + 0x12) != 0x59u)
                return 0;
            g.busWidth = 1;
            g.interleave = 1;
        }
    }

    g.commandSet = ReadQueryField(base, 0x13, 1, g.busWidth);
    const std::uint32_t sizeExponent = ReadQueryField(base, 0x27, 1, g.busWidth);
    g.chipSize = sizeExponent < 32 ? 1u << sizeExponent : 0;
    const std::uint32_t bufferExponent = ReadQueryField(base, 0x2A, 1, g.busWidth);
    g.writeBufferSize = bufferExponent < 32 ? 1u << bufferExponent : 0;
    g.regionCount = ReadQueryField(base, 0x2C, 1, g.busWidth);
    // A chip of 4 GiB or more cannot sit in a 32-bit window: treat such an
    // answer as garbage rather than take a size of 0 that no bank search ends on.
    if (g.regionCount > 8 || g.chipSize == 0)
        return 0;

    for (std::uint32_t r = 0; r < g.regionCount; ++r) {
        const std::uint32_t v = ReadQueryField(base, 0x2D + 4 * r, 4, g.busWidth);
        g.blockCount[r] = (v & 0xFFFFu) + 1;
        const std::uint32_t size = (v >> 8) & 0xFFFF00u;
        g.blockSize[r] = size ? size : 128;
    }

    ReturnToReadMode(base, g);
    return 1;
}

} // namespace

void FlashCommand(std::uint32_t bankBase, std::uint32_t wordIndex, std::uint8_t command, std::uint32_t busWidth,
                  std::uint32_t interleave)
{
    FlashBus& bus = Bus();
    const std::uint32_t address = bankBase + wordIndex * busWidth;
    const std::uint32_t c = command;
    if (busWidth == 4 && interleave == 4)
        bus.write32(address, c * 0x01010101u);
    else if (busWidth == 4 && interleave == 2)
        bus.write32(address, c * 0x00010001u);
    else if (busWidth == 4 && interleave == 1)
        bus.write32(address, c);
    else if (busWidth == 2 && interleave == 2)
        bus.write16(address, static_cast<std::uint16_t>(c * 0x0101u));
    else if (busWidth == 2 && interleave == 1)
        bus.write16(address, static_cast<std::uint16_t>(c));
    else if (busWidth == 1 && interleave == 1)
        bus.write8(address, command);
}

int AnyLaneBitClear(std::uint32_t status, unsigned bit, std::uint32_t busWidth, std::uint32_t interleave)
{
    const unsigned bits = LaneBits(busWidth, interleave);
    for (unsigned lane = 0; lane < LaneCount(busWidth, interleave); ++lane) {
        if (BitClear(status, bit + bits * lane))
            return 1;
    }
    return 0;
}

std::uint32_t ReadQueryField(std::uint32_t bankBase, std::uint32_t queryOffset, unsigned byteCount,
                             std::uint32_t busWidth)
{
    FlashBus& bus = Bus();
    if (!ValidWidth(busWidth))
        return 0;
    std::uint32_t field = 0;
    for (unsigned k = 0; k < byteCount && k < 4; ++k) {
        const std::uint32_t value = ReadUnit(bus, bankBase + (queryOffset + k) * busWidth, busWidth);
        field |= (value & 0xFFu) << (8 * k);
    }
    return field;
}

int FlashProbe(std::uint32_t bankBase, FlashGeometry& geometry)
{
    FlashBus& bus = Bus();
    geometry = {};
    const int result = QueryBank(bus, bankBase, geometry);
    bus.write32(bankBase + 0x154, 0x00FF00FFu);
    return result;
}

int EraseBlockIntel(std::uint32_t bankBase, std::uint32_t blockAddress, const FlashGeometry& g)
{
    FlashBus& bus = Bus();
    FlashCommand(bankBase, 0, 0x50, g.busWidth, g.interleave);
    FlashCommand(blockAddress, 0, 0x20, g.busWidth, g.interleave);
    FlashCommand(blockAddress, 0, 0xD0, g.busWidth, g.interleave);
    std::uint32_t status = 0;
    do {
        FlashCommand(bankBase, 0, 0x70, g.busWidth, g.interleave);
        status = bus.read32(bankBase);
    } while (AnyLaneBitClear(status, 7, g.busWidth, g.interleave));
    FlashCommand(bankBase, 0, 0xFF, g.busWidth, g.interleave);
    const int result = AnyLaneBitClear(status, 5, g.busWidth, g.interleave);
    FlashCommand(bankBase, 0, 0xFF, g.busWidth, g.interleave);
    return result;
}

int EraseBlockAmd(std::uint32_t bankBase, std::uint32_t blockAddress, const FlashGeometry& g)
{
    FlashBus& bus = Bus();
    FlashCommand(bankBase, 0x555, 0xAA, g.busWidth, g.interleave);
    FlashCommand(bankBase, 0x2AA, 0x55, g.busWidth, g.interleave);
    FlashCommand(bankBase, 0x555, 0x80, g.busWidth, g.interleave);
    FlashCommand(bankBase, 0x555, 0xAA, g.busWidth, g.interleave);
    FlashCommand(bankBase, 0x2AA, 0x55, g.busWidth, g.interleave);
    FlashCommand(blockAddress, 0, 0x30, g.busWidth, g.interleave);
    std::uint32_t value = 0;
    for (;;) {
        value = bus.read32(blockAddress);
        if (value == 0xFFFFFFFFu)
            break;
        if (AnyLaneBitClear(value, 5, g.busWidth, g.interleave))
            continue;
        value = bus.read32(blockAddress);
        break;
    }
    FlashCommand(bankBase, 0, 0xF0, g.busWidth, g.interleave);
    return value == 0xFFFFFFFFu ? 1 : 0;
}

std::uint32_t ProgramUnitIntel(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& g,
                               const void* source)
{
    FlashBus& bus = Bus();
    FlashCommand(bankBase, 0, 0x40, g.busWidth, g.interleave);
    std::uint32_t result = 0;
    if (ValidWidth(g.busWidth)) {
        WriteUnit(bus, destination, g.busWidth, LoadUnit(source, g.busWidth));
        std::uint32_t status = 0;
        do {
            FlashCommand(bankBase, 0, 0x70, g.busWidth, g.interleave);
            status = ReadUnit(bus, destination, g.busWidth);
        } while (AnyLaneBitClear(status, 7, g.busWidth, g.interleave));
        result = AnyLaneBitClear(status, 4, g.busWidth, g.interleave) ? g.busWidth : 0;
        // The error bit stays set until it is cleared, and every later program
        // would read it back as its own failure: a caller's retry could never
        // succeed.
        if (result == 0)
            FlashCommand(bankBase, 0, 0x50, g.busWidth, g.interleave);
    }
    FlashCommand(bankBase, 0, 0xFF, g.busWidth, g.interleave);
    return result;
}

std::uint32_t ProgramUnitAmd(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& g,
                             const void* source)
{
    FlashBus& bus = Bus();
    FlashCommand(bankBase, 0x555, 0xAA, g.busWidth, g.interleave);
    FlashCommand(bankBase, 0x2AA, 0x55, g.busWidth, g.interleave);
    FlashCommand(bankBase, 0x555, 0xA0, g.busWidth, g.interleave);
    if (!ValidWidth(g.busWidth))
        return 0;
    const std::uint32_t unit = LoadUnit(source, g.busWidth);
    WriteUnit(bus, destination, g.busWidth, unit);
    std::uint32_t value = 0;
    for (;;) {
        value = ReadUnit(bus, destination, g.busWidth);
        if (value == unit)
            break;
        if (SomeUnfinishedLaneStillTrying(value, unit, g.busWidth, g.interleave))
            continue;
        value = ReadUnit(bus, destination, g.busWidth);
        break;
    }
    if (value == unit)
        return g.busWidth;
    // A chip that gave up keeps answering with its status until it is reset;
    // without the reset nothing in the bank would answer a probe again.
    FlashCommand(bankBase, 0, 0xF0, g.busWidth, g.interleave);
    return 0;
}

EraseWalkResult WalkEraseBlocks(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length,
                                const EraseWalkVisitor& visitor)
{
    FlashGeometry g;
    if (!FlashProbe(flashBase, g))
        return EraseWalkResult::FirstProbeFailed;

    // 64-bit arithmetic: a range or a walk that reaches the top of the
    // address space ends there instead of wrapping round to address 0.
    const std::uint64_t end = static_cast<std::uint64_t>(start) + length;
    std::uint64_t bankBase = flashBase;
    std::uint64_t address = flashBase;
    std::uint32_t region = 0;
    std::uint32_t blockInRegion = 0;

    while (address < end) {
        // A bank that describes no erase blocks has no block span to advance by.
        if (region >= g.regionCount)
            return EraseWalkResult::NoEraseRegions;
        const std::uint64_t span = static_cast<std::uint64_t>(g.blockSize[region]) * g.interleave;
        // An empty range overlaps nothing, not even the block it starts in.
        const bool overlaps = start < address + span && start < end;
        if (visitor)
            visitor(EraseWalkBlock{static_cast<std::uint32_t>(bankBase), static_cast<std::uint32_t>(address),
                                   static_cast<std::uint32_t>(span), overlaps, g});
        if (overlaps) {
            int erased = 0;
            if (g.commandSet == 1)
                erased = EraseBlockIntel(static_cast<std::uint32_t>(bankBase), static_cast<std::uint32_t>(address), g);
            else if (g.commandSet == 2)
                erased = EraseBlockAmd(static_cast<std::uint32_t>(bankBase), static_cast<std::uint32_t>(address), g);
            else
                return EraseWalkResult::UnsupportedCommandSet;
            if (!erased)
                return EraseWalkResult::BlockEraseFailed;
        }

        address += span;
        if (address >= end)
            break;
        if (++blockInRegion < g.blockCount[region])
            continue;
        blockInRegion = 0;
        if (++region < g.regionCount)
            continue;
        if (!ProbeAt(address, g))
            break;
        bankBase = address;
        region = 0;
    }
    return EraseWalkResult::Done;
}

int OALFlashErase(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length)
{
    return WalkEraseBlocks(flashBase, start, length) == EraseWalkResult::Done ? 1 : 0;
}

int FlashProgram(std::uint32_t flashBase, std::uint32_t destination, std::uint32_t length, const void* source)
{
    if (source == nullptr && length != 0)
        return 0;
    // Nothing below the flash base is flash; searching upwards for it would
    // only probe past the end of the window.
    if (destination < flashBase)
        return 0;

    FlashGeometry g;
    if (!FlashProbe(flashBase, g))
        return 0;
    std::uint64_t bankBase = flashBase;
    while (!(destination >= bankBase && destination < bankBase + BankSpan(g))) {
        bankBase += BankSpan(g);
        if (!ProbeAt(bankBase, g))
            return 0;
    }

    const auto* src = static_cast<const std::uint8_t*>(source);
    const std::uint64_t end = static_cast<std::uint64_t>(destination) + length;
    std::uint64_t address = destination;
    std::uint64_t bankEnd = bankBase + BankSpan(g);
    while (address < end && address < kAddressSpaceEnd) {
        const std::uint32_t at = static_cast<std::uint32_t>(address);
        const std::uint8_t* from = src + (address - destination);
        std::uint8_t padded[4];
        const std::uint64_t remaining = end - address;
        if (remaining < g.busWidth && ValidWidth(g.busWidth)) {
            // The last unit reaches past the source. Fill it up with what the
            // flash already holds there: programming those bytes with
            // themselves leaves them as they are, on either command set.
            const std::uint32_t current = ReadUnit(Bus(), at, g.busWidth);
            for (std::uint32_t i = 0; i < g.busWidth; ++i)
                padded[i] = i < remaining ? from[i] : static_cast<std::uint8_t>(current >> (8 * i));
            from = padded;
        }

        std::uint32_t programmed = 0;
        if (g.commandSet == 1)
            programmed = ProgramUnitIntel(static_cast<std::uint32_t>(bankBase), at, g, from);
        else if (g.commandSet == 2)
            programmed = ProgramUnitAmd(static_cast<std::uint32_t>(bankBase), at, g, from);
        else
            return 0;
        if (programmed == 0)
            return 0;
        address += programmed;

        // Change banks only while bytes remain: the range may end exactly at
        // the top of the window, where there is nothing to probe.
        if (address >= bankEnd && address < end) {
            ReturnToReadMode(static_cast<std::uint32_t>(bankBase), g);
            bankBase = bankEnd;
            if (!ProbeAt(bankBase, g))
                break;
            bankEnd = bankBase + BankSpan(g);
        }
    }
    if (bankBase < kAddressSpaceEnd)
        ReturnToReadMode(static_cast<std::uint32_t>(bankBase), g);

    FlashBus& bus = Bus();
    for (std::uint64_t offset = 0; offset + 4 <= length; offset += 4) {
        const std::uint64_t wordAddress = destination + offset;
        if (wordAddress + 4 > kAddressSpaceEnd)
            return 0;
        std::uint32_t expected;
        std::memcpy(&expected, src + offset, sizeof expected);
        if (bus.read32(static_cast<std::uint32_t>(wordAddress)) != expected)
            return 0;
    }
    return 1;
}

int FlashRead(std::uint32_t /*flashBase*/, std::uint32_t source, std::uint32_t length, void* destination)
{
    if (destination == nullptr)
        return 0;
    FlashBus* installed = InstalledFlashBus();
    if (installed == nullptr)
        return 0;
    if (static_cast<std::uint64_t>(source) + length > kAddressSpaceEnd)
        return 0;

    FlashBus& bus = *installed;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint32_t address = source;
    std::uint32_t left = length;
    while (left > 0 && (address & 3u) != 0) {
        *out++ = bus.read8(address++);
        --left;
    }
    while (left >= 4) {
        const std::uint32_t word = bus.read32(address);
        std::memcpy(out, &word, sizeof word);
        out += 4;
        address += 4;
        left -= 4;
    }
    while (left > 0) {
        *out++ = bus.read8(address++);
        --left;
    }
    return 1;
}
