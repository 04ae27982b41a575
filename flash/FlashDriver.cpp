#include "flash/FlashDriver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "flash/CfiCommands.h"
#include "flash/FlashBus.h"

namespace {

namespace query = cfi::query;
namespace intel = cfi::intel;
namespace amd = cfi::amd;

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
    std::uint64_t clockMicroseconds() override { return now_; }
    void waitMicroseconds(std::uint32_t microseconds) override { now_ += microseconds; }

private:
    std::uint64_t now_ = 0;
};

FlashBus& Bus()
{
    static UnpopulatedBus unpopulated;
    FlashBus* bus = InstalledFlashBus();
    return bus ? *bus : unpopulated;
}

constexpr std::uint64_t kAddressSpaceEnd = 0x100000000ull;

// The probe asks in the widest way first: the query command at word 0x55 of
// a 32-bit bus, then of a 16-bit one, then of an 8-bit one. The first
// word address is also where the probe leaves 0x00FF00FF, which returns
// every lane of any wiring to read mode (0xFF to Intel-style chips) or does
// nothing to it.
constexpr std::uint32_t kQueryAddress32 = cfi::kQueryWord * 4;
constexpr std::uint32_t kQueryAddress16 = cfi::kQueryWord * 2;
constexpr std::uint32_t kQueryAddress8 = cfi::kQueryWord;
constexpr std::uint32_t kProbeFarewell = 0x00FF00FFu;

// ---------------------------------------------------------------- times

// A wait is given up at this multiple of the longest time the chip admits...
constexpr std::uint64_t kLimitMargin = 4;
// ...but never sooner than this: the controller's clock ticks in
// milliseconds, and a sound program must not fail on the rounding.
constexpr std::uint64_t kShortestLimitMicroseconds = 100'000;
// A chip's answer can claim absurd times; nothing real takes longer than these.
constexpr unsigned kLongestTypicalExponent = 20;
constexpr unsigned kLongestMaxExponent = 10;
// After the typical time the chips are polled in steps of this part of it, so
// a chip that is a little slow costs at most an eighth more.
constexpr std::uint64_t kPollStepDivisor = 8;

// Exponents (typical, max) for a part that gives no time: slower than any we know.
struct TimeExponents {
    unsigned typical;
    unsigned max;
};
constexpr TimeExponents kUnknownProgram{10, 4};   // 1 ms, 16 ms
constexpr TimeExponents kUnknownBlockErase{11, 5}; // 2 s, 64 s
constexpr std::uint64_t kMicrosecondsPerMillisecond = 1000;

FlashOperationTime OperationTime(unsigned typicalExponent, unsigned maxExponent, std::uint64_t unitMicroseconds)
{
    typicalExponent = std::min(typicalExponent, kLongestTypicalExponent);
    maxExponent = std::min(maxExponent, kLongestMaxExponent);
    const std::uint64_t typical = (std::uint64_t{1} << typicalExponent) * unitMicroseconds;
    const std::uint64_t longest = typical << maxExponent;
    return {typical, std::max(longest * kLimitMargin, kShortestLimitMicroseconds)};
}

std::uint32_t WaitArgument(std::uint64_t microseconds)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(microseconds, std::numeric_limits<std::uint32_t>::max()));
}

// Waits `first` microseconds, then asks `finished` in steps until it says
// yes or the operation's limit, counted from `started`, has passed. A chip
// that never finishes (a dead part, a wrong bus) costs the limit, not the
// program.
template <typename Finished>
bool PollChips(FlashBus& bus, std::uint64_t started, std::uint64_t first, const FlashOperationTime& time,
               Finished finished)
{
    if (first > 0)
        bus.waitMicroseconds(WaitArgument(first));
    const std::uint32_t step = WaitArgument(std::max<std::uint64_t>(1, time.typicalMicroseconds / kPollStepDivisor));
    for (;;) {
        if (finished())
            return true;
        if (bus.clockMicroseconds() - started > time.limitMicroseconds)
            return false;
        bus.waitMicroseconds(step);
    }
}

// An operation the chips have begun: nothing to ask before its typical time.
template <typename Finished>
bool WaitForChips(FlashBus& bus, std::uint64_t started, const FlashOperationTime& time, Finished finished)
{
    return PollChips(bus, started, time.typicalMicroseconds, time, finished);
}

// ---------------------------------------------------------------- bus units and lanes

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

// `value` in every chip's lane (command bytes, write buffer word counts).
std::uint32_t InEveryLane(std::uint32_t value, const FlashGeometry& g)
{
    const unsigned bits = LaneBits(g.busWidth, g.interleave);
    std::uint32_t replicated = 0;
    for (unsigned lane = 0; lane < LaneCount(g.busWidth, g.interleave); ++lane)
        replicated |= (value << (bits * lane)) & LaneMask(bits, lane);
    return replicated;
}

// An AMD-style chip that has finished drives its data, not its status: only
// the lanes that still differ from what was written are asked whether their
// chip has given up (`gaveUp`: bit 5, time exceeded, and for a buffer program
// bit 1, aborted). Testing those bits of a finished chip's data would keep
// polling for ever whenever that data happens to have them clear.
bool SomeUnfinishedLaneStillTrying(std::uint32_t value, std::uint32_t expected, const FlashGeometry& g,
                                   std::uint8_t gaveUp)
{
    const unsigned bits = LaneBits(g.busWidth, g.interleave);
    for (unsigned lane = 0; lane < LaneCount(g.busWidth, g.interleave); ++lane) {
        const std::uint32_t mask = LaneMask(bits, lane);
        if ((value & mask) != (expected & mask) && ((value >> (bits * lane)) & gaveUp) == 0)
            return true;
    }
    return false;
}

// Data polling of an AMD-style program on the unit at `address`: true once
// it reads back what was written, false when a chip gave up or the limit
// passed.
bool WaitAmdData(FlashBus& bus, std::uint32_t address, std::uint32_t expected, std::uint64_t started,
                 const FlashOperationTime& time, const FlashGeometry& g, std::uint8_t gaveUp)
{
    std::uint32_t value = 0;
    WaitForChips(bus, started, time, [&] {
        value = ReadUnit(bus, address, g.busWidth);
        if (value == expected)
            return true;
        if (SomeUnfinishedLaneStillTrying(value, expected, g, gaveUp))
            return false;
        value = ReadUnit(bus, address, g.busWidth);
        return true;
    });
    return value == expected;
}

void Command(std::uint32_t base, std::uint32_t wordIndex, std::uint8_t command, const FlashGeometry& g)
{
    FlashCommand(base, wordIndex, command, g.busWidth, g.interleave);
}

// The two unlock cycles that open every AMD-style command.
void AmdUnlock(std::uint32_t bankBase, const FlashGeometry& g)
{
    Command(bankBase, amd::kUnlock1Word, amd::kUnlock1, g);
    Command(bankBase, amd::kUnlock2Word, amd::kUnlock2, g);
}

// ---------------------------------------------------------------- command sets

// What a command set does, chosen once per probed bank.
struct CommandSetOps {
    std::uint8_t readArray;
    int (*eraseBlock)(std::uint32_t bankBase, std::uint32_t blockAddress, const FlashGeometry&, const FlashTimes&);
    std::uint32_t (*programUnit)(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry&,
                                 const void* source, const FlashTimes&);
    std::uint32_t (*programBuffer)(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry&,
                                   const void* source, std::uint32_t units, const FlashTimes&);
};

constexpr CommandSetOps kIntelOps{intel::kReadArray, EraseBlockIntel, ProgramUnitIntel, ProgramBufferIntel};
constexpr CommandSetOps kAmdOps{amd::kReset, EraseBlockAmd, ProgramUnitAmd, ProgramBufferAmd};

// A word count must fit a chip's lane, so no line is longer than a lane can
// count, whatever buffer a part claims; a shorter line still lies inside one
// buffer page, both being powers of two.
constexpr std::uint32_t kLongestBufferLineUnits = 256;

// nullptr for a command set the driver does not speak: erase and program fail.
const CommandSetOps* OpsFor(std::uint32_t commandSet)
{
    switch (commandSet) {
    case cfi::kIntelCommandSet: return &kIntelOps;
    case cfi::kAmdCommandSet: return &kAmdOps;
    default: return nullptr;
    }
}

void ReturnToReadMode(std::uint32_t bankBase, const FlashGeometry& g)
{
    if (const CommandSetOps* ops = OpsFor(g.commandSet))
        Command(bankBase, 0, ops->readArray, g);
}

// One probed bank and the operations its chips take.
struct Bank {
    std::uint32_t base = 0;
    FlashGeometry geometry{};
    FlashTimes times{};
    const CommandSetOps* ops = nullptr;

    std::uint64_t span() const { return static_cast<std::uint64_t>(geometry.chipSize) * geometry.interleave; }
    void returnToReadMode() const { ReturnToReadMode(base, geometry); }

    // Bytes of the bus that one buffer program covers: every chip's buffer
    // side by side. 0 when the chips have no buffer worth using.
    std::uint32_t bufferLine() const
    {
        const FlashGeometry& g = geometry;
        if (!ops || !ValidWidth(g.busWidth) || LaneBits(g.busWidth, g.interleave) == 0 || g.writeBufferSize < 2)
            return 0;
        const std::uint64_t line = std::min<std::uint64_t>(static_cast<std::uint64_t>(g.writeBufferSize) * g.interleave,
                                                           kLongestBufferLineUnits * g.busWidth);
        return line >= 2 * g.busWidth && line % g.busWidth == 0 ? static_cast<std::uint32_t>(line) : 0;
    }
};

bool OpenBank(std::uint64_t base, Bank& bank)
{
    bank = Bank{};
    if (base >= kAddressSpaceEnd)
        return false;
    bank.base = static_cast<std::uint32_t>(base);
    if (FlashProbeTimes(bank.base, bank.geometry, bank.times) != 1)
        return false;
    bank.ops = OpsFor(bank.geometry.commandSet);
    return true;
}

// ---------------------------------------------------------------- probe

FlashOperationTime QueryTime(std::uint32_t base, std::uint32_t typicalOffset, std::uint32_t maxOffset,
                             std::uint32_t busWidth, std::uint64_t unitMicroseconds, TimeExponents unknown)
{
    const std::uint32_t typical = ReadQueryField(base, typicalOffset, 1, busWidth);
    const std::uint32_t longest = ReadQueryField(base, maxOffset, 1, busWidth);
    if (typical == 0)
        return OperationTime(unknown.typical, unknown.max, unitMicroseconds);
    return OperationTime(typical, longest, unitMicroseconds);
}

// Everything of the probe but its last write, which the caller makes.
int QueryBank(FlashBus& bus, std::uint32_t base, FlashGeometry& g, FlashTimes& times)
{
    bus.write32(base + kQueryAddress32, cfi::kQuery * 0x01010101u);
    const std::uint32_t q32 = bus.read32(base + query::kLetters * 4);
    const std::uint32_t r32 = bus.read32(base + (query::kLetters + 1) * 4);
    const std::uint32_t y32 = bus.read32(base + (query::kLetters + 2) * 4);
    if (q32 == query::kLetterQ * 0x01010101u && r32 == query::kLetterR * 0x01010101u
        && y32 == query::kLetterY * 0x01010101u) {
        g.busWidth = 4;
        g.interleave = 4;
    } else if (q32 == query::kLetterQ * 0x00010001u && r32 == query::kLetterR * 0x00010001u
               && y32 == query::kLetterY * 0x00010001u) {
        g.busWidth = 4;
        g.interleave = 2;
    } else if (q32 == query::kLetterQ && r32 == query::kLetterR && y32 == query::kLetterY) {
        // A single 32-bit chip answers on DQ7-DQ0 with the upper bytes zero,
        // the lane that ReadQueryField and the lane tests read.
        g.busWidth = 4;
        g.interleave = 1;
    } else {
        // Both byte lanes carry the command: a pair of 8-bit chips needs it
        // in each lane, and a 16-bit chip ignores DQ15-DQ8 of a command.
        bus.write16(base + kQueryAddress16, static_cast<std::uint16_t>(cfi::kQuery * 0x0101u));
        const std::uint16_t q16 = bus.read16(base + query::kLetters * 2);
        const std::uint16_t r16 = bus.read16(base + (query::kLetters + 1) * 2);
        const std::uint16_t y16 = bus.read16(base + (query::kLetters + 2) * 2);
        if (q16 == query::kLetterQ * 0x0101u && r16 == query::kLetterR * 0x0101u && y16 == query::kLetterY * 0x0101u) {
            g.busWidth = 2;
            g.interleave = 2;
        } else if (q16 == query::kLetterQ && r16 == query::kLetterR && y16 == query::kLetterY) {
            g.busWidth = 2;
            g.interleave = 1;
        } else {
            bus.write8(base + kQueryAddress8, cfi::kQuery);
            if (bus.read8(base + query::kLetters) != query::kLetterQ
                || bus.read8(base + query::kLetters + 1) != query::kLetterR
                || bus.read8(base + query::kLetters + 2) != query::kLetterY)
                return 0;
            g.busWidth = 1;
            g.interleave = 1;
        }
    }

    g.commandSet = ReadQueryField(base, query::kPrimaryCommandSet, 1, g.busWidth);
    const std::uint32_t sizeExponent = ReadQueryField(base, query::kDeviceSize, 1, g.busWidth);
    g.chipSize = sizeExponent < 32 ? 1u << sizeExponent : 0;
    const std::uint32_t bufferExponent = ReadQueryField(base, query::kWriteBufferSize, 1, g.busWidth);
    g.writeBufferSize = bufferExponent < 32 ? 1u << bufferExponent : 0;
    g.regionCount = ReadQueryField(base, query::kRegionCount, 1, g.busWidth);
    // A chip of 4 GiB or more cannot sit in a 32-bit window: treat such an
    // answer as garbage rather than take a size of 0 that no bank search ends on.
    if (g.regionCount > query::kMaxRegions || g.chipSize == 0)
        return 0;

    for (std::uint32_t r = 0; r < g.regionCount; ++r) {
        const std::uint32_t v = ReadQueryField(base, query::kRegionTable + query::kRegionEntryBytes * r, 4, g.busWidth);
        g.blockCount[r] = (v & 0xFFFFu) + 1;
        const std::uint32_t size = (v >> 8) & 0xFFFF00u;
        g.blockSize[r] = size ? size : query::kSmallestBlock;
    }

    times.unitProgram = QueryTime(base, query::kTypicalUnitProgram, query::kMaxUnitProgram, g.busWidth, 1,
                                  kUnknownProgram);
    times.bufferProgram = QueryTime(base, query::kTypicalBufferProgram, query::kMaxBufferProgram, g.busWidth, 1,
                                    kUnknownProgram);
    times.blockErase = QueryTime(base, query::kTypicalBlockErase, query::kMaxBlockErase, g.busWidth,
                                 kMicrosecondsPerMillisecond, kUnknownBlockErase);

    ReturnToReadMode(base, g);
    return 1;
}

// A timed-out Intel-style chip: any error it gathers is cleared so that it
// does not fail the next operation, and it is asked for its array again.
void AbandonIntel(std::uint32_t bankBase, const FlashGeometry& g)
{
    Command(bankBase, 0, intel::kClearStatus, g);
    Command(bankBase, 0, intel::kReadArray, g);
}

// Polls an Intel-style bank's status register until every chip reports
// ready and gives the status; a bank still busy at its limit is abandoned
// and gives nothing. `read` reads the status where the operation needs it.
template <class ReadStatus>
std::optional<std::uint32_t> WaitIntelReady(FlashBus& bus, std::uint32_t bankBase, std::uint64_t started,
                                            const FlashOperationTime& time, const FlashGeometry& g,
                                            ReadStatus read)
{
    std::uint32_t status = 0;
    const bool finished = WaitForChips(bus, started, time, [&] {
        Command(bankBase, 0, intel::kReadStatus, g);
        status = read();
        return !AnyLaneBitClear(status, intel::kReadyBit, g.busWidth, g.interleave);
    });
    if (!finished) {
        AbandonIntel(bankBase, g);
        return std::nullopt;
    }
    return status;
}

} // namespace

FlashTimes ConservativeFlashTimes()
{
    const FlashOperationTime program = OperationTime(kUnknownProgram.typical, kUnknownProgram.max, 1);
    return {program, program,
            OperationTime(kUnknownBlockErase.typical, kUnknownBlockErase.max, kMicrosecondsPerMillisecond)};
}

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

int FlashProbeTimes(std::uint32_t bankBase, FlashGeometry& geometry, FlashTimes& times)
{
    FlashBus& bus = Bus();
    geometry = {};
    times = {};
    const int result = QueryBank(bus, bankBase, geometry, times);
    bus.write32(bankBase + kQueryAddress32, kProbeFarewell);
    return result;
}

int FlashProbe(std::uint32_t bankBase, FlashGeometry& geometry)
{
    FlashTimes times;
    return FlashProbeTimes(bankBase, geometry, times);
}

int EraseBlockIntel(std::uint32_t bankBase, std::uint32_t blockAddress, const FlashGeometry& g,
                    const FlashTimes& times)
{
    FlashBus& bus = Bus();
    Command(bankBase, 0, intel::kClearStatus, g);
    Command(blockAddress, 0, intel::kBlockErase, g);
    const std::uint64_t started = bus.clockMicroseconds();
    Command(blockAddress, 0, intel::kConfirm, g);
    const auto ready = WaitIntelReady(bus, bankBase, started, times.blockErase, g, [&] { return bus.read32(bankBase); });
    if (!ready)
        return 0;
    const std::uint32_t status = *ready;
    Command(bankBase, 0, intel::kReadArray, g);
    const int result = AnyLaneBitClear(status, intel::kEraseErrorBit, g.busWidth, g.interleave);
    Command(bankBase, 0, intel::kReadArray, g);
    return result;
}

int EraseBlockAmd(std::uint32_t bankBase, std::uint32_t blockAddress, const FlashGeometry& g, const FlashTimes& times)
{
    FlashBus& bus = Bus();
    AmdUnlock(bankBase, g);
    Command(bankBase, amd::kUnlock1Word, amd::kEraseSetup, g);
    AmdUnlock(bankBase, g);
    const std::uint64_t started = bus.clockMicroseconds();
    Command(blockAddress, 0, amd::kSectorErase, g);
    // The poll reads 32 bits whatever the bus width: on a narrower bus an
    // erased block still reads all ones.
    std::uint32_t value = 0;
    WaitForChips(bus, started, times.blockErase, [&] {
        value = bus.read32(blockAddress);
        if (value == 0xFFFFFFFFu)
            return true;
        if (AnyLaneBitClear(value, amd::kTimeLimitBit, g.busWidth, g.interleave))
            return false;
        value = bus.read32(blockAddress);
        return true;
    });
    // Also what a chip that timed out, or is still erasing, needs.
    Command(bankBase, 0, amd::kReset, g);
    return value == 0xFFFFFFFFu ? 1 : 0;
}

std::uint32_t ProgramUnitIntel(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& g,
                               const void* source, const FlashTimes& times)
{
    FlashBus& bus = Bus();
    Command(bankBase, 0, intel::kProgram, g);
    if (!ValidWidth(g.busWidth)) {
        Command(bankBase, 0, intel::kReadArray, g);
        return 0;
    }
    const std::uint64_t started = bus.clockMicroseconds();
    WriteUnit(bus, destination, g.busWidth, LoadUnit(source, g.busWidth));
    const auto ready = WaitIntelReady(bus, bankBase, started, times.unitProgram, g,
                                      [&] { return ReadUnit(bus, destination, g.busWidth); });
    if (!ready)
        return 0;
    const std::uint32_t status = *ready;
    const std::uint32_t result = AnyLaneBitClear(status, intel::kProgramErrorBit, g.busWidth, g.interleave)
                                     ? g.busWidth
                                     : 0;
    // The error bit stays set until it is cleared, and every later program
    // would read it back as its own failure: a caller's retry could never
    // succeed.
    if (result == 0)
        Command(bankBase, 0, intel::kClearStatus, g);
    Command(bankBase, 0, intel::kReadArray, g);
    return result;
}

std::uint32_t ProgramUnitAmd(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& g,
                             const void* source, const FlashTimes& times)
{
    FlashBus& bus = Bus();
    AmdUnlock(bankBase, g);
    Command(bankBase, amd::kUnlock1Word, amd::kProgram, g);
    if (!ValidWidth(g.busWidth))
        return 0;
    const std::uint32_t unit = LoadUnit(source, g.busWidth);
    const std::uint64_t started = bus.clockMicroseconds();
    WriteUnit(bus, destination, g.busWidth, unit);
    if (WaitAmdData(bus, destination, unit, started, times.unitProgram, g, amd::kTimeLimit))
        return g.busWidth;
    // A chip that gave up, or is still at it, keeps answering with its status
    // until it is reset; without the reset nothing in the bank would answer a
    // probe again.
    Command(bankBase, 0, amd::kReset, g);
    return 0;
}

std::uint32_t ProgramBufferIntel(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& g,
                                 const void* source, std::uint32_t units, const FlashTimes& times)
{
    FlashBus& bus = Bus();
    if (!ValidWidth(g.busWidth) || units == 0)
        return 0;
    const auto* from = static_cast<const std::uint8_t*>(source);
    // An error left over from before would read as this program's own.
    Command(bankBase, 0, intel::kClearStatus, g);

    // The chips answer 0xE8 with their extended status: bit 7 once a buffer
    // is free, else the command is asked again.
    std::uint64_t started = bus.clockMicroseconds();
    const bool bufferFree = PollChips(bus, started, 0, times.bufferProgram, [&] {
        Command(destination, 0, intel::kWriteToBuffer, g);
        const std::uint32_t extendedStatus = ReadUnit(bus, destination, g.busWidth);
        return !AnyLaneBitClear(extendedStatus, intel::kReadyBit, g.busWidth, g.interleave);
    });
    if (!bufferFree) {
        AbandonIntel(bankBase, g);
        return 0;
    }
    WriteUnit(bus, destination, g.busWidth, InEveryLane(units - 1, g));
    for (std::uint32_t i = 0; i < units; ++i)
        WriteUnit(bus, destination + i * g.busWidth, g.busWidth, LoadUnit(from + i * g.busWidth, g.busWidth));
    started = bus.clockMicroseconds();
    Command(destination, 0, intel::kConfirm, g);

    const auto ready = WaitIntelReady(bus, bankBase, started, times.bufferProgram, g,
                                      [&] { return ReadUnit(bus, destination, g.busWidth); });
    if (!ready)
        return 0;
    const std::uint32_t status = *ready;
    // As for a unit: the bank fails when every chip reports the error; the
    // verify step catches a single chip's. Either way no error bit stays.
    const bool programmed = AnyLaneBitClear(status, intel::kProgramErrorBit, g.busWidth, g.interleave);
    if (AnyLaneBitClear(~status, intel::kProgramErrorBit, g.busWidth, g.interleave)
        || AnyLaneBitClear(~status, intel::kEraseErrorBit, g.busWidth, g.interleave))
        Command(bankBase, 0, intel::kClearStatus, g);
    Command(bankBase, 0, intel::kReadArray, g);
    return programmed ? units * g.busWidth : 0;
}

std::uint32_t ProgramBufferAmd(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& g,
                               const void* source, std::uint32_t units, const FlashTimes& times)
{
    FlashBus& bus = Bus();
    if (!ValidWidth(g.busWidth) || units == 0)
        return 0;
    const auto* from = static_cast<const std::uint8_t*>(source);
    // The write buffer command, its count and its confirm go to the sector
    // being programmed; the line's first unit lies in it.
    AmdUnlock(bankBase, g);
    Command(destination, 0, amd::kWriteBuffer, g);
    WriteUnit(bus, destination, g.busWidth, InEveryLane(units - 1, g));
    for (std::uint32_t i = 0; i < units; ++i)
        WriteUnit(bus, destination + i * g.busWidth, g.busWidth, LoadUnit(from + i * g.busWidth, g.busWidth));
    const std::uint32_t last = destination + (units - 1) * g.busWidth;
    const std::uint32_t lastUnit = LoadUnit(from + (units - 1) * g.busWidth, g.busWidth);
    const std::uint64_t started = bus.clockMicroseconds();
    Command(destination, 0, amd::kProgramBuffer, g);

    // Data polling on the last unit loaded.
    if (WaitAmdData(bus, last, lastUnit, started, times.bufferProgram, g, amd::kTimeLimit | amd::kBufferAbort))
        return units * g.busWidth;
    // An aborted buffer leaves its chip deaf to everything but the abort
    // reset: both unlock cycles, then 0xF0. The same cycles also reset a chip
    // that ran out of time, and do nothing to one that finished.
    AmdUnlock(bankBase, g);
    Command(bankBase, amd::kUnlock1Word, amd::kReset, g);
    return 0;
}

EraseWalkResult WalkEraseBlocks(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length,
                                const EraseWalkVisitor& visitor)
{
    Bank bank;
    if (!OpenBank(flashBase, bank))
        return EraseWalkResult::FirstProbeFailed;

    // 64-bit arithmetic: a range or a walk that reaches the top of the
    // address space ends there instead of wrapping round to address 0.
    const std::uint64_t end = static_cast<std::uint64_t>(start) + length;
    std::uint64_t address = flashBase;
    std::uint32_t region = 0;
    std::uint32_t blockInRegion = 0;

    while (address < end) {
        const FlashGeometry& g = bank.geometry;
        // A bank that describes no erase blocks has no block span to advance by.
        if (region >= g.regionCount)
            return EraseWalkResult::NoEraseRegions;
        const std::uint64_t span = static_cast<std::uint64_t>(g.blockSize[region]) * g.interleave;
        // An empty range overlaps nothing, not even the block it starts in.
        const bool overlaps = start < address + span && start < end;
        if (visitor)
            visitor(EraseWalkBlock{bank.base, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(span),
                                   overlaps, g});
        if (overlaps) {
            if (!bank.ops)
                return EraseWalkResult::UnsupportedCommandSet;
            if (!bank.ops->eraseBlock(bank.base, static_cast<std::uint32_t>(address), g, bank.times))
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
        if (!OpenBank(address, bank))
            break;
        region = 0;
    }
    return EraseWalkResult::Done;
}

int OALFlashErase(std::uint32_t flashBase, std::uint32_t start, std::uint32_t length)
{
    return WalkEraseBlocks(flashBase, start, length) == EraseWalkResult::Done ? 1 : 0;
}

namespace {

// Every whole 32-bit word of the range reads back as the source.
bool Verify(FlashBus& bus, std::uint32_t destination, std::uint32_t length, const std::uint8_t* source)
{
    const std::uint64_t words = static_cast<std::uint64_t>(length) / 4 * 4;
    if (destination + words > kAddressSpaceEnd)
        return false;
    std::uint8_t chunk[1024];
    for (std::uint64_t offset = 0; offset < words; offset += sizeof chunk) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizeof chunk, words - offset));
        bus.readBlock(static_cast<std::uint32_t>(destination + offset), chunk, n);
        if (std::memcmp(chunk, source + offset, n) != 0)
            return false;
    }
    return true;
}

} // namespace

int FlashProgram(std::uint32_t flashBase, std::uint32_t destination, std::uint32_t length, const void* source)
{
    if (source == nullptr && length != 0)
        return 0;
    // Nothing below the flash base is flash; searching upwards for it would
    // only probe past the end of the window.
    if (destination < flashBase)
        return 0;

    Bank bank;
    if (!OpenBank(flashBase, bank))
        return 0;
    while (!(destination >= bank.base && destination < bank.base + bank.span())) {
        if (!OpenBank(bank.base + bank.span(), bank))
            return 0;
    }

    const auto* src = static_cast<const std::uint8_t*>(source);
    const std::uint64_t end = static_cast<std::uint64_t>(destination) + length;
    std::uint64_t address = destination;
    bool bankOpen = true;
    while (address < end && address < kAddressSpaceEnd) {
        const FlashGeometry& g = bank.geometry;
        if (!bank.ops)
            return 0;
        const std::uint64_t unit = ValidWidth(g.busWidth) ? address & ~std::uint64_t{g.busWidth - 1} : address;
        const std::uint32_t at = static_cast<std::uint32_t>(unit);
        std::uint32_t programmed = 0;
        if (unit < destination || end - unit < g.busWidth) {
            // A unit that the range covers only in part: at its start when
            // the destination is not on a bus unit, at its end when the
            // length is not. The rest of it is filled with what the flash
            // already holds there; programming bytes with themselves leaves
            // them as they are, on either command set.
            std::uint8_t padded[4];
            const std::uint32_t current = ReadUnit(Bus(), at, g.busWidth);
            for (std::uint32_t i = 0; i < g.busWidth; ++i) {
                const std::uint64_t byte = unit + i;
                padded[i] = byte >= destination && byte < end ? src[byte - destination]
                                                               : static_cast<std::uint8_t>(current >> (8 * i));
            }
            programmed = bank.ops->programUnit(bank.base, at, g, padded, bank.times);
        } else {
            // Whole buffer lines go through the write buffer; a head or tail
            // that fills no line goes unit by unit.
            const std::uint8_t* from = src + (unit - destination);
            const std::uint32_t line = bank.bufferLine();
            const bool wholeLine = line != 0 && (unit - bank.base) % line == 0 && end - unit >= line;
            programmed = wholeLine ? bank.ops->programBuffer(bank.base, at, g, from, line / g.busWidth, bank.times)
                                   : bank.ops->programUnit(bank.base, at, g, from, bank.times);
        }
        if (programmed == 0)
            return 0;
        address = unit + programmed;

        // Change banks only while bytes remain: the range may end exactly at
        // the top of the window, where there is nothing to probe.
        const std::uint64_t bankEnd = bank.base + bank.span();
        if (address >= bankEnd && address < end) {
            bank.returnToReadMode();
            if (!OpenBank(bankEnd, bank)) {
                bankOpen = false;
                break;
            }
        }
    }
    if (bankOpen)
        bank.returnToReadMode();

    return Verify(Bus(), destination, length, src) ? 1 : 0;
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
    installed->readBlock(source, destination, length);
    return 1;
}
