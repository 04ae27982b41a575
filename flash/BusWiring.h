#pragma once

#include <bit>
#include <cstdint>

#include "flash/FlashBus.h"

// How the chips of a bank sit on the data bus: the bus is `busWidth` bytes
// wide and `interleave` identical chips share it side by side, each driving
// its own lane of busWidth / interleave bytes, the first chip the lowest.
// The driver speaks to a bank through it and the chip emulator answers
// through it, so a lane means the same thing to both.
namespace cfi {

// The low `bytes` bytes of a 32-bit value.
constexpr std::uint32_t BytesMask(unsigned bytes)
{
    return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
}

// One unit of `width` bytes (1, 2 or 4) as the bus carries it: the byte at
// the lowest address in the lowest bits, whatever the host's byte order.
constexpr std::uint32_t LoadUnit(const std::uint8_t* bytes, unsigned width)
{
    // Spelled out per width, so that an optimising compiler makes one load of each.
    switch (width) {
    case 1: return bytes[0];
    case 2: return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8);
    case 4:
        return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
               | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    default: return 0;
    }
}

constexpr void StoreUnit(std::uint8_t* bytes, unsigned width, std::uint32_t value)
{
    switch (width) {
    case 4:
        bytes[3] = static_cast<std::uint8_t>(value >> 24);
        bytes[2] = static_cast<std::uint8_t>(value >> 16);
        [[fallthrough]];
    case 2:
        bytes[1] = static_cast<std::uint8_t>(value >> 8);
        [[fallthrough]];
    case 1:
        bytes[0] = static_cast<std::uint8_t>(value);
        break;
    default: break;
    }
}

class BusWiring {
public:
    // No wiring: nothing is written, nothing is read, no lane exists.
    constexpr BusWiring() = default;
    constexpr BusWiring(unsigned busWidth, unsigned interleave)
        : busWidth_(busWidth)
        , interleave_(interleave)
        , laneBytes_(Known(busWidth, interleave) ? busWidth / interleave : 0)
        , laneLow_(BytesMask(laneBytes_))
    {
    }

    // The wirings a board can have: 8, 16 or 32-bit buses carrying 1, 2 or
    // 4 chips, none narrower than 8 bits.
    constexpr bool known() const { return laneBytes_ != 0; }

    constexpr unsigned busWidth() const { return busWidth_; }
    constexpr unsigned interleave() const { return interleave_; }
    // Bytes of one chip's lane; 0 for a wiring that is not known.
    constexpr unsigned laneBytes() const { return laneBytes_; }
    constexpr unsigned laneCount() const { return known() ? interleave_ : 0; }
    // log2 of the bus width: how far a byte address shifts to a word index.
    constexpr unsigned busShift() const { return static_cast<unsigned>(std::countr_zero(busWidth_)); }
    constexpr std::uint32_t unitMask() const { return BytesMask(busWidth_); }

    // The bits of lane `lane` within a bus unit.
    constexpr std::uint32_t laneMask(unsigned lane) const { return laneLow_ << shiftOf(lane); }
    // The byte lanes of lane `lane`, one bit per byte of the bus.
    constexpr std::uint32_t laneByteSet(unsigned lane) const
    {
        return ((1u << laneBytes()) - 1) << (lane * laneBytes());
    }
    // What lane `lane` carries of a bus unit, moved down to bit 0.
    constexpr std::uint32_t lane(std::uint32_t unit, unsigned lane) const
    {
        return (unit >> shiftOf(lane)) & laneLow_;
    }
    // `value` placed in lane `lane` of an otherwise empty unit.
    constexpr std::uint32_t inLane(std::uint32_t value, unsigned lane) const
    {
        return (value & laneLow_) << shiftOf(lane);
    }
    // `value` in every chip's lane: a command byte, a write buffer word count.
    constexpr std::uint32_t inEveryLane(std::uint32_t value) const
    {
        std::uint32_t unit = 0;
        for (unsigned l = 0; l < laneCount(); ++l)
            unit |= inLane(value, l);
        return unit;
    }
    // True when bit `bit` of a chip's lane is clear in at least one lane.
    constexpr bool anyLaneBitClear(std::uint32_t unit, unsigned bit) const
    {
        for (unsigned l = 0; l < laneCount(); ++l) {
            if (bit < 8 * laneBytes() && ((lane(unit, l) >> bit) & 1u) == 0)
                return true;
        }
        return false;
    }

    // One access of exactly the bus width; a wiring that is not known makes
    // none (a read then gives 0).
    std::uint32_t read(FlashBus& bus, std::uint32_t address) const
    {
        if (!known())
            return 0;
        switch (busWidth_) {
        case 4: return bus.read32(address);
        case 2: return bus.read16(address);
        default: return bus.read8(address);
        }
    }
    void write(FlashBus& bus, std::uint32_t address, std::uint32_t unit) const
    {
        if (!known())
            return;
        switch (busWidth_) {
        case 4: bus.write32(address, unit); break;
        case 2: bus.write16(address, static_cast<std::uint16_t>(unit)); break;
        default: bus.write8(address, static_cast<std::uint8_t>(unit)); break;
        }
    }
    // A unit of source bytes, as written to the bus (0 for a wiring that is not known).
    constexpr std::uint32_t load(const void* bytes) const
    {
        return known() ? LoadUnit(static_cast<const std::uint8_t*>(bytes), busWidth_) : 0;
    }

    constexpr bool operator==(const BusWiring&) const = default;

private:
    static constexpr bool Known(unsigned busWidth, unsigned interleave)
    {
        const bool width = busWidth == 1 || busWidth == 2 || busWidth == 4;
        const bool chips = interleave == 1 || interleave == 2 || interleave == 4;
        return width && chips && interleave <= busWidth;
    }
    constexpr unsigned shiftOf(unsigned lane) const { return 8 * laneBytes_ * lane; }

    unsigned busWidth_ = 0;
    unsigned interleave_ = 0;
    unsigned laneBytes_ = 0; // 0: not a wiring a board can have
    std::uint32_t laneLow_ = 0; // the bits of lane 0
};

} // namespace cfi
