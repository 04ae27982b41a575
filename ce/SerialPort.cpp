/*
 * Wraps the device's serial ports behind SerialPort: DevicePorts opens a port by name with
 * CreateFileW and hands the handle to a DevicePort, which passes each call to the Win32 function
 * of the same name. OpenSerialPort asks whichever SerialPorts is current, UseSerialPorts swaps it,
 * and null restores the device's ports.
 */
#include "ce/SerialPort.h"

#include <string>

#include "ce/Process.h"

namespace ce {

namespace {

class DevicePort final : public SerialPort {
public:
    explicit DevicePort(Handle handle) : handle_(std::move(handle)) {}

    bool GetCommState(DCB& settings) override
    {
        // GetCommState needs DCBlength set to the structure's size before the call.
        settings.DCBlength = sizeof(settings);
        return ::GetCommState(handle_.get(), &settings) != FALSE;
    }
    bool SetCommState(const DCB& settings) override
    {
        // The Win32 call takes a non-const pointer, so it gets a local copy.
        DCB copy = settings;
        return ::SetCommState(handle_.get(), &copy) != FALSE;
    }
    bool SetCommTimeouts(const COMMTIMEOUTS& timeouts) override
    {
        COMMTIMEOUTS copy = timeouts;
        return ::SetCommTimeouts(handle_.get(), &copy) != FALSE;
    }
    bool Purge(DWORD flags) override { return ::PurgeComm(handle_.get(), flags) != FALSE; }
    bool Write(const void* data, DWORD size, DWORD& done) override
    {
        // Zeroed first so a failed call leaves no stale count.
        done = 0;
        return WriteFile(handle_.get(), data, size, &done, nullptr) != FALSE;
    }
    bool Read(void* data, DWORD size, DWORD& done) override
    {
        done = 0;
        return ReadFile(handle_.get(), data, size, &done, nullptr) != FALSE;
    }

private:
    Handle handle_;
};

class DevicePorts final : public SerialPorts {
public:
    std::unique_ptr<SerialPort> Open(std::wstring_view name) override
    {
        const std::wstring path(name);
        // Share mode 0 opens the port unshared, so a port already open elsewhere fails and Open
        // gives null.
        Handle handle(
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!handle.valid())
            return nullptr;
        return std::make_unique<DevicePort>(std::move(handle));
    }
};

DevicePorts devicePorts;
// Shared by every caller and never null, since UseSerialPorts replaces null with the device's
// ports.
SerialPorts* current = &devicePorts;

}  // namespace

void UseSerialPorts(SerialPorts* ports) { current = ports ? ports : &devicePorts; }
std::unique_ptr<SerialPort> OpenSerialPort(std::wstring_view name) { return current->Open(name); }

}  // namespace ce
