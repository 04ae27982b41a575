/*
 * Keeps the installed bus in an atomic pointer, so installing swaps it and returns the previous
 * one, and gives every bus a readBlock fallback built from single reads.
 */
#include "flash/FlashBus.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<FlashBus*> g_bus{nullptr};
}

FlashBus* InstallFlashBus(FlashBus* bus)
{
    return g_bus.exchange(bus);
}

FlashBus* InstalledFlashBus()
{
    return g_bus.load();
}

void FlashBus::readBlock(std::uint32_t address, void* destination, std::uint32_t length)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    // Single bytes come first until the address is 4-aligned, so every read32 below falls on a
    // word boundary; from 0x1002, two bytes precede the words.
    while (length > 0 && (address & 3u) != 0) {
        *out++ = read8(address++);
        --length;
    }
    for (; length >= 4; length -= 4, address += 4, out += 4) {
        const std::uint32_t word = read32(address);
        std::memcpy(out, &word, sizeof word);
    }
    while (length-- > 0)
        *out++ = read8(address++);
}
