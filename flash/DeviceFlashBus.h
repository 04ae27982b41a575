#pragma once

#include "flash/FlashBus.h"

// The controller's own bus: the window address is the pointer. Each accessor
// is one volatile load or store of its width, which the compiler may neither
// merge, split nor drop.
class DeviceFlashBus final : public FlashBus {
public:
    void write32(std::uint32_t address, std::uint32_t value) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write16(std::uint32_t address, std::uint16_t value) override;
    std::uint16_t read16(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint8_t value) override;
    std::uint8_t read8(std::uint32_t address) override;
};
