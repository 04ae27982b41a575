/*
 * Each opened port is a ScriptedPort holding a reference to the FakeSerialPorts that made it and
 * working directly on its shared fields, so that object must outlive every port. Writes pull
 * replies from the script, and reads and purges consume `waiting`. A late reply is held in the
 * port and reaches the line only when the port is destroyed.
 */
#include "support/FakeSerialPorts.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

namespace {

class ScriptedPort final : public ce::SerialPort {
public:
    explicit ScriptedPort(FakeSerialPorts& line) : line_(line) {}
    ~ScriptedPort() override
    {
        // Closing delivers the late reply this port's own reads could not see, placing it after
        // whatever is already waiting.
        ++line_.closed;
        line_.waiting += unanswered_;
    }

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
    bool Purge(DWORD flags) override
    {
        if (line_.refusePurge)
            return false;
        line_.purges.push_back(flags);
        if ((flags & PURGE_RXCLEAR) != 0)
            line_.waiting.clear();
        return true;
    }
    // A module speaks only when spoken to.
    bool Write(const void* data, DWORD size, DWORD& done) override
    {
        line_.written.append(static_cast<const char*>(data), size);
        // Every write succeeds in full, and each Write call takes at most one reply, whether or
        // not its bytes form a whole command.
        done = size;
        if (!line_.replies.empty()) {
            std::string reply = std::move(line_.replies.front());
            line_.replies.pop_front();
            (line_.late ? unanswered_ : line_.waiting) += reply;
        }
        return true;
    }
    // A read takes what waits, up to the size asked for, and leaves the rest
    // on the line.
    bool Read(void* data, DWORD size, DWORD& done) override
    {
        line_.readSizes.push_back(size);
        // Example: with "OK\r\n" waiting and 2 bytes asked, done is 2, "OK" is copied, and "\r\n"
        // stays for the next read. With nothing waiting, done is 0 and the read still succeeds.
        done = static_cast<DWORD>(std::min<size_t>(size, line_.waiting.size()));
        std::memcpy(data, line_.waiting.data(), done);
        line_.waiting.erase(0, done);
        return true;
    }

private:
    FakeSerialPorts& line_;
    std::string unanswered_;  // a late answer, on its way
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
    // The name is recorded before the refusal, so a test also sees attempts that failed.
    if (!opens)
        return nullptr;
    return std::make_unique<ScriptedPort>(*this);
}

}  // namespace testing_support
