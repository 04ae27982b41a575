#pragma once

#include <cstdint>

#include "flash/FlashBus.h"

// A flash bus handed from one module to another (the simulated controller's
// platform library to the program and to its coredll.dll) as a table of
// plain C functions and a context: the two sides share no C++ object, so
// neither depends on the other's class layout, vtable or runtime.
extern "C" {

struct FlashBusCalls {
    // sizeof(FlashBusCalls) on the side that filled the table: a side built
    // with another table refuses it.
    std::uint32_t size;
    void* context;
    void (*write32)(void* context, std::uint32_t address, std::uint32_t value);
    std::uint32_t (*read32)(void* context, std::uint32_t address);
    void (*write16)(void* context, std::uint32_t address, std::uint16_t value);
    std::uint16_t (*read16)(void* context, std::uint32_t address);
    void (*write8)(void* context, std::uint32_t address, std::uint8_t value);
    std::uint8_t (*read8)(void* context, std::uint32_t address);
    void (*readBlock)(void* context, std::uint32_t address, void* destination, std::uint32_t length);
    std::uint64_t (*clockMicroseconds)(void* context);
    void (*waitMicroseconds)(void* context, std::uint32_t microseconds);
};

}  // extern "C"

// The table of `bus`, for the module that hands it out; the bus must
// outlive every use of the table.
FlashBusCalls CallsOf(FlashBus& bus);

// A bus over a table from another module: each access is one call through
// the table, in order, so the accesses stay single as the bus requires.
class FlashBusOverCalls final : public FlashBus {
public:
    explicit FlashBusOverCalls(const FlashBusCalls& calls) : calls_(calls) {}

    void write32(std::uint32_t address, std::uint32_t value) override { calls_.write32(calls_.context, address, value); }
    std::uint32_t read32(std::uint32_t address) override { return calls_.read32(calls_.context, address); }
    void write16(std::uint32_t address, std::uint16_t value) override { calls_.write16(calls_.context, address, value); }
    std::uint16_t read16(std::uint32_t address) override { return calls_.read16(calls_.context, address); }
    void write8(std::uint32_t address, std::uint8_t value) override { calls_.write8(calls_.context, address, value); }
    std::uint8_t read8(std::uint32_t address) override { return calls_.read8(calls_.context, address); }
    void readBlock(std::uint32_t address, void* destination, std::uint32_t length) override
    {
        calls_.readBlock(calls_.context, address, destination, length);
    }
    std::uint64_t clockMicroseconds() override { return calls_.clockMicroseconds(calls_.context); }
    void waitMicroseconds(std::uint32_t microseconds) override { calls_.waitMicroseconds(calls_.context, microseconds); }

private:
    FlashBusCalls calls_;
};

// The bus over a table another module hands out and keeps for the rest of
// the run: made once per table, and null for a table whose layout is not
// this side's.
FlashBus* BusOverCalls(const FlashBusCalls* calls);
