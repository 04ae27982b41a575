#pragma once

#include <windows.h>

#include <string>

// The serial ports of a slot module become COM5 to COM8 through the
// built-in driver keys, one per port under HKEY_LOCAL_MACHINE\Drivers\BuiltIn,
// each with a Unimodem subkey that offers the port as a serial cable. The
// operating system reads them when it starts, so every change is followed by
// a restart of the controller.

// Every value the registration writes or the removal deletes, by name. The
// removal deletes those of the driver key, indexes 0 to 10, in this order.
enum SerialValue {
    kPrefixValue,
    kDllValue,
    kOrderValue,
    kIndexValue,
    kIrqValue,
    kSysIntrValue,
    kIoBaseValue,
    kIoLenValue,
    kDeviceArrayIndexValue,
    kIClassValue,
    kFriendlyNameValue,
    kTspValue,
    kDeviceTypeValue,
    kUnimodemFriendlyNameValue,
    kDevConfigValue,
    kSerialValueCount
};
extern const wchar_t* const theSerialValueNames[kSerialValueCount];

// The driver key of COMn below HKEY_LOCAL_MACHINE, where the tree reads the
// registered I/O base back.
std::wstring DriverKey(int com);

// Writes the keys of COM5 to COM8 for the serial module in `slot`: all four
// ports of a 4-port module; for a 2-port module its two ports as COM5 and
// COM6 and, when the slot state holds a pair, the higher pair slot's as
// COM7 and COM8 (`slot` is then the lower one). Neither saves the registry
// nor restarts: the caller does both.
void RegisterComPorts(int slot);

// Deletes the keys of COM5 to COM8. Like the registration, it neither saves
// the registry nor restarts.
void RemoveComPorts();
