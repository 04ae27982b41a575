#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/controller/Hardware.h"
#include "sim/controller/RegistryImage.h"

namespace kv7700 {

// A serial port on a slot module: where in the I/O space it answers.
struct SlotSerialPort {
    int slot;
    int port;  // 0 to 3
    std::uint32_t ioBase;
    bool rs485;
};

// The serial ports of every serial module the description holds, by slot
// and port.
std::vector<SlotSerialPort> SlotSerialPorts(const Hardware& hardware);

// A COM port that the slot modules' serial driver brought up at boot.
struct ComPort {
    int number;  // 5 to 8: COMn
    SlotSerialPort where;
    std::uint32_t sysIntr;
    std::u16string key;  // the driver key below HKEY_LOCAL_MACHINE
};

struct ComPortBoot {
    std::vector<ComPort> ports;
    // Why a registration of the driver brought up nothing, one line each.
    std::vector<std::string> refused;
};

// What the serial driver finds at boot: each key under Drivers\BuiltIn
// that names it loads it, and it brings up the port only where the key's
// "IoBase" is a port of a serial module and "SysIntr" one of the four
// interrupts the backplane routes to slot serial ports, neither taken by a
// port already up; "Prefix" and "Index" name the port COM5 to COM8.
ComPortBoot BringUpComPorts(const Hardware& hardware, const RegistryTree& registry);

// A line for the port: "COM<n>" first, then where the port is. The start
// script reads the lines, one per port, from the controller folder.
std::string Describe(const ComPort& port);

}  // namespace kv7700
