#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flash/FlashBus.h"
#include "sim/nor/FlashLayout.h"
#include "sim/nor/MappedFile.h"

namespace norsim {

// Chips of a bank, bit i for the chip on lane i.
using ChipMask = std::uint8_t;
inline constexpr ChipMask kAllChips = 0x0F;

enum class FaultRepeat { Once, Always };

// One call of a bus accessor, as the log records it. A block read is one
// entry: its width is 0 and its value the length.
struct BusOperation {
    enum class Kind : std::uint8_t { Read, Write, ReadBlock };
    Kind kind;
    std::uint8_t width; // bytes
    std::uint32_t address;
    std::uint32_t value;

    bool operator==(const BusOperation&) const = default;
};

// A bus cycle that breaks a chip's command protocol. The chip reacts as its
// datasheet says (an Intel-style command sequence error, an AMD-style write
// buffer abort, or nothing); the emulator also records it, because a driver
// that makes one has a fault even where the chip forgives it.
enum class ProtocolError : std::uint8_t {
    CommandSequence,       // a cycle that does not continue the command sequence begun
    WriteWhileBusy,        // a command to a chip that is erasing or programming
    BufferCountTooLarge,   // a write buffer word count beyond the buffer
    BufferAddressOutside,  // buffer data outside the buffer page, or the count or confirm outside the block
    BufferConfirmMissing,  // anything but the confirm after the last buffer word
    AbortResetIncomplete,  // AMD-style write buffer abort left without the unlock cycles before 0xF0
};

struct ProtocolErrorRecord {
    std::uint32_t address;
    std::uint8_t lane; // the chip's lane in its bank
    ProtocolError error;

    bool operator==(const ProtocolErrorRecord&) const = default;
};

struct BankInfo {
    std::uint32_t base;
    std::uint64_t span;
    unsigned busWidth;
    unsigned interleave;
    std::string chip;
};

class Bank;

// Records kept in room reserved up front: the first `room` are kept, the
// rest only counted.
template <typename Record>
struct CappedLog {
    explicit CappedLog(std::size_t room) : room(room) { records.reserve(room); }
    void add(const Record& record)
    {
        ++count;
        if (records.size() < room)
            records.push_back(record);
    }
    void clear()
    {
        records.clear();
        count = 0;
    }

    std::size_t room;
    std::vector<Record> records;
    std::uint64_t count = 0;
};

// The flash window of the simulated controller: banks of CFI NOR chips that
// answer bus cycles the way their datasheets describe (see ChipModel). The
// array contents live in one mapping laid out as the window reads in array
// mode, so a read of a bank that is in read-array mode is a plain load.
//
// The emulator keeps its own clock, the time the modelled hardware spends:
// every bus access costs the layout's access time, waitMicroseconds lets time
// pass, and an erase or program keeps its chip busy for the part's typical
// time from its own CFI answer (chips of a bank side by side work at once).
// A chip polled before its time reads busy, so a driver that polls too early,
// too often or too late shows in the modelled time. Nothing is allocated per
// access.
class NorFlashEmulator final : public FlashBus {
public:
    // Contents in memory only, blank (0xFF) at the start.
    explicit NorFlashEmulator(FlashLayout layout);
    // Contents in `image`, created blank when missing; they persist between
    // runs. Throws when the file cannot be mapped or has another size.
    NorFlashEmulator(FlashLayout layout, const std::filesystem::path& image);
    ~NorFlashEmulator() override;
    NorFlashEmulator(const NorFlashEmulator&) = delete;
    NorFlashEmulator& operator=(const NorFlashEmulator&) = delete;

    void write32(std::uint32_t address, std::uint32_t value) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write16(std::uint32_t address, std::uint16_t value) override;
    std::uint16_t read16(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint8_t value) override;
    std::uint8_t read8(std::uint32_t address) override;
    // Straight from the contents when every chip of the range reads its
    // array; otherwise access by access.
    void readBlock(std::uint32_t address, void* destination, std::uint32_t length) override;
    std::uint64_t clockMicroseconds() override { return nowNanoseconds_ / 1000; }
    void waitMicroseconds(std::uint32_t microseconds) override;

    // The time the modelled hardware has spent since the emulator was made.
    std::uint64_t modelledNanoseconds() const { return nowNanoseconds_; }
    // Keeps real time in step with the modelled time, scaled by `factor`
    // (1: the real parts' pace), from now on; 0, the default, never waits.
    void setRealTimeScale(double factor);
    // While `held` answers true, a paced chip that erases or programs stays
    // in the middle of it, its time standing still, for as long as a test
    // looks at it. Asked every few milliseconds, only while the chip keeps
    // pace and works; while it holds, it does the waiting itself, as its
    // caller's thread needs.
    void setPaceHold(std::function<bool()> held);

    const FlashLayout& layout() const { return layout_; }
    std::uint32_t base() const { return layout_.base; }
    std::size_t bankCount() const { return banks_.size(); }
    BankInfo bankInfo(std::size_t index) const;

    // The array contents from base(), as they would read in read-array mode;
    // a test may change them directly to set up a scene.
    std::span<std::uint8_t> contents() { return {image_.data(), image_.size()}; }
    // The byte at a window address, or nullptr outside every bank.
    std::uint8_t* at(std::uint32_t address);

    // Faults. Addresses are window addresses; `chips` picks chips of the bank
    // by lane. A failed erase or program leaves its block or unit partly
    // changed, and the chip reports it the way its command family does
    // (Intel: status bit 5 or 4; AMD: bit 5 set until a reset).
    void failBlockErase(std::uint32_t address, ChipMask chips = kAllChips);
    // A unit program, or a buffer program that holds this unit, fails.
    void failUnitProgram(std::uint32_t address, FaultRepeat repeat, ChipMask chips = kAllChips);
    // Loading this unit into a write buffer goes wrong, and the buffer's
    // confirm programs nothing: an AMD-style chip aborts (DQ1, until the
    // abort reset), an Intel-style one reports a command sequence error.
    void abortBufferLoad(std::uint32_t address, FaultRepeat repeat, ChipMask chips = kAllChips);
    // Every later erase or program of these chips reads busy for `polls` reads.
    void setBusyPolls(std::uint32_t bankAddress, unsigned polls, ChipMask chips = kAllChips);
    // Every later erase or program of these chips hangs: it reads busy for
    // ever and takes no command, until read array (Intel-style) or reset
    // (AMD-style) abandons it half done. A dead part, as far as a driver can tell.
    void setStuckBusy(std::uint32_t bankAddress, ChipMask chips = kAllChips);
    // Power fails right after the next `operations` bus operations: an erase
    // or program still running is left half done, and the bus is dead (reads
    // float high, writes vanish) until restorePower().
    void cutPowerAfter(std::uint64_t operations);
    bool powerCut() const { return powerCut_; }
    // Power comes back: every chip starts in read-array mode.
    void restorePower();
    void clearFaults();

    // Records up to `capacity` bus operations from now on (the room is taken
    // here, not per access); later ones are counted as overflow.
    void startLog(std::size_t capacity);
    void stopLog() { logging_ = false; }
    std::span<const BusOperation> log() const { return log_; }
    bool logOverflowed() const { return logOverflowed_; }

    std::uint64_t operationCount() const { return operations_; }
    // Bus accesses, a block read counting as many as the processor would make.
    std::uint64_t accessCount() const { return accesses_; }

    // Protocol errors since the start or the last clear (the first 256; the
    // rest are only counted).
    std::span<const ProtocolErrorRecord> protocolErrors() const { return protocolErrors_.records; }
    std::uint64_t protocolErrorCount() const { return protocolErrors_.count; }
    void clearProtocolErrors() { protocolErrors_.clear(); }

    // The window address of every block erase begun (a chip erase counts as
    // one at the chip's base), in order, since the start or the last clear:
    // the first 4096, the rest only counted.
    std::span<const std::uint32_t> blockErases() const { return blockErases_.records; }
    std::uint64_t blockEraseCount() const { return blockErases_.count; }
    void clearBlockErases() { blockErases_.clear(); }

    using ProtocolErrorLog = CappedLog<ProtocolErrorRecord>;
    using EraseLog = CappedLog<std::uint32_t>;

private:
    NorFlashEmulator(FlashLayout layout, MappedFile image);

    Bank* bankAt(std::uint32_t address);
    Bank& requireBank(std::uint32_t address);
    std::uint32_t readAccess(std::uint32_t address, unsigned width);
    void writeAccess(std::uint32_t address, unsigned width, std::uint32_t value);
    std::uint32_t readCycles(std::uint32_t address, unsigned width);
    void writeCycles(std::uint32_t address, unsigned width, std::uint32_t value);
    void finish(BusOperation::Kind kind, unsigned width, std::uint32_t address, std::uint32_t value,
                std::uint64_t accesses = 1);
    bool readsArray(std::uint32_t address, std::uint32_t length);
    void cutPower();

    FlashLayout layout_;
    MappedFile image_;
    std::vector<std::unique_ptr<Bank>> banks_;
    Bank* lastBank_ = nullptr;

    void keepPace();

    std::uint64_t operations_ = 0;
    std::uint64_t accesses_ = 0;
    std::uint64_t nowNanoseconds_ = 0;
    ProtocolErrorLog protocolErrors_;
    EraseLog blockErases_;

    double realTimeScale_ = 0;
    std::uint64_t paceModelledOrigin_ = 0;
    std::int64_t paceRealOrigin_ = 0; // steady clock, nanoseconds
    std::function<bool()> paceHold_;
    std::int64_t paceHoldAsked_ = 0; // steady clock, nanoseconds
    std::uint64_t powerCutAt_ = 0; // 0: no cut planned
    bool powerCut_ = false;

    bool logging_ = false;
    bool logOverflowed_ = false;
    std::size_t logCapacity_ = 0;
    std::vector<BusOperation> log_;
};

} // namespace norsim
