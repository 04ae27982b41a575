#include "sim/nor/NorFlashEmulator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <chrono>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <cstring>
#include <stdexcept>

#include "flash/BusWiring.h"
#include "flash/CfiCommands.h"

namespace norsim {

namespace intel = cfi::intel;
namespace amd = cfi::amd;
using cfi::BytesMask;

static_assert(std::endian::native == std::endian::little,
              "the array image is kept in bus byte order, which is the host's");

namespace {

enum class Mode : std::uint8_t {
    ReadArray,
    Query,
    // Intel-style: status register reads, and the cycles of the commands that take more than one.
    IntelStatus,
    IntelProgramSetup,
    IntelEraseSetup,
    // AMD-style: the unlock cycles of a command, and the states after a failed operation.
    AmdUnlocked1,
    AmdUnlocked2,
    AmdProgramSetup,
    AmdEraseUnlock0,
    AmdEraseUnlock1,
    AmdEraseUnlock2,
    AmdExceeded,
    AmdBufferAborted, // leaves only on the write-buffer abort reset (unlock cycles, then 0xF0)
    AmdAbortUnlocked1,
    AmdAbortUnlocked2,
    // A write buffer load, either family: after its command (0xE8; 0x25 at
    // the sector) the word count less one, the data, and then the confirm
    // (0xD0; 0x29 at the sector).
    BufferCount,
    BufferData,
    BufferConfirm,
};

// The low nibble of every byte: how far a program gets when it is cut short.
constexpr std::uint32_t kHalfProgrammed = 0xF0F0F0F0u;

// The largest write buffer modelled, in chip words; a part that claims a
// larger one gets this.
constexpr unsigned kMaxBufferWords = 256;

struct Operation {
    enum class Kind : std::uint8_t { None, Program, BufferProgram, Erase };
    Kind kind = Kind::None;
    std::uint32_t first = 0; // chip words [first, end)
    std::uint32_t end = 0;
    std::uint32_t data = 0;  // what DQ7 polls: the unit, or the buffer's last word
    std::uint64_t endsAt = 0; // modelled time, nanoseconds
    unsigned busyLeft = 0;
    bool fails = false; // an injected fault: stops half done
    bool hangs = false; // an injected fault: never ends on its own
    bool stuck = false; // asked to turn a 0 bit back into 1
};

// The words loaded into a chip's write buffer, by their place in the buffer page.
struct WriteBuffer {
    std::uint32_t blockFirst = 0; // the block (sector) the command names, [blockFirst, blockEnd)
    std::uint32_t blockEnd = 0;
    std::uint32_t pageFirst = 0;  // the buffer page of the first word loaded
    unsigned expected = 0;
    unsigned loaded = 0;
    std::uint32_t lastWord = 0;
    bool spoilt = false; // an injected fault: the confirm will not program
    std::bitset<kMaxBufferWords> present;
    std::array<std::uint32_t, kMaxBufferWords> words{};

    bool inBlock(std::uint32_t word) const { return word >= blockFirst && word < blockEnd; }
};

struct Chip {
    Mode mode = Mode::ReadArray;
    std::uint8_t status = 0; // Intel error bits
    std::uint8_t toggle = 0;
    std::uint8_t exceededDataPoll = 0;
    unsigned busyPolls = 0;
    bool stuck = false; // its operations hang
    Operation op;
    WriteBuffer buffer;
};

struct BlockRegion {
    std::uint32_t firstWord;
    std::uint32_t blockWords;
    std::uint32_t count;
};

struct ProgramFault {
    enum class Kind : std::uint8_t { FailProgram, AbortLoad };
    Kind kind;
    std::uint32_t word;
    ChipMask chips;
    FaultRepeat repeat;
    ChipMask spent = 0;
};

struct EraseFault {
    std::uint32_t blockFirst;
    ChipMask chips;
};

} // namespace

class Bank {
public:
    Bank(const BankLayout& layout, std::uint32_t base, std::uint8_t* data, const std::uint64_t& now,
         NorFlashEmulator::ProtocolErrorLog& errors, NorFlashEmulator::EraseLog& erases)
        : base(base)
        , span(static_cast<std::uint32_t>(layout.span()))
        , wiring(layout.busWidth(), layout.interleave)
        , busWidth(layout.busWidth())
        , busShift(wiring.busShift())
        , interleave(layout.interleave)
        , chipWidth(layout.chip.width)
        , chipMask(BytesMask(layout.chip.width))
        , chipWords(static_cast<std::uint32_t>(layout.chip.sizeBytes() / layout.chip.width))
        , bufferWords(std::min(layout.chip.writeBufferBytes() / layout.chip.width, kMaxBufferWords))
        , data(data)
        , model(layout.chip)
        , unitProgramTime(model.unitProgramNanoseconds())
        , bufferProgramTime(model.bufferProgramNanoseconds())
        , blockEraseTime(model.blockEraseNanoseconds())
        , chipEraseTime(model.chipEraseNanoseconds())
        , now(now)
        , errors(errors)
        , erases(erases)
    {
        for (const EraseRegion& r : model.eraseRegions())
            regions.push_back({r.firstByte / chipWidth, r.blockSize / chipWidth, r.blockCount});
    }

    const std::uint32_t base;
    const std::uint32_t span;
    const cfi::BusWiring wiring;
    const unsigned busWidth;
    const unsigned busShift;
    const unsigned interleave;
    const unsigned chipWidth;
    const std::uint32_t chipMask;
    const std::uint32_t chipWords;
    const unsigned bufferWords; // 0: no write buffer
    std::uint8_t* const data;
    const ChipModel model;
    const std::uint64_t unitProgramTime;
    const std::uint64_t bufferProgramTime;
    const std::uint64_t blockEraseTime;
    const std::uint64_t chipEraseTime;
    std::vector<BlockRegion> regions;
    std::array<Chip, 4> chips{};
    bool arrayMode = true; // every chip reads its array: a read is a plain load
    std::vector<ProgramFault> programFaults;
    std::vector<EraseFault> eraseFaults;

    // One bus cycle. `covered` has bit i set for each byte lane i the cycle drives.
    void writeCycle(std::uint32_t word, std::uint32_t value, std::uint32_t covered)
    {
        ++cycles;
        for (unsigned lane = 0; lane < interleave; ++lane) {
            const std::uint32_t laneBytes = wiring.laneByteSet(lane);
            const std::uint32_t mine = covered & laneBytes;
            if (mine == 0)
                continue;
            std::uint32_t v = wiring.lane(value, lane);
            if (mine != laneBytes) {
                // Data lines that the cycle does not drive float high.
                for (unsigned i = 0; i < chipWidth; ++i) {
                    if (!(mine & (1u << (lane * chipWidth + i))))
                        v |= 0xFFu << (8 * i);
                }
            }
            chipWrite(lane, word, v);
        }
        refresh();
    }

    std::uint32_t readCycle(std::uint32_t word)
    {
        std::uint32_t value = 0;
        for (unsigned lane = 0; lane < interleave; ++lane)
            value |= wiring.inLane(chipRead(lane, word), lane);
        refresh();
        return value;
    }

    std::uint32_t wordOf(std::uint32_t address) const { return (address - base) >> busShift; }

    // [first, end) of the block that holds chip word `word`.
    std::pair<std::uint32_t, std::uint32_t> blockOf(std::uint32_t word) const
    {
        for (const BlockRegion& r : regions) {
            const std::uint64_t regionEnd = r.firstWord + std::uint64_t{r.blockWords} * r.count;
            if (word >= r.firstWord && word < regionEnd) {
                const std::uint32_t first = r.firstWord + (word - r.firstWord) / r.blockWords * r.blockWords;
                return {first, std::min(first + r.blockWords, chipWords)};
            }
        }
        // Past the regions the query describes: the rest of the chip erases as one.
        std::uint32_t described = 0;
        for (const BlockRegion& r : regions)
            described = std::max<std::uint32_t>(described, r.firstWord + r.blockWords * r.count);
        return {std::min(described, chipWords), chipWords};
    }

    // Operations in progress run to their end (time passes).
    void settle()
    {
        for (unsigned lane = 0; lane < interleave; ++lane) {
            if (chips[lane].op.kind != Operation::Kind::None)
                complete(lane, false);
        }
        refresh();
    }

    // Whether a chip erases or programs.
    bool working() const
    {
        for (unsigned lane = 0; lane < interleave; ++lane) {
            if (chips[lane].op.kind != Operation::Kind::None)
                return true;
        }
        return false;
    }

    // Power fails: what is running stops half done.
    void cut()
    {
        for (unsigned lane = 0; lane < interleave; ++lane) {
            if (chips[lane].op.kind != Operation::Kind::None)
                complete(lane, true);
        }
    }

    void powerUp()
    {
        for (Chip& chip : chips) {
            const unsigned busyPolls = chip.busyPolls;
            const bool stuck = chip.stuck;
            chip = Chip{};
            chip.busyPolls = busyPolls;
            chip.stuck = stuck;
        }
        arrayMode = true;
    }

private:
    std::uint8_t* cell(unsigned lane, std::uint32_t word) const
    {
        return data + (static_cast<std::size_t>(word) << busShift) + lane * chipWidth;
    }

    std::uint32_t load(unsigned lane, std::uint32_t word) const { return cfi::LoadUnit(cell(lane, word), chipWidth); }
    void store(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        cfi::StoreUnit(cell(lane, word), chipWidth, value);
    }

    void fill(unsigned lane, std::uint32_t first, std::uint32_t end, std::uint8_t byte)
    {
        if (first >= end)
            return;
        if (interleave == 1) {
            std::memset(cell(0, first), byte, static_cast<std::size_t>(end - first) << busShift);
            return;
        }
        for (std::uint32_t w = first; w < end; ++w)
            std::memset(cell(lane, w), byte, chipWidth);
    }

    void refresh()
    {
        bool array = true;
        for (unsigned lane = 0; lane < interleave; ++lane)
            array = array && chips[lane].mode == Mode::ReadArray && chips[lane].op.kind == Operation::Kind::None;
        arrayMode = array;
    }

    void protocolError(unsigned lane, std::uint32_t word, ProtocolError error)
    {
        const std::uint32_t address = base + (word << busShift) + lane * chipWidth;
        errors.add({address, static_cast<std::uint8_t>(lane), error});
    }

    bool takeFault(ProgramFault::Kind kind, unsigned lane, std::uint32_t word)
    {
        const ChipMask me = static_cast<ChipMask>(1u << lane);
        for (ProgramFault& f : programFaults) {
            if (f.kind != kind || f.word != word || !(f.chips & me) || (f.spent & me))
                continue;
            if (f.repeat == FaultRepeat::Once)
                f.spent |= me;
            return true;
        }
        return false;
    }

    bool eraseFails(unsigned lane, std::uint32_t blockFirst) const
    {
        return std::any_of(eraseFaults.begin(), eraseFaults.end(), [&](const EraseFault& f) {
            return f.blockFirst == blockFirst && (f.chips & (1u << lane));
        });
    }

    // An AMD-style chip keeps pulsing a cell that should read 1 but holds 0
    // until it runs out of time (datasheet: DQ5 on programming a 1 over a 0).
    // An Intel-style chip just leaves the 0.
    bool turnsZeroToOne(unsigned lane, std::uint32_t word, std::uint32_t value) const
    {
        return model.family == CommandFamily::Amd && (load(lane, word) & value) != value;
    }

    Operation begin(Chip& c, Operation::Kind kind, std::uint64_t duration) const
    {
        Operation op;
        op.kind = kind;
        op.endsAt = now + duration;
        op.busyLeft = c.busyPolls;
        op.hangs = c.stuck;
        return op;
    }

    void startProgram(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        Chip& c = chips[lane];
        c.op = begin(c, Operation::Kind::Program, unitProgramTime);
        c.op.first = word;
        c.op.end = word + 1;
        c.op.data = value & chipMask;
        c.op.fails = takeFault(ProgramFault::Kind::FailProgram, lane, word);
        c.op.stuck = turnsZeroToOne(lane, word, c.op.data);
    }

    void startBufferProgram(unsigned lane)
    {
        Chip& c = chips[lane];
        const WriteBuffer& b = c.buffer;
        c.op = begin(c, Operation::Kind::BufferProgram, bufferProgramTime);
        c.op.first = b.pageFirst;
        c.op.end = b.pageFirst + bufferWords;
        c.op.data = b.words[b.lastWord - b.pageFirst];
        // (Nothing to ask without faults, and only an AMD-style chip refuses
        // to turn a 0 into a 1: the common load skips the walk.)
        if (programFaults.empty() && model.family != CommandFamily::Amd)
            return;
        for (unsigned i = 0; i < bufferWords; ++i) {
            if (!b.present[i])
                continue;
            // Every word is asked, so that a fault meant to fire once is spent here.
            c.op.fails = takeFault(ProgramFault::Kind::FailProgram, lane, b.pageFirst + i) || c.op.fails;
            c.op.stuck = c.op.stuck || turnsZeroToOne(lane, b.pageFirst + i, b.words[i]);
        }
    }

    void startErase(unsigned lane, std::uint32_t first, std::uint32_t end, std::uint64_t duration)
    {
        Chip& c = chips[lane];
        c.op = begin(c, Operation::Kind::Erase, duration);
        c.op.first = first;
        c.op.end = end;
        c.op.fails = eraseFails(lane, first);
        if (eraseLoggedAt != cycles) {
            eraseLoggedAt = cycles;
            erases.add(base + (first << busShift));
        }
    }

    // Ends the operation in progress: fully, or (a fault, a power cut, an
    // abandoned hang) half done.
    void complete(unsigned lane, bool powerCut)
    {
        Chip& c = chips[lane];
        const Operation op = c.op;
        c.op = Operation{};
        const bool halfDone = op.fails || powerCut;
        const std::uint32_t partly = halfDone ? kHalfProgrammed & chipMask : 0;
        if (op.kind == Operation::Kind::Program) {
            store(lane, op.first, load(lane, op.first) & (op.data | partly));
        } else if (op.kind == Operation::Kind::BufferProgram) {
            for (unsigned i = 0; i < bufferWords; ++i) {
                if (c.buffer.present[i])
                    store(lane, op.first + i, load(lane, op.first + i) & (c.buffer.words[i] | partly));
            }
        } else if (halfDone) {
            // Cells are programmed to 0 before they are erased: an interrupted
            // erase leaves part erased and part zeroed.
            const std::uint32_t middle = op.first + (op.end - op.first) / 2;
            fill(lane, op.first, middle, 0xFF);
            fill(lane, middle, op.end, 0x00);
        } else {
            fill(lane, op.first, op.end, 0xFF);
        }
        if (powerCut)
            return;
        const bool failed = op.fails || op.stuck;
        const bool programming = op.kind != Operation::Kind::Erase;
        if (model.family == CommandFamily::Intel) {
            if (failed)
                c.status |= programming ? intel::kProgramError : intel::kEraseError;
        } else if (failed) {
            c.mode = Mode::AmdExceeded;
            c.exceededDataPoll = programming ? static_cast<std::uint8_t>(~op.data & amd::kDataPoll) : 0;
        }
    }

    bool running(const Chip& c) const { return c.op.kind != Operation::Kind::None; }
    bool withinTime(const Chip& c) const { return c.op.hangs || now < c.op.endsAt; }

    std::uint32_t busyStatus(Chip& c)
    {
        if (model.family == CommandFamily::Intel)
            return c.status; // ready bit clear
        c.toggle ^= amd::kToggle;
        if (c.op.kind == Operation::Kind::Erase)
            return c.toggle | amd::kEraseTimer;
        return (~c.op.data & amd::kDataPoll) | c.toggle;
    }

    std::uint32_t chipRead(unsigned lane, std::uint32_t word)
    {
        Chip& c = chips[lane];
        if (running(c)) {
            if (withinTime(c))
                return busyStatus(c);
            if (c.op.busyLeft > 0) {
                --c.op.busyLeft;
                return busyStatus(c);
            }
            complete(lane, false);
        }
        switch (c.mode) {
        case Mode::Query:
            return word < kQueryTableSize ? model.query[word] : 0;
        case Mode::BufferCount:
        case Mode::BufferData:
        case Mode::BufferConfirm:
            // An Intel-style chip gives its extended status (bit 7: a buffer
            // is free); an AMD-style one reads its array meanwhile.
            if (model.family == CommandFamily::Amd)
                return load(lane, word);
            return c.status | intel::kReady;
        case Mode::IntelStatus:
        case Mode::IntelProgramSetup:
        case Mode::IntelEraseSetup:
            return c.status | intel::kReady;
        case Mode::AmdExceeded:
            c.toggle ^= amd::kToggle;
            return c.exceededDataPoll | c.toggle | amd::kTimeLimit;
        case Mode::AmdBufferAborted:
        case Mode::AmdAbortUnlocked1:
        case Mode::AmdAbortUnlocked2:
            c.toggle ^= amd::kToggle;
            return (~c.buffer.words[c.buffer.lastWord - c.buffer.pageFirst] & amd::kDataPoll) | c.toggle
                   | amd::kBufferAbort;
        default:
            return load(lane, word);
        }
    }

    void chipWrite(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        Chip& c = chips[lane];
        const std::uint8_t command = static_cast<std::uint8_t>(value);
        if (running(c)) {
            const bool intelFamily = model.family == CommandFamily::Intel;
            if (c.op.hangs && command == (intelFamily ? intel::kReadArray : amd::kReset)) {
                complete(lane, true);
                c.mode = Mode::ReadArray;
                return;
            }
            if (withinTime(c) || c.op.busyLeft > 0) {
                // A busy chip takes no commands; an Intel-style one stays in
                // status mode, which is all that 0x70 would ask for.
                if (!(intelFamily && command == intel::kReadStatus))
                    protocolError(lane, word, ProtocolError::WriteWhileBusy);
                return;
            }
            complete(lane, false);
        }
        if (model.family == CommandFamily::Intel)
            intelWrite(lane, word, value);
        else
            amdWrite(lane, word, value);
    }

    // The buffer page (bufferWords-aligned chip words) that holds `word`.
    std::uint32_t pageOf(std::uint32_t word) const { return word / bufferWords * bufferWords; }

    void openBuffer(Chip& c, std::uint32_t word)
    {
        // Only the words loaded are read back: the page's words are not
        // cleared, which took longer than the whole load.
        WriteBuffer& b = c.buffer;
        std::tie(b.blockFirst, b.blockEnd) = blockOf(word);
        b.pageFirst = 0;
        b.expected = 0;
        b.loaded = 0;
        b.lastWord = 0;
        b.spoilt = false;
        b.present.reset();
        c.mode = Mode::BufferCount;
    }

    // The count cycle: the words to load, less one. Returns the error, if any.
    std::optional<ProtocolError> takeCount(Chip& c, std::uint32_t word, std::uint32_t value)
    {
        if (!c.buffer.inBlock(word))
            return ProtocolError::BufferAddressOutside;
        if (value >= bufferWords)
            return ProtocolError::BufferCountTooLarge;
        c.buffer.expected = value + 1;
        return std::nullopt;
    }

    // A data cycle. Every word of one load lies in the buffer page of the first.
    std::optional<ProtocolError> takeData(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        WriteBuffer& b = chips[lane].buffer;
        if (b.loaded == 0)
            b.pageFirst = pageOf(word);
        if (word - b.pageFirst >= bufferWords || !b.inBlock(word))
            return ProtocolError::BufferAddressOutside;
        const unsigned at = word - b.pageFirst;
        b.words[at] = value & chipMask;
        b.present.set(at);
        b.lastWord = word;
        ++b.loaded;
        b.spoilt = takeFault(ProgramFault::Kind::AbortLoad, lane, word) || b.spoilt;
        return std::nullopt;
    }

    // Where a cycle of a write buffer load leaves it. The two families load
    // alike; they differ in the confirm byte and in how they answer a
    // broken load, which their callers decide.
    enum class BufferLoad : std::uint8_t { Loading, Broken, Spoilt, Confirmed };
    struct BufferCycle {
        BufferLoad state;
        ProtocolError error = ProtocolError::CommandSequence; // when Broken
    };

    BufferCycle bufferCycle(unsigned lane, std::uint32_t word, std::uint32_t value, std::uint8_t confirm)
    {
        Chip& c = chips[lane];
        std::optional<ProtocolError> error;
        switch (c.mode) {
        case Mode::BufferCount:
            error = takeCount(c, word, value);
            if (!error)
                c.mode = Mode::BufferData;
            break;
        case Mode::BufferData:
            error = takeData(lane, word, value);
            if (!error && c.buffer.loaded == c.buffer.expected)
                c.mode = Mode::BufferConfirm;
            break;
        default: // BufferConfirm
            if (static_cast<std::uint8_t>(value) != confirm)
                error = ProtocolError::BufferConfirmMissing;
            else if (!c.buffer.inBlock(word))
                error = ProtocolError::BufferAddressOutside;
            else if (c.buffer.spoilt)
                return {BufferLoad::Spoilt};
            else {
                startBufferProgram(lane);
                return {BufferLoad::Confirmed};
            }
            break;
        }
        if (error)
            return {BufferLoad::Broken, *error};
        return {BufferLoad::Loading};
    }

    // An Intel-style chip answers a broken sequence with both error bits.
    void intelSequenceError(unsigned lane)
    {
        Chip& c = chips[lane];
        c.status |= intel::kProgramError | intel::kEraseError;
        c.mode = Mode::IntelStatus;
    }

    void intelSequenceError(unsigned lane, std::uint32_t word, ProtocolError error)
    {
        intelSequenceError(lane);
        protocolError(lane, word, error);
    }

    void intelWrite(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        Chip& c = chips[lane];
        const std::uint8_t command = static_cast<std::uint8_t>(value);
        switch (c.mode) {
        case Mode::IntelProgramSetup:
            startProgram(lane, word, value);
            c.mode = Mode::IntelStatus;
            return;
        case Mode::IntelEraseSetup:
            if (command == intel::kConfirm) {
                const auto [first, end] = blockOf(word);
                startErase(lane, first, end, blockEraseTime);
                c.mode = Mode::IntelStatus;
            } else {
                intelSequenceError(lane, word, ProtocolError::CommandSequence);
            }
            return;
        case Mode::BufferCount:
        case Mode::BufferData:
        case Mode::BufferConfirm: {
            const BufferCycle cycle = bufferCycle(lane, word, value, intel::kConfirm);
            if (cycle.state == BufferLoad::Broken)
                intelSequenceError(lane, word, cycle.error);
            else if (cycle.state == BufferLoad::Spoilt)
                intelSequenceError(lane);
            else if (cycle.state == BufferLoad::Confirmed)
                c.mode = Mode::IntelStatus;
            return;
        }
        default:
            break;
        }
        switch (command) {
        case intel::kReadArray: c.mode = Mode::ReadArray; break;
        case intel::kReadStatus: c.mode = Mode::IntelStatus; break;
        case intel::kClearStatus: c.status &= static_cast<std::uint8_t>(~intel::kErrorBits); break;
        case cfi::kQuery: c.mode = Mode::Query; break;
        case intel::kProgram:
        case intel::kProgramAlternate: c.mode = Mode::IntelProgramSetup; break;
        case intel::kBlockErase: c.mode = Mode::IntelEraseSetup; break;
        case intel::kWriteToBuffer:
            if (bufferWords > 0)
                openBuffer(c, word);
            break;
        default: break; // not a command this model knows: ignored
        }
    }

    // An AMD-style chip answers a broken buffer load by aborting it.
    void amdAbort(unsigned lane, std::uint32_t word, ProtocolError error)
    {
        chips[lane].mode = Mode::AmdBufferAborted;
        protocolError(lane, word, error);
    }

    void amdBufferWrite(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        const BufferCycle cycle = bufferCycle(lane, word, value, amd::kProgramBuffer);
        if (cycle.state == BufferLoad::Broken)
            amdAbort(lane, word, cycle.error);
        else if (cycle.state == BufferLoad::Spoilt)
            chips[lane].mode = Mode::AmdBufferAborted;
        else if (cycle.state == BufferLoad::Confirmed)
            chips[lane].mode = Mode::ReadArray;
    }

    // After a write-buffer abort only the abort reset returns the chip to
    // reading its array: both unlock cycles, then 0xF0. Other cycles are
    // ignored; a plain reset is the driver's mistake and is recorded.
    void amdAbortedWrite(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        Chip& c = chips[lane];
        const std::uint8_t command = static_cast<std::uint8_t>(value);
        const std::uint32_t a = word & amd::kCommandAddressMask;
        if (c.mode == Mode::AmdBufferAborted && command == amd::kUnlock1 && a == amd::kUnlock1Word) {
            c.mode = Mode::AmdAbortUnlocked1;
        } else if (c.mode == Mode::AmdAbortUnlocked1 && command == amd::kUnlock2 && a == amd::kUnlock2Word) {
            c.mode = Mode::AmdAbortUnlocked2;
        } else if (c.mode == Mode::AmdAbortUnlocked2 && command == amd::kReset && a == amd::kUnlock1Word) {
            c.mode = Mode::ReadArray;
        } else {
            c.mode = Mode::AmdBufferAborted;
            if (command == amd::kReset)
                protocolError(lane, word, ProtocolError::AbortResetIncomplete);
        }
    }

    void amdWrite(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        Chip& c = chips[lane];
        const std::uint8_t command = static_cast<std::uint8_t>(value);
        const std::uint32_t a = word & amd::kCommandAddressMask; // the chip decodes A10-A0 for command addresses
        switch (c.mode) {
        case Mode::AmdProgramSetup:
            startProgram(lane, word, value);
            c.mode = Mode::ReadArray;
            return;
        case Mode::BufferCount:
        case Mode::BufferData:
        case Mode::BufferConfirm:
            amdBufferWrite(lane, word, value);
            return;
        case Mode::AmdBufferAborted:
        case Mode::AmdAbortUnlocked1:
        case Mode::AmdAbortUnlocked2:
            amdAbortedWrite(lane, word, value);
            return;
        default:
            break;
        }
        if (command == amd::kReset) {
            c.mode = Mode::ReadArray;
            return;
        }
        // A cycle that does not continue the sequence begun drops the chip
        // back to reading its array.
        auto expect = [&](bool continues, Mode next) {
            if (continues) {
                c.mode = next;
            } else {
                c.mode = Mode::ReadArray;
                protocolError(lane, word, ProtocolError::CommandSequence);
            }
        };
        switch (c.mode) {
        case Mode::ReadArray:
            // Anything else written to an idle chip is not a command; it ignores it.
            if (command == amd::kUnlock1 && a == amd::kUnlock1Word)
                c.mode = Mode::AmdUnlocked1;
            else if (command == cfi::kQuery && a == cfi::kQueryWord)
                c.mode = Mode::Query;
            return;
        case Mode::AmdUnlocked1:
            expect(command == amd::kUnlock2 && a == amd::kUnlock2Word, Mode::AmdUnlocked2);
            return;
        case Mode::AmdUnlocked2:
            if (command == amd::kProgram && a == amd::kUnlock1Word)
                c.mode = Mode::AmdProgramSetup;
            else if (command == amd::kEraseSetup && a == amd::kUnlock1Word)
                c.mode = Mode::AmdEraseUnlock0;
            else
                expect(command == amd::kWriteBuffer && bufferWords > 0, Mode::BufferCount);
            if (c.mode == Mode::BufferCount)
                openBuffer(c, word);
            return;
        case Mode::AmdEraseUnlock0:
            expect(command == amd::kUnlock1 && a == amd::kUnlock1Word, Mode::AmdEraseUnlock1);
            return;
        case Mode::AmdEraseUnlock1:
            expect(command == amd::kUnlock2 && a == amd::kUnlock2Word, Mode::AmdEraseUnlock2);
            return;
        case Mode::AmdEraseUnlock2:
            c.mode = Mode::ReadArray;
            if (command == amd::kSectorErase) {
                const auto [first, end] = blockOf(word);
                startErase(lane, first, end, blockEraseTime);
            } else if (command == amd::kChipErase && a == amd::kUnlock1Word) {
                startErase(lane, 0, chipWords, chipEraseTime);
            } else {
                protocolError(lane, word, ProtocolError::CommandSequence);
            }
            return;
        default:
            // Query mode and a chip that exceeded its time limit leave only on reset.
            return;
        }
    }

    const std::uint64_t& now;
    NorFlashEmulator::ProtocolErrorLog& errors;
    NorFlashEmulator::EraseLog& erases;
    // Bus cycles written to the bank, so the chips of a bank that begin an
    // erase on one cycle are logged as one erase.
    std::uint64_t cycles = 0;
    std::uint64_t eraseLoggedAt = 0;
};

namespace {

constexpr std::size_t kProtocolErrorRoom = 256;
constexpr std::size_t kBlockEraseRoom = 4096;
constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;
constexpr std::int64_t kPaceSlackNanoseconds = 1'000'000;
// How often a paced chip asks whether it is held.
constexpr std::int64_t kPaceHoldAskNanoseconds = 10'000'000;

std::int64_t SteadyNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::size_t ValidatedSize(const FlashLayout& layout)
{
    if (layout.banks.empty())
        throw std::invalid_argument("a flash layout needs at least one bank");
    for (const BankLayout& bank : layout.banks) {
        if (auto fault = BankFault(bank))
            throw std::invalid_argument(*fault);
    }
    if (layout.size() > 0x100000000ull - layout.base)
        throw std::invalid_argument("flash layout runs past the end of the address space");
    return static_cast<std::size_t>(layout.size());
}

} // namespace

NorFlashEmulator::NorFlashEmulator(FlashLayout layout)
    : NorFlashEmulator(layout, MappedFile::Anonymous(ValidatedSize(layout), 0xFF))
{
}

NorFlashEmulator::NorFlashEmulator(FlashLayout layout, const std::filesystem::path& image)
    : NorFlashEmulator(layout, MappedFile::OpenImage(image, ValidatedSize(layout), 0xFF))
{
}

NorFlashEmulator::NorFlashEmulator(FlashLayout layout, MappedFile image)
    : layout_(std::move(layout))
    , image_(std::move(image))
    , protocolErrors_(kProtocolErrorRoom)
    , blockErases_(kBlockEraseRoom)
{
    std::uint64_t offset = 0;
    for (const BankLayout& bank : layout_.banks) {
        banks_.push_back(std::make_unique<Bank>(bank, static_cast<std::uint32_t>(layout_.base + offset),
                                                image_.data() + offset, nowNanoseconds_, protocolErrors_,
                                                blockErases_));
        offset += bank.span();
    }
}

NorFlashEmulator::~NorFlashEmulator()
{
    if (!powerCut_) {
        for (auto& bank : banks_)
            bank->settle();
    }
}

BankInfo NorFlashEmulator::bankInfo(std::size_t index) const
{
    const Bank& b = *banks_.at(index);
    return {b.base, b.span, b.busWidth, b.interleave, b.model.name};
}

std::uint8_t* NorFlashEmulator::at(std::uint32_t address)
{
    Bank* b = bankAt(address);
    return b ? b->data + (address - b->base) : nullptr;
}

Bank* NorFlashEmulator::bankAt(std::uint32_t address)
{
    if (lastBank_ && address - lastBank_->base < lastBank_->span)
        return lastBank_;
    for (auto& bank : banks_) {
        if (address - bank->base < bank->span) {
            lastBank_ = bank.get();
            return lastBank_;
        }
    }
    return nullptr;
}

Bank& NorFlashEmulator::requireBank(std::uint32_t address)
{
    Bank* b = bankAt(address);
    if (!b)
        throw std::out_of_range("no flash bank at that address");
    return *b;
}

void NorFlashEmulator::finish(BusOperation::Kind kind, unsigned width, std::uint32_t address, std::uint32_t value,
                              std::uint64_t accesses)
{
    ++operations_;
    accesses_ += accesses;
    nowNanoseconds_ += accesses * layout_.accessNanoseconds;
    if (realTimeScale_ > 0)
        keepPace();
    if (logging_) {
        if (log_.size() < logCapacity_)
            log_.push_back({kind, static_cast<std::uint8_t>(width), address, value});
        else
            logOverflowed_ = true;
    }
    if (operations_ == powerCutAt_)
        cutPower();
}

std::uint32_t NorFlashEmulator::readCycles(std::uint32_t address, unsigned width)
{
    std::uint32_t result = 0;
    unsigned done = 0;
    std::uint32_t a = address;
    while (done < width) {
        Bank* b = bankAt(a);
        if (!b) {
            result |= 0xFFu << (8 * done); // nothing drives the bus: it floats high
            ++done;
            ++a;
            continue;
        }
        const std::uint32_t offset = a - b->base;
        const unsigned lane = offset & (b->busWidth - 1);
        const unsigned take = std::min(b->busWidth - lane, width - done);
        const std::uint32_t bus = b->readCycle(offset >> b->busShift);
        result |= ((bus >> (8 * lane)) & BytesMask(take)) << (8 * done);
        done += take;
        a += take;
    }
    return result;
}

void NorFlashEmulator::writeCycles(std::uint32_t address, unsigned width, std::uint32_t value)
{
    unsigned done = 0;
    std::uint32_t a = address;
    while (done < width) {
        Bank* b = bankAt(a);
        if (!b) {
            ++done;
            ++a;
            continue;
        }
        const std::uint32_t offset = a - b->base;
        const unsigned lane = offset & (b->busWidth - 1);
        const unsigned take = std::min(b->busWidth - lane, width - done);
        const std::uint32_t part = ((value >> (8 * done)) & BytesMask(take)) << (8 * lane);
        b->writeCycle(offset >> b->busShift, part, ((1u << take) - 1) << lane);
        done += take;
        a += take;
    }
}

std::uint32_t NorFlashEmulator::readAccess(std::uint32_t address, unsigned width)
{
    std::uint32_t value = BytesMask(width);
    if (!powerCut_) {
        Bank* b = bankAt(address);
        if (b && b->arrayMode && address - b->base <= b->span - width) {
            value = cfi::LoadUnit(b->data + (address - b->base), width);
        } else {
            value = readCycles(address, width);
        }
    }
    finish(BusOperation::Kind::Read, width, address, value);
    return value;
}

void NorFlashEmulator::writeAccess(std::uint32_t address, unsigned width, std::uint32_t value)
{
    if (!powerCut_) {
        Bank* b = bankAt(address);
        if (b && width == b->busWidth && ((address - b->base) & (width - 1)) == 0)
            b->writeCycle(b->wordOf(address), value, (1u << width) - 1);
        else
            writeCycles(address, width, value);
    }
    finish(BusOperation::Kind::Write, width, address, value);
}

void NorFlashEmulator::write32(std::uint32_t address, std::uint32_t value) { writeAccess(address, 4, value); }
std::uint32_t NorFlashEmulator::read32(std::uint32_t address) { return readAccess(address, 4); }
void NorFlashEmulator::write16(std::uint32_t address, std::uint16_t value) { writeAccess(address, 2, value); }
std::uint16_t NorFlashEmulator::read16(std::uint32_t address) { return static_cast<std::uint16_t>(readAccess(address, 2)); }
void NorFlashEmulator::write8(std::uint32_t address, std::uint8_t value) { writeAccess(address, 1, value); }
std::uint8_t NorFlashEmulator::read8(std::uint32_t address) { return static_cast<std::uint8_t>(readAccess(address, 1)); }

bool NorFlashEmulator::readsArray(std::uint32_t address, std::uint32_t length)
{
    const std::uint64_t end = std::uint64_t{address} + length;
    if (address < layout_.base || end > layout_.base + image_.size())
        return false;
    for (const auto& bank : banks_) {
        const std::uint64_t bankEnd = std::uint64_t{bank->base} + bank->span;
        if (bank->base < end && address < bankEnd && !bank->arrayMode)
            return false;
    }
    return true;
}

void NorFlashEmulator::readBlock(std::uint32_t address, void* destination, std::uint32_t length)
{
    if (length == 0)
        return;
    if (powerCut_ || !readsArray(address, length)) {
        FlashBus::readBlock(address, destination, length);
        return;
    }
    std::memcpy(destination, image_.data() + (address - layout_.base), length);
    // The processor still reads the window a bus width at a time.
    std::uint64_t accesses = 0;
    const std::uint64_t end = std::uint64_t{address} + length;
    for (const auto& bank : banks_) {
        const std::uint64_t from = std::max<std::uint64_t>(address, bank->base);
        const std::uint64_t to = std::min<std::uint64_t>(end, std::uint64_t{bank->base} + bank->span);
        if (from < to)
            accesses += (to - 1 - bank->base) / bank->busWidth - (from - bank->base) / bank->busWidth + 1;
    }
    finish(BusOperation::Kind::ReadBlock, 0, address, length, accesses);
}

void NorFlashEmulator::waitMicroseconds(std::uint32_t microseconds)
{
    nowNanoseconds_ += std::uint64_t{microseconds} * kNanosecondsPerMicrosecond;
    if (realTimeScale_ > 0)
        keepPace();
}

void NorFlashEmulator::setRealTimeScale(double factor)
{
    realTimeScale_ = factor > 0 ? factor : 0;
    paceModelledOrigin_ = nowNanoseconds_;
    paceRealOrigin_ = SteadyNanoseconds();
}

void NorFlashEmulator::setPaceHold(std::function<bool()> held)
{
    paceHold_ = std::move(held);
}

// Sleeps only once the model is a millisecond ahead: a sleep per bus access
// would cost far more than the access it waits for. The hold is asked on the
// clock, not on sleeps: a loaded machine that never gets ahead is held too.
// It holds erases and programs only: what merely reads the flash (a boot,
// another program's look at it) goes on.
void NorFlashEmulator::keepPace()
{
    std::int64_t now = SteadyNanoseconds();
    const auto working = [this] {
        return std::any_of(banks_.begin(), banks_.end(), [](const auto& b) { return b->working(); });
    };
    if (paceHold_ && now - paceHoldAsked_ >= kPaceHoldAskNanoseconds && working()) {
        if (paceHold_()) {
            while (paceHold_()) {
            }
            // The time held is not owed afterwards, as a burst of work.
            now = SteadyNanoseconds();
            paceModelledOrigin_ = nowNanoseconds_;
            paceRealOrigin_ = now;
        }
        paceHoldAsked_ = now;
    }
    const auto due = paceRealOrigin_
                     + static_cast<std::int64_t>(static_cast<double>(nowNanoseconds_ - paceModelledOrigin_)
                                                 * realTimeScale_);
    const std::int64_t ahead = due - now;
    if (ahead >= kPaceSlackNanoseconds)
        std::this_thread::sleep_for(std::chrono::nanoseconds(ahead));
}

void NorFlashEmulator::failBlockErase(std::uint32_t address, ChipMask chips)
{
    Bank& b = requireBank(address);
    b.eraseFaults.push_back({b.blockOf(b.wordOf(address)).first, chips});
}

void NorFlashEmulator::failUnitProgram(std::uint32_t address, FaultRepeat repeat, ChipMask chips)
{
    Bank& b = requireBank(address);
    b.programFaults.push_back({ProgramFault::Kind::FailProgram, b.wordOf(address), chips, repeat});
}

void NorFlashEmulator::abortBufferLoad(std::uint32_t address, FaultRepeat repeat, ChipMask chips)
{
    Bank& b = requireBank(address);
    b.programFaults.push_back({ProgramFault::Kind::AbortLoad, b.wordOf(address), chips, repeat});
}

void NorFlashEmulator::setBusyPolls(std::uint32_t bankAddress, unsigned polls, ChipMask chips)
{
    Bank& b = requireBank(bankAddress);
    for (unsigned lane = 0; lane < b.interleave; ++lane) {
        if (chips & (1u << lane))
            b.chips[lane].busyPolls = polls;
    }
}

void NorFlashEmulator::setStuckBusy(std::uint32_t bankAddress, ChipMask chips)
{
    Bank& b = requireBank(bankAddress);
    for (unsigned lane = 0; lane < b.interleave; ++lane) {
        if (chips & (1u << lane))
            b.chips[lane].stuck = true;
    }
}

void NorFlashEmulator::cutPowerAfter(std::uint64_t operations)
{
    if (operations == 0) {
        cutPower();
        return;
    }
    powerCutAt_ = operations_ + operations;
}

void NorFlashEmulator::cutPower()
{
    powerCut_ = true;
    powerCutAt_ = 0;
    for (auto& bank : banks_)
        bank->cut();
}

void NorFlashEmulator::restorePower()
{
    powerCut_ = false;
    powerCutAt_ = 0;
    for (auto& bank : banks_)
        bank->powerUp();
}

void NorFlashEmulator::clearFaults()
{
    for (auto& bank : banks_) {
        bank->programFaults.clear();
        bank->eraseFaults.clear();
        for (auto& chip : bank->chips) {
            chip.busyPolls = 0;
            chip.stuck = false;
        }
    }
    powerCutAt_ = 0;
}

void NorFlashEmulator::startLog(std::size_t capacity)
{
    log_.clear();
    log_.reserve(capacity);
    logCapacity_ = capacity;
    logOverflowed_ = false;
    logging_ = true;
}

} // namespace norsim
