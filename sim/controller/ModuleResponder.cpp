// The modules on the simulated controller's backplane serial line. The
// program's "COM1:" is one end of a pseudo-terminal pair; this serves the
// other end: a read-name command reaches the module in the slot that the
// platform library last routed the port to, and a serially addressed module
// there answers "!" + its address + its model + carriage return.
//
//   kv7700-modules <controller folder> <line> [--answer full|short|late|garbled|none]
//
// The answer modes let tests see the program meet a module that answers
// short, too late for the program's read, with a wrong lead character, or
// not at all.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "sim/controller/Controller.h"

namespace {

enum class Answer { Full, Short, Late, Garbled, None };

bool ParseAnswer(const std::string& text, Answer& answer)
{
    if (text == "full") answer = Answer::Full;
    else if (text == "short") answer = Answer::Short;
    else if (text == "late") answer = Answer::Late;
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

std::string Reply(const kv7700::ControllerFolder& folder, const kv7700::Hardware& hardware, const std::string& address,
                  Answer mode)
{
    const auto slot = kv7700::ReadNumber(folder.backplaneSlot());
    if (!slot || *slot < 1 || *slot > 7)
        return {};
    const kv7700::SlotModule& module = hardware.slots[*slot];
    if (!module.present || module.answers.empty() || mode == Answer::None)
        return {};
    std::string reply = "!" + address + module.answers + "\r";
    if (mode == Answer::Short)
        reply.resize(reply.size() - 3);
    if (mode == Answer::Garbled)
        reply[0] = '?';
    return reply;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kv7700-modules <controller folder> <line> [--answer full|short|late|garbled|none]\n");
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
    // the command letter.
    std::string command;
    char c;
    while (true) {
        const ssize_t n = read(line, &c, 1);
        if (n < 0)
            return 1;
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (c != '\r') {
            command += c;
            if (command.size() > 64)
                command.clear();
            continue;
        }
        if (command.size() == 4 && command[0] == '$' && command[3] == 'M') {
            const std::string reply = Reply(folder, *hardware, command.substr(1, 2), mode);
            if (mode == Answer::Late)
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            if (!reply.empty() && write(line, reply.data(), reply.size()) < 0)
                return 1;
        }
        command.clear();
    }
}
