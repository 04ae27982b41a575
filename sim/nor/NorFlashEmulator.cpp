#include "sim/nor/NorFlashEmulator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "flash/CfiCommands.h"

namespace norsim {

namespace intel = cfi::intel;
namespace amd = cfi::amd;

static_assert(std::endian::native == std::endian::little,
              "the array image is kept in bus byte order, which is the host's");

namespace {

enum class Mode : std::uint8_t {
    ReadArray,
    Query,
    // Intel-style: status register reads, and the first cycle of a two-cycle command.
    IntelStatus,
    IntelProgramSetup,
    IntelEraseSetup,
    // AMD-style: the unlock cycles of a command, and the state after a failed operation.
    AmdUnlocked1,
    AmdUnlocked2,
    AmdProgramSetup,
    AmdEraseUnlock0,
    AmdEraseUnlock1,
    AmdEraseUnlock2,
    AmdExceeded,
};


constexpr std::uint32_t BytesMask(unsigned bytes)
{
    return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
}

// The low nibble of every byte: how far a program gets when it is cut short.
constexpr std::uint32_t kHalfProgrammed = 0xF0F0F0F0u;

struct Operation {
    enum class Kind : std::uint8_t { None, Program, Erase };
    Kind kind = Kind::None;
    std::uint32_t first = 0; // chip words [first, end)
    std::uint32_t end = 0;
    std::uint32_t data = 0;
    unsigned busyLeft = 0;
    bool fails = false; // an injected fault: stops half done
    bool hangs = false; // an injected fault: never ends on its own
    bool stuck = false; // asked to turn a 0 bit back into 1
};

struct Chip {
    Mode mode = Mode::ReadArray;
    std::uint8_t status = 0; // Intel error bits
    std::uint8_t toggle = 0;
    std::uint8_t exceededDataPoll = 0;
    unsigned busyPolls = 0;
    bool stuck = false; // its operations hang
    Operation op;
};

struct BlockRegion {
    std::uint32_t firstWord;
    std::uint32_t blockWords;
    std::uint32_t count;
};

struct ProgramFault {
    std::uint32_t word;
    ChipMask chips;
    FaultRepeat repeat;
    ChipMask spent = 0;
};

struct EraseFault {
    std::uint32_t blockFirst;
    ChipMask chips;
};

unsigned Log2(unsigned width)
{
    return width == 4 ? 2 : width == 2 ? 1 : 0;
}

} // namespace

class Bank {
public:
    Bank(const BankLayout& layout, std::uint32_t base, std::uint8_t* data)
        : base(base)
        , span(static_cast<std::uint32_t>(layout.span()))
        , busWidth(layout.busWidth())
        , busShift(Log2(layout.busWidth()))
        , interleave(layout.interleave)
        , chipWidth(layout.chip.width)
        , chipMask(BytesMask(layout.chip.width))
        , chipWords(static_cast<std::uint32_t>(layout.chip.sizeBytes() / layout.chip.width))
        , data(data)
        , model(layout.chip)
    {
        for (const EraseRegion& r : model.eraseRegions())
            regions.push_back({r.firstByte / chipWidth, r.blockSize / chipWidth, r.blockCount});
    }

    const std::uint32_t base;
    const std::uint32_t span;
    const unsigned busWidth;
    const unsigned busShift;
    const unsigned interleave;
    const unsigned chipWidth;
    const std::uint32_t chipMask;
    const std::uint32_t chipWords;
    std::uint8_t* const data;
    const ChipModel model;
    std::vector<BlockRegion> regions;
    std::array<Chip, 4> chips{};
    bool arrayMode = true; // every chip reads its array: a read is a plain load
    std::vector<ProgramFault> programFaults;
    std::vector<EraseFault> eraseFaults;

    // One bus cycle. `covered` has bit i set for each byte lane i the cycle drives.
    void writeCycle(std::uint32_t word, std::uint32_t value, std::uint32_t covered)
    {
        for (unsigned lane = 0; lane < interleave; ++lane) {
            const std::uint32_t laneBytes = ((1u << chipWidth) - 1) << (lane * chipWidth);
            const std::uint32_t mine = covered & laneBytes;
            if (mine == 0)
                continue;
            std::uint32_t v = (value >> (8 * lane * chipWidth)) & chipMask;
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
            value |= (chipRead(lane, word) & chipMask) << (8 * lane * chipWidth);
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

    std::uint32_t load(unsigned lane, std::uint32_t word) const
    {
        const std::uint8_t* p = cell(lane, word);
        switch (chipWidth) {
        case 1: return *p;
        case 2: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
        default: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
        }
    }

    void store(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        std::uint8_t* p = cell(lane, word);
        switch (chipWidth) {
        case 1: *p = static_cast<std::uint8_t>(value); break;
        case 2: { const auto v = static_cast<std::uint16_t>(value); std::memcpy(p, &v, 2); break; }
        default: std::memcpy(p, &value, 4); break;
        }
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

    bool takeProgramFault(unsigned lane, std::uint32_t word)
    {
        const ChipMask me = static_cast<ChipMask>(1u << lane);
        for (ProgramFault& f : programFaults) {
            if (f.word != word || !(f.chips & me) || (f.spent & me))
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

    void startProgram(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        Chip& c = chips[lane];
        c.op = Operation{};
        c.op.kind = Operation::Kind::Program;
        c.op.first = word;
        c.op.end = word + 1;
        c.op.data = value & chipMask;
        c.op.busyLeft = c.busyPolls;
        c.op.hangs = c.stuck;
        c.op.fails = takeProgramFault(lane, word);
        // An AMD-style chip keeps pulsing a cell that should read 1 but holds
        // 0 until it runs out of time (datasheet: DQ5 on programming a 1 over
        // a 0). An Intel-style chip just leaves the 0.
        c.op.stuck = model.family == CommandFamily::Amd && (load(lane, word) & c.op.data) != c.op.data;
    }

    void startErase(unsigned lane, std::uint32_t first, std::uint32_t end)
    {
        Chip& c = chips[lane];
        c.op = Operation{};
        c.op.kind = Operation::Kind::Erase;
        c.op.first = first;
        c.op.end = end;
        c.op.busyLeft = c.busyPolls;
        c.op.hangs = c.stuck;
        c.op.fails = eraseFails(lane, first);
    }

    // Ends the operation in progress: fully, or (a fault, a power cut, an
    // abandoned hang) half done.
    void complete(unsigned lane, bool powerCut)
    {
        Chip& c = chips[lane];
        const Operation op = c.op;
        c.op = Operation{};
        const bool halfDone = op.fails || powerCut;
        if (op.kind == Operation::Kind::Program) {
            const std::uint32_t mask = halfDone ? op.data | (kHalfProgrammed & chipMask) : op.data;
            store(lane, op.first, load(lane, op.first) & mask);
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
        if (model.family == CommandFamily::Intel) {
            if (failed)
                c.status |= op.kind == Operation::Kind::Program ? intel::kProgramError : intel::kEraseError;
        } else if (failed) {
            c.mode = Mode::AmdExceeded;
            c.exceededDataPoll = op.kind == Operation::Kind::Program ? static_cast<std::uint8_t>(~op.data & amd::kDataPoll) : 0;
        }
    }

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
        if (c.op.kind != Operation::Kind::None) {
            if (c.op.hangs)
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
        case Mode::IntelStatus:
        case Mode::IntelProgramSetup:
        case Mode::IntelEraseSetup:
            return c.status | intel::kReady;
        case Mode::AmdExceeded:
            c.toggle ^= amd::kToggle;
            return c.exceededDataPoll | c.toggle | amd::kTimeLimit;
        default:
            return load(lane, word);
        }
    }

    void chipWrite(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        Chip& c = chips[lane];
        if (c.op.kind != Operation::Kind::None) {
            if (c.op.hangs) {
                const std::uint8_t command = static_cast<std::uint8_t>(value);
                if (command == (model.family == CommandFamily::Intel ? intel::kReadArray : amd::kReset)) {
                    complete(lane, true);
                    c.mode = Mode::ReadArray;
                }
                return;
            }
            // A busy chip takes no commands (an Intel-style chip stays in
            // status mode, which is what 0x70 would ask for anyway).
            if (c.op.busyLeft > 0)
                return;
            complete(lane, false);
        }
        if (model.family == CommandFamily::Intel)
            intelWrite(lane, word, value);
        else
            amdWrite(lane, word, value);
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
                startErase(lane, first, end);
            } else {
                c.status |= intel::kProgramError | intel::kEraseError; // command sequence error
            }
            c.mode = Mode::IntelStatus;
            return;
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
        default: break; // not a command this model knows: ignored
        }
    }

    void amdWrite(unsigned lane, std::uint32_t word, std::uint32_t value)
    {
        Chip& c = chips[lane];
        const std::uint8_t command = static_cast<std::uint8_t>(value);
        const std::uint32_t a = word & amd::kCommandAddressMask; // the chip decodes A10-A0 for command addresses
        if (c.mode == Mode::AmdProgramSetup) {
            startProgram(lane, word, value);
            c.mode = Mode::ReadArray;
            return;
        }
        if (command == amd::kReset) {
            c.mode = Mode::ReadArray;
            return;
        }
        switch (c.mode) {
        case Mode::ReadArray:
            if (command == amd::kUnlock1 && a == amd::kUnlock1Word)
                c.mode = Mode::AmdUnlocked1;
            else if (command == cfi::kQuery && a == cfi::kQueryWord)
                c.mode = Mode::Query;
            return;
        case Mode::AmdUnlocked1:
            c.mode = command == amd::kUnlock2 && a == amd::kUnlock2Word ? Mode::AmdUnlocked2 : Mode::ReadArray;
            return;
        case Mode::AmdUnlocked2:
            if (command == amd::kProgram && a == amd::kUnlock1Word)
                c.mode = Mode::AmdProgramSetup;
            else if (command == amd::kEraseSetup && a == amd::kUnlock1Word)
                c.mode = Mode::AmdEraseUnlock0;
            else
                c.mode = Mode::ReadArray;
            return;
        case Mode::AmdEraseUnlock0:
            c.mode = command == amd::kUnlock1 && a == amd::kUnlock1Word ? Mode::AmdEraseUnlock1 : Mode::ReadArray;
            return;
        case Mode::AmdEraseUnlock1:
            c.mode = command == amd::kUnlock2 && a == amd::kUnlock2Word ? Mode::AmdEraseUnlock2 : Mode::ReadArray;
            return;
        case Mode::AmdEraseUnlock2:
            c.mode = Mode::ReadArray;
            if (command == amd::kSectorErase) {
                const auto [first, end] = blockOf(word);
                startErase(lane, first, end);
            } else if (command == amd::kChipErase && a == amd::kUnlock1Word) {
                startErase(lane, 0, chipWords);
            }
            return;
        default:
            // Query mode and a chip that exceeded its time limit leave only on reset.
            return;
        }
    }
};

namespace {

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
{
    std::uint64_t offset = 0;
    for (const BankLayout& bank : layout_.banks) {
        banks_.push_back(std::make_unique<Bank>(bank, static_cast<std::uint32_t>(layout_.base + offset),
                                                image_.data() + offset));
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
    nowNanoseconds_ += accesses * layout_.accessNanoseconds;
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
            const std::uint8_t* p = b->data + (address - b->base);
            value = 0;
            switch (width) {
            case 1: value = *p; break;
            case 2: { std::uint16_t v; std::memcpy(&v, p, 2); value = v; break; }
            default: std::memcpy(&value, p, 4); break;
            }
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
    nowNanoseconds_ += std::uint64_t{microseconds} * 1000;
}

void NorFlashEmulator::failBlockErase(std::uint32_t address, ChipMask chips)
{
    Bank& b = requireBank(address);
    b.eraseFaults.push_back({b.blockOf(b.wordOf(address)).first, chips});
}

void NorFlashEmulator::failUnitProgram(std::uint32_t address, FaultRepeat repeat, ChipMask chips)
{
    Bank& b = requireBank(address);
    b.programFaults.push_back({b.wordOf(address), chips, repeat});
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
