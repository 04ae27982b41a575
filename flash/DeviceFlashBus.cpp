#include "flash/DeviceFlashBus.h"

#include <cstdint>

namespace {

template <typename T>
volatile T* At(std::uint32_t address)
{
    return reinterpret_cast<volatile T*>(static_cast<std::uintptr_t>(address));
}

} // namespace

void DeviceFlashBus::write32(std::uint32_t address, std::uint32_t value) { *At<std::uint32_t>(address) = value; }
std::uint32_t DeviceFlashBus::read32(std::uint32_t address) { return *At<std::uint32_t>(address); }
void DeviceFlashBus::write16(std::uint32_t address, std::uint16_t value) { *At<std::uint16_t>(address) = value; }
std::uint16_t DeviceFlashBus::read16(std::uint32_t address) { return *At<std::uint16_t>(address); }
void DeviceFlashBus::write8(std::uint32_t address, std::uint8_t value) { *At<std::uint8_t>(address) = value; }
std::uint8_t DeviceFlashBus::read8(std::uint32_t address) { return *At<std::uint8_t>(address); }
