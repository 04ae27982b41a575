/*
 * Exercises the flash driver's probe of the chips' query answer, its erase, program, read and
 * block-wise update, against a simulated bank of chips whose bus operations can be logged, timed
 * and made to fail. Each test builds a SimulatedFlash from a layout string or from a modified
 * chip, calls the driver's entry points, and judges the outcome by the return value, the
 * emulator's contents and its log of bus operations. Parameterised suites repeat the checks over
 * parts of command set 1 and command set 2, over several bus widths and interleaves, and over one
 * or two banks. Injected failures (failing erases and programs, busy or stuck chips, power cut
 * after a counted operation) show where the driver stops and what it leaves behind; a dry run on a
 * separate flash finds the operation at which to cut. ScopedFlashBus installs another bus, or
 * none, for a scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

#include "FlashTestSupport.h"
#include "flash/CfiCommands.h"
#include "flash/FlashBusCalls.h"
#include "flash/FlashDriver.h"

using flashtest::BlockStarts;
using flashtest::Chip;
using flashtest::Layout;
using flashtest::SimulatedFlash;
using norsim::BusOperation;

namespace {

// The same seed gives the same bytes on every run, and so the same data on the two emulators a
// test compares. Each byte is the low byte of one mt19937 output.
std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Builds a 4-byte write the way the emulator logs it, for searching or comparing log entries.
BusOperation Write32(std::uint32_t address, std::uint32_t value)
{
    return {BusOperation::Kind::Write, 4, address, value};
}

// True when every byte in [from, to) holds value, and also when from equals to. It reads through
// the pointer at() returns, not through bus calls.
bool AllBytes(SimulatedFlash& flash, std::uint32_t from, std::uint32_t to, std::uint8_t value)
{
    return std::all_of(flash.emulator.at(from), flash.emulator.at(from) + (to - from),
                       [&](std::uint8_t b) { return b == value; });
}

// Searches the whole log, so it only sees operations made since startLog.
bool Logged(const SimulatedFlash& flash, const BusOperation& op)
{
    const auto log = flash.emulator.log();
    return std::find(log.begin(), log.end(), op) != log.end();
}

// ---------------------------------------------------------------- probe

struct ProbeCase {
    // The layout the SimulatedFlash is built from; in the cases below its leading count equals the
    // expected interleave.
    const char* layout;
    std::uint32_t busWidth;
    std::uint32_t interleave;
    // 1 for the 28F layouts and 2 for the Am29 and S29 ones, as the cases below list.
    std::uint32_t commandSet;
    // Size of one chip, not of the interleaved bank.
    std::uint32_t chipSize;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regions; // block size of one chip, block count
};

// Lets gtest print a case as its layout string instead of raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << c.layout;
}

constexpr std::uint32_t KiB = 1024;
constexpr std::uint32_t MiB = 1024 * KiB;

class ProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, ReadsTheGeometryOfOneChipAndLeavesTheBankReadable)
{
    const ProbeCase& c = GetParam();
    SimulatedFlash flash(c.layout);
    // Writes the pattern i*7+3, truncated to a byte, into the first 0x200 bytes. Afterwards it
    // shows whether the bank reads its array again instead of query data.
    for (std::uint32_t i = 0; i < 0x200; ++i)
        flash.byte(FLASH_BASE + i) = static_cast<std::uint8_t>(i * 7 + 3);
    flash.emulator.startLog(1024);

    FlashGeometry g;
    // Fills every byte of g with 0xA5, so any field the probe does not set fails the comparisons
    // below.
    std::memset(&g, 0xA5, sizeof g);
    ASSERT_EQ(FlashProbe(FLASH_BASE, g), 1);

    EXPECT_EQ(g.busWidth, c.busWidth);
    EXPECT_EQ(g.interleave, c.interleave);
    EXPECT_EQ(g.commandSet, c.commandSet);
    EXPECT_EQ(g.chipSize, c.chipSize);
    ASSERT_EQ(g.regionCount, c.regions.size());
    // Checks all eight region slots; those past regionCount must be 0, not left at 0xA5.
    for (std::size_t r = 0; r < 8; ++r) {
        const auto expected = r < c.regions.size() ? c.regions[r] : std::pair<std::uint32_t, std::uint32_t>{0, 0};
        EXPECT_EQ(g.blockSize[r], expected.first) << "region " << r;
        EXPECT_EQ(g.blockCount[r], expected.second) << "region " << r;
    }
    // The probe's last bus operation is a 32-bit write of 0x00FF00FF at offset 0x154. The failing
    // probes below are expected to end the same way.
    EXPECT_EQ(flash.emulator.log().back(), Write32(FLASH_BASE + 0x154, 0x00FF00FF));

    flash.emulator.stopLog();
    // Reads through the emulator's bus read, so the bank's mode decides what comes back, not only
    // its stored bytes.
    for (std::uint32_t i = 0; i < 0x200; ++i)
        ASSERT_EQ(flash.emulator.read8(FLASH_BASE + i), static_cast<std::uint8_t>(i * 7 + 3)) << "offset " << i;
}

// Shared region lists: one region of 32 blocks, 128 KiB blocks for the 28F320J3 cases and 64 KiB
// for the Am29F016D ones.
const std::vector<std::pair<std::uint32_t, std::uint32_t>> k128KiBx32{{128 * KiB, 32}};
const std::vector<std::pair<std::uint32_t, std::uint32_t>> k64KiBx32{{64 * KiB, 32}};

// Covers bus widths 4, 2 and 1 with one, two or four chips. Only the Am29LV160MB case has several
// regions: 1+2+1+31 = 35 blocks totalling 16+16+32+31*64 = 2048 KiB, its 2 MiB chip size.
INSTANTIATE_TEST_SUITE_P(
    ConfigurationsAndCommandSets, ProbeTest,
    testing::Values(
        ProbeCase{"4x28F320J3/x8*1", 4, 4, 1, 4 * MiB, k128KiBx32},
        ProbeCase{"4xAm29F016D*1", 4, 4, 2, 2 * MiB, k64KiBx32},
        ProbeCase{"2x28F128J3*1", 4, 2, 1, 16 * MiB, {{128 * KiB, 128}}},
        ProbeCase{"2xS29GL128P*1", 4, 2, 2, 16 * MiB, {{128 * KiB, 128}}},
        ProbeCase{"1x28F640J3/x32*1", 4, 1, 1, 8 * MiB, {{128 * KiB, 64}}},
        ProbeCase{"1xAm29LV640MH/x32*1", 4, 1, 2, 8 * MiB, {{64 * KiB, 128}}},
        ProbeCase{"2x28F320J3/x8*1", 2, 2, 1, 4 * MiB, k128KiBx32},
        ProbeCase{"2xAm29F016D*1", 2, 2, 2, 2 * MiB, k64KiBx32},
        ProbeCase{"1x28F256J3*1", 2, 1, 1, 32 * MiB, {{128 * KiB, 256}}},
        ProbeCase{"1xAm29LV160MB*1", 2, 1, 2, 2 * MiB, {{16 * KiB, 1}, {8 * KiB, 2}, {32 * KiB, 1}, {64 * KiB, 31}}},
        ProbeCase{"1x28F320J3/x8*1", 1, 1, 1, 4 * MiB, k128KiBx32},
        ProbeCase{"1xAm29F016D*1", 1, 1, 2, 2 * MiB, k64KiBx32}));

TEST(FlashProbe, ARegionCountAboveEightFailsAndKeepsWhatWasRead)
{
    // Query byte 0x2C is set to 9, one more than the eight regions FlashGeometry holds; this is
    // done for both command sets.
    for (const char* name : {"28F128J3", "S29GL128P"}) {
        auto chip = Chip(name);
        chip.query[0x2C] = 9;
        SimulatedFlash flash(norsim::UniformLayout(chip, 2, 1));
        flash.emulator.startLog(256);

        FlashGeometry g;
        // The probe fails, yet the fields read before the region count stay filled in, regionCount
        // included, while no block size was stored.
        EXPECT_EQ(FlashProbe(FLASH_BASE, g), 0) << name;
        EXPECT_EQ(g.busWidth, 4u);
        EXPECT_EQ(g.interleave, 2u);
        EXPECT_EQ(g.chipSize, 16 * MiB);
        EXPECT_EQ(g.regionCount, 9u);
        EXPECT_TRUE(std::all_of(std::begin(g.blockSize), std::end(g.blockSize), [](auto v) { return v == 0; }));
        // Even on this failure the closing write is made.
        EXPECT_EQ(flash.emulator.log().back(), Write32(FLASH_BASE + 0x154, 0x00FF00FF)) << name;
    }
}

TEST(FlashProbe, AnEmptySocketFailsWithAClearedGeometryAndStillGetsTheFinalWrite)
{
    SimulatedFlash flash("2x28F128J3*1");
    // 32 MiB past the base lies just beyond the one bank of two 16 MiB chips, so nothing answers
    // there.
    const std::uint32_t empty = FLASH_BASE + 32 * MiB;
    flash.emulator.startLog(256);

    FlashGeometry g;
    std::memset(&g, 0xA5, sizeof g);
    EXPECT_EQ(FlashProbe(empty, g), 0);
    // A value-initialised FlashGeometry. Comparing bytes shows the probe zeroed every byte it was
    // given at 0xA5.
    const FlashGeometry cleared{};
    EXPECT_EQ(std::memcmp(&g, &cleared, sizeof g), 0);
    // The closing write goes to the probed address, here the empty one.
    EXPECT_EQ(flash.emulator.log().back(), Write32(empty + 0x154, 0x00FF00FF));
}

// A region size field of 0 means blocks of 128 bytes; in an interleaved bank
// a block spans 128 x interleave bytes, and erasing it clears exactly that.
TEST(FlashProbe, ASizeFieldOfZeroMeans128ByteBlocks)
{
    auto chip = Chip("S29GL128P");
    // Two erase regions, described by the eight bytes written at query offset 0x2D.
    chip.query[0x2C] = 2;
    const std::array<std::uint8_t, 8> regions{0x07, 0x00, 0x00, 0x00, 0x7E, 0x00, 0x00, 0x02};
    std::copy(regions.begin(), regions.end(), chip.query.begin() + 0x2D);
    SimulatedFlash flash(norsim::UniformLayout(chip, 2, 1));

    FlashGeometry g;
    ASSERT_EQ(FlashProbe(FLASH_BASE, g), 1);
    // For the first region, the count byte 0x07 gives 8 blocks and the zero size field gives 128
    // bytes.
    EXPECT_EQ(g.blockSize[0], 128u);
    EXPECT_EQ(g.blockCount[0], 8u);

    // With two chips interleaved, each 128-byte chip block is 256 bytes of the bank, so the blocks
    // start at 0, 256, 512 and so on.
    flash.fill(0x00);
    // The range is the one byte at offset 2*256+17 = 529. That byte lies in the block [512, 768),
    // so only that block must become 0xFF.
    ASSERT_EQ(OALFlashErase(FLASH_BASE, FLASH_BASE + 2 * 256 + 17, 1), 1);
    EXPECT_TRUE(AllBytes(flash, FLASH_BASE, FLASH_BASE + 512, 0x00));
    EXPECT_TRUE(AllBytes(flash, FLASH_BASE + 512, FLASH_BASE + 768, 0xFF));
    // The check runs up to 4096, past the first region's eight 256-byte blocks (2048 bytes), so
    // the erase did not reach the second region either.
    EXPECT_TRUE(AllBytes(flash, FLASH_BASE + 768, FLASH_BASE + 4096, 0x00));
}

// A bus that shows one 8-bit chip permanently in query mode, with a table
// the emulator would refuse to model.
class QueryTableBus final : public FlashBus {
public:
    // Keeps the table that answers every read, whatever was written.
    explicit QueryTableBus(std::array<std::uint8_t, 0x80> table) : table_(table) {}
    // Writes are dropped, so no command changes what reads return.
    void write32(std::uint32_t, std::uint32_t) override {}
    void write16(std::uint32_t, std::uint16_t) override {}
    void write8(std::uint32_t, std::uint8_t) override {}
    std::uint8_t read8(std::uint32_t address) override
    {
        // Offsets are taken from FLASH_BASE. Below it the unsigned subtraction wraps to a large
        // value, so reads below the base and past the table both give 0.
        const std::uint32_t offset = address - FLASH_BASE;
        return offset < table_.size() ? table_[offset] : 0;
    }
    // Wider reads are put together little-endian from byte reads. A 32-bit read at offset n packs
    // bytes n to n+3 with byte n lowest.
    std::uint16_t read16(std::uint32_t a) override { return static_cast<std::uint16_t>(read8(a) | read8(a + 1) << 8); }
    std::uint32_t read32(std::uint32_t a) override { return read16(a) | static_cast<std::uint32_t>(read16(a + 2)) << 16; }
    // Time moves only when the driver asks to wait, so every poll with a time limit still ends.
    std::uint64_t clockMicroseconds() override { return now_; }
    void waitMicroseconds(std::uint32_t microseconds) override { now_ += microseconds; }

private:
    std::array<std::uint8_t, 0x80> table_;
    std::uint64_t now_ = 0;
};

// A query table with command set 2, the given chip-size exponent and region count; everything else
// is zero apart from one region's size bytes.
std::array<std::uint8_t, 0x80> QueryTable(std::uint8_t sizeExponent, std::uint8_t regionCount)
{
    std::array<std::uint8_t, 0x80> t{};
    t[0x10] = 'Q';
    t[0x11] = 'R';
    t[0x12] = 'Y';
    t[0x13] = 2;
    // The chip size is 2 raised to this exponent: 21 gives 2 MiB, and 32 gives 4 GiB, which does
    // not fit in 32 bits.
    t[0x27] = sizeExponent;
    t[0x2C] = regionCount;
    // Gives the first region description a nonzero size field.
    t[0x2D + 2] = 0x00;
    t[0x2D + 3] = 0x01;
    return t;
}

TEST(FlashProbe, AChipSizeOfFourGiBOrMoreIsNotAnAnswer)
{
    // Size exponent 32 with one region: the probe must reject the size.
    QueryTableBus bus(QueryTable(32, 1));
    ScopedFlashBus installed(&bus);
    FlashGeometry g;
    EXPECT_EQ(FlashProbe(FLASH_BASE, g), 0);
    // FlashProgram on the same bank returns 0 as well.
    EXPECT_EQ(FlashProgram(FLASH_BASE, FLASH_BASE + 16, 4, "abcd"), 0);
}

TEST(EraseWalk, ABankWithoutEraseRegionsEndsTheWalkWithFailure)
{
    // A 2 MiB chip with no erase regions. The probe accepts it, but the walk finds no blocks and
    // reports NoEraseRegions, which OALFlashErase turns into 0.
    QueryTableBus bus(QueryTable(21, 0));
    ScopedFlashBus installed(&bus);
    FlashGeometry g;
    ASSERT_EQ(FlashProbe(FLASH_BASE, g), 1);
    EXPECT_EQ(WalkEraseBlocks(FLASH_BASE, FLASH_BASE, 0x1000), EraseWalkResult::NoEraseRegions);
    EXPECT_EQ(OALFlashErase(FLASH_BASE, FLASH_BASE, 0x1000), 0);
}

// ---------------------------------------------------------------- erase, program and read on several parts

// Intel-style: 28F128J3 and 28F320J3; AMD-style: S29GL128P, the boot-sector
// Am29LV160MB and the 8-bit Am29F016D.
const char* const kDriverLayouts[] = {"2x28F128J3", "1x28F320J3*2", "2xS29GL128P", "1xAm29LV160MB*2",
                                      "4xAm29F016D*2"};

// Each test gets a fresh SimulatedFlash for one of the layouts above, together with that layout's
// block starts.
class DriverTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        layout = Layout(GetParam());
        flash = std::make_unique<SimulatedFlash>(layout);
        starts = BlockStarts(layout);
    }

    // Bytes per bus unit, taken from the first bank. Tests use it to place a fault a whole number
    // of units into a range.
    std::uint32_t busWidth() const { return layout.banks.front().busWidth(); }

    norsim::FlashLayout layout;
    std::unique_ptr<SimulatedFlash> flash;
    std::vector<std::uint32_t> starts; // block starts, then the end of the last bank
};

TEST_P(DriverTest, EraseClearsExactlyTheBlocksTheRangeTouches)
{
    flash->fill(0x00);
    // The range runs from 10 bytes into block 1 to 5 bytes into block 3. It touches blocks 1 to 3,
    // so [starts[1], starts[4]) is erased and blocks 0, 4 and 5 keep their 0x00 fill.
    const std::uint32_t start = starts[1] + 10;
    const std::uint32_t end = starts[3] + 5;
    ASSERT_EQ(OALFlashErase(FLASH_BASE, start, end - start), 1);
    EXPECT_TRUE(AllBytes(*flash, starts[0], starts[1], 0x00));
    EXPECT_TRUE(AllBytes(*flash, starts[1], starts[4], 0xFF));
    EXPECT_TRUE(AllBytes(*flash, starts[4], starts[6], 0x00));
}

TEST_P(DriverTest, AnEmptyRangeErasesNothing)
{
    flash->fill(0x00);
    // A zero length counts as success and leaves the fill as it was.
    EXPECT_EQ(OALFlashErase(FLASH_BASE, starts[1] + 10, 0), 1);
    EXPECT_TRUE(AllBytes(*flash, starts[0], starts[3], 0x00));
}

TEST_P(DriverTest, TheWalkVisitsEveryBlockFromTheFlashBaseInOrder)
{
    flash->fill(0x00);
    // starts ends with the bank end, so the element before that is the start of the last block.
    const std::uint32_t lastBlock = starts[starts.size() - 2];
    std::vector<std::uint32_t> visited;
    std::vector<std::uint32_t> erased;
    // The range is the last block minus its first byte, yet the visitor must see every block from
    // FLASH_BASE on.
    const auto result = WalkEraseBlocks(FLASH_BASE, lastBlock + 1, starts.back() - lastBlock - 1,
                                        [&](const EraseWalkBlock& block) {
                                            visited.push_back(block.address);
                                            // After push_back, visited.size() is this block's
                                            // index plus one, so each block must end exactly where
                                            // the next one starts.
                                            EXPECT_EQ(block.address + block.span,
                                                      starts[visited.size()]);
                                            // Only blocks the range reaches are flagged as
                                            // overlapping; here that is the last block alone.
                                            if (block.overlapsRange)
                                                erased.push_back(block.address);
                                        });
    EXPECT_EQ(result, EraseWalkResult::Done);
    EXPECT_EQ(visited, std::vector<std::uint32_t>(starts.begin(), starts.end() - 1));
    EXPECT_EQ(erased, std::vector<std::uint32_t>{lastBlock});
    EXPECT_TRUE(AllBytes(*flash, lastBlock, starts.back(), 0xFF));
    EXPECT_TRUE(AllBytes(*flash, starts[0], lastBlock, 0x00));
}

TEST_P(DriverTest, ARangePastTheLastBankErasesToItsEndAndSucceeds)
{
    flash->fill(0x00);
    const std::uint32_t end = starts.back();
    // from is the start of the second-to-last block. The range begins one byte into it and runs 4
    // MiB past the end of the flash.
    const std::uint32_t from = starts[starts.size() - 3];
    flash->emulator.startLog(1 << 16);
    ASSERT_EQ(OALFlashErase(FLASH_BASE, from + 1, end - from + 4 * MiB), 1);
    EXPECT_TRUE(AllBytes(*flash, from, end, 0xFF));
    // The byte before that block stays 0x00, so the erase began at the block holding from + 1.
    EXPECT_EQ(flash->byte(from - 1), 0x00);
    // The logged write of 0x98989898 at the end address plus 0x154 shows the driver probed for a
    // further bank there. With nothing answering, the erase still reports success.
    EXPECT_TRUE(Logged(*flash, Write32(end + 0x154, 0x98989898))) << "no probe for a further bank";
}

TEST_P(DriverTest, ProgramVerifiesAndReadsBack)
{
    // Just over 150 KiB of data, starting 64 bytes into block 2, so the program begins off a block
    // boundary and runs across several blocks.
    const auto data = RandomBytes(150 * KiB + 12, 1);
    const std::uint32_t destination = starts[2] + 64;
    ASSERT_EQ(FlashProgram(FLASH_BASE, destination, static_cast<std::uint32_t>(data.size()), data.data()), 1);

    std::vector<std::uint8_t> back(data.size());
    ASSERT_EQ(FlashRead(FLASH_BASE, destination, static_cast<std::uint32_t>(back.size()), back.data()), 1);
    EXPECT_EQ(back, data);
    // The bytes on either side of the range still read 0xFF, as in the fresh flash.
    EXPECT_EQ(flash->byte(destination - 1), 0xFF);
    EXPECT_EQ(flash->byte(destination + static_cast<std::uint32_t>(data.size())), 0xFF);
}

// Handed to another module as a table of C calls, the bus makes the very
// same accesses, in the same order and at the same times, as the bus itself.
TEST_P(DriverTest, TheBusAsATableOfCallsMakesTheSameAccesses)
{
    const auto data = RandomBytes(20 * KiB + 6, 3);
    const std::uint32_t destination = starts[1] + 10;
    // The same erase, program and read run on each emulator, so the two logs can be compared entry
    // by entry.
    auto work = [&](norsim::NorFlashEmulator& chips) {
        chips.startLog(1 << 16);
        EXPECT_EQ(OALFlashErase(FLASH_BASE, starts[1], starts[2] - starts[1]), 1);
        EXPECT_EQ(FlashProgram(FLASH_BASE, destination, static_cast<std::uint32_t>(data.size()), data.data()), 1);
        std::vector<std::uint8_t> back(data.size());
        EXPECT_EQ(FlashRead(FLASH_BASE, destination, static_cast<std::uint32_t>(back.size()), back.data()), 1);
        EXPECT_EQ(back, data);
    };
    // The first run goes straight through the fixture's emulator.
    work(flash->emulator);

    // A second emulator of the same layout, reached only through the table of calls that CallsOf
    // builds for it.
    norsim::NorFlashEmulator other(layout);
    const FlashBusCalls calls = CallsOf(other);
    FlashBus* overCalls = BusOverCalls(&calls);
    ASSERT_NE(overCalls, nullptr);
    // Asking again with the same table gives back the same bus object.
    EXPECT_EQ(BusOverCalls(&calls), overCalls) << "one bus for one table";
    {
        ScopedFlashBus installed(overCalls);
        work(other);
    }
    // Logs, operation counts, modelled clocks and contents must all match between the two runs.
    EXPECT_TRUE(std::ranges::equal(other.log(), flash->emulator.log()));
    EXPECT_EQ(other.operationCount(), flash->emulator.operationCount());
    EXPECT_EQ(other.clockMicroseconds(), flash->emulator.clockMicroseconds());
    EXPECT_TRUE(std::ranges::equal(other.contents(), flash->emulator.contents()));

    // A copy whose size field is one pointer short stands for a table of another layout, and
    // BusOverCalls refuses it.
    FlashBusCalls older = calls;
    older.size -= sizeof(void*);
    EXPECT_EQ(BusOverCalls(&older), nullptr) << "a table of another layout";
}

TEST_P(DriverTest, ProgramCarriesOnIntoTheNextBank)
{
    // Needs a second bank, so single-bank layouts are skipped.
    if (flash->emulator.bankCount() < 2)
        GTEST_SKIP() << "one bank";
    const std::uint32_t boundary = flash->emulator.bankInfo(1).base;
    const auto data = RandomBytes(64, 2);
    // Starts 24 bytes before bank 1, so 24 bytes go to the end of bank 0 and the other 40 to the
    // start of bank 1.
    ASSERT_EQ(FlashProgram(FLASH_BASE, boundary - 24, 64, data.data()), 1);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash->emulator.at(boundary - 24)));
}

TEST_P(DriverTest, ADestinationBeyondEveryBankFailsWithoutWriting)
{
    // 0x1000 past the end of the last bank, where no bank answers.
    const std::uint32_t destination = starts.back() + 0x1000;
    const auto data = RandomBytes(16, 3);
    flash->emulator.startLog(4096);
    EXPECT_EQ(FlashProgram(FLASH_BASE, destination, 16, data.data()), 0);
    EXPECT_TRUE(AllBytes(*flash, starts.front(), starts.back(), 0xFF));
    // Writes below the destination are allowed, but none may reach the destination or go past it.
    for (const BusOperation& op : flash->emulator.log())
        EXPECT_FALSE(op.kind == BusOperation::Kind::Write && op.address >= destination) << std::hex << op.address;
}

TEST_P(DriverTest, AFailedBlockEraseStopsTheWalkAtOnce)
{
    flash->fill(0x00);
    // The erase of block 1 fails. Blocks 0 to 2 are requested, in that order.
    flash->emulator.failBlockErase(starts[1]);
    EXPECT_EQ(OALFlashErase(FLASH_BASE, starts[0], starts[3] - starts[0]), 0);
    // Block 0, erased before the failure, reads 0xFF. Block 2 keeps its 0x00, so the walk stopped
    // at block 1.
    EXPECT_TRUE(AllBytes(*flash, starts[0], starts[1], 0xFF));
    EXPECT_TRUE(AllBytes(*flash, starts[2], starts[3], 0x00));
}

TEST_P(DriverTest, AFailedUnitProgramGivesZeroAndAFreshCallCanSucceed)
{
    const auto data = RandomBytes(64, 4);
    const std::uint32_t destination = starts[1];
    // The fault sits two bus units into the range and fires once.
    flash->emulator.failUnitProgram(destination + 2 * busWidth(), norsim::FaultRepeat::Once);
    // The first call meets the fault and reports 0.
    EXPECT_EQ(FlashProgram(FLASH_BASE, destination, 64, data.data()), 0);
    // The chip must not be left reporting the old failure.
    EXPECT_EQ(FlashProgram(FLASH_BASE, destination, 64, data.data()), 1);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash->emulator.at(destination)));

    // A fault that fires on every attempt fails each call at starts[2].
    flash->emulator.failUnitProgram(starts[2], norsim::FaultRepeat::Always);
    EXPECT_EQ(FlashProgram(FLASH_BASE, starts[2], 64, data.data()), 0);
    EXPECT_EQ(FlashProgram(FLASH_BASE, starts[2], 64, data.data()), 0);
}

TEST_P(DriverTest, BusyChipsAreWaitedFor)
{
    flash->fill(0x00);
    // Sets busy polls on the bank at the base; erase and program must wait through them and still
    // succeed.
    flash->emulator.setBusyPolls(FLASH_BASE, 5);
    ASSERT_EQ(OALFlashErase(FLASH_BASE, starts[0], starts[2] - starts[0]), 1);
    EXPECT_TRUE(AllBytes(*flash, starts[0], starts[2], 0xFF));
    const auto data = RandomBytes(256, 5);
    EXPECT_EQ(FlashProgram(FLASH_BASE, starts[0], 256, data.data()), 1);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash->emulator.at(starts[0])));
}

// A last unit that reaches past the source takes no byte from beyond it and
// leaves the flash bytes after the range as they were, programmed or not.
TEST_P(DriverTest, ATrailingPartialUnitLeavesTheFollowingBytesAlone)
{
    const std::uint32_t destination = starts[1];
    // Presets seven bytes after the 13-byte range to 0x5A. On a 4-byte bus the last unit covers
    // offsets 12 to 15, and only offset 12 of it comes from data.
    for (std::uint32_t i = 13; i < 20; ++i)
        flash->byte(destination + i) = 0x5A;
    const auto data = RandomBytes(13, 6); // exactly as long as the range: ASan sees any over-read
    ASSERT_EQ(FlashProgram(FLASH_BASE, destination, 13, data.data()), 1);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash->emulator.at(destination)));
    // Offsets 13 to 19 must still read 0x5A, so whatever the last unit puts beyond the data must
    // not change them.
    EXPECT_TRUE(AllBytes(*flash, destination + 13, destination + 20, 0x5A));
}

INSTANTIATE_TEST_SUITE_P(Parts, DriverTest, testing::ValuesIn(kDriverLayouts));

TEST(FlashDriver, ACommandSetOtherThanOneOrTwoFailsEraseAndProgram)
{
    for (const char* name : {"28F128J3", "S29GL128P"}) {
        auto chip = Chip(name);
        // Query byte 0x13 holds the command set, and 3 is neither of the two the driver handles.
        chip.query[0x13] = 3;
        SimulatedFlash flash(norsim::UniformLayout(chip, 2, 1));
        flash.fill(0x00);
        // Neither call changes anything: the 0x00 fill survives the erase and the 0xFF fill
        // survives the program.
        EXPECT_EQ(OALFlashErase(FLASH_BASE, SYSTEM_REGION_START, 0x1000), 0) << name;
        EXPECT_TRUE(AllBytes(flash, FLASH_BASE, FLASH_BASE + 4 * MiB, 0x00)) << name;
        flash.fill(0xFF);
        EXPECT_EQ(FlashProgram(FLASH_BASE, SYSTEM_REGION_START, 4, "\0\0\0\0"), 0) << name;
        EXPECT_EQ(flash.byte(SYSTEM_REGION_START), 0xFF) << name;
    }
}

// Verification looks at whole 32-bit words only: with 6 bytes the last two
// are not compared (here an Intel-style chip cannot raise their 0 bits).
TEST(FlashDriver, VerificationComparesWholeWordsOnly)
{
    struct Case {
        std::uint32_t length;
        int result;
    };
    for (const char* layout : {"2x28F128J3", "1x28F320J3*2"}) {
        for (const Case c : {Case{6, 1}, Case{8, 0}}) {
            SimulatedFlash flash(layout);
            const std::uint32_t destination = SYSTEM_REGION_START;
            // Bytes 4 and 5 are preset to 0x00, so writing 0xAB and 0xCD over them cannot succeed
            // on these parts.
            flash.byte(destination + 4) = 0x00;
            flash.byte(destination + 5) = 0x00;
            const std::uint8_t data[8] = {1, 2, 3, 4, 0xAB, 0xCD, 0xFF, 0xFF};
            // With 6 bytes only the word at 0..3 is compared, and the call succeeds. With 8 bytes
            // the word at 4..7 is compared too; it differs at bytes 4 and 5, so the call fails.
            EXPECT_EQ(FlashProgram(FLASH_BASE, destination, c.length, data), c.result) << layout << " " << c.length;
        }
    }
}

// In an interleaved bank an Intel-style erase or program counts as failed
// only when every chip reports its error bit; an AMD-style one fails as soon
// as the data read back differs.
TEST(FlashDriver, ErrorsOfSomeChipsOfABank)
{
    struct Case {
        const char* layout;
        norsim::ChipMask failing;
        int eraseResult;
        std::uint32_t programResult;
    };
    // The masks pick chips of the two-chip bank: 0b10 is the second chip alone, 0b11 is both. The
    // 28F bank fails only when both chips fail; its unit program then gives 4 on success and 0 on
    // failure.
    for (const Case c : {Case{"2x28F128J3*1", 0b10, 1, 4}, Case{"2x28F128J3*1", 0b11, 0, 0},
                         Case{"2xS29GL128P*1", 0b10, 0, 0}, Case{"2xS29GL128P*1", 0b11, 0, 0}}) {
        SimulatedFlash flash(c.layout);
        const std::uint32_t block = FLASH_BASE + 256 * KiB;
        FlashGeometry g;
        FlashTimes times;
        // The geometry and times come from one probe and are passed straight to the lower-level
        // erase and program routines below.
        ASSERT_EQ(FlashProbeTimes(FLASH_BASE, g, times), 1);

        flash.emulator.failBlockErase(block, c.failing);
        // The routine is chosen by the probed command set; 1 selects the Intel routines.
        const auto erase = g.commandSet == 1 ? EraseBlockIntel : EraseBlockAmd;
        EXPECT_EQ(erase(FLASH_BASE, block, g, times), c.eraseResult) << c.layout << " chips " << int(c.failing);

        // Lane 0 finishes with data whose bit 5 is 0: the poll must still end.
        const std::uint32_t unit = 0;
        // The source is the word 0, programmed 512 KiB into the bank.
        const std::uint32_t target = FLASH_BASE + 512 * KiB;
        flash.emulator.failUnitProgram(target, norsim::FaultRepeat::Always, c.failing);
        const auto program = g.commandSet == 1 ? ProgramUnitIntel : ProgramUnitAmd;
        EXPECT_EQ(program(FLASH_BASE, target, g, &unit, times), c.programResult) << c.layout << " chips " << int(c.failing);
    }
}

// Runs on one two-chip bank of each command set.
class PowerCutTest : public testing::TestWithParam<const char*> {};

// How many bus operations `action` makes up to and including the first write
// that `match` picks, on a dry run.
template <typename Match, typename Action>
std::uint64_t OperationsUntil(const char* layout, std::uint8_t fill, Match match, Action action)
{
    // The dry run uses its own SimulatedFlash, filled the same way the real run will be, so its
    // operation count up to the cut matches the real run's.
    SimulatedFlash dry(layout);
    dry.fill(fill);
    dry.emulator.startLog(1 << 16);
    action();
    const auto log = dry.emulator.log();
    // The count starts at the beginning of the log, so it only holds if the log began right before
    // the action.
    for (std::size_t i = 0; i < log.size(); ++i) {
        // Returns i + 1, so the cut falls just after the matching write, which still takes effect.
        if (log[i].kind == BusOperation::Kind::Write && match(log[i]))
            return i + 1;
    }
    // A count of 0 means no write matched; the test is already marked failed.
    ADD_FAILURE() << "no such write";
    return 0;
}

TEST_P(PowerCutTest, AnEraseCutShortLeavesItsBlockPartlyErased)
{
    // With two chips of 128 KiB blocks, each bank block spans 256 KiB, so block and next are
    // adjacent bank blocks.
    const std::uint32_t block = FLASH_BASE + 256 * KiB;
    const std::uint32_t next = block + 256 * KiB;
    // Cut short, the erase's answer says nothing: the flash is looked at.
    auto erase = [&] { std::ignore = OALFlashErase(FLASH_BASE, block, 1); };
    // Power fails right after the cycle that starts the erase (Intel 0xD0, AMD 0x30).
    const std::uint64_t confirm = OperationsUntil(GetParam(), 0x00, [&](const BusOperation& op) {
        return op.address == block && (op.value == 0x00D000D0u || op.value == 0x00300030u);
    }, erase);

    // The real run: filled with 0x00 and cut after the same number of operations.
    SimulatedFlash flash(GetParam());
    flash.fill(0x00);
    flash.emulator.cutPowerAfter(confirm);
    erase();
    flash.emulator.restorePower();

    // Once power is back, the block is read through the driver, not from raw memory.
    std::vector<std::uint8_t> back(next - block);
    ASSERT_EQ(FlashRead(FLASH_BASE, block, next - block, back.data()), 1);
    // Some bytes already read 0xFF while others are still 0x00, so the erase was left part done.
    EXPECT_NE(std::count(back.begin(), back.end(), 0xFF), 0);
    EXPECT_NE(std::count(back.begin(), back.end(), 0x00), 0);
    // The next block keeps its fill, so nothing reached it.
    EXPECT_TRUE(AllBytes(flash, next, next + 256 * KiB, 0x00));
}

// A unit program is cut right after its data cycle, a buffer program right
// after its confirm: what the cycle started is left half done, what came
// before it is programmed and what comes after is untouched.
TEST_P(PowerCutTest, AProgramCutShortLeavesWhatItStartedPartlyProgrammed)
{
    const std::uint32_t destination = SYSTEM_REGION_START;
    // Length of one buffer line of this bank.
    const std::uint32_t line = flashtest::BufferLine(Layout(GetParam()));
    struct Case {
        std::uint32_t length;   // shorter than a line: unit by unit
        std::uint32_t cutAfter; // the write at this offset that starts a program
        std::uint32_t halfFrom;
        std::uint32_t halfTo;
        std::uint32_t confirmValue; // 0: a data cycle
    };
    // The layout name decides which confirm value the buffered case cuts at.
    const bool intel = std::string_view(GetParam()).find("28F") != std::string_view::npos;
    // Half a line is programmed unit by unit and cut at the data cycle for offset 16: bytes 0 to
    // 15 end up 0x00, 16 to 19 half done at 0xF0, the rest 0xFF. Two lines go through the buffer
    // and are cut at the second line's confirm: the first line is done and the second is half
    // done.
    for (const Case c : {Case{line / 2, 16, 16, 20, 0},
                         Case{2 * line, 0, line, 2 * line, intel ? 0x00D000D0u : 0x00290029u}}) {
        SCOPED_TRACE(c.length);
        const std::vector<std::uint8_t> zeros(c.length, 0x00);
        auto program = [&] { std::ignore = FlashProgram(FLASH_BASE, destination, c.length, zeros.data()); };
        // Counts the confirm cycles seen in the dry run. It starts at 0 for each case because it
        // is declared inside the loop.
        int seen = 0;
        // The dry run starts from 0xFF, as the fresh flash of the real run does, so both log the
        // same programs.
        const std::uint64_t cut = OperationsUntil(GetParam(), 0xFF, [&](const BusOperation& op) {
            if (c.confirmValue == 0)
                return op.address == destination + c.cutAfter;
            // The second line's confirm.
            return op.value == c.confirmValue && ++seen == 2;
        }, program);

        SimulatedFlash flash(GetParam());
        flash.emulator.cutPowerAfter(cut);
        program();
        flash.emulator.restorePower();

        // The checks reach four lines, past the end of both ranges.
        EXPECT_TRUE(AllBytes(flash, destination, destination + c.halfFrom, 0x00));
        EXPECT_TRUE(AllBytes(flash, destination + c.halfFrom, destination + c.halfTo, 0xF0));
        EXPECT_TRUE(AllBytes(flash, destination + c.halfTo, destination + 4 * line, 0xFF));
    }
}

INSTANTIATE_TEST_SUITE_P(BothCommandSets, PowerCutTest, testing::Values("2x28F128J3", "2xS29GL128P"));

// ---------------------------------------------------------------- buffered programming

// The same parts without a write buffer: what the driver programs unit by unit.
norsim::FlashLayout WithoutBuffers(norsim::FlashLayout layout)
{
    // Zeroing both bytes of the write-buffer size field in every bank's query table makes the
    // driver program unit by unit.
    for (auto& bank : layout.banks) {
        bank.chip.query[cfi::query::kWriteBufferSize] = 0;
        bank.chip.query[cfi::query::kWriteBufferSize + 1] = 0;
    }
    return layout;
}

class BufferedProgramTest : public testing::TestWithParam<const char*> {};

// Ranges that start at every byte of a buffer line and end at varied places
// in one, across a block boundary and across a bank boundary, read the same
// whether programmed through the buffers or unit by unit; neither way breaks
// the chips' protocol.
TEST_P(BufferedProgramTest, GivesTheContentsOfUnitProgrammingAtEveryAlignment)
{
    // Two emulators of one wiring, one with write buffers and one without, are programmed alike
    // and compared byte by byte.
    const auto layout = Layout(GetParam());
    norsim::NorFlashEmulator buffered(layout);
    norsim::NorFlashEmulator units(WithoutBuffers(layout));
    const std::uint32_t line = flashtest::BufferLine(layout);
    ASSERT_GE(line, 32u);
    const std::uint32_t blockBoundary = BlockStarts(layout)[1];
    // Each range is placed once around a block boundary and once around the start of bank 1.
    const std::uint32_t bankBoundary = buffered.bankInfo(1).base;
    const auto data = RandomBytes(8 * line, 11);

    for (const std::uint32_t anchor : {blockBoundary, bankBoundary}) {
        for (std::uint32_t head = 0; head < line; ++head) {
            // from steps through every byte offset of a line, two lines before the anchor. to is
            // anchor + 2*line + (head*7+1) mod line. With head 0 that gives anchor - 2*line to
            // anchor + 2*line + 1; with head 1 the end is anchor + 2*line + 8.
            const std::uint32_t from = anchor - 2 * line + head;
            const std::uint32_t to = anchor + 2 * line + (head * 7 + 1) % line;
            for (norsim::NorFlashEmulator* flash : {&buffered, &units}) {
                // Each emulator is installed as the bus in turn. The eight lines around the anchor
                // are reset to 0xFF directly in memory before programming.
                ScopedFlashBus bus(flash);
                std::fill(flash->at(anchor - 4 * line), flash->at(anchor - 4 * line) + 8 * line, 0xFF);
                ASSERT_EQ(FlashProgram(FLASH_BASE, from, to - from, data.data()), 1) << std::hex << from;
            }
            // The windows must match after every range, not only at the end.
            ASSERT_TRUE(std::equal(buffered.at(anchor - 4 * line), buffered.at(anchor - 4 * line) + 8 * line,
                                   units.at(anchor - 4 * line)))
                << "from " << std::hex << from << " to " << to;
        }
    }
    // Neither emulator counted a protocol error.
    EXPECT_EQ(buffered.protocolErrorCount(), 0u);
    EXPECT_EQ(units.protocolErrorCount(), 0u);
    // Less modelled time on the buffered emulator shows the buffers were actually used.
    EXPECT_LT(buffered.modelledNanoseconds(), units.modelledNanoseconds()) << "the buffers were used";
}

INSTANTIATE_TEST_SUITE_P(Wirings, BufferedProgramTest,
                         testing::Values("2x28F320J3*2", "1x28F320J3*2", "4x28F320J3/x8*2", "2xAm29LV640MH*2",
                                         "2xAm29LV640MH/x8*2"));

// A buffer program that fails, on one chip of the bank or on both, fails the
// program; the chips are left so that the caller's retry succeeds.
TEST(BufferedProgramming, AFailedBufferProgramFailsAndARetrySucceeds)
{
    // The fault is injected either with failUnitProgram or with abortBufferLoad.
    enum class Fault { Program, Load };
    for (const char* layout : {"2x28F128J3*1", "2xS29GL128P*1"}) {
        for (const Fault fault : {Fault::Program, Fault::Load}) {
            for (const norsim::ChipMask chips : {norsim::ChipMask{0b01}, norsim::ChipMask{0b11}}) {
                SCOPED_TRACE(std::string(layout) + (fault == Fault::Program ? " program" : " load") + " chips "
                             + std::to_string(chips));
                SimulatedFlash flash(layout);
                const std::uint32_t line = flashtest::BufferLine(flash.emulator.layout());
                const std::uint32_t destination = SYSTEM_REGION_START;
                const auto data = RandomBytes(4 * line, 12);
                // The fault sits 8 bytes into the second of the four lines, fires once, and hits
                // one chip or both as the mask says.
                if (fault == Fault::Program)
                    flash.emulator.failUnitProgram(destination + line + 8, norsim::FaultRepeat::Once, chips);
                else
                    flash.emulator.abortBufferLoad(destination + line + 8, norsim::FaultRepeat::Once, chips);

                // The first call fails. The second call, with the same data, succeeds and leaves
                // the whole range as wanted.
                EXPECT_EQ(FlashProgram(FLASH_BASE, destination, 4 * line, data.data()), 0);
                EXPECT_EQ(FlashProgram(FLASH_BASE, destination, 4 * line, data.data()), 1);
                EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.emulator.at(destination)));
                EXPECT_EQ(flash.emulator.protocolErrorCount(), 0u);
            }
        }
    }
}

// What the chips spend waiting is their typical time per program, no more:
// one buffer program for a whole line, one unit program per unit for a
// shorter range and on parts without a buffer.
TEST(BufferedProgramming, ChipsSpendTheirTypicalTimePerProgram)
{
    struct Case {
        const char* layout;
        std::uint32_t length;
        std::uint64_t microseconds;
    };
    // 64 bytes on the two-chip 28F128J3 bank make one 256 µs program. 32 bytes there go as eight
    // 4-byte units of 256 µs each. On the Am29LV160MB, with a 2-byte bus, 16 bytes are eight
    // units; on the 4-byte Am29F016D bank they are four.
    for (const Case c : {Case{"2x28F128J3*1", 64, 256}, Case{"2xS29GL128P*1", 128, 64},
                         Case{"2x28F128J3*1", 32, 8 * 256}, Case{"1xAm29LV160MB*1", 16, 8 * 128},
                         Case{"4xAm29F016D*1", 16, 4 * 8}}) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.length));
        SimulatedFlash flash(c.layout);
        const auto data = RandomBytes(c.length, 13);
        const std::uint64_t time = flash.emulator.modelledNanoseconds();
        const std::uint64_t accesses = flash.emulator.accessCount();
        ASSERT_EQ(FlashProgram(FLASH_BASE, SYSTEM_REGION_START, c.length, data.data()), 1);
        // Each bus access also adds modelled time. That share, the access count times the uncached
        // access time, is subtracted so only the chips' waits remain.
        const std::uint64_t bus = (flash.emulator.accessCount() - accesses) * norsim::kUncachedAccessNanoseconds;
        EXPECT_EQ(flash.emulator.modelledNanoseconds() - time - bus, c.microseconds * 1000);
        EXPECT_EQ(flash.emulator.protocolErrorCount(), 0u);
    }
}

// ---------------------------------------------------------------- bringing a range to given bytes

enum class Want { Same, ClearBits, NeedsErase };

// Four blocks around an anchor (a block or a bank boundary), the range
// starting 3 bytes into the first and ending just past the middle of the
// last, so both ends are off any bus unit. The flash holds random bytes;
// what each block of the range should hold is chosen per block.
struct UpdateScene {
    // The anchor is the start of bank 1 or the fifth block start. blocks takes the two starts
    // before it, the anchor, the two after it, and the last entry is the end of the fourth block.
    UpdateScene(const char* layoutName, bool atBank) : flash(layoutName)
    {
        const auto starts = BlockStarts(flash.emulator.layout());
        const std::uint32_t anchor = atBank ? flash.emulator.bankInfo(1).base : starts[4];
        const auto at = std::find(starts.begin(), starts.end(), anchor) - starts.begin();
        blocks.assign(starts.begin() + at - 2, starts.begin() + at + 3);
        // from is 3 bytes into the first block; to is one byte past the middle of the fourth.
        from = blocks[0] + 3;
        to = blocks[3] + (blocks[4] - blocks[3]) / 2 + 1;
        // Random bytes from seed 21 fill all four blocks, and before keeps a copy for later
        // comparisons.
        const auto bytes = RandomBytes(blocks[4] - blocks[0], 21);
        std::copy(bytes.begin(), bytes.end(), flash.emulator.at(blocks[0]));
        before = Window();
    }

    // The wanted bytes of the range, block by block.
    std::vector<std::uint8_t> Wanted(const std::array<Want, 4>& wants) const
    {
        // Starts as a copy of the range's current bytes, so Same blocks want exactly what they
        // hold.
        std::vector<std::uint8_t> wanted(before.begin() + (from - blocks[0]), before.begin() + (to - blocks[0]));
        // The noise has its own fixed seed, so Wanted returns the same bytes on every call.
        const auto noise = RandomBytes(wanted.size(), 22);
        for (std::size_t b = 0; b < 4; ++b) {
            // first and last bound the block's part of the range, as offsets into wanted, clipped
            // by from for block 0 and by to for block 3.
            const std::uint32_t first = std::max(blocks[b], from) - from;
            const std::uint32_t last = std::min(blocks[b + 1], to) - from;
            for (std::uint32_t i = first; i < last; ++i) {
                // ANDing with noise can only clear bits, so a ClearBits block needs programs but
                // no erase. NeedsErase takes the noise as it is.
                if (wants[b] == Want::ClearBits)
                    wanted[i] &= noise[i];
                else if (wants[b] == Want::NeedsErase)
                    wanted[i] = noise[i];
            }
            // One byte each way for sure, in the middle of the block's part.
            const std::uint32_t middle = (first + last) / 2;
            // & 0x7E clears bits 0 and 7 of the old byte, so it raises no bit. The NeedsErase byte
            // takes the old byte's complement with bit 0 set.
            if (wants[b] == Want::ClearBits)
                wanted[middle] = static_cast<std::uint8_t>(before[from - blocks[0] + middle] & 0x7E);
            else if (wants[b] == Want::NeedsErase)
                wanted[middle] = static_cast<std::uint8_t>(~before[from - blocks[0] + middle] | 0x01);
        }
        return wanted;
    }

    // Copies the four blocks straight from the emulator's memory, with no bus operations.
    std::vector<std::uint8_t> Window() { return {flash.emulator.at(blocks[0]), flash.emulator.at(blocks[0]) + (blocks[4] - blocks[0])}; }

    SimulatedFlash flash;
    std::vector<std::uint32_t> blocks; // the four blocks' starts, then the end of the last
    // Absolute start and end of the range.
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::vector<std::uint8_t> before; // the four blocks as they were
};

// One parameter set: the layout, whether the anchor is a bank boundary, and what each of the four
// blocks should get.
struct UpdateCase {
    const char* layout;
    bool atBank;
    std::array<Want, 4> wants;
};

// Names a case in gtest output by its layout, anchor kind and four wants.
void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.layout << (c.atBank ? " across banks" : " across blocks");
    for (const Want w : c.wants)
        *os << (w == Want::Same ? " same" : w == Want::ClearBits ? " clear" : " erase");
}

class FlashUpdateTest : public testing::TestWithParam<UpdateCase> {};

// What a comparison predicts is what the write then does; the range ends
// as wanted and the bytes around it as they were; only the blocks that need
// an erase get one; and the chips' protocol is kept throughout.
TEST_P(FlashUpdateTest, ChangesOnlyWhatDiffersAndErasesOnlyWhereBitsMustRise)
{
    const UpdateCase& c = GetParam();
    UpdateScene scene(c.layout, c.atBank);
    const auto wanted = scene.Wanted(c.wants);
    auto& emulator = scene.flash.emulator;
    // A NeedsErase block expects one erase at its start and BlockChange::Erase; ClearBits expects
    // Program; Same expects None.
    std::vector<std::uint32_t> expectedErases;
    std::vector<BlockChange> expectedChanges;
    for (std::size_t b = 0; b < 4; ++b) {
        if (c.wants[b] == Want::NeedsErase)
            expectedErases.push_back(scene.blocks[b]);
        expectedChanges.push_back(c.wants[b] == Want::Same        ? BlockChange::None
                                  : c.wants[b] == Want::ClearBits ? BlockChange::Program
                                                                  : BlockChange::Erase);
    }

    std::vector<FlashUpdateBlock> predicted, done;
    // Each visitor appends to the vector it was made for. Both vectors outlive both FlashUpdate
    // calls.
    const auto record = [](std::vector<FlashUpdateBlock>& into) {
        return [&into](const FlashUpdateBlock& block) { into.push_back(block); };
    };
    const auto length = scene.to - scene.from;
    // Clears the record of earlier erases, so only this update's erases are seen.
    emulator.clearBlockErases();
    // Compare mode reports per block what it would do, but must erase nothing and leave the window
    // unchanged.
    ASSERT_EQ(FlashUpdate(FLASH_BASE, scene.from, length, wanted.data(), record(predicted), FlashUpdateMode::Compare),
              FlashUpdateResult::Done);
    EXPECT_EQ(emulator.blockEraseCount(), 0u);
    EXPECT_TRUE(scene.Window() == scene.before) << "a comparison changed the flash";

    // The real update, in the default mode, over the same range.
    ASSERT_EQ(FlashUpdate(FLASH_BASE, scene.from, length, wanted.data(), record(done)), FlashUpdateResult::Done);
    const auto after = scene.Window();
    // How far the range starts into the window, 3 bytes.
    const std::size_t head = scene.from - scene.blocks[0];
    EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), after.begin() + head)) << "the range differs";
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + head, scene.before.begin())) << "bytes before it changed";
    EXPECT_TRUE(std::equal(after.begin() + head + length, after.end(), scene.before.begin() + head + length))
        << "bytes after it changed";
    // The erases are exactly the NeedsErase blocks, in block order.
    EXPECT_EQ(std::vector<std::uint32_t>(emulator.blockErases().begin(), emulator.blockErases().end()),
              expectedErases);
    EXPECT_EQ(emulator.protocolErrorCount(), 0u);

    // Each of the four blocks is reported once, in Compare mode as well.
    ASSERT_EQ(done.size(), 4u);
    ASSERT_EQ(predicted.size(), 4u);
    for (std::size_t b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(done[b].address, scene.blocks[b]);
        EXPECT_EQ(done[b].change, expectedChanges[b]);
        // The prediction matches what was done, both in kind and in the counts of buffer and unit
        // programs.
        EXPECT_EQ(predicted[b].change, done[b].change);
        EXPECT_EQ(predicted[b].bufferPrograms, done[b].bufferPrograms);
        EXPECT_EQ(predicted[b].unitPrograms, done[b].unitPrograms);
        // A block gets programs exactly when it is not Same.
        EXPECT_EQ(done[b].bufferPrograms + done[b].unitPrograms == 0, c.wants[b] == Want::Same);
    }
}

constexpr std::array kAllSame{Want::Same, Want::Same, Want::Same, Want::Same};
constexpr std::array kAllClear{Want::ClearBits, Want::ClearBits, Want::ClearBits, Want::ClearBits};
constexpr std::array kAllErase{Want::NeedsErase, Want::NeedsErase, Want::NeedsErase, Want::NeedsErase};
// The two mixed orders put blocks of different kinds next to each other.
constexpr std::array kMixed{Want::Same, Want::NeedsErase, Want::ClearBits, Want::NeedsErase};
constexpr std::array kMixedOtherWay{Want::NeedsErase, Want::ClearBits, Want::Same, Want::ClearBits};

// Intel-style with buffers, AMD-style with buffers, and an AMD-style part
// without a buffer and with small boot sectors; each across a block boundary
// and across a bank boundary.
INSTANTIATE_TEST_SUITE_P(
    Contents, FlashUpdateTest,
    testing::Values(UpdateCase{"1x28F320J3*2", false, kAllSame}, UpdateCase{"1x28F320J3*2", false, kAllClear},
                    UpdateCase{"1x28F320J3*2", false, kAllErase}, UpdateCase{"1x28F320J3*2", true, kMixed},
                    UpdateCase{"1x28F320J3*2", true, kMixedOtherWay}, UpdateCase{"2xAm29LV640MH*2", false, kAllClear},
                    UpdateCase{"2xAm29LV640MH*2", true, kMixed}, UpdateCase{"2xAm29LV640MH*2", true, kAllErase},
                    UpdateCase{"1xAm29LV160MB*2", false, kMixedOtherWay},
                    UpdateCase{"1xAm29LV160MB*2", true, kMixed}));

// A failure stops at its block with the result that names it: the blocks
// before it hold the wanted bytes and the blocks after it are untouched.
TEST(FlashUpdate, AFailureStopsAtItsBlockAndSaysWhich)
{
    struct Case {
        const char* layout;
        bool eraseFails;
        FlashUpdateResult result;
    };
    // Each layout fails once at an erase and once at a program, both in the third block.
    for (const Case c : {Case{"1x28F320J3*2", true, FlashUpdateResult::EraseFailed},
                         Case{"1x28F320J3*2", false, FlashUpdateResult::ProgramFailed},
                         Case{"2xAm29LV640MH*2", true, FlashUpdateResult::EraseFailed},
                         Case{"2xAm29LV640MH*2", false, FlashUpdateResult::ProgramFailed}}) {
        SCOPED_TRACE(std::string(c.layout) + (c.eraseFails ? " erase" : " program"));
        UpdateScene scene(c.layout, false);
        // With kAllErase every block needs an erase and programs, so either fault is reached.
        const auto wanted = scene.Wanted(kAllErase);
        const std::uint32_t failing = scene.blocks[2];
        if (c.eraseFails)
            scene.flash.emulator.failBlockErase(failing);
        else
            scene.flash.emulator.failUnitProgram(failing + 64, norsim::FaultRepeat::Always);
        EXPECT_EQ(FlashUpdate(FLASH_BASE, scene.from, scene.to - scene.from, wanted.data()), c.result);
        const auto after = scene.Window();
        // The number of range bytes before the failing block: the rest of block 0 from offset 3,
        // plus all of block 1.
        const std::size_t done = failing - scene.from;
        // The window offset of block 3. Block 2, where the failure struck, is not checked.
        const std::size_t untouched = scene.blocks[3] - scene.blocks[0];
        EXPECT_TRUE(std::equal(wanted.begin(), wanted.begin() + done, after.begin() + (scene.from - scene.blocks[0])));
        EXPECT_TRUE(std::equal(after.begin() + untouched, after.end(), scene.before.begin() + untouched));
    }
}

TEST(FlashUpdate, RefusesWhatIsNotFlashAndTouchesNothing)
{
    SimulatedFlash flash("2x28F128J3");
    const std::uint8_t bytes[8] = {};
    const std::uint32_t top = FLASH_BASE + 32 * MiB;
    // A null source is refused.
    EXPECT_EQ(FlashUpdate(FLASH_BASE, SYSTEM_REGION_START, 8, nullptr), FlashUpdateResult::Refused);
    // A range starting 4 bytes below FLASH_BASE is refused.
    EXPECT_EQ(FlashUpdate(FLASH_BASE, FLASH_BASE - 4, 8, bytes), FlashUpdateResult::Refused);
    // 0xFFFFFFFC plus 8 overflows 32 bits, and the range is refused rather than wrapped.
    EXPECT_EQ(FlashUpdate(FLASH_BASE, 0xFFFFFFFCu, 8, bytes), FlashUpdateResult::Refused);
    // None of the refusals made a bus operation.
    EXPECT_EQ(flash.emulator.operationCount(), 0u);
    // top - 4 with 8 bytes crosses the end of the only bank, which gives OutsideFlash rather than
    // Refused.
    EXPECT_EQ(FlashUpdate(FLASH_BASE, top - 4, 8, bytes), FlashUpdateResult::OutsideFlash);
    // With no bus, a valid range fails at the first probe.
    ScopedFlashBus none(nullptr);
    EXPECT_EQ(FlashUpdate(FLASH_BASE, SYSTEM_REGION_START, 8, bytes), FlashUpdateResult::FirstProbeFailed);
}

// Power fails at points all through an update of four blocks: afterwards
// every block holds its old bytes or its new ones, but for at most the one
// that was being erased or programmed at the cut.
TEST(FlashUpdate, APowerCutLeavesEveryOtherBlockOldOrNew)
{
    for (const char* layout : {"1x28F320J3*2", "2xAm29LV640MH*2"}) {
        SCOPED_TRACE(layout);
        // Anchored at bank 1 with kMixed, so the update crosses banks and mixes erases with
        // programs.
        UpdateScene scene(layout, true);
        auto& emulator = scene.flash.emulator;
        const auto wanted = scene.Wanted(kMixed);
        const auto length = scene.to - scene.from;
        // A full run first counts the update's operations and records the window it leaves.
        const std::uint64_t start = emulator.operationCount();
        ASSERT_EQ(FlashUpdate(FLASH_BASE, scene.from, length, wanted.data()), FlashUpdateResult::Done);
        const std::uint64_t operations = emulator.operationCount() - start;
        const auto updated = scene.Window();

        int sawMixture = 0;
        // Cuts fall at operation 1 and then every operations/16 operations, about sixteen points
        // through the update.
        for (std::uint64_t cut = 1; cut < operations; cut += operations / 16) {
            // Each attempt starts from the old bytes, copied straight into memory.
            std::copy(scene.before.begin(), scene.before.end(), emulator.at(scene.blocks[0]));
            emulator.cutPowerAfter(cut);
            // The result is ignored; after a cut only the contents count.
            FlashUpdate(FLASH_BASE, scene.from, length, wanted.data());
            emulator.restorePower();
            const auto after = scene.Window();
            int neither = 0, old = 0, updatedBlocks = 0;
            // A block is old if it equals before and new if it equals updated. A Same block equals
            // both, so it counts in neither group.
            for (std::size_t b = 0; b < 4; ++b) {
                const auto first = scene.blocks[b] - scene.blocks[0], last = scene.blocks[b + 1] - scene.blocks[0];
                const bool isOld = std::equal(after.begin() + first, after.begin() + last, scene.before.begin() + first);
                const bool isNew = std::equal(after.begin() + first, after.begin() + last, updated.begin() + first);
                neither += !isOld && !isNew;
                old += isOld && !isNew;
                updatedBlocks += isNew && !isOld;
            }
            // At most one block may hold neither its old nor its new bytes.
            EXPECT_LE(neither, 1) << "cut after " << cut << " of " << operations;
            // Counts the cuts that left some blocks old and others new.
            sawMixture += old > 0 && updatedBlocks > 0;
        }
        EXPECT_GT(sawMixture, 0) << "no cut fell between two blocks";
    }
}

// The OS image page's erase walk leaves blocks that already read erased,
// while its visitor still sees every block.
TEST(EraseWalk, SkippingLeavesBlocksThatReadErasedAndVisitsThemAll)
{
    SimulatedFlash flash("2xS29GL128P");
    const auto starts = BlockStarts(flash.emulator.layout());
    flash.fill(0xFF);
    // All of the flash reads 0xFF except a 0x00 in block 3 and 0xFE as the last byte of block 4.
    flash.byte(starts[3] + 77) = 0x00;
    flash.byte(starts[5] - 1) = 0xFE;
    std::size_t visited = 0;
    // The range covers blocks 2 to 5. With Skip, blocks that read all 0xFF get no erase.
    const auto result = WalkEraseBlocks(FLASH_BASE, starts[2], starts[6] - starts[2],
                                        [&](const EraseWalkBlock&) { ++visited; }, ErasedBlocks::Skip);
    EXPECT_EQ(result, EraseWalkResult::Done);
    // Six visits: blocks 0 and 1, before the range, are visited too.
    EXPECT_EQ(visited, 6u);
    // Only blocks 3 and 4, which did not read erased, were erased.
    EXPECT_EQ(std::vector<std::uint32_t>(flash.emulator.blockErases().begin(), flash.emulator.blockErases().end()),
              (std::vector<std::uint32_t>{starts[3], starts[4]}));
    EXPECT_TRUE(AllBytes(flash, starts[0], starts[7], 0xFF));
}

// ---------------------------------------------------------------- waits with a limit

// A chip that never finishes costs the limit that its own CFI answer sets
// (the longest time it admits, with a margin), never less; then the operation
// fails and the bank reads its array again, ready for a retry.
TEST(FlashDriver, AChipThatNeverFinishesFailsTheOperationAtItsOwnLimit)
{
    struct Case {
        const char* layout;
        norsim::ChipMask stuck;
        bool erase;
        double longestSeconds; // typical x 2^max from the chip's answer
    };
    // Worked for the first case: 1.024 s x 16 = 16.384 s, so elapsed must lie between 16.384 s and
    // 1.2 x 4 x 16.384 = 78.6 s. Short limits get the 0.1 s floor, an upper bound of 0.12 s.
    for (const Case c : {Case{"2x28F128J3*1", 0b11, true, 1.024 * 16}, Case{"2x28F128J3*1", 0b10, false, 256e-6 * 16},
                         Case{"2xS29GL128P*1", 0b01, true, 0.512 * 8}, Case{"2xS29GL128P*1", 0b11, false, 64e-6 * 8},
                         Case{"1xAm29F016D*2", 0b01, false, 8e-6 * 32}}) {
        SCOPED_TRACE(std::string(c.layout) + (c.erase ? " erase" : " program") + " chips " + std::to_string(c.stuck));
        SimulatedFlash flash(c.layout);
        const std::uint32_t target = FLASH_BASE + 256 * KiB;
        const auto data = RandomBytes(4, 10);
        // The mask picks the chips of the bank at the base that are set stuck busy.
        flash.emulator.setStuckBusy(FLASH_BASE, c.stuck);

        const std::uint64_t before = flash.emulator.modelledNanoseconds();
        // Either one erase of the block at 256 KiB, or one 4-byte program there.
        const int result = c.erase ? OALFlashErase(FLASH_BASE, target, 1) : FlashProgram(FLASH_BASE, target, 4, data.data());
        // Converts modelled nanoseconds to seconds.
        const double elapsed = (flash.emulator.modelledNanoseconds() - before) * 1e-9;
        EXPECT_EQ(result, 0);
        EXPECT_GE(elapsed, c.longestSeconds);
        EXPECT_LE(elapsed, std::max(4 * c.longestSeconds, 0.1) * 1.2);

        std::uint32_t image;
        std::memcpy(&image, flash.emulator.at(target), sizeof image);
        // A 32-bit bus read must return the stored bytes, as it does once the bank reads its array
        // again.
        EXPECT_EQ(flash.emulator.read32(target), image) << "the bank is back in read mode";
        // With the faults cleared, a new program 64 bytes further on succeeds.
        flash.emulator.clearFaults();
        EXPECT_EQ(FlashProgram(FLASH_BASE, target + 64, 4, data.data()), 1);
    }
}

// ---------------------------------------------------------------- edges of the interface

TEST(FlashDriver, WithNoBusInstalledEverythingFails)
{
    // Installs a null bus for this scope; every entry point must then return 0.
    ScopedFlashBus none(nullptr);
    FlashGeometry g;
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(FlashProbe(FLASH_BASE, g), 0);
    EXPECT_EQ(OALFlashErase(FLASH_BASE, SYSTEM_REGION_START, 16), 0);
    EXPECT_EQ(FlashProgram(FLASH_BASE, SYSTEM_REGION_START, 8, buffer), 0);
    EXPECT_EQ(FlashRead(FLASH_BASE, SYSTEM_REGION_START, 8, buffer), 0);
}

TEST(FlashDriver, ReadCopiesAnyRangeAndNeedsADestination)
{
    SimulatedFlash flash("2x28F128J3");
    const auto data = RandomBytes(64, 7);
    std::copy(data.begin(), data.end(), flash.emulator.at(SYSTEM_REGION_START));
    // A null destination fails.
    EXPECT_EQ(FlashRead(FLASH_BASE, SYSTEM_REGION_START, 16, nullptr), 0);

    std::vector<std::uint8_t> back(45);
    flash.emulator.startLog(16);
    // An unaligned offset and odd length: 45 bytes from offset 3.
    ASSERT_EQ(FlashRead(FLASH_BASE, SYSTEM_REGION_START + 3, 45, back.data()), 1);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 3));
    // The read must be a single ReadBlock operation, not a series of unit reads.
    ASSERT_EQ(flash.emulator.log().size(), 1u) << "one bulk read of memory";
    EXPECT_EQ(flash.emulator.log()[0].kind, BusOperation::Kind::ReadBlock);
}

TEST(FlashDriver, ADestinationBelowTheFlashBaseTouchesNothing)
{
    SimulatedFlash flash("2x28F128J3");
    // Counted before the call, because the call must make no bus operation at all.
    const std::uint64_t before = flash.emulator.operationCount();
    EXPECT_EQ(FlashProgram(FLASH_BASE, FLASH_BASE - 16, 8, "abcdefgh"), 0);
    EXPECT_EQ(flash.emulator.operationCount(), before);
}

// Programming up to the very top of the window must not reach past it: there
// is nothing there to probe on the controller.
TEST(FlashDriver, ProgrammingTheTopOfTheWindowStaysInsideIt)
{
    SimulatedFlash flash("2x28F128J3");
    const std::uint32_t top = FLASH_BASE + 32 * MiB;
    // The single bank ends exactly 32 MiB past FLASH_BASE.
    ASSERT_EQ(flash.emulator.bankInfo(0).base + flash.emulator.bankInfo(0).span, top);
    const auto data = RandomBytes(64, 8);
    flash.emulator.startLog(4096);
    ASSERT_EQ(FlashProgram(FLASH_BASE, top - 64, 64, data.data()), 1);
    // Every logged operation, read or write, stays below the top.
    for (const BusOperation& op : flash.emulator.log())
        EXPECT_LT(op.address, top) << std::hex << op.address;
}

TEST(FlashDriver, RestoringTheRegistryRegionRoundTrips)
{
    for (const char* layout : {"2x28F128J3", "2xS29GL128P"}) {
        SimulatedFlash flash(layout);
        // The 0x00 fill makes both the erase and the program visible.
        flash.fill(0x00);
        const auto hive = RandomBytes(REGISTRY_REGION_SIZE, 9);
        // Erases, programs and reads back the whole registry region through the driver.
        ASSERT_EQ(OALFlashErase(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE), 1) << layout;
        ASSERT_EQ(FlashProgram(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE, hive.data()), 1) << layout;
        std::vector<std::uint8_t> back(REGISTRY_REGION_SIZE);
        ASSERT_EQ(FlashRead(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE, back.data()), 1);
        EXPECT_EQ(back, hive) << layout;
        // The byte just before the region keeps its 0x00, so the erase did not reach below the
        // region's start.
        EXPECT_EQ(flash.byte(REGISTRY_REGION_START - 1), 0x00) << layout;
    }
}

} // namespace
