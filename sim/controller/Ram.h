#pragma once

#include <cstdint>

namespace kv7700 {

// What the controller's own system keeps in its RAM whatever the division:
// the object store's files and the running programs. Every division leaves
// room for both.
inline constexpr std::uint64_t kStorageInUseBytes = 3u << 20;
inline constexpr std::uint64_t kProgramInUseBytes = 12u << 20;
// A process's slot of virtual memory on the device.
inline constexpr std::uint64_t kProcessSlotBytes = 32u << 20;

// The RAM a description may give the controller: pages of a power of two
// bytes, and in all at least what the system keeps in it, at most what a
// 32-bit controller addresses.
inline constexpr std::uint32_t kMinPageSize = 256;
inline constexpr std::uint32_t kMaxPageSize = 1u << 20;
inline constexpr std::uint64_t kMinRamBytes = 16u << 20;
inline constexpr std::uint64_t kMaxRamBytes = std::uint64_t{1} << 32;

// The device's answers carry bytes in 32 bits. A count that does not fit
// reads as 0xFFFFFFFF, as desktop Windows reports memory it cannot count.
struct StoreFigures {
    std::uint32_t storeSize;
    std::uint32_t freeSize;
};

struct MemoryFigures {
    std::uint32_t memoryLoad;  // percent of program memory in use
    std::uint32_t totalPhys;
    std::uint32_t availPhys;
    std::uint32_t totalVirtual;
    std::uint32_t availVirtual;
};

// The RAM's division between the object store and programs, in pages.
// Everything is counted in 64 bits, so RAM of up to 4 GiB in any page size
// divides without a wrapped count.
struct RamDivision {
    std::uint32_t pageSize;
    std::uint32_t totalPages;
    std::uint32_t storagePages;

    std::uint32_t programPages() const { return totalPages - storagePages; }
    std::uint32_t storageInUsePages() const;
    std::uint32_t programInUsePages() const;
    // Whether a split at `storage` pages holds what storage and programs use.
    bool Holds(std::uint64_t storage) const;

    StoreFigures Store() const;
    MemoryFigures Memory() const;
};

}  // namespace kv7700
