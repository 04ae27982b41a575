#pragma once

#include <cstdint>

// The flash driver's only contact with the hardware: single bus accesses of
// exactly 8, 16 or 32 bits at a window address. An implementation must make
// each call one access of that width, at once and in order; it may not cache,
// merge, split or repeat them, because the chips' command interface counts
// every cycle.
class FlashBus {
public:
    virtual ~FlashBus() = default;

    virtual void write32(std::uint32_t address, std::uint32_t value) = 0;
    virtual std::uint32_t read32(std::uint32_t address) = 0;
    virtual void write16(std::uint32_t address, std::uint16_t value) = 0;
    virtual std::uint16_t read16(std::uint32_t address) = 0;
    virtual void write8(std::uint32_t address, std::uint8_t value) = 0;
    virtual std::uint8_t read8(std::uint32_t address) = 0;

protected:
    FlashBus() = default;
    FlashBus(const FlashBus&) = default;
    FlashBus& operator=(const FlashBus&) = default;
};

// The program installs the bus once at start-up: the device build installs a
// DeviceFlashBus, the simulated controller its chip emulator. Returns the bus
// that was installed before (nullptr if none).
FlashBus* InstallFlashBus(FlashBus* bus);

// The installed bus, or nullptr. With no bus installed every driver operation
// fails instead of touching an address that is not flash.
FlashBus* InstalledFlashBus();

// Installs a bus for the lifetime of the object and puts the previous one
// back afterwards (tests, and the simulated controller's set-up).
class ScopedFlashBus {
public:
    explicit ScopedFlashBus(FlashBus* bus) : previous_(InstallFlashBus(bus)) {}
    ~ScopedFlashBus() { InstallFlashBus(previous_); }
    ScopedFlashBus(const ScopedFlashBus&) = delete;
    ScopedFlashBus& operator=(const ScopedFlashBus&) = delete;

private:
    FlashBus* previous_;
};
