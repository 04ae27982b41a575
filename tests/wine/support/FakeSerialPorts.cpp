#include "support/FakeSerialPorts.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

namespace {

class ScriptedPort final : public ce::SerialPort {
public:
    ScriptedPort(FakeSerialPorts& line, std::string reply) : line_(line), reply_(std::move(reply)) {}
    ~ScriptedPort() override { ++line_.closed; }

    bool GetCommState(DCB& settings) override
    {
        settings = line_.current;
        return true;
    }
    bool SetCommState(const DCB& settings) override
    {
        if (line_.refuseCommState)
            return false;
        line_.applied.push_back(settings);
        line_.current = settings;
        return true;
    }
    bool SetCommTimeouts(const COMMTIMEOUTS& timeouts) override
    {
        if (line_.refuseTimeouts)
            return false;
        line_.timeouts.push_back(timeouts);
        return true;
    }
    bool Write(const void* data, DWORD size, DWORD& done) override
    {
        line_.written.append(static_cast<const char*>(data), size);
        done = size;
        commanded_ = true;
        return true;
    }
    // A module speaks only when spoken to; a read takes what waits, up to
    // the size asked for, and leaves the rest on the line.
    bool Read(void* data, DWORD size, DWORD& done) override
    {
        line_.readSizes.push_back(size);
        done = 0;
        if (!commanded_)
            return true;
        done = static_cast<DWORD>(std::min<size_t>(size, reply_.size() - taken_));
        std::memcpy(data, reply_.data() + taken_, done);
        taken_ += done;
        return true;
    }

private:
    FakeSerialPorts& line_;
    std::string reply_;
    size_t taken_ = 0;
    bool commanded_ = false;
};

}  // namespace

FakeSerialPorts::FakeSerialPorts()
{
    // Settings unlike the ones the program wants, so every change shows.
    current.DCBlength = sizeof(current);
    current.BaudRate = CBR_9600;
    current.ByteSize = 7;
    current.Parity = EVENPARITY;
    current.StopBits = TWOSTOPBITS;
    current.fBinary = TRUE;
    current.fParity = TRUE;
    current.fNull = TRUE;
    current.fOutxCtsFlow = TRUE;
    current.XonChar = 0x11;
    current.XoffChar = 0x13;
}

std::unique_ptr<ce::SerialPort> FakeSerialPorts::Open(std::wstring_view name)
{
    opened.emplace_back(name);
    if (!opens)
        return nullptr;
    std::string reply;
    if (!replies.empty()) {
        reply = std::move(replies.front());
        replies.pop_front();
    }
    return std::make_unique<ScriptedPort>(*this, std::move(reply));
}

}  // namespace testing_support
