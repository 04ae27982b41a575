/*
 * Checks the parser of the controller's hardware description. The default text must parse into the
 * expected slots, serial number, flash layout and RAM figures. Each one-line edit in the fault
 * table must be refused with an error that names the edited line and contains a given phrase.
 * DefaultWith builds each edited text and LineOf finds where the edit stands, so expected line
 * numbers follow the text instead of being fixed. Further tests cover a missing setting, a 4 GiB
 * RAM, saturation past 32 bits and an unreadable file.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/controller/Hardware.h"

namespace {

// Replaces only the first occurrence of `from` in the default text; the EXPECT names any string
// the default does not contain.
std::string DefaultWith(const std::string& from, const std::string& to)
{
    std::string text(kv7700::DefaultHardwareText());
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

int LineOf(const std::string& text, const std::string& what)
{
    const size_t at = text.find(what);
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

TEST(HardwareDescription, DefaultIsARealisticController)
{
    kv7700::HardwareError error;
    const auto hw = kv7700::ParseHardware(kv7700::DefaultHardwareText(), error);
    ASSERT_TRUE(hw) << error.message;

    EXPECT_EQ(hw->slots[1].code, 112);
    EXPECT_EQ(hw->slots[1].name, "6712");
    EXPECT_EQ(hw->slots[2].code, 0);
    EXPECT_EQ(hw->slots[2].name, "6600");
    EXPECT_EQ(hw->slots[2].answers, "52R81");
    EXPECT_EQ(hw->slots[3].code, 142);
    EXPECT_FALSE(hw->slots[6].present);
    EXPECT_EQ(hw->serialNumber[0], 0x4B);
    EXPECT_EQ(hw->serialNumber[7], 0x45);
    EXPECT_EQ(hw->flash, "2x28F128J3");
    // 16384 pages of 4096 bytes make 64 MiB of RAM, of which 4096 pages are storage pages.
    EXPECT_EQ(hw->pageSize, 4096u);
    EXPECT_EQ(hw->totalPages, 16384u);
    EXPECT_EQ(hw->storagePages, 4096u);
    // The default refuses "6000-6500, 9000-16384" with both ends included, so 6000 and 6500 are
    // refused and 6501, one past the end, is not.
    EXPECT_TRUE(hw->Refuses(6000));
    EXPECT_TRUE(hw->Refuses(6500));
    EXPECT_FALSE(hw->Refuses(6501));
    EXPECT_FALSE(hw->Refuses(4096));
}

// One row of the table: the first occurrence of `from` in the default becomes `to`, and the parse
// must then fail.
struct Fault {
    const char* from;
    const char* to;
    const char* message;  // a part of the message
};

class HardwareFaults : public ::testing::TestWithParam<Fault> {};

// Each fault is reported on the line where it stands, never replaced by a
// default.
TEST_P(HardwareFaults, NameTheirLine)
{
    // The line is found from `to`, so an edit that inserts a line, such as "colour = blue\n"
    // before "os version", is expected on the inserted line.
    const Fault& f = GetParam();
    const std::string text = DefaultWith(f.from, f.to);
    kv7700::HardwareError error;
    EXPECT_FALSE(kv7700::ParseHardware(text, error));
    EXPECT_EQ(error.line, LineOf(text, f.to));
    EXPECT_NE(error.message.find(f.message), std::string::npos) << error.message;
}

// With 4096-byte pages, 16 MiB is 4096 pages and 4 GiB is 1048576 pages, so 4095 and 1048577 each
// fall one page outside. 4294967296 is 2^32 and is rejected as no positive number. "2x28F128J3*3"
// is three banks of 32 MiB, 96 MiB in all.
INSTANTIATE_TEST_SUITE_P(
    Table, HardwareFaults,
    ::testing::Values(Fault{"slot 4 = 6620", "slot 4 = 66x0", "model number"},
                      Fault{"slot 4 = 6620", "slot 4 = 6620 extra", "second word"},
                      Fault{"slot 2 = 6600 52R81", "slot 2 = 6600", "answers"},
                      Fault{"slot 2 = 6600 52R81", "slot 2 = 6600 52R81X", "five"},
                      Fault{"slot 7 = empty", "slot 8 = empty", "1 to 7"},
                      Fault{"serial number = 4B 37 37 30 00 01 23 45", "serial number = 4B 37 37", "eight"},
                      Fault{"serial number = 4B 37 37 30 00 01 23 45", "serial number = 4B 37 37 30 00 01 23 4G",
                            "4G"},
                      Fault{"flash = 2x28F128J3", "flash = 2xNoSuchChip", "flash layout"},
                      // A layout no bus carries is the description's fault, on its line.
                      Fault{"flash = 2x28F128J3", "flash = 3x28F128J3", "1, 2 or 4"},
                      Fault{"flash = 2x28F128J3", "flash = 0x28F128J3", "1, 2 or 4"},
                      Fault{"flash = 2x28F128J3", "flash = 2x28F128J3*3", "96 MiB, more than the 32 MiB"},
                      Fault{"flash = 2x28F128J3", "flash = 2x28F128J3*4000000000", "flash window"},
                      Fault{"ram pages = 16384", "ram pages = many", "positive number"},
                      Fault{"ram page size = 4096", "ram page size = 4000", "power of two"},
                      Fault{"ram page size = 4096", "ram page size = 128", "from 256 to 1048576"},
                      Fault{"ram pages = 16384", "ram pages = 1048577", "from 16 MiB to 4 GiB"},
                      Fault{"ram pages = 16384", "ram pages = 4095", "from 16 MiB to 4 GiB"},
                      Fault{"ram pages = 16384", "ram pages = 4294967296", "positive number"},
                      Fault{"ram storage pages = 4096", "ram storage pages = 767", "storage pages from 768 to 13312"},
                      Fault{"ram storage pages = 4096", "ram storage pages = 13313", "from 768 to 13312"},
                      Fault{"ram refused storage pages = 6000-6500, 9000-16384",
                            "ram refused storage pages = 6000-6500, 9000-163840", "within the 16384 pages"},
                      Fault{"ram refused storage pages = 6000-6500, 9000-16384", "ram refused storage pages = 7-3",
                            "ranges"},
                      Fault{"ram page size = 4096", "ram page size 4096", "name = value"},
                      Fault{"os version = ", "colour = blue\nos version = ", "unknown setting"},
                      Fault{"slot 6 = empty", "slot 5 = empty", "twice"}));

TEST(HardwareDescription, MissingSettingAndImpossibleRam)
{
    kv7700::HardwareError error;
    EXPECT_FALSE(kv7700::ParseHardware(DefaultWith("flash = 2x28F128J3", ""), error));
    EXPECT_EQ(error.line, 0);
    EXPECT_NE(error.message.find("\"flash\" is missing"), std::string::npos);

    const std::string text = DefaultWith("ram storage pages = 4096", "ram storage pages = 20000");
    EXPECT_FALSE(kv7700::ParseHardware(text, error));
    EXPECT_EQ(error.line, LineOf(text, "ram storage pages = 20000"));
}

// A controller with more pages than a 16-bit count holds: 4 GiB of RAM in
// 64 KiB pages. Its figures are whole; none wraps in 32 bits.
TEST(HardwareDescription, FourGibibytesOfRamInLargePages)
{
    // 65536 pages of 65536 bytes are 4 GiB, 2^32 bytes, one more than a 32-bit count holds.
    // Storage takes 65344 pages, leaving 192 pages, 12 MiB, for programs.
    std::string text = DefaultWith("ram page size = 4096", "ram page size = 65536");
    // 17 here and 24 below are the lengths of the replaced texts.
    text.replace(text.find("ram pages = 16384"), 17, "ram pages = 65536");
    text.replace(text.find("ram storage pages = 4096"), 24, "ram storage pages = 65344");
    // 10 is the length of "9000-16384"; the refused range becomes 40000-40015.
    text.replace(text.find("9000-16384"), 10, "40000-40015");
    kv7700::HardwareError error;
    const auto hw = kv7700::ParseHardware(text, error);
    ASSERT_TRUE(hw) << error.line << ": " << error.message;

    const kv7700::RamDivision ram = hw->Ram();
    EXPECT_EQ(ram.programPages(), 192u);  // the 12 MiB programs use, no more
    EXPECT_EQ(ram.Store().storeSize, 65344u * 65536u);
    // The free size is the store size less 48 pages, which is 3 MiB at this page size.
    EXPECT_EQ(ram.Store().freeSize, (65344u - 48u) * 65536u);
    EXPECT_EQ(ram.Memory().totalPhys, 12u << 20);
    EXPECT_EQ(ram.Memory().availPhys, 0u);
    EXPECT_EQ(ram.Memory().memoryLoad, 100u);
    // Page 40016 is one past the refused range 40000-40015 and inside the store, so it is held.
    // 65345 lies one past the 65344 storage pages, and 47 is not held either.
    EXPECT_TRUE(ram.Holds(40016));
    EXPECT_TRUE(hw->Refuses(40000));
    EXPECT_FALSE(ram.Holds(65345));
    EXPECT_FALSE(ram.Holds(47));
}

// Byte counts that 32 bits cannot carry read as the most they can, never as
// what is left after a wrap.
TEST(HardwareDescription, RamFiguresBeyondThirtyTwoBitsSaturate)
{
    // 2^20 × 16384 bytes is 16 GiB, 2^34, four times what 32 bits can count, so each byte figure
    // stops at 0xFFFFFFFF.
    const kv7700::RamDivision ram{1u << 20, 16384, 8192};  // 16 GiB: more than a description may give
    EXPECT_EQ(ram.Store().storeSize, 0xFFFFFFFFu);
    EXPECT_EQ(ram.Memory().totalPhys, 0xFFFFFFFFu);
    EXPECT_EQ(ram.Memory().availPhys, 0xFFFFFFFFu);
    EXPECT_EQ(ram.Memory().memoryLoad, 0u);
}

TEST(HardwareDescription, MissingFileIsAnError)
{
    kv7700::HardwareError error;
    // Describe puts the given file name before the message, with ": " between.
    EXPECT_FALSE(kv7700::LoadHardware("/nonexistent/hardware.txt", error));
    EXPECT_EQ(kv7700::Describe(error, "hardware.txt"), "hardware.txt: cannot read the file");
}

}  // namespace
