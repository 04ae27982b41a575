#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flash/CfiCommands.h"

namespace norsim {

// How a chip's command interface behaves.
enum class CommandFamily : std::uint8_t {
    Intel, // 0x70 status register, 0x20/0xD0 block erase, 0x40 program, 0xFF read array
    Amd,   // 0xAA/0x55 unlock cycles, 0xA0 program, 0x80..0x30 sector erase, data polling
};

inline constexpr std::size_t kQueryTableSize = 0x80;

// One erase block region in bytes of one chip.
struct EraseRegion {
    std::uint32_t firstByte;
    std::uint32_t blockSize;
    std::uint32_t blockCount;
};

// A NOR part as wired on a board: its command family, the width of the data
// bus it drives (1, 2 or 4 bytes) and its CFI query table, one byte per query
// offset. The chip's size and erase blocks follow from the query table, so a
// test can change the table and get a chip that both says and does so.
struct ChipModel {
    std::string name;
    CommandFamily family = CommandFamily::Intel;
    unsigned width = 2;
    std::array<std::uint8_t, kQueryTableSize> query{};

    std::uint32_t sizeExponent() const { return query[cfi::query::kDeviceSize]; }
    std::uint64_t sizeBytes() const { return std::uint64_t{1} << sizeExponent(); }
    std::uint32_t primaryCommandSet() const
    {
        return query[cfi::query::kPrimaryCommandSet] | (query[cfi::query::kPrimaryCommandSet + 1] << 8);
    }
    // The regions the query table describes, clipped to the chip.
    std::vector<EraseRegion> eraseRegions() const;

    // Typical times of the part's operations, as its query table gives them.
    std::uint64_t unitProgramNanoseconds() const;
    std::uint64_t bufferProgramNanoseconds() const; // 0: no write buffer
    std::uint64_t blockEraseNanoseconds() const;
    std::uint64_t chipEraseNanoseconds() const;
    // Bytes of the write buffer; 0 for a part without one (2^0 at offset 0x2A).
    std::uint32_t writeBufferBytes() const;
};

// The parts of the shared CFI table, as their datasheets give them, each in
// the mode the driver can address: x8/x16 parts in x16 mode, the x8-only
// part in x8 mode.
std::span<const ChipModel> ChipPresets();

// The same part with a data bus of `width` bytes (1 or 4): no such real part,
// but its geometry and command set are those of the original. The name gets
// "/x8" or "/x32", and the query's interface code says x8 or x32.
ChipModel WithWidth(ChipModel model, unsigned width);

// A preset by name, case-insensitive; "/x8" or "/x32" after the name gives
// the WithWidth variant ("28F128J3/x32").
std::optional<ChipModel> FindChipModel(std::string_view name);

} // namespace norsim
