/*
 * Checks the NOR flash emulator behind the controller's flash window. It covers chip presets and
 * their CFI query tables, layout texts that put chips into banks, and the Intel-style and
 * AMD-style command sequences. It also covers modelled chip time and real-time pacing, write
 * buffers, lanes and banks on the bus, image files, power cuts and the bus log. Tests drive chips
 * through the emulator's read and write calls at addresses from FLASH_BASE, and use at() and
 * contents() to set or inspect the array without commands. Modelled time moves with accesses and
 * with waitMicroseconds, so a status read depends on the time a test has let pass.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>

#include "FlashTestSupport.h"
#include "sim/nor/NorFlashEmulator.h"

using flashtest::Chip;
using flashtest::Layout;
using norsim::BusOperation;
using norsim::NorFlashEmulator;

namespace {

constexpr std::uint32_t KiB = 1024;
constexpr std::uint32_t MiB = 1024 * KiB;
// Bank 0 starts at B, and later banks follow it directly.
constexpr std::uint32_t B = FLASH_BASE;

// ---------------------------------------------------------------- parts and layouts

TEST(ChipPresets, EveryRegionTableCoversItsChipExactly)
{
    // Per the CFI standard, the query string begins with 'Q' at offset 0x10, and primary command
    // set 1 is the Intel family's and 2 the AMD family's. The erase regions must run back to back
    // from byte 0 and add up to the chip's size.
    for (const norsim::ChipModel& chip : norsim::ChipPresets()) {
        EXPECT_EQ(chip.query[0x10], 'Q') << chip.name;
        EXPECT_EQ(chip.primaryCommandSet(), chip.family == norsim::CommandFamily::Intel ? 1u : 2u) << chip.name;
        std::uint64_t covered = 0;
        for (const auto& region : chip.eraseRegions()) {
            EXPECT_EQ(region.firstByte, covered) << chip.name;
            covered += std::uint64_t{region.blockSize} * region.blockCount;
        }
        EXPECT_EQ(covered, chip.sizeBytes()) << chip.name;
    }
}

TEST(ChipPresets, TheBottomBootPartHasItsSmallSectorsFirst)
{
    // 16 KiB, two of 8 KiB, 32 KiB and 31 of 64 KiB add up to 2048 KiB, the part's 2 MiB.
    const auto regions = Chip("Am29LV160MB").eraseRegions();
    ASSERT_EQ(regions.size(), 4u);
    const std::uint32_t sizes[] = {16 * KiB, 8 * KiB, 32 * KiB, 64 * KiB};
    const std::uint32_t counts[] = {1, 2, 1, 31};
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(regions[r].blockSize, sizes[r]);
        EXPECT_EQ(regions[r].blockCount, counts[r]);
    }
}

TEST(ChipPresets, NamesAreFoundWithAnyCaseAndWidthVariantsSayWhatTheyAre)
{
    EXPECT_EQ(Chip("s29gl256p").name, "S29GL256P");
    // The /x32 variant makes the part 4 bytes wide without changing its 16 MiB. A width no variant
    // names, such as x12, finds no model.
    const auto x32 = Chip("28F128J3/x32");
    EXPECT_EQ(x32.width, 4u);
    EXPECT_EQ(x32.query[0x28], 0x03);
    EXPECT_EQ(x32.sizeBytes(), 16u * MiB);
    EXPECT_FALSE(norsim::FindChipModel("28F128J4"));
    EXPECT_FALSE(norsim::FindChipModel("28F128J3/x12"));
}

TEST(FlashLayouts, DescriptionsNameBanksOfPresets)
{
    struct Case {
        const char* text;
        std::size_t banks;
        std::uint64_t size;
    };
    // Without "*n" a group repeats to fill the 32 MiB window, which gives 16 banks of 2 MiB for
    // the Am29LV160MB. "1 x Am29LV160MB, 2x28F320J3*3" is 2 MiB plus three banks of 2 × 4 MiB: 26
    // MiB in 4 banks, with spaces around "x" allowed.
    for (const Case c : {Case{"2x28F128J3", 1, 32 * MiB}, Case{"1xAm29LV160MB", 16, 32 * MiB},
                         Case{"4xAm29F016D*2", 2, 16 * MiB}, Case{"1 x Am29LV160MB, 2x28F320J3*3", 4, 26 * MiB},
                         Case{"1x28F256J3", 1, 32 * MiB}}) {
        const auto layout = norsim::ParseFlashLayout(c.text);
        ASSERT_TRUE(layout) << c.text;
        EXPECT_EQ(layout->banks.size(), c.banks) << c.text;
        EXPECT_EQ(layout->size(), c.size) << c.text;
    }
}

// Every count is bounded before anything is built from it: a slip of one
// character is a fault that says what is wrong, never a crash (no chips
// side by side once divided the window by zero) nor gigabytes of banks.
TEST(FlashLayouts, FaultsSayWhatIsWrong)
{
    struct Case {
        const char* text;
        const char* fault;  // a part of it
    };
    // A bank's chips share one bus of at most 32 bits, so four 16-bit chips, or two /x32 ones,
    // would need 64. 2 MiB plus 32 MiB is the 34 MiB named. A trailing comma leaves an empty
    // group.
    for (const Case c : {Case{"", "no banks"}, Case{"2x", "no part is called \"\""},
                         Case{"x28F128J3", "\"\" is not a count"}, Case{"2xNoSuchChip", "\"NoSuchChip\""},
                         Case{"2x28F128J3*0", "at least one"}, Case{"2x28F128J3*two", "\"two\" is not a bank count"},
                         Case{"2x28F128J3*99999999999999999999", "not a bank count"},
                         Case{"0x28F128J3", "0 chips side by side; a bank has 1, 2 or 4"},
                         Case{"3x28F128J3", "3 chips side by side"}, Case{"40x28F128J3", "40 chips side by side"},
                         Case{"4x28F128J3", "64-bit bus"}, Case{"2x28F128J3/x32", "64-bit bus"},
                         Case{"2x28F256J3", "64 MiB, more than the 32 MiB flash window"},
                         Case{"1 x Am29LV160MB, 2x28F128J3", "34 MiB"},
                         Case{"2x28F128J3*4000000000", "more than the 32 MiB flash window"},
                         Case{"2x28F128J3,", "empty group"}}) {
        std::string fault;
        EXPECT_FALSE(norsim::ParseFlashLayout(c.text, &fault)) << c.text;
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.text << ": " << fault;
    }
}

TEST(FlashLayouts, ABankThatFitsNoBusIsRefused)
{
    // The constructor makes the same bus checks as the parser and throws for four 16-bit chips,
    // three chips, or none.
    EXPECT_THROW(NorFlashEmulator(norsim::UniformLayout(Chip("28F128J3"), 4, 1)), std::invalid_argument);
    EXPECT_THROW(NorFlashEmulator(norsim::UniformLayout(Chip("Am29F016D"), 3, 1)), std::invalid_argument);
    EXPECT_THROW(NorFlashEmulator(norsim::UniformLayout(Chip("Am29F016D"), 0)), std::invalid_argument);
}

// ---------------------------------------------------------------- the chips' command interfaces

struct Bus16 {
    // One chip alone on a 16-bit bus, so chip word n is at bus address B + 2n. cell reaches the
    // stored word past the command interface.
    explicit Bus16(const char* chip) : flash(norsim::UniformLayout(Chip(chip), 1, 1)) {}
    void write(std::uint32_t word, std::uint16_t value) { flash.write16(B + 2 * word, value); }
    std::uint16_t read(std::uint32_t word) { return flash.read16(B + 2 * word); }
    std::uint16_t& cell(std::uint32_t word) { return *reinterpret_cast<std::uint16_t*>(flash.at(B + 2 * word)); }
    void elapse(std::uint32_t microseconds) { flash.waitMicroseconds(microseconds); }
    NorFlashEmulator flash;
};

TEST(IntelChip, AnswersTheQueryAtAnyAddressUntilReadArray)
{
    Bus16 chip("28F320J3");
    // The word at 0x10 holds 0x1234 and the query command goes to an unrelated address. Reading
    // 'Q' therefore shows the chip answering its query, not the array. 0x13 holds the primary
    // command set, 1 here.
    chip.cell(0x10) = 0x1234;
    chip.write(0x1234, 0x98);
    EXPECT_EQ(chip.read(0x10), 'Q');
    EXPECT_EQ(chip.read(0x13), 0x01);
    EXPECT_EQ(chip.read(0x27), 0x16);
    // 0xFF returns an Intel-style chip to reading its array.
    chip.write(0, 0xFF);
    EXPECT_EQ(chip.read(0x10), 0x1234);
}

TEST(IntelChip, ProgramOnlyClearsBitsAndReportsInTheStatusRegister)
{
    Bus16 chip("28F320J3");
    // A program only clears bits: 0xF0F0 AND 0x0FF0 is 0x00F0, which is what reads back, though
    // 0x0FF0 was written.
    chip.cell(0x100) = 0xF0F0;
    chip.write(0, 0x40);
    chip.write(0x100, 0x0FF0);
    // After a program the chip answers with its status register at every address until read array
    // (0xFF).
    chip.elapse(256);
    EXPECT_EQ(chip.read(0x100), 0x0080) << "status, ready, no error";
    EXPECT_EQ(chip.read(0x7777), 0x0080) << "status reads anywhere";
    chip.write(0, 0xFF);
    EXPECT_EQ(chip.read(0x100), 0x00F0);
}

TEST(IntelChip, EraseStartsOnTheConfirmAndCoversOneBlock)
{
    Bus16 chip("28F320J3");
    // This part's blocks are 128 KiB, 0x10000 words, so an erase setup at block + 5 targets the
    // second block.
    const std::uint32_t block = 128 * KiB / 2; // words
    std::fill(chip.flash.contents().begin(), chip.flash.contents().end(), 0x00);
    chip.write(block + 5, 0x20);
    // Any byte other than the confirm after erase setup leaves status 0xB0 and the block
    // untouched; 0x50 then clears the status to ready.
    chip.write(0, 0xFF); // not a confirm: command sequence error
    EXPECT_EQ(chip.read(0), 0x00B0);
    EXPECT_EQ(chip.cell(block), 0x0000);
    chip.write(0, 0x50);
    EXPECT_EQ(chip.read(0), 0x0080) << "clear status";

    chip.write(block + 5, 0x20);
    EXPECT_EQ(chip.cell(block), 0x0000) << "nothing before the confirm";
    // The confirm erases the whole block holding block + 5 and no more: the words just before and
    // just after it keep their zeros.
    chip.write(block + 5, 0xD0);
    chip.elapse(1024 * 1000);
    chip.write(0, 0xFF);
    EXPECT_EQ(chip.read(block - 1), 0x0000);
    EXPECT_EQ(chip.read(block), 0xFFFF);
    EXPECT_EQ(chip.read(2 * block - 1), 0xFFFF);
    EXPECT_EQ(chip.read(2 * block), 0x0000);
}

TEST(IntelChip, StatusShowsBusyForItsTimeAndTheGivenPollsAndErrorsStickUntilCleared)
{
    Bus16 chip("28F320J3");
    // The chip reads busy for two polls after its time, and the unit program at B + 0x20, word
    // 0x10, fails once.
    chip.flash.setBusyPolls(B, 2);
    chip.flash.failUnitProgram(B + 0x20, norsim::FaultRepeat::Once);
    chip.write(0, 0x40);
    chip.write(0x10, 0x0000);
    // Busy is status bit 7 clear, so the read before the time is up and both extra polls read
    // 0x0000. 0x0090 is ready with a program error.
    EXPECT_EQ(chip.read(0), 0x0000) << "within its time";
    chip.elapse(256);
    EXPECT_EQ(chip.read(0), 0x0000);
    EXPECT_EQ(chip.read(0), 0x0000);
    EXPECT_EQ(chip.read(0), 0x0090) << "ready, program error";
    // Read array and then read status (0x70) show the error still set; only clear status (0x50)
    // drops it.
    chip.write(0, 0xFF);
    chip.write(0, 0x70);
    EXPECT_EQ(chip.read(0), 0x0090);
    chip.write(0, 0x50);
    EXPECT_EQ(chip.read(0), 0x0080);
    chip.write(0, 0xFF);
    // The failed program leaves the word between 0xFFFF and the 0x0000 it was given.
    EXPECT_EQ(chip.read(0x10), 0xF0F0) << "half programmed";
}

TEST(AmdChip, AnswersTheQueryOnlyAtItsAddressAndLeavesItOnlyOnReset)
{
    Bus16 chip("Am29LV160MB");
    // An AMD-style chip enters its query only when 0x98 comes at word 0x55, and at 0x56 nothing
    // changes. The 4 at 0x2C matches this part's four erase regions.
    chip.cell(0x10) = 0x1234;
    chip.write(0x56, 0x98);
    EXPECT_EQ(chip.read(0x10), 0x1234);
    chip.write(0x55, 0x98);
    EXPECT_EQ(chip.read(0x10), 'Q');
    EXPECT_EQ(chip.read(0x2C), 4);
    // On this family only 0xF0 leaves the query.
    chip.write(0, 0xFF);
    EXPECT_EQ(chip.read(0x10), 'Q') << "0xFF is no reset";
    chip.write(0, 0xF0);
    EXPECT_EQ(chip.read(0x10), 0x1234);
}

TEST(AmdChip, ProgramsOnlyAfterBothUnlockCycles)
{
    Bus16 chip("Am29LV160MB");
    // The second unlock cycle must be 0x55 at word 0x2AA. At 0x2AB the sequence is dropped, so the
    // 0xA0 and data after it are no program and the cell stays erased.
    chip.write(0x555, 0xAA);
    chip.write(0x2AB, 0x55); // wrong address: sequence abandoned
    chip.write(0x555, 0xA0);
    chip.write(0x300, 0x0000);
    EXPECT_EQ(chip.read(0x300), 0xFFFF);

    chip.write(0x555, 0xAA);
    chip.write(0x2AA, 0x55);
    chip.write(0x555, 0xA0);
    chip.write(0x300, 0x1234);
    chip.elapse(128);
    EXPECT_EQ(chip.read(0x300), 0x1234);
    // The only protocol error recorded is the bad unlock cycle, at its byte address B + 2 × 0x2AB;
    // the correct sequence after it adds none.
    ASSERT_EQ(chip.flash.protocolErrors().size(), 1u);
    EXPECT_EQ(chip.flash.protocolErrors()[0], (norsim::ProtocolErrorRecord{B + 2 * 0x2AB, 0, norsim::ProtocolError::CommandSequence}));
}

TEST(AmdChip, DataPollingWhileBusyThenData)
{
    Bus16 chip("Am29LV160MB");
    // Data polling: while busy, DQ7 reads as the complement of the data's bit 7, DQ6 changes on
    // every read, and DQ5 stays clear until the time runs out. setBusyPolls adds two busy reads
    // after the time has passed, and then the data itself reads back.
    chip.flash.setBusyPolls(B, 2);
    chip.write(0x555, 0xAA);
    chip.write(0x2AA, 0x55);
    chip.write(0x555, 0xA0);
    chip.write(0x300, 0x0012); // data bit 7 is 0
    const std::uint16_t first = chip.read(0x300);
    const std::uint16_t second = chip.read(0x300);
    EXPECT_EQ(first & 0x80, 0x80) << "DQ7 is the complement of data bit 7";
    EXPECT_NE(first & 0x40, second & 0x40) << "DQ6 toggles";
    EXPECT_EQ(first & 0x20, 0) << "within its time";
    chip.elapse(128);
    EXPECT_NE(chip.read(0x300), 0x0012) << "two polls more";
    EXPECT_NE(chip.read(0x300), 0x0012);
    EXPECT_EQ(chip.read(0x300), 0x0012);
}

TEST(AmdChip, ProgrammingAOneOverAZeroRunsOutOfTimeUntilReset)
{
    Bus16 chip("Am29LV160MB");
    // Writing 0x00FF over 0x00F0 asks to turn bits from 0 to 1, which a program cannot do, so the
    // chip never finishes. After its time DQ5 reads set on every poll, and only reset (0xF0)
    // brings back the array, unchanged.
    chip.cell(0x300) = 0x00F0;
    chip.write(0x555, 0xAA);
    chip.write(0x2AA, 0x55);
    chip.write(0x555, 0xA0);
    chip.write(0x300, 0x00FF);
    chip.elapse(128);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(chip.read(0x300) & 0x20, 0x20) << "DQ5";
    chip.write(0, 0xF0);
    EXPECT_EQ(chip.read(0x300), 0x00F0);
}

TEST(AmdChip, SectorEraseHonoursTheBootSectors)
{
    Bus16 chip("Am29LV160MB");
    std::fill(chip.flash.contents().begin(), chip.flash.contents().end(), 0x00);
    // The second 8 KiB sector follows the 16 KiB sector and the first 8 KiB one, so it starts at
    // byte 24 KiB, word 0x3000, and is 4 Ki words long.
    const std::uint32_t second8K = (16 + 8) * KiB / 2; // words
    chip.write(0x555, 0xAA);
    chip.write(0x2AA, 0x55);
    // Sector erase is unlock, 0x80, unlock again, then 0x30 at any address inside the sector.
    chip.write(0x555, 0x80);
    chip.write(0x555, 0xAA);
    chip.write(0x2AA, 0x55);
    chip.write(second8K + 7, 0x30);
    // While erasing, DQ7 reads 0 and DQ3 shows the erase has begun. After the erase time only that
    // sector reads erased.
    EXPECT_EQ(chip.read(second8K) & 0x88, 0x08) << "DQ7 0 while erasing, DQ3 erase started";
    chip.elapse(1024 * 1000);
    EXPECT_EQ(chip.read(second8K), 0xFFFF);
    EXPECT_EQ(chip.read(second8K - 1), 0x0000);
    EXPECT_EQ(chip.read(second8K + 4 * KiB - 1), 0xFFFF);
    EXPECT_EQ(chip.read(second8K + 4 * KiB), 0x0000);
}

// ---------------------------------------------------------------- time

// Commands of either family on a bank of one layout, by chip word, each
// command byte in every chip's lane.
struct Part {
    // Wraps bank 0 of the given layout with its figures, and judges the family from the chip name:
    // parts named "28F..." take the Intel-style commands.
    explicit Part(const char* layout) : flash(Layout(layout)), info(flash.bankInfo(0)), intel(info.chip.starts_with("28F")) {}

    // Repeats a command byte in every chip's lane. On "2x28F128J3" the 32-bit bus gives each chip
    // 16 bits, so lanes(0x40) is 0x00400040.
    std::uint32_t lanes(std::uint32_t value) const
    {
        const unsigned bits = 8 * info.busWidth / info.interleave;
        std::uint32_t v = 0;
        for (unsigned lane = 0; lane < info.interleave; ++lane)
            v |= value << (bits * lane);
        return v;
    }
    // Chip word n is at B + n × bus width and is written with an access of the bus's width.
    void put(std::uint32_t word, std::uint32_t value)
    {
        const std::uint32_t address = B + word * info.busWidth;
        switch (info.busWidth) {
        case 1: flash.write8(address, static_cast<std::uint8_t>(value)); break;
        case 2: flash.write16(address, static_cast<std::uint16_t>(value)); break;
        default: flash.write32(address, value); break;
        }
    }
    std::uint32_t get(std::uint32_t word)
    {
        const std::uint32_t address = B + word * info.busWidth;
        switch (info.busWidth) {
        case 1: return flash.read8(address);
        case 2: return flash.read16(address);
        default: return flash.read32(address);
        }
    }
    void command(std::uint32_t word, std::uint8_t byte) { put(word, lanes(byte)); }
    void unlock()
    {
        command(0x555, 0xAA);
        command(0x2AA, 0x55);
    }
    // Intel needs a single 0x40 before the data; AMD needs the two unlock cycles and then 0xA0 at
    // word 0x555.
    void startProgram(std::uint32_t word, std::uint32_t value)
    {
        if (intel) {
            command(0, 0x40);
        } else {
            unlock();
            command(0x555, 0xA0);
        }
        put(word, value);
    }
    // Intel's 0x20 goes to the block itself, while AMD's setup 0x80 goes to word 0x555 between two
    // unlocks. Both confirm at the block, with 0xD0 or 0x30.
    void startErase(std::uint32_t word)
    {
        if (intel) {
            command(word, 0x20);
        } else {
            unlock();
            command(0x555, 0x80);
            unlock();
        }
        command(word, intel ? 0xD0 : 0x30);
    }
    // The count cycle carries units − 1 in every lane, then one data cycle per word from `word`
    // upwards, then the confirm. Intel uses 0xE8 and 0xD0, AMD 0x25 and 0x29.
    void startBufferProgram(std::uint32_t word, std::uint32_t units, std::uint32_t value)
    {
        if (!intel)
            unlock();
        command(word, intel ? 0xE8 : 0x25);
        put(word, lanes(units - 1));
        for (std::uint32_t i = 0; i < units; ++i)
            put(word + i, value);
        command(word, intel ? 0xD0 : 0x29);
    }
    // Whether a status poll at `word`, where `expected` is being written, says the chips are done.
    bool done(std::uint32_t word, std::uint32_t expected)
    {
        // Intel reads status (0x70) and needs bit 7, ready, in every chip's lane. On AMD, data
        // polling makes a busy read differ from the data being written, so only an equal read
        // means done.
        if (intel) {
            command(0, 0x70);
            return (get(word) & lanes(0x80)) == lanes(0x80);
        }
        return get(word) == expected;
    }

    NorFlashEmulator flash;
    norsim::BankInfo info;
    bool intel;
};

// Each operation keeps its chips busy for the part's typical time from its
// own CFI answer, chips of an interleaved bank side by side at once.
TEST(ChipTime, AnOperationTakesThePartsTypicalTime)
{
    enum class Op { Unit, Buffer, Erase };
    struct Case {
        const char* layout;
        Op op;
        std::uint32_t microseconds;
    };
    // Each time is the one given for that part and operation. A bank of two chips takes no longer
    // than one, since its chips work side by side.
    for (const Case c : {Case{"1x28F128J3*1", Op::Unit, 256}, Case{"2x28F128J3*1", Op::Buffer, 256},
                         Case{"2x28F128J3*1", Op::Erase, 1024 * 1000}, Case{"1xS29GL128P*1", Op::Unit, 64},
                         Case{"2xS29GL128P*1", Op::Buffer, 64}, Case{"2xS29GL128P*1", Op::Erase, 512 * 1000},
                         Case{"4xAm29F016D*1", Op::Unit, 8}, Case{"1xAm29LV160MB*1", Op::Erase, 1024 * 1000}}) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(static_cast<int>(c.op)));
        Part part(c.layout);
        const std::uint32_t word = 0x10000; // a block boundary on every part here
        const std::uint32_t data = part.lanes(0x12);
        switch (c.op) {
        case Op::Unit: part.startProgram(word, data); break;
        case Op::Buffer: part.startBufferProgram(word, 4, data); break;
        case Op::Erase: part.startErase(word); break;
        }
        // Erased cells read all ones across the bus: width 2 gives 0xFFFF, and width 4 shifts by 0
        // and gives 0xFFFFFFFF. An erase is done when the word reads erased.
        const std::uint32_t erased = 0xFFFFFFFFu >> (32 - 8 * part.info.busWidth);
        const std::uint32_t polled = c.op == Op::Erase ? erased : data;
        // One microsecond short the chips are still busy, and the last microsecond makes them
        // done, with no protocol error along the way.
        part.flash.waitMicroseconds(c.microseconds - 1);
        EXPECT_FALSE(part.done(word, polled)) << "a microsecond early";
        part.flash.waitMicroseconds(1);
        EXPECT_TRUE(part.done(word, polled));
        EXPECT_TRUE(part.flash.protocolErrors().empty());
    }
}

TEST(ChipTime, RealPacingFollowsTheModelWhenAsked)
{
    NorFlashEmulator flash(Layout("1xS29GL128P*1"));
    // At scale 0.01, 500 ms of chip time should take 5 ms of real time; the check asks for at
    // least 4. A scale of 0 stops pacing, so 1000 s of chip time passes in under 100 ms.
    flash.setRealTimeScale(0.01); // 100 ms of chip time in 1 ms
    const auto start = std::chrono::steady_clock::now();
    flash.waitMicroseconds(500 * 1000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4));
    flash.setRealTimeScale(0);
    const auto again = std::chrono::steady_clock::now();
    flash.waitMicroseconds(1000 * 1000 * 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(100));
}

// A held chip waits in real time while its modelled time stands: the driver's
// timeouts, which count chip time, never see the hold. Only an erase or a
// program is held; a chip at rest goes on.
TEST(ChipTime, AHoldStopsTheWorkNotTheModel)
{
    Part part("1xS29GL128P*1");
    part.flash.setRealTimeScale(0.01);
    int asked = 0;
    // For its first four calls the hold sleeps 10 ms and asks to go on holding; the fifth call
    // releases.
    part.flash.setPaceHold([&asked] {
        if (++asked > 4)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    });
    part.flash.waitMicroseconds(100);
    // A wait with no operation running never asks the hold.
    EXPECT_EQ(asked, 0) << "a chip at rest was held";
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t modelled = part.flash.modelledNanoseconds();
    part.startErase(0x10000);
    // Four holds of at least 10 ms each take 40 ms or more; the check asks for 30.
    part.flash.waitMicroseconds(100); // a microsecond of real time, but held
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(asked, 5);
    // (The held 40 ms would be 4 s of chip time.)
    EXPECT_LT(part.flash.modelledNanoseconds() - modelled, 1000u * 1000u);
    // Released, the pace goes on from there: the time held is no credit.
    const auto released = std::chrono::steady_clock::now();
    // 2 s of chip time at 0.01 is 20 ms of real time, paced from the release.
    part.flash.waitMicroseconds(2000 * 1000);
    EXPECT_GE(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(20));
}

// ---------------------------------------------------------------- write buffers

TEST(WriteBuffer, ProgramsTheLoadedWordsOnConfirmAndNothingBefore)
{
    for (const char* layout : {"1x28F128J3*1", "1xS29GL128P*1"}) {
        SCOPED_TRACE(layout);
        Part p(layout);
        // Buffers here hold 32 words, so page + 9 lies inside the page that starts at word 0x10000
        // + 32.
        const std::uint32_t page = 0x10000 + 32; // words; a buffer page of either part
        if (!p.intel)
            p.unlock();
        p.command(page, p.intel ? 0xE8 : 0x25);
        if (p.intel) {
            EXPECT_EQ(p.get(page), 0x0080u) << "the extended status: a buffer is free";
        }
        // A count of 3 means four words. None is loaded at `page` itself, so that word stays
        // erased.
        p.put(page, 3); // four words, loaded out of order
        p.put(page + 9, 0x1234);
        p.put(page + 2, 0x5678);
        p.put(page + 3, 0x9ABC);
        p.put(page + 1, 0x0F0F);
        // The array read through at() shows word page + 9 still erased before the confirm; both
        // parts here sit alone on a 16-bit bus.
        EXPECT_EQ(*reinterpret_cast<std::uint16_t*>(p.flash.at(B + 2 * (page + 9))), 0xFFFF) << "nothing before the confirm";
        // 256 and 64 µs are these parts' buffer program times in the ChipTime table.
        p.command(page, p.intel ? 0xD0 : 0x29);
        p.flash.waitMicroseconds(p.intel ? 256 : 64);
        EXPECT_TRUE(p.done(page + 1, 0x0F0F));
        // An Intel-style chip reads status until told to read its array again.
        if (p.intel)
            p.command(0, 0xFF);
        const std::uint16_t expected[] = {0xFFFF, 0x0F0F, 0x5678, 0x9ABC, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x1234};
        for (std::uint32_t i = 0; i < 10; ++i)
            EXPECT_EQ(p.get(page + i), expected[i]) << i;
        EXPECT_TRUE(p.flash.protocolErrors().empty());
    }
}

// A load that breaks the protocol programs nothing. An Intel-style chip
// reports a command sequence error until its status is cleared; an AMD-style
// one aborts (DQ1) and answers only the abort reset, unlock cycles first.
TEST(WriteBuffer, ABrokenLoadProgramsNothingAndIsReported)
{
    using norsim::ProtocolError;
    // Each row breaks the load one way. 33 words exceed a 32-word buffer, so nothing follows the
    // count. A second word at block + 32 lies outside the buffer's page. 0x70 comes where the
    // confirm should. Or the confirm goes to the next block, 0x10000 words on.
    struct Case {
        const char* name;
        ProtocolError error;
        std::uint32_t count;       // words, as the count cycle says
        std::uint32_t secondWord;  // offset of the second word loaded, if any
        std::uint8_t confirm;      // 0: the family's own
        std::uint32_t confirmWord; // offset of the confirm cycle
    };
    const std::uint32_t block = 0x10000; // 128 KiB in words
    for (const char* layout : {"1x28F128J3*1", "1xS29GL128P*1"}) {
        for (const Case c : {Case{"count", ProtocolError::BufferCountTooLarge, 33, 0, 0, 0},
                             Case{"page", ProtocolError::BufferAddressOutside, 2, 32, 0, 0},
                             Case{"confirm", ProtocolError::BufferConfirmMissing, 1, 0, 0x70, 0},
                             Case{"block", ProtocolError::BufferAddressOutside, 1, 0, 0, block}}) {
            SCOPED_TRACE(std::string(layout) + " " + c.name);
            Part p(layout);
            if (!p.intel)
                p.unlock();
            p.command(block, p.intel ? 0xE8 : 0x25);
            p.put(block, c.count - 1);
            if (c.count <= 32) {
                p.put(block, 0x0000);
                if (c.secondWord)
                    p.put(block + c.secondWord, 0x0000);
                else
                    p.command(block + c.confirmWord, c.confirm ? c.confirm : p.intel ? 0xD0 : 0x29);
            }
            ASSERT_EQ(p.flash.protocolErrors().size(), 1u);
            EXPECT_EQ(p.flash.protocolErrors()[0].error, c.error);
            // Long enough that a program, had one started, would be done.
            p.flash.waitMicroseconds(1000);
            if (p.intel) {
                // Intel keeps status 0xB0 until 0x50 clears it, then 0xFF returns to the array.
                EXPECT_EQ(p.get(0), 0x00B0u) << "ready, program and erase error";
                p.command(0, 0x50);
                EXPECT_EQ(p.get(0), 0x0080u);
                p.command(0, 0xFF);
            } else {
                // On AMD, DQ1 shows the abort. A plain reset keeps it and is logged as
                // AbortResetIncomplete; only the unlock cycles followed by 0xF0 at word 0x555
                // reset the chip.
                EXPECT_EQ(p.get(block) & 0x02, 0x02u) << "DQ1: aborted";
                p.command(0, 0xF0);
                EXPECT_EQ(p.get(block) & 0x02, 0x02u) << "a plain reset is not enough";
                EXPECT_EQ(p.flash.protocolErrors().back().error, ProtocolError::AbortResetIncomplete);
                p.unlock();
                p.command(0x555, 0xF0);
            }
            // Either way the word reads erased: nothing of the load was programmed.
            EXPECT_EQ(p.get(block), 0xFFFFu) << "nothing programmed, the array reads again";
        }
    }
}

// ---------------------------------------------------------------- banks and buses

TEST(Banks, EachChipListensOnlyToItsOwnLanes)
{
    // Each chip of "2x28F128J3" has 16 bits of the 32-bit bus, chip 0 the low half. So 0x40
    // reaches chip 0 alone, and only its half takes 0x1234. Chip 1's half reads 0xFFFF once read
    // array reaches both chips.
    NorFlashEmulator flash(Layout("2x28F128J3*1"));
    flash.write32(B, 0x00000040); // program setup for chip 0 only
    flash.write32(B + 0x100, 0x12341234);
    flash.waitMicroseconds(256);
    flash.write32(B, 0x00FF00FF);
    EXPECT_EQ(flash.read32(B + 0x100), 0xFFFF1234u);
}

TEST(Banks, AWideAccessOnANarrowBusIsSeveralCyclesInAddressOrder)
{
    // A 32-bit access on a 16-bit bus becomes two cycles, low half first at the lower address. So
    // 0x40 goes to B + 0x100, then 0x42 as its data to B + 0x102, which reads 0x0042 while B +
    // 0x100 stays 0xFFFF.
    NorFlashEmulator flash(Layout("1x28F320J3*1"));
    flash.write32(B + 0x100, 0x00420040); // 0x40 at the first word, then 0x42 as its data at the next
    flash.waitMicroseconds(256);
    flash.write16(B, 0xFF);
    EXPECT_EQ(flash.read32(B + 0x100), 0x0042FFFFu);
}

TEST(Banks, BanksFollowOneAnotherAndNothingAnswersBeyondThem)
{
    // Two banks of 2 MiB, with bank 1 starting 2 MiB after B. Reads below B or from B + 4 MiB
    // return all ones, and at() has no cell there.
    NorFlashEmulator flash(Layout("1xAm29LV160MB*2"));
    ASSERT_EQ(flash.bankCount(), 2u);
    EXPECT_EQ(flash.bankInfo(1).base, B + 2 * MiB);
    *flash.at(B + 2 * MiB) = 0x42;
    EXPECT_EQ(flash.read8(B + 2 * MiB), 0x42);
    EXPECT_EQ(flash.read32(B + 4 * MiB), 0xFFFFFFFFu);
    EXPECT_EQ(flash.read32(B - 4), 0xFFFFFFFFu);
    EXPECT_EQ(flash.at(B + 4 * MiB), nullptr);
}

// A block read is the contents wherever every chip reads its array, and what
// single accesses would read wherever one does not; either way the modelled
// time is that of the accesses the processor would make.
TEST(Banks, ABlockReadReadsLikeSingleAccesses)
{
    // The pattern does not repeat every 256 bytes, so a block read shifted by a byte or by a bank
    // would show.
    NorFlashEmulator flash(Layout("1xAm29LV160MB*2"));
    for (std::size_t i = 0; i < flash.contents().size(); ++i)
        flash.contents()[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
    const std::uint32_t second = flash.bankInfo(1).base;
    // Starting 37 bytes before bank 1, the 101 bytes span the bank boundary.
    const std::uint32_t from = second - 37;
    const std::uint32_t length = 101;

    auto singly = [&] {
        std::vector<std::uint8_t> bytes(length);
        for (std::uint32_t i = 0; i < length; ++i)
            bytes[i] = flash.read8(from + i);
        return bytes;
    };
    auto block = [&] {
        std::vector<std::uint8_t> bytes(length);
        flash.readBlock(from, bytes.data(), length);
        return bytes;
    };

    // With bank 1 in its query, the block read must give what single reads give there: query
    // answers, not the array.
    flash.write16(second + 0x55 * 2, 0x98); // the second bank answers its query
    EXPECT_EQ(block(), singly());
    EXPECT_EQ(block()[37], 0x00);
    flash.write16(second, 0xF0);
    const auto array = block();
    // With both banks reading the array, the block is simply the stored bytes.
    EXPECT_TRUE(std::equal(array.begin(), array.end(), flash.at(from)));
    EXPECT_EQ(array, singly());

    flash.startLog(16);
    const std::uint64_t before = flash.modelledNanoseconds();
    block();
    // The 37 bytes in bank 0 start at an odd address: one byte access, then 18 halfwords, 19
    // accesses in all. Bank 1's 64 bytes are 32 halfwords. The whole read is logged as one entry.
    EXPECT_EQ(flash.modelledNanoseconds() - before, (19 + 32) * std::uint64_t{norsim::kUncachedAccessNanoseconds});
    ASSERT_EQ(flash.log().size(), 1u);
    EXPECT_EQ(flash.log()[0], (BusOperation{BusOperation::Kind::ReadBlock, 0, from, length}));
}

// ---------------------------------------------------------------- persistence, power and the log

class FlashImageFile : public testing::Test {
protected:
    void SetUp() override
    {
        // The run's random seed and a counter give each test its own file, and removing it first
        // means the file starts new.
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path()
               / ("cormadil-nor-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                  + std::to_string(counter++) + ".img");
        std::filesystem::remove(path);
    }
    void TearDown() override { std::filesystem::remove(path); }
    std::filesystem::path path;
};

TEST_F(FlashImageFile, ANewImageIsBlankAndWhatIsProgrammedSurvives)
{
    const auto layout = Layout("1xAm29LV160MB*2");
    {
        // A new image file is made at the layout's full size, 4 MiB for two 2 MiB banks, all 0xFF.
        // The writes at byte offsets 0xAAA and 0x554 are words 0x555 and 0x2AA of bank 1.
        NorFlashEmulator flash(layout, path);
        EXPECT_EQ(std::filesystem::file_size(path), 4u * MiB);
        EXPECT_TRUE(std::all_of(flash.contents().begin(), flash.contents().end(), [](auto b) { return b == 0xFF; }));
        flash.write16(B + 2 * MiB + 0xAAA, 0xAA);
        flash.write16(B + 2 * MiB + 0x554, 0x55);
        flash.write16(B + 2 * MiB + 0xAAA, 0xA0);
        flash.write16(B + 2 * MiB + 0x10, 0x1234);
        // Destroyed before anything polls the program: it still completes.
    }
    // A second emulator over the same file reads the programmed word, and the word after it is
    // still erased.
    NorFlashEmulator again(layout, path);
    EXPECT_EQ(again.read16(B + 2 * MiB + 0x10), 0x1234);
    EXPECT_EQ(again.read16(B + 2 * MiB + 0x12), 0xFFFF);
}

TEST_F(FlashImageFile, AnImageOfAnotherSizeIsRefused)
{
    { NorFlashEmulator flash(Layout("1xAm29LV160MB*1"), path); }
    // The file holds one 2 MiB bank, but this layout needs 4 MiB.
    EXPECT_THROW(NorFlashEmulator(Layout("1xAm29LV160MB*2"), path), std::runtime_error);
}

TEST(Power, ACutStopsTheRunningEraseHalfWayAndKillsTheBus)
{
    NorFlashEmulator flash(Layout("1x28F320J3*1"));
    std::fill(flash.contents().begin(), flash.contents().end(), 0x00);
    // Erase setup; the confirm below starts the erase, and the power cut then stops it.
    flash.write16(B, 0x20);
    flash.cutPowerAfter(1);
    flash.write16(B, 0xD0);
    ASSERT_TRUE(flash.powerCut());
    // On a dead bus reads float high, and writes, here a program setup and its data, go nowhere.
    EXPECT_EQ(flash.read16(B), 0xFFFF) << "dead bus floats high";
    flash.write16(B, 0x40);
    flash.write16(B + 4, 0x0000);

    flash.restorePower();
    EXPECT_EQ(flash.read16(B + 4), 0xFFFF) << "writes on the dead bus went nowhere";
    // The erase stopped with the first 64 KiB of the 128 KiB block erased; the rest of it, and the
    // next block, still read 0.
    EXPECT_EQ(flash.read16(B + 64 * KiB - 2), 0xFFFF);
    EXPECT_EQ(flash.read16(B + 64 * KiB), 0x0000);
    EXPECT_EQ(flash.read16(B + 128 * KiB), 0x0000) << "the next block was not touched";
}

TEST(BusLog, RecordsOperationsUpToItsCapacity)
{
    NorFlashEmulator flash(Layout("2x28F128J3*1"));
    // Room for two operations: the third is counted by operationCount but not logged, and
    // logOverflowed turns true.
    flash.startLog(2);
    flash.write32(B + 0x154, 0x98989898);
    flash.read32(B + 0x44);
    EXPECT_FALSE(flash.logOverflowed());
    flash.read8(B);
    ASSERT_EQ(flash.log().size(), 2u);
    EXPECT_TRUE(flash.logOverflowed());
    EXPECT_EQ(flash.log()[0], (BusOperation{BusOperation::Kind::Write, 4, B + 0x154, 0x98989898}));
    // The 0x98 put both chips in their query. Byte 0x44 is bus word 0x11, where each chip answers
    // 'R', 0x52, the letter after the 'Q' at 0x10.
    EXPECT_EQ(flash.log()[1], (BusOperation{BusOperation::Kind::Read, 4, B + 0x44, 0x00520052}));
    EXPECT_EQ(flash.operationCount(), 3u);
}

} // namespace
