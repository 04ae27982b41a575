#include "flash/DeviceFlashBus.h"

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

namespace {

template <typename T>
volatile T* At(std::uint32_t address)
{
    return reinterpret_cast<volatile T*>(static_cast<std::uintptr_t>(address));
}

constexpr std::uint32_t kMicrosecondsPerTick = 1000;

std::uint32_t TickCount()
{
#ifdef _WIN32
    return GetTickCount();
#else
    // Only the Windows build drives real flash; elsewhere this class is
    // compiled to keep it honest, and a steady clock stands in for the ticks.
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}

} // namespace

void DeviceFlashBus::write32(std::uint32_t address, std::uint32_t value) { *At<std::uint32_t>(address) = value; }
std::uint32_t DeviceFlashBus::read32(std::uint32_t address) { return *At<std::uint32_t>(address); }
void DeviceFlashBus::write16(std::uint32_t address, std::uint16_t value) { *At<std::uint16_t>(address) = value; }
std::uint16_t DeviceFlashBus::read16(std::uint32_t address) { return *At<std::uint16_t>(address); }
void DeviceFlashBus::write8(std::uint32_t address, std::uint8_t value) { *At<std::uint8_t>(address) = value; }
std::uint8_t DeviceFlashBus::read8(std::uint32_t address) { return *At<std::uint8_t>(address); }

// Chips in read-array mode are memory to the processor: a plain copy.
void DeviceFlashBus::readBlock(std::uint32_t address, void* destination, std::uint32_t length)
{
    std::memcpy(destination, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), length);
}

std::uint64_t DeviceFlashBus::clockMicroseconds()
{
    const std::uint32_t tick = TickCount();
    if (tick < lastTick_)
        ++wraps_;
    lastTick_ = tick;
    return ((wraps_ << 32) + tick) * kMicrosecondsPerTick;
}

// Waits shorter than a tick are left to the driver's polling.
void DeviceFlashBus::waitMicroseconds(std::uint32_t microseconds)
{
    const std::uint32_t ticks = microseconds / kMicrosecondsPerTick;
    if (ticks == 0)
        return;
#ifdef _WIN32
    Sleep(ticks);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(ticks));
#endif
}
