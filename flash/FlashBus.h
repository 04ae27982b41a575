#pragma once

#include <cstdint>

// The flash driver's only contact with the hardware: single bus accesses of
// exactly 8, 16 or 32 bits at a window address. An implementation must make
// each call one access of that width, at once and in order; it may not cache,
// merge, split or repeat them, because the chips' command interface counts
// every cycle.
//
// The bus also keeps the time the driver's waits are measured in: on the
// controller that is the platform's tick count, in the chip emulator the
// time its model says the chips have spent.
class FlashBus {
public:
    virtual ~FlashBus() = default;

    virtual void write32(std::uint32_t address, std::uint32_t value) = 0;
    virtual std::uint32_t read32(std::uint32_t address) = 0;
    virtual void write16(std::uint32_t address, std::uint16_t value) = 0;
    virtual std::uint16_t read16(std::uint32_t address) = 0;
    virtual void write8(std::uint32_t address, std::uint8_t value) = 0;
    virtual std::uint8_t read8(std::uint32_t address) = 0;

    // Copies `length` bytes of the window from `address`, for ranges whose
    // chips all read their array: there the window is plain memory and the
    // copy need not be single accesses. This fallback reads 32-bit words
    // where it can; a bus that maps the window does better.
    virtual void readBlock(std::uint32_t address, void* destination, std::uint32_t length);

    // A clock that only moves forward, in microseconds from any origin.
    virtual std::uint64_t clockMicroseconds() = 0;
    // Lets about `microseconds` pass without a bus cycle; a bus may return
    // sooner when its clock cannot measure so short a time (the driver polls
    // the chips afterwards anyway).
    virtual void waitMicroseconds(std::uint32_t microseconds) = 0;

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
