#pragma once

#include <cstddef>
#include <cstdint>

// One program-wide 1 MiB buffer carries every large move between flash and
// files: the system backup and restore, and the OS image page's check that
// the erased region reads blank. Keeping it static holds the program's peak
// memory flat whatever size the region has.
inline constexpr std::size_t TRANSFER_BUFFER_SIZE = 0x100000;
extern std::uint8_t theTransferBuffer[TRANSFER_BUFFER_SIZE];
