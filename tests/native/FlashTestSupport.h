#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flash/FlashBus.h"
#include "sim/nor/FlashLayout.h"
#include "sim/nor/NorFlashEmulator.h"

namespace flashtest {

// A whole file's bytes, read at once: read a byte at a time, the tests'
// 32 MiB backups cost a quarter of their processor under the sanitizers.
// Empty when the file cannot be read.
inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline norsim::FlashLayout Layout(std::string_view description)
{
    auto layout = norsim::ParseFlashLayout(description);
    if (!layout)
        throw std::invalid_argument("bad layout " + std::string(description));
    return *layout;
}

inline norsim::ChipModel Chip(std::string_view name)
{
    auto chip = norsim::FindChipModel(name);
    if (!chip)
        throw std::invalid_argument("no chip " + std::string(name));
    return *chip;
}

// Bytes of the bus that one buffer program of the first bank covers; 0 without a buffer.
inline std::uint32_t BufferLine(const norsim::FlashLayout& layout)
{
    const auto& bank = layout.banks.front();
    return bank.chip.writeBufferBytes() * bank.interleave;
}

// An emulated flash installed as the driver's bus for the object's lifetime.
struct SimulatedFlash {
    explicit SimulatedFlash(norsim::FlashLayout layout) : emulator(std::move(layout)), installed(&emulator) {}
    explicit SimulatedFlash(std::string_view description) : SimulatedFlash(Layout(description)) {}

    std::uint8_t& byte(std::uint32_t address) { return *emulator.at(address); }
    void fill(std::uint8_t value) { std::fill(emulator.contents().begin(), emulator.contents().end(), value); }

    norsim::NorFlashEmulator emulator;
    ScopedFlashBus installed;
};

// Window addresses at which the layout's erase blocks start, worked out from
// the chips' own region tables, followed by the end of the last bank.
inline std::vector<std::uint32_t> BlockStarts(const norsim::FlashLayout& layout)
{
    std::vector<std::uint32_t> starts;
    std::uint64_t bankBase = layout.base;
    for (const auto& bank : layout.banks) {
        for (const auto& region : bank.chip.eraseRegions()) {
            for (std::uint32_t i = 0; i < region.blockCount; ++i)
                starts.push_back(static_cast<std::uint32_t>(
                    bankBase + (std::uint64_t{region.firstByte} + std::uint64_t{i} * region.blockSize) * bank.interleave));
        }
        bankBase += bank.span();
    }
    starts.push_back(static_cast<std::uint32_t>(bankBase));
    return starts;
}

} // namespace flashtest
