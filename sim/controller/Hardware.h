#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/controller/Ram.h"

namespace kv7700 {

// What sits in one I/O slot, as the platform library reports it.
struct SlotModule {
    bool present = false;
    int code = 0;          // the model number less 6600
    std::string name;      // 8-bit name the library gives; "6600" for a serially addressed module
    std::string answers;   // the model a serially addressed module answers over the backplane port
};

struct RefusedRange {
    std::uint32_t first;
    std::uint32_t last;
};

// The simulated controller's hardware, as a person describes it in the
// controller folder's hardware.txt.
struct Hardware {
    std::array<SlotModule, 8> slots{};  // 1 to 7; 0 unused
    std::array<std::uint8_t, 8> serialNumber{};
    std::string osVersion;
    std::string sdkVersion;
    std::string flash;  // a flash layout: "<interleave>x<chip>[*<banks>]", comma-separated
    int flashLine = 0;  // where the description gives it, for messages about the flash contents
    std::uint32_t pageSize = 4096;
    std::uint32_t totalPages = 0;
    std::uint32_t storagePages = 0;
    std::vector<RefusedRange> refusedStoragePages;

    bool Refuses(std::uint32_t storage) const;
    // The division the controller starts with.
    RamDivision Ram() const { return {pageSize, totalPages, storagePages}; }
};

struct HardwareError {
    int line;  // 0 when the fault is not on one line (a missing setting, an unreadable file)
    std::string message;
};

// Parses a description. Every setting must be present once; anything that
// is not understood is an error that names its line.
std::optional<Hardware> ParseHardware(std::string_view text, HardwareError& error);
std::optional<Hardware> LoadHardware(const std::filesystem::path& path, HardwareError& error);

// The description a new controller starts with.
std::string_view DefaultHardwareText();

std::string Describe(const HardwareError& error, const std::string& file);

}  // namespace kv7700
