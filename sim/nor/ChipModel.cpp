/*
 * Builds the preset NOR chip models and reads figures back out of a model's CFI query table. Part
 * writes each preset's fields into the table at their query offsets, and leaves every other byte
 * zero. eraseRegions, the timing methods and writeBufferBytes decode that same table, so a table
 * changed after construction changes the chip's geometry and times with it. FindChipModel looks a
 * preset up by name, and WithWidth applies an optional bus-width suffix.
 */
#include "sim/nor/ChipModel.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace norsim {

namespace {

namespace query = cfi::query;

// Further fields of the table that only the presets fill in.
constexpr std::size_t kPrimaryTableAddress = 0x15;
constexpr std::size_t kVoltages = 0x1B;

// One erase-region entry as Part writes it: the block count less one and the block size in
// 256-byte units, each stored as a 16-bit little-endian pair.
struct RegionBytes {
    std::uint16_t blocksMinusOne;
    std::uint16_t sizeOver256;
};

ChipModel Part(std::string name, CommandFamily family, unsigned width, std::uint8_t commandSet,
               std::uint8_t primaryTable, std::array<std::uint8_t, 4> voltages, std::array<std::uint8_t, 8> timeouts,
               std::uint8_t sizeExponent, std::uint8_t interfaceCode, std::uint8_t bufferExponent,
               std::initializer_list<RegionBytes> regions)
{
    ChipModel m;
    m.name = std::move(name);
    m.family = family;
    m.width = width;
    auto& q = m.query;
    q[query::kLetters] = query::kLetterQ;
    q[query::kLetters + 1] = query::kLetterR;
    q[query::kLetters + 2] = query::kLetterY;
    q[query::kPrimaryCommandSet] = commandSet;
    q[kPrimaryTableAddress] = primaryTable;
    std::copy(voltages.begin(), voltages.end(), q.begin() + kVoltages);
    // The timeout bytes are stored in order from the first timing offset, so the array's order
    // must match the table's.
    std::copy(timeouts.begin(), timeouts.end(), q.begin() + query::kTypicalUnitProgram);
    q[query::kDeviceSize] = sizeExponent;
    q[query::kInterface] = interfaceCode;
    q[query::kWriteBufferSize] = bufferExponent;
    // The region count is the initializer list's length.
    q[query::kRegionCount] = static_cast<std::uint8_t>(regions.size());
    std::size_t at = query::kRegionTable;
    // For example {0x7F, 0x200} is written as the bytes 7F 00 00 02.
    for (const RegionBytes& r : regions) {
        q[at++] = static_cast<std::uint8_t>(r.blocksMinusOne);
        q[at++] = static_cast<std::uint8_t>(r.blocksMinusOne >> 8);
        q[at++] = static_cast<std::uint8_t>(r.sizeOver256);
        q[at++] = static_cast<std::uint8_t>(r.sizeOver256 >> 8);
    }
    return m;
}

constexpr auto Intel = CommandFamily::Intel;
constexpr auto Amd = CommandFamily::Amd;
constexpr std::array<std::uint8_t, 4> k3V{0x27, 0x36, 0x00, 0x00};
constexpr std::array<std::uint8_t, 4> k5V{0x45, 0x55, 0x00, 0x00};
constexpr std::array<std::uint8_t, 8> kJ3CTimeouts{0x08, 0x08, 0x0A, 0x00, 0x04, 0x04, 0x04, 0x00};
constexpr std::array<std::uint8_t, 8> kJ3ATimeouts{0x07, 0x07, 0x0A, 0x00, 0x04, 0x04, 0x04, 0x00};
constexpr std::array<std::uint8_t, 8> kGLPTimeouts{0x06, 0x06, 0x09, 0x13, 0x03, 0x05, 0x03, 0x02};

const std::vector<ChipModel>& Presets()
{
    // Built once, on the first call; the span that ChipPresets returns points into this vector for
    // the rest of the program.
    static const std::vector<ChipModel> presets = {
        // Intel-style StrataFlash, x8/x16 (interface 02), 32-byte write buffer.
        Part("28F128J3", Intel, 2, 0x01, 0x31, k3V, kJ3CTimeouts, 0x18, 0x02, 0x05, {{0x7F, 0x200}}),
        Part("28F256J3", Intel, 2, 0x01, 0x31, k3V, kJ3CTimeouts, 0x19, 0x02, 0x05, {{0xFF, 0x200}}),
        Part("28F128J3A", Intel, 2, 0x01, 0x31, k3V, kJ3ATimeouts, 0x18, 0x02, 0x05, {{0x7F, 0x200}}),
        // Smaller members of the same family: same table, fewer 128 KiB blocks.
        Part("28F320J3", Intel, 2, 0x01, 0x31, k3V, kJ3CTimeouts, 0x16, 0x02, 0x05, {{0x1F, 0x200}}),
        Part("28F640J3", Intel, 2, 0x01, 0x31, k3V, kJ3CTimeouts, 0x17, 0x02, 0x05, {{0x3F, 0x200}}),
        // AMD-style parts.
        Part("S29GL256P", Amd, 2, 0x02, 0x40, k3V, kGLPTimeouts, 0x19, 0x02, 0x06, {{0xFF, 0x200}}),
        Part("S29GL128P", Amd, 2, 0x02, 0x40, k3V, kGLPTimeouts, 0x18, 0x02, 0x06, {{0x7F, 0x200}}),
        Part("Am29LV640MH", Amd, 2, 0x02, 0x40, k3V, {0x07, 0x07, 0x0A, 0x00, 0x01, 0x05, 0x04, 0x00}, 0x17, 0x02,
             0x05, {{0x7F, 0x100}}),
        // Bottom boot: 16 KiB, 2 x 8 KiB, 32 KiB, then 31 x 64 KiB.
        Part("Am29LV160MB", Amd, 2, 0x02, 0x40, k3V, {0x07, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x04, 0x00}, 0x15, 0x02,
             0x00, {{0x00, 0x40}, {0x01, 0x20}, {0x00, 0x80}, {0x1E, 0x100}}),
        // 8-bit only (interface 00).
        Part("Am29F016D", Amd, 1, 0x02, 0x40, k5V, {0x03, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x04, 0x00}, 0x15, 0x00,
             0x00, {{0x1F, 0x100}}),
    };
    return presets;
}

bool SameName(std::string_view a, std::string_view b)
{
    // Compares names as ASCII without regard to case. The unsigned char cast keeps tolower's
    // argument in the range it accepts.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::vector<EraseRegion> ChipModel::eraseRegions() const
{
    std::vector<EraseRegion> regions;
    const std::uint64_t size = sizeBytes();
    // Reads no more entries than fit between the region table's start and the end of the query
    // table, whatever the count byte claims.
    const std::size_t listed = std::min<std::size_t>(query[query::kRegionCount],
                                                     (kQueryTableSize - query::kRegionTable) / query::kRegionEntryBytes);
    std::uint64_t at = 0;
    // Stops once the regions already cover the chip, so later entries past its size are dropped.
    for (std::size_t r = 0; r < listed && at < size; ++r) {
        const std::uint8_t* v = &query[query::kRegionTable + query::kRegionEntryBytes * r];
        const std::uint32_t count = (v[0] | (v[1] << 8)) + 1u;
        const std::uint32_t sizeField = v[2] | (v[3] << 8);
        // A size field of 0 stands for the smallest block, not for a block of 0 bytes.
        const std::uint32_t blockSize = sizeField ? sizeField * 256u : query::kSmallestBlock;
        // Trims the last region to the chip, rounding a partial block up. For example, the
        // Am29LV160MB has a size exponent of 0x15, so 2 MiB. Its regions give 1 x 16 KiB, 2 x 8
        // KiB, 1 x 32 KiB and 31 x 64 KiB, which end exactly at 2 MiB.
        const std::uint64_t fit = std::min<std::uint64_t>(count, (size - at + blockSize - 1) / blockSize);
        regions.push_back({static_cast<std::uint32_t>(at), blockSize, static_cast<std::uint32_t>(fit)});
        at += fit * blockSize;
    }
    return regions;
}

namespace {

constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1000 * 1000;
// No part takes 2^31 units of anything; a larger exponent is a broken table.
constexpr unsigned kLongestTimeExponent = 30;
constexpr unsigned kLargestBufferExponent = 16;

std::uint64_t TypicalTime(std::uint8_t exponent, std::uint64_t unit)
{
    // The exponent is capped at 30, so a broken table yields 2^30 units instead of shifting past
    // 64 bits. For example, exponent 10 in milliseconds gives 1,024,000,000 ns.
    return (std::uint64_t{1} << std::min<unsigned>(exponent, kLongestTimeExponent)) * unit;
}

} // namespace

std::uint64_t ChipModel::unitProgramNanoseconds() const
{
    return TypicalTime(query[query::kTypicalUnitProgram], kNanosecondsPerMicrosecond);
}

std::uint64_t ChipModel::bufferProgramNanoseconds() const
{
    if (writeBufferBytes() == 0)
        return 0;
    // Has a buffer but no stated buffer time: falls back to the time for one unit.
    if (query[query::kTypicalBufferProgram] == 0)
        return unitProgramNanoseconds(); // a buffer without a stated time: as fast as one unit
    return TypicalTime(query[query::kTypicalBufferProgram], kNanosecondsPerMicrosecond);
}

std::uint64_t ChipModel::blockEraseNanoseconds() const
{
    return TypicalTime(query[query::kTypicalBlockErase], kNanosecondsPerMillisecond);
}

std::uint64_t ChipModel::chipEraseNanoseconds() const
{
    return TypicalTime(query[query::kTypicalChipErase], kNanosecondsPerMillisecond);
}

std::uint32_t ChipModel::writeBufferBytes() const
{
    // The exponent is a 16-bit little-endian field. A preset's 0x05 gives 1 << 5 = 32 bytes; 0 or
    // anything above 16 means no buffer.
    const unsigned exponent = query[query::kWriteBufferSize] | (query[query::kWriteBufferSize + 1] << 8);
    return exponent == 0 || exponent > kLargestBufferExponent ? 0 : 1u << exponent;
}

std::span<const ChipModel> ChipPresets()
{
    return Presets();
}

ChipModel WithWidth(ChipModel model, unsigned width)
{
    // The same width returns the model untouched, name included.
    if (width == model.width)
        return model;
    model.width = width;
    if (width == 1) {
        model.name += "/x8";
        model.query[query::kInterface] = 0x00;
    } else if (width == 4) {
        model.name += "/x32";
        model.query[query::kInterface] = 0x03;
    } else {
        model.name += "/x16";
        model.query[query::kInterface] = 0x01;
    }
    // Only the low byte carries the code; the high byte is cleared.
    model.query[query::kInterface + 1] = 0x00;
    return model;
}

std::optional<ChipModel> FindChipModel(std::string_view name)
{
    unsigned width = 0;
    // Only the text after the last slash counts as a width suffix.
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        const std::string_view suffix = name.substr(slash + 1);
        if (SameName(suffix, "x8"))
            width = 1;
        else if (SameName(suffix, "x16"))
            width = 2;
        else if (SameName(suffix, "x32"))
            width = 4;
        else
            return std::nullopt;
        name = name.substr(0, slash);
    }
    for (const ChipModel& preset : Presets()) {
        if (SameName(preset.name, name))
            return width ? WithWidth(preset, width) : preset;
    }
    return std::nullopt;
}

} // namespace norsim
