#pragma once

#include <cstdint>

#include "flash/FlashBus.h"

// The controller's own bus: the window address is the pointer. Each accessor
// is one volatile load or store of its width, which the compiler may neither
// merge, split nor drop. The clock is the platform's millisecond tick count.
class DeviceFlashBus final : public FlashBus {
public:
    void write32(std::uint32_t address, std::uint32_t value) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write16(std::uint32_t address, std::uint16_t value) override;
    std::uint16_t read16(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint8_t value) override;
    std::uint8_t read8(std::uint32_t address) override;
    void readBlock(std::uint32_t address, void* destination, std::uint32_t length) override;
    std::uint64_t clockMicroseconds() override;
    void waitMicroseconds(std::uint32_t microseconds) override;

private:
    // The tick count wraps after 49.7 days; the driver's waits are far
    // shorter, so noticing the wrap between two readings is enough.
    std::uint32_t lastTick_ = 0;
    std::uint64_t wraps_ = 0;
};
