#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ce/SerialPort.h"

namespace testing_support {

// A scripted serial line. Every port opened on it shares the line and one
// record of what was done to it. Bytes on the line stay there until a read
// takes them or a purge drops them, whichever port asked for them: a port
// closed and opened again finds what the last one left. Each command
// written brings the next scripted reply onto the line, at once or, for a
// module that answers late, only once the port that asked has been closed.
// By default no port opens, so nothing reaches a real device.
class FakeSerialPorts final : public ce::SerialPorts {
public:
    FakeSerialPorts();
    std::unique_ptr<ce::SerialPort> Open(std::wstring_view name) override;

    // Script.
    bool opens = false;
    bool refuseCommState = false;
    bool refuseTimeouts = false;
    bool refusePurge = false;
    DCB current{};  // what GetCommState reports before anything is applied
    // The answer to each command, in order; a command with no entry hears
    // nothing.
    std::deque<std::string> replies;
    bool late = false;  // every answer arrives after the asking port's read
    std::string waiting;  // bytes on the line now

    // Record.
    std::vector<std::wstring> opened;  // names asked for, opened or not
    int closed = 0;
    std::vector<DCB> applied;
    std::vector<COMMTIMEOUTS> timeouts;
    std::vector<DWORD> purges;     // the flags of each purge
    std::string written;           // every byte written, in order
    std::vector<DWORD> readSizes;  // bytes asked for by each read
};

}  // namespace testing_support
