#pragma once

#include <windows.h>

#include <memory>
#include <string_view>

namespace ce {

// An open serial port, closed when its owner goes. Each call answers as the
// Win32 call of the same name does: true on success.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    virtual bool GetCommState(DCB& settings) = 0;
    virtual bool SetCommState(const DCB& settings) = 0;
    virtual bool SetCommTimeouts(const COMMTIMEOUTS& timeouts) = 0;
    // `flags` as PurgeComm takes them (PURGE_RXCLEAR: drop what waits to
    // be read).
    virtual bool Purge(DWORD flags) = 0;
    // `done` is the byte count the port reports as written or read.
    virtual bool Write(const void* data, DWORD size, DWORD& done) = 0;
    virtual bool Read(void* data, DWORD size, DWORD& done) = 0;
};

// Where ports come from: the device's own ports, or a scripted line in tests.
class SerialPorts {
public:
    virtual ~SerialPorts() = default;
    // Opens an existing port ("COM1:") for reading and writing, unshared;
    // null when it cannot be opened.
    virtual std::unique_ptr<SerialPort> Open(std::wstring_view name) = 0;
};

void UseSerialPorts(SerialPorts* ports);  // null: the device's ports
std::unique_ptr<SerialPort> OpenSerialPort(std::wstring_view name);

}  // namespace ce
