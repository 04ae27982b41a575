#include "flash/FlashBank.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "flash/CfiCommands.h"

namespace {

namespace query = cfi::query;
namespace intel = cfi::intel;
namespace amd = cfi::amd;
using cfi::BusWiring;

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

// The probe leaves 0x00FF00FF at the 32-bit query address, which returns
// every lane of any wiring to read mode (0xFF to Intel-style chips) or does
// nothing to it.
constexpr std::uint32_t kProbeFarewell = 0x00FF00FFu;
constexpr std::uint32_t kFarewellAddress = cfi::kQueryWord * 4;

// The probe asks in the widest way first: the query command at word 0x55 of
// a 32-bit bus, then of a 16-bit one, then of an 8-bit one. The command goes
// into every byte lane of the width: a pair of 8-bit chips needs it in each
// lane, and a wider chip ignores the upper bytes of a command. Within a
// width, more chips side by side are tried first.
constexpr unsigned kProbeWidths[] = {4, 2, 1};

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

// ---------------------------------------------------------------- command sets

// A word count must fit a chip's lane, so no line is longer than a lane can
// count, whatever buffer a part claims; a shorter line still lies inside one
// buffer page, both being powers of two.
constexpr std::uint32_t kLongestBufferLineUnits = 256;

constexpr CommandSetOps kIntelOps{intel::kReadArray, EraseBlockIntel, ProgramUnitIntel, ProgramBufferIntel};
constexpr CommandSetOps kAmdOps{amd::kReset, EraseBlockAmd, ProgramUnitAmd, ProgramBufferAmd};

const CommandSetOps* OpsFor(std::uint32_t commandSet)
{
    switch (commandSet) {
    case cfi::kIntelCommandSet: return &kIntelOps;
    case cfi::kAmdCommandSet: return &kAmdOps;
    default: return nullptr;
    }
}

// The two unlock cycles that open every AMD-style command.
void AmdUnlock(const FlashBank& bank)
{
    bank.command(bank.base(), amd::kUnlock1Word, amd::kUnlock1);
    bank.command(bank.base(), amd::kUnlock2Word, amd::kUnlock2);
}

// A timed-out Intel-style chip: any error it gathers is cleared so that it
// does not fail the next operation, and it is asked for its array again.
void AbandonIntel(const FlashBank& bank)
{
    bank.command(bank.base(), 0, intel::kClearStatus);
    bank.command(bank.base(), 0, intel::kReadArray);
}

// Polls an Intel-style bank's status register until every chip reports
// ready and gives the status; a bank still busy at its limit is abandoned
// and gives nothing. `read` reads the status where the operation needs it.
template <class ReadStatus>
std::optional<std::uint32_t> WaitIntelReady(const FlashBank& bank, std::uint64_t started,
                                            const FlashOperationTime& time, ReadStatus read)
{
    std::uint32_t status = 0;
    const bool finished = WaitForChips(bank.bus(), started, time, [&] {
        bank.command(bank.base(), 0, intel::kReadStatus);
        status = read();
        return !bank.wiring().anyLaneBitClear(status, intel::kReadyBit);
    });
    if (!finished) {
        AbandonIntel(bank);
        return std::nullopt;
    }
    return status;
}

// An AMD-style chip that has finished drives its data, not its status: only
// the lanes that still differ from what was written are asked whether their
// chip has given up (`gaveUp`: bit 5, time exceeded, and for a buffer program
// bit 1, aborted). Testing those bits of a finished chip's data would keep
// polling for ever whenever that data happens to have them clear.
bool SomeUnfinishedLaneStillTrying(std::uint32_t value, std::uint32_t expected, const BusWiring& wiring,
                                   std::uint8_t gaveUp)
{
    for (unsigned lane = 0; lane < wiring.laneCount(); ++lane) {
        if (wiring.lane(value, lane) != wiring.lane(expected, lane) && (wiring.lane(value, lane) & gaveUp) == 0)
            return true;
    }
    return false;
}

// Data polling of an AMD-style program on the unit at `address`: true once
// it reads back what was written, false when a chip gave up or the limit
// passed.
bool WaitAmdData(const FlashBank& bank, std::uint32_t address, std::uint32_t expected, std::uint64_t started,
                 const FlashOperationTime& time, std::uint8_t gaveUp)
{
    std::uint32_t value = 0;
    WaitForChips(bank.bus(), started, time, [&] {
        value = bank.wiring().read(bank.bus(), address);
        if (value == expected)
            return true;
        if (SomeUnfinishedLaneStillTrying(value, expected, bank.wiring(), gaveUp))
            return false;
        value = bank.wiring().read(bank.bus(), address);
        return true;
    });
    return value == expected;
}

// What both families take after their write buffer command: the word count
// less one in every lane at the line, then the units.
void LoadWriteBuffer(const FlashBank& bank, std::uint32_t destination, const void* source, std::uint32_t units)
{
    const BusWiring& wiring = bank.wiring();
    const auto* from = static_cast<const std::uint8_t*>(source);
    const std::uint32_t width = wiring.busWidth();
    wiring.write(bank.bus(), destination, wiring.inEveryLane(units - 1));
    for (std::uint32_t i = 0; i < units; ++i)
        wiring.write(bank.bus(), destination + i * width, wiring.load(from + i * width));
}

// ---------------------------------------------------------------- probe

// A query field of 1 to 4 bytes, least significant first, from the first chip's lane.
std::uint32_t QueryField(FlashBus& bus, std::uint32_t base, const BusWiring& wiring, std::uint32_t offset,
                         unsigned byteCount = 1)
{
    std::uint32_t field = 0;
    for (unsigned k = 0; k < byteCount && k < 4; ++k)
        field |= (wiring.read(bus, base + (offset + k) * wiring.busWidth()) & 0xFFu) << (8 * k);
    return field;
}

FlashOperationTime QueryTime(FlashBus& bus, std::uint32_t base, const BusWiring& wiring, std::uint32_t typicalOffset,
                             std::uint32_t maxOffset, std::uint64_t unitMicroseconds, TimeExponents unknown)
{
    const std::uint32_t typical = QueryField(bus, base, wiring, typicalOffset);
    const std::uint32_t longest = QueryField(bus, base, wiring, maxOffset);
    if (typical == 0)
        return OperationTime(unknown.typical, unknown.max, unitMicroseconds);
    return OperationTime(typical, longest, unitMicroseconds);
}

// The wiring whose chips answer 'Q', 'R', 'Y' in every lane; none when no
// candidate does. A single 32-bit chip answers on DQ7-DQ0 with the upper
// bytes zero, the lane that the query fields and the lane tests read.
std::optional<BusWiring> FindWiring(FlashBus& bus, std::uint32_t base)
{
    for (const unsigned width : kProbeWidths) {
        const BusWiring widest(width, width);
        widest.write(bus, base + cfi::kQueryWord * width, widest.inEveryLane(cfi::kQuery));
        const std::uint32_t letters[] = {widest.read(bus, base + query::kLetters * width),
                                         widest.read(bus, base + (query::kLetters + 1) * width),
                                         widest.read(bus, base + (query::kLetters + 2) * width)};
        for (unsigned interleave = width; interleave >= 1; interleave /= 2) {
            const BusWiring wiring(width, interleave);
            if (letters[0] == wiring.inEveryLane(query::kLetterQ) && letters[1] == wiring.inEveryLane(query::kLetterR)
                && letters[2] == wiring.inEveryLane(query::kLetterY))
                return wiring;
        }
    }
    return std::nullopt;
}

// Everything of the probe but its last write, which the caller makes.
int QueryBank(FlashBus& bus, std::uint32_t base, FlashGeometry& g, FlashTimes& times)
{
    const auto found = FindWiring(bus, base);
    if (!found)
        return 0;
    const BusWiring wiring = *found;
    g.busWidth = wiring.busWidth();
    g.interleave = wiring.interleave();
    g.commandSet = QueryField(bus, base, wiring, query::kPrimaryCommandSet);
    const std::uint32_t sizeExponent = QueryField(bus, base, wiring, query::kDeviceSize);
    g.chipSize = sizeExponent < 32 ? 1u << sizeExponent : 0;
    const std::uint32_t bufferExponent = QueryField(bus, base, wiring, query::kWriteBufferSize);
    g.writeBufferSize = bufferExponent < 32 ? 1u << bufferExponent : 0;
    g.regionCount = QueryField(bus, base, wiring, query::kRegionCount);
    // A chip of 4 GiB or more cannot sit in a 32-bit window: treat such an
    // answer as garbage rather than take a size of 0 that no bank search ends on.
    if (g.regionCount > query::kMaxRegions || g.chipSize == 0)
        return 0;

    for (std::uint32_t r = 0; r < g.regionCount; ++r) {
        const std::uint32_t v
            = QueryField(bus, base, wiring, query::kRegionTable + query::kRegionEntryBytes * r, query::kRegionEntryBytes);
        g.blockCount[r] = (v & 0xFFFFu) + 1;
        const std::uint32_t size = (v >> 8) & 0xFFFF00u;
        g.blockSize[r] = size ? size : query::kSmallestBlock;
    }

    times.unitProgram = QueryTime(bus, base, wiring, query::kTypicalUnitProgram, query::kMaxUnitProgram, 1,
                                  kUnknownProgram);
    times.bufferProgram = QueryTime(bus, base, wiring, query::kTypicalBufferProgram, query::kMaxBufferProgram, 1,
                                    kUnknownProgram);
    times.blockErase = QueryTime(bus, base, wiring, query::kTypicalBlockErase, query::kMaxBlockErase,
                                 kMicrosecondsPerMillisecond, kUnknownBlockErase);

    FlashBank(bus, base, g, times).returnToReadMode();
    return 1;
}

} // namespace

FlashBus& DriverBus()
{
    static UnpopulatedBus unpopulated;
    FlashBus* bus = InstalledFlashBus();
    return bus ? *bus : unpopulated;
}

bool ReadsAs(FlashBus& bus, std::uint64_t address, std::uint64_t length, const std::uint8_t* expected)
{
    return ReadInChunks(bus, address, length, [&](std::uint64_t offset, const std::uint8_t* current, std::uint32_t n) {
        return std::memcmp(current, expected + offset, n) == 0;
    });
}

bool ReadsErased(FlashBus& bus, std::uint64_t address, std::uint64_t length)
{
    return ReadInChunks(bus, address, length, [](std::uint64_t, const std::uint8_t* bytes, std::uint32_t n) {
        return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0xFF; });
    });
}

FlashTimes ConservativeFlashTimes()
{
    const FlashOperationTime program = OperationTime(kUnknownProgram.typical, kUnknownProgram.max, 1);
    return {program, program,
            OperationTime(kUnknownBlockErase.typical, kUnknownBlockErase.max, kMicrosecondsPerMillisecond)};
}

// ---------------------------------------------------------------- the bank

FlashBank::FlashBank(FlashBus& bus, std::uint32_t base, const FlashGeometry& geometry, const FlashTimes& times)
    : bus_(&bus)
    , base_(base)
    , wiring_(geometry.busWidth, geometry.interleave)
    , geometry_(geometry)
    , times_(times)
    , ops_(OpsFor(geometry.commandSet))
{
}

int FlashBank::Probe(FlashBus& bus, std::uint32_t base, FlashGeometry& geometry, FlashTimes& times)
{
    geometry = {};
    times = {};
    const int result = QueryBank(bus, base, geometry, times);
    bus.write32(base + kFarewellAddress, kProbeFarewell);
    return result;
}

std::optional<FlashBank> FlashBank::Probe(FlashBus& bus, std::uint64_t base)
{
    if (base >= kAddressSpaceEnd)
        return std::nullopt;
    FlashGeometry geometry;
    FlashTimes times;
    if (Probe(bus, static_cast<std::uint32_t>(base), geometry, times) != 1)
        return std::nullopt;
    return FlashBank(bus, static_cast<std::uint32_t>(base), geometry, times);
}

std::uint32_t FlashBank::bufferLine() const
{
    const FlashGeometry& g = geometry_;
    if (!ops_ || !wiring_.known() || g.writeBufferSize < 2)
        return 0;
    const std::uint64_t line = std::min<std::uint64_t>(static_cast<std::uint64_t>(g.writeBufferSize) * g.interleave,
                                                       kLongestBufferLineUnits * g.busWidth);
    return line >= 2 * g.busWidth && line % g.busWidth == 0 ? static_cast<std::uint32_t>(line) : 0;
}

void FlashBank::command(std::uint32_t address, std::uint32_t wordIndex, std::uint8_t command) const
{
    wiring_.write(*bus_, address + wordIndex * wiring_.busWidth(), wiring_.inEveryLane(command));
}

void FlashBank::returnToReadMode() const
{
    if (ops_)
        command(base_, 0, ops_->readArray);
}

FlashBank::ProgramStep FlashBank::nextProgram(std::uint64_t unit, std::uint64_t start, std::uint64_t end) const
{
    const std::uint32_t width = wiring_.busWidth();
    // A unit that the range covers only in part: at its start when the
    // range does not begin on a bus unit, at its end when it does not end on one.
    if (unit < start || end - unit < width)
        return {ProgramKind::PartialUnit, width};
    // Whole buffer lines go through the write buffer; a head or tail that
    // fills no line goes unit by unit.
    const std::uint32_t line = bufferLine();
    if (line != 0 && (unit - base_) % line == 0 && end - unit >= line)
        return {ProgramKind::BufferLine, line};
    return {ProgramKind::Unit, width};
}

bool FlashBank::program(std::uint64_t start, std::uint64_t end, const std::uint8_t* source) const
{
    if (!ops_ || !wiring_.known())
        return false;
    const std::uint32_t width = wiring_.busWidth();
    std::uint64_t unit = unitOf(start);
    while (unit < end) {
        const ProgramStep step = nextProgram(unit, start, end);
        const auto at = static_cast<std::uint32_t>(unit);
        std::uint32_t programmed = 0;
        if (step.kind == ProgramKind::PartialUnit) {
            // The rest of the unit is filled with what the flash already
            // holds there; programming bytes with themselves leaves them as
            // they are, on either command set.
            std::uint8_t padded[4];
            cfi::StoreUnit(padded, width, wiring_.read(*bus_, at));
            for (std::uint32_t i = 0; i < width && i < sizeof padded; ++i) {
                if (unit + i >= start && unit + i < end)
                    padded[i] = source[unit + i - start];
            }
            programmed = ops_->programUnit(*this, at, padded);
        } else if (step.kind == ProgramKind::BufferLine) {
            programmed = ops_->programBuffer(*this, at, source + (unit - start), step.bytes / width);
        } else {
            programmed = ops_->programUnit(*this, at, source + (unit - start));
        }
        if (programmed == 0)
            return false;
        unit += programmed;
    }
    return true;
}

// ---------------------------------------------------------------- Intel-style

int EraseBlockIntel(const FlashBank& bank, std::uint32_t blockAddress)
{
    FlashBus& bus = bank.bus();
    bank.command(bank.base(), 0, intel::kClearStatus);
    bank.command(blockAddress, 0, intel::kBlockErase);
    const std::uint64_t started = bus.clockMicroseconds();
    bank.command(blockAddress, 0, intel::kConfirm);
    const auto ready = WaitIntelReady(bank, started, bank.times().blockErase, [&] { return bus.read32(bank.base()); });
    if (!ready)
        return 0;
    const std::uint32_t status = *ready;
    bank.command(bank.base(), 0, intel::kReadArray);
    const int result = bank.wiring().anyLaneBitClear(status, intel::kEraseErrorBit) ? 1 : 0;
    bank.command(bank.base(), 0, intel::kReadArray);
    return result;
}

std::uint32_t ProgramUnitIntel(const FlashBank& bank, std::uint32_t destination, const void* source)
{
    FlashBus& bus = bank.bus();
    const BusWiring& wiring = bank.wiring();
    bank.command(bank.base(), 0, intel::kProgram);
    if (!wiring.known()) {
        bank.command(bank.base(), 0, intel::kReadArray);
        return 0;
    }
    const std::uint64_t started = bus.clockMicroseconds();
    wiring.write(bus, destination, wiring.load(source));
    const auto ready = WaitIntelReady(bank, started, bank.times().unitProgram,
                                      [&] { return wiring.read(bus, destination); });
    if (!ready)
        return 0;
    const std::uint32_t result = wiring.anyLaneBitClear(*ready, intel::kProgramErrorBit) ? wiring.busWidth() : 0;
    // The error bit stays set until it is cleared, and every later program
    // would read it back as its own failure: a caller's retry could never
    // succeed.
    if (result == 0)
        bank.command(bank.base(), 0, intel::kClearStatus);
    bank.command(bank.base(), 0, intel::kReadArray);
    return result;
}

std::uint32_t ProgramBufferIntel(const FlashBank& bank, std::uint32_t destination, const void* source,
                                 std::uint32_t units)
{
    FlashBus& bus = bank.bus();
    const BusWiring& wiring = bank.wiring();
    if (!wiring.known() || units == 0)
        return 0;
    // An error left over from before would read as this program's own.
    bank.command(bank.base(), 0, intel::kClearStatus);

    // The chips answer 0xE8 with their extended status: bit 7 once a buffer
    // is free, else the command is asked again.
    std::uint64_t started = bus.clockMicroseconds();
    const bool bufferFree = PollChips(bus, started, 0, bank.times().bufferProgram, [&] {
        bank.command(destination, 0, intel::kWriteToBuffer);
        return !wiring.anyLaneBitClear(wiring.read(bus, destination), intel::kReadyBit);
    });
    if (!bufferFree) {
        AbandonIntel(bank);
        return 0;
    }
    LoadWriteBuffer(bank, destination, source, units);
    started = bus.clockMicroseconds();
    bank.command(destination, 0, intel::kConfirm);

    const auto ready = WaitIntelReady(bank, started, bank.times().bufferProgram,
                                      [&] { return wiring.read(bus, destination); });
    if (!ready)
        return 0;
    const std::uint32_t status = *ready;
    // As for a unit: the bank fails when every chip reports the error; the
    // verify step catches a single chip's. Either way no error bit stays.
    const bool programmed = wiring.anyLaneBitClear(status, intel::kProgramErrorBit);
    if (wiring.anyLaneBitClear(~status, intel::kProgramErrorBit) || wiring.anyLaneBitClear(~status, intel::kEraseErrorBit))
        bank.command(bank.base(), 0, intel::kClearStatus);
    bank.command(bank.base(), 0, intel::kReadArray);
    return programmed ? units * wiring.busWidth() : 0;
}

// ---------------------------------------------------------------- AMD-style

int EraseBlockAmd(const FlashBank& bank, std::uint32_t blockAddress)
{
    FlashBus& bus = bank.bus();
    AmdUnlock(bank);
    bank.command(bank.base(), amd::kUnlock1Word, amd::kEraseSetup);
    AmdUnlock(bank);
    const std::uint64_t started = bus.clockMicroseconds();
    bank.command(blockAddress, 0, amd::kSectorErase);
    // The poll reads 32 bits whatever the bus width: on a narrower bus an
    // erased block still reads all ones.
    std::uint32_t value = 0;
    WaitForChips(bus, started, bank.times().blockErase, [&] {
        value = bus.read32(blockAddress);
        if (value == 0xFFFFFFFFu)
            return true;
        if (bank.wiring().anyLaneBitClear(value, amd::kTimeLimitBit))
            return false;
        value = bus.read32(blockAddress);
        return true;
    });
    // Also what a chip that timed out, or is still erasing, needs.
    bank.command(bank.base(), 0, amd::kReset);
    return value == 0xFFFFFFFFu ? 1 : 0;
}

std::uint32_t ProgramUnitAmd(const FlashBank& bank, std::uint32_t destination, const void* source)
{
    const BusWiring& wiring = bank.wiring();
    AmdUnlock(bank);
    bank.command(bank.base(), amd::kUnlock1Word, amd::kProgram);
    if (!wiring.known())
        return 0;
    const std::uint32_t unit = wiring.load(source);
    const std::uint64_t started = bank.bus().clockMicroseconds();
    wiring.write(bank.bus(), destination, unit);
    if (WaitAmdData(bank, destination, unit, started, bank.times().unitProgram, amd::kTimeLimit))
        return wiring.busWidth();
    // A chip that gave up, or is still at it, keeps answering with its status
    // until it is reset; without the reset nothing in the bank would answer a
    // probe again.
    bank.command(bank.base(), 0, amd::kReset);
    return 0;
}

std::uint32_t ProgramBufferAmd(const FlashBank& bank, std::uint32_t destination, const void* source,
                               std::uint32_t units)
{
    FlashBus& bus = bank.bus();
    const BusWiring& wiring = bank.wiring();
    if (!wiring.known() || units == 0)
        return 0;
    const auto* from = static_cast<const std::uint8_t*>(source);
    const std::uint32_t width = wiring.busWidth();
    // The write buffer command, its count and its confirm go to the sector
    // being programmed; the line's first unit lies in it.
    AmdUnlock(bank);
    bank.command(destination, 0, amd::kWriteBuffer);
    LoadWriteBuffer(bank, destination, source, units);
    const std::uint32_t last = destination + (units - 1) * width;
    const std::uint32_t lastUnit = wiring.load(from + (units - 1) * width);
    const std::uint64_t started = bus.clockMicroseconds();
    bank.command(destination, 0, amd::kProgramBuffer);

    // Data polling on the last unit loaded.
    if (WaitAmdData(bank, last, lastUnit, started, bank.times().bufferProgram, amd::kTimeLimit | amd::kBufferAbort))
        return units * width;
    // An aborted buffer leaves its chip deaf to everything but the abort
    // reset: both unlock cycles, then 0xF0. The same cycles also reset a chip
    // that ran out of time, and do nothing to one that finished.
    AmdUnlock(bank);
    bank.command(bank.base(), amd::kUnlock1Word, amd::kReset);
    return 0;
}

// ---------------------------------------------------------------- entries that take a geometry

int FlashProbeTimes(std::uint32_t bankBase, FlashGeometry& geometry, FlashTimes& times)
{
    return FlashBank::Probe(DriverBus(), bankBase, geometry, times);
}

int FlashProbe(std::uint32_t bankBase, FlashGeometry& geometry)
{
    FlashTimes times;
    return FlashProbeTimes(bankBase, geometry, times);
}

int EraseBlockIntel(std::uint32_t bankBase, std::uint32_t blockAddress, const FlashGeometry& geometry,
                    const FlashTimes& times)
{
    return EraseBlockIntel(FlashBank(DriverBus(), bankBase, geometry, times), blockAddress);
}

int EraseBlockAmd(std::uint32_t bankBase, std::uint32_t blockAddress, const FlashGeometry& geometry,
                  const FlashTimes& times)
{
    return EraseBlockAmd(FlashBank(DriverBus(), bankBase, geometry, times), blockAddress);
}

std::uint32_t ProgramUnitIntel(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& geometry,
                               const void* source, const FlashTimes& times)
{
    return ProgramUnitIntel(FlashBank(DriverBus(), bankBase, geometry, times), destination, source);
}

std::uint32_t ProgramUnitAmd(std::uint32_t bankBase, std::uint32_t destination, const FlashGeometry& geometry,
                             const void* source, const FlashTimes& times)
{
    return ProgramUnitAmd(FlashBank(DriverBus(), bankBase, geometry, times), destination, source);
}
