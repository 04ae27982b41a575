// The modules on the simulated controller's backplane serial line. The
// program's "COM1:" is one end of a pseudo-terminal pair; this serves the
// other end: a read-name command reaches the module in the slot that the
// platform library last routed the port to, and a serially addressed module
// there answers "!" + its address + its model + carriage return.
//
//   kv7700-modules <controller folder> <line> [--answer full|short|late|long|garbled|none]
//
// The answer modes let tests see the program meet a module that answers
// short, too late for the program's read, more than its answer (the answer
// twice over), with a wrong lead character, or not at all.
//
// The line is routed like the backplane's switch: a module's bytes reach
// the program only while the line is routed to its slot. A late answer
// whose slot the program has left by then is lost, as on the controller.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "sim/controller/Controller.h"

namespace {

enum class Answer { Full, Short, Late, Long, Garbled, None };

using Clock = std::chrono::steady_clock;
constexpr auto kLateBy = std::chrono::milliseconds(400);
constexpr int kIdlePollMs = 10;

bool ParseAnswer(const std::string& text, Answer& answer)
{
    if (text == "full") answer = Answer::Full;
    else if (text == "short") answer = Answer::Short;
    else if (text == "late") answer = Answer::Late;
    else if (text == "long") answer = Answer::Long;
    else if (text == "garbled") answer = Answer::Garbled;
    else if (text == "none") answer = Answer::None;
    else return false;
    return true;
}

void Raw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

// The slot the platform library routed the line to; nothing before it did.
std::optional<int> RoutedSlot(const kv7700::ControllerFolder& folder)
{
    const auto slot = kv7700::ReadNumber(folder.backplaneSlot());
    if (!slot || *slot < 1 || *slot > 7)
        return std::nullopt;
    return static_cast<int>(*slot);
}

std::string Reply(const kv7700::Hardware& hardware, int slot, const std::string& address, Answer mode)
{
    const kv7700::SlotModule& module = hardware.slots[slot];
    if (!module.present || module.answers.empty() || mode == Answer::None)
        return {};
    std::string reply = "!" + address + module.answers + "\r";
    if (mode == Answer::Short)
        reply.resize(reply.size() - 3);
    if (mode == Answer::Garbled)
        reply[0] = '?';
    if (mode == Answer::Long)
        reply += reply;
    return reply;
}

// An answer on its way from the module in `slot`.
struct Pending {
    Clock::time_point due;
    int slot;
    std::string reply;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: kv7700-modules <controller folder> <line> [--answer full|short|late|long|garbled|none]\n");
        return 2;
    }
    Answer mode = Answer::Full;
    if (argc == 5 && std::strcmp(argv[3], "--answer") == 0 && !ParseAnswer(argv[4], mode)) {
        std::fprintf(stderr, "kv7700-modules: unknown answer mode %s\n", argv[4]);
        return 2;
    }
    const kv7700::ControllerFolder folder{argv[1]};
    kv7700::HardwareError error;
    const auto hardware = kv7700::LoadHardware(folder.hardware(), error);
    if (!hardware) {
        std::fprintf(stderr, "kv7700-modules: %s\n", kv7700::Describe(error, folder.hardware().string()).c_str());
        return 1;
    }
    const int line = open(argv[2], O_RDWR | O_NOCTTY);
    if (line < 0) {
        std::perror(argv[2]);
        return 1;
    }
    Raw(line);

    // Commands end with a carriage return: "$" + two address characters +
    // the command letter. The line is read while late answers wait, so each
    // command is answered for the slot routed when it arrived.
    std::string command;
    std::deque<Pending> pending;
    while (true) {
        int wait = kIdlePollMs;
        if (!pending.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - Clock::now());
            wait = static_cast<int>(std::clamp<long long>(left.count(), 0, kIdlePollMs));
        }
        pollfd ready{line, POLLIN, 0};
        const int polled = poll(&ready, 1, wait);
        // The line's far end closed (the controller stopped): poll would
        // say so at once, for ever, and nothing can come over it again. A
        // hung-up line says it is readable as well, and reads empty.
        if (polled > 0 && (ready.revents & POLLIN) == 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return 0;
        if (polled > 0 && (ready.revents & POLLIN) != 0) {
            char bytes[64];
            const ssize_t n = read(line, bytes, sizeof(bytes));
            if (n == 0)
                return 0;
            if (n < 0)
                return 1;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = bytes[i];
                if (c != '\r') {
                    command += c;
                    if (command.size() > 64)
                        command.clear();
                    continue;
                }
                const std::optional<int> slot = RoutedSlot(folder);
                if (slot && command.size() == 4 && command[0] == '$' && command[3] == 'M') {
                    std::string reply = Reply(*hardware, *slot, command.substr(1, 2), mode);
                    if (mode == Answer::Late)
                        pending.push_back({Clock::now() + kLateBy, *slot, std::move(reply)});
                    else if (!reply.empty() && write(line, reply.data(), reply.size()) < 0)
                        return 1;
                }
                command.clear();
            }
        }
        while (!pending.empty() && pending.front().due <= Clock::now()) {
            const Pending answer = std::move(pending.front());
            pending.pop_front();
            if (answer.reply.empty() || RoutedSlot(folder) != answer.slot)
                continue;
            if (write(line, answer.reply.data(), answer.reply.size()) < 0)
                return 1;
        }
    }
}
