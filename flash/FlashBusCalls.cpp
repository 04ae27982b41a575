/*
 * Bridges FlashBus and a FlashBusCalls table both ways: CallsOf packs a bus into a table whose
 * context is the bus and whose functions forward to its methods, and BusOverCalls wraps a table in
 * a FlashBusOverCalls.
 */
#include "flash/FlashBusCalls.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

FlashBus& Bus(void* context) { return *static_cast<FlashBus*>(context); }

extern "C" {

void Write32(void* c, std::uint32_t address, std::uint32_t value) { Bus(c).write32(address, value); }
std::uint32_t Read32(void* c, std::uint32_t address) { return Bus(c).read32(address); }
void Write16(void* c, std::uint32_t address, std::uint16_t value) { Bus(c).write16(address, value); }
std::uint16_t Read16(void* c, std::uint32_t address) { return Bus(c).read16(address); }
void Write8(void* c, std::uint32_t address, std::uint8_t value) { Bus(c).write8(address, value); }
std::uint8_t Read8(void* c, std::uint32_t address) { return Bus(c).read8(address); }
void ReadBlock(void* c, std::uint32_t address, void* destination, std::uint32_t length)
{
    Bus(c).readBlock(address, destination, length);
}
std::uint64_t ClockMicroseconds(void* c) { return Bus(c).clockMicroseconds(); }
void WaitMicroseconds(void* c, std::uint32_t microseconds) { Bus(c).waitMicroseconds(microseconds); }

}  // extern "C"

}  // namespace

FlashBus* BusOverCalls(const FlashBusCalls* calls)
{
    // A table whose size field differs from this struct's size gets nullptr.
    if (calls == nullptr || calls->size != sizeof(FlashBusCalls))
        return nullptr;
    static std::mutex guard;
    // One bus per table address, kept until program exit, so the same table always yields the same
    // bus; the mutex serialises concurrent callers.
    static std::vector<std::pair<const FlashBusCalls*, std::unique_ptr<FlashBusOverCalls>>> made;
    const std::lock_guard<std::mutex> lock(guard);
    for (const auto& [table, bus] : made)
        if (table == calls)
            return bus.get();
    made.emplace_back(calls, std::make_unique<FlashBusOverCalls>(*calls));
    return made.back().second.get();
}

FlashBusCalls CallsOf(FlashBus& bus)
{
    // The context points at `bus`, so the table is usable only while `bus` lives.
    return {sizeof(FlashBusCalls), &bus, &Write32, &Read32, &Write16, &Read16, &Write8,
            &Read8, &ReadBlock, &ClockMicroseconds, &WaitMicroseconds};
}
