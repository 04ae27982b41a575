#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sim/controller/Hardware.h"

namespace kv7700 {

// The controller folder: its hardware description, its flash contents,
// its Wine prefix and what lives only while it runs.
struct ControllerFolder {
    std::filesystem::path home;

    std::filesystem::path hardware() const { return home / "hardware.txt"; }
    std::filesystem::path flash() const { return home / "flash.bin"; }
    std::filesystem::path run() const { return home / "run"; }
    // The slot that the backplane serial port reaches, written by the
    // platform library and read by the module responder.
    std::filesystem::path backplaneSlot() const { return run() / "backplane-slot"; }
    // The storage page count of the running controller's memory division.
    std::filesystem::path memoryDivision() const { return run() / "memory-division"; }
    // The slot modules' COM ports the last boot brought up, a line each
    // ("COM5 slot 2 port 1 ..."), for the start script to connect.
    std::filesystem::path comPorts() const { return run() / "com-ports"; }
    // How many restarts programs have asked for; the start script counts the
    // ones a boot has served beside it (run/booted), so several programs
    // ended by one restart boot the controller once.
    std::filesystem::path restarts() const { return run() / "restarts"; }
    // The registry values the controller's FTP, Telnet and HTTP servers are
    // configured from, as the last boot put them in place.
    std::filesystem::path serverSettings() const { return run() / "server-settings"; }
    // While this file exists, the paced flash holds still in the middle of
    // its work (KV7700_FLASH_PACE): a test looks at a write as it runs,
    // however loaded the machine.
    std::filesystem::path flashHold() const { return run() / "flash-hold"; }
    // There while a program's flash holds (made and removed by it).
    std::filesystem::path flashHeld() const { return run() / "flash-held"; }
};

// The exit code with which a program that restarted the controller ends:
// the controller's start script boots it again.
inline constexpr int kRestartExitCode = 75;

// The folder named by KV7700_HOME (a path the reading process understands),
// or nothing when the program runs outside a simulated controller.
std::optional<ControllerFolder> FolderFromEnvironment();

// A controller file as the person who edits it names it: under Wine, where
// the folder arrives as a Windows path (Z:\...), its Linux path.
std::string HostPath(const std::filesystem::path& file);

// Small state files: one decimal number.
std::optional<unsigned long> ReadNumber(const std::filesystem::path& file);
bool WriteNumber(const std::filesystem::path& file, unsigned long value);

}  // namespace kv7700
