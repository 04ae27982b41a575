#pragma once

#include <cstdint>

// Where things live in the controller's flash window. The platform maps the
// flash, uncached, at FLASH_BASE; every address the program hands to the
// flash driver is an address in that window.

inline constexpr std::uint32_t FLASH_BASE = 0xBCA00000u;

// What every byte of an erased block reads: the target of a region that
// holds nothing.
inline constexpr std::uint8_t FLASH_ERASED_BYTE = 0xFFu;

// The 512 KiB below the system region hold the boot loader: nothing in the
// program erases or writes them.
inline constexpr std::uint32_t SYSTEM_REGION_START = 0xBCA80000u;
inline constexpr std::uint32_t OS_REGION_SIZE = 0x01EC0000u;

// The registry hive sits directly after the OS image, at the top of the window.
inline constexpr std::uint32_t REGISTRY_REGION_START = 0xBE940000u;
inline constexpr std::uint32_t REGISTRY_REGION_SIZE = 0x000C0000u;

inline constexpr std::uint32_t SYSTEM_REGION_SIZE = 0x01F80000u;

static_assert(SYSTEM_REGION_START + OS_REGION_SIZE == REGISTRY_REGION_START);
static_assert(OS_REGION_SIZE + REGISTRY_REGION_SIZE == SYSTEM_REGION_SIZE);
static_assert(SYSTEM_REGION_START + SYSTEM_REGION_SIZE == FLASH_BASE + 0x02000000u);
