#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ce/SerialPort.h"

namespace testing_support {

// A scripted serial line. Every port opened on it shares one record of
// what was done to it; each opened port answers the next scripted reply.
// By default no port opens, so nothing reaches a real device.
class FakeSerialPorts final : public ce::SerialPorts {
public:
    FakeSerialPorts();
    std::unique_ptr<ce::SerialPort> Open(std::wstring_view name) override;

    // Script.
    bool opens = false;
    bool refuseCommState = false;
    bool refuseTimeouts = false;
    DCB current{};  // what GetCommState reports before anything is applied
    // The bytes that wait on the line once a command has been written, one
    // entry per opened port; a port with no entry hears nothing.
    std::deque<std::string> replies;

    // Record.
    std::vector<std::wstring> opened;  // names asked for, opened or not
    int closed = 0;
    std::vector<DCB> applied;
    std::vector<COMMTIMEOUTS> timeouts;
    std::string written;           // every byte written, in order
    std::vector<DWORD> readSizes;  // bytes asked for by each read
};

}  // namespace testing_support
