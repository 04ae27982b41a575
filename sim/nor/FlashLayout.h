#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flash/FlashMap.h"
#include "sim/nor/ChipModel.h"

namespace norsim {

// One bank: `interleave` identical chips side by side, each driving its own
// byte lanes of a bus that is interleave x chip width bytes wide.
struct BankLayout {
    ChipModel chip;
    unsigned interleave = 1;

    unsigned busWidth() const { return interleave * chip.width; }
    std::uint64_t span() const { return chip.sizeBytes() * interleave; }
};

// What one bus access costs the processor: an uncached 32-bit cycle to the
// flash on the controller's bus.
inline constexpr std::uint32_t kUncachedAccessNanoseconds = 100;

// Banks follow one another from `base` in the order given.
struct FlashLayout {
    std::uint32_t base = FLASH_BASE;
    std::vector<BankLayout> banks;
    std::uint32_t accessNanoseconds = kUncachedAccessNanoseconds;

    std::uint64_t size() const;
};

// The flash window the program relies on: 32 MiB from FLASH_BASE.
inline constexpr std::uint64_t kWindowSize = 0x02000000u;

// Why no bus can carry the bank (1, 2 or 4 chips on a bus of at most 32
// bits, chips of 128 bytes to 256 MiB), or nothing when one can.
std::optional<std::string> BankFault(const BankLayout& bank);

// `bankCount` banks of `interleave` x `chip`; 0 banks means as many as fill
// the 32 MiB window (at least one).
FlashLayout UniformLayout(const ChipModel& chip, unsigned interleave, unsigned bankCount = 0);

// A layout from a short description, as a hardware description file can
// name it: comma-separated groups "<interleave>x<chip>[*<banks>]", for
// example "2x28F128J3", "4xAm29F016D*2", "1xS29GL128P/x32",
// "1xAm29LV160MB,2x28F128J3". A single group without "*<banks>" fills the
// window. Every bank must fit a bus and the banks together the 32 MiB
// window; otherwise nothing is returned and `fault`, when given, says why.
std::optional<FlashLayout> ParseFlashLayout(std::string_view description, std::string* fault = nullptr);

} // namespace norsim
