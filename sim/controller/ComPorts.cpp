/*
 * Works out, from the hardware description, every serial port on a slot module and its I/O base.
 * It then walks the registry's built-in driver keys that load the slot serial driver. Each such
 * key passes through checks in a fixed order: its name (COM5 to COM8), numeric IoBase and SysIntr,
 * a real port at that base, the interrupt range, and no clash with ports already up. A failed
 * check adds one refusal line and goes on to the next key. The ports that come up are sorted by
 * COM number, and Describe turns each into a line.
 */
#include "sim/controller/ComPorts.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace kv7700 {

namespace {

// A module code, its number of ports, and whether those ports are RS485. A code that is not in
// kSerialModules gives no serial ports.
struct SerialModuleKind {
    int code;
    int ports;
    bool rs485;
};
// The codes are model numbers less 6600, as the hardware parser stores them; for example, 6744
// gives 144, which means 4 RS485 ports.
constexpr SerialModuleKind kSerialModules[] = {{112, 2, false}, {114, 4, false}, {142, 2, true}, {144, 4, true}};

// Where each slot's module is decoded; its ports follow from 0x40 on,
// 0x20 apart.
constexpr std::uint32_t kSlotBases[8] = {0, 0x08000100, 0x08000200, 0x08000300, 0x08000800,
                                         0x08000900, 0x08000A00, 0x08000B00};
// Example: slot 2, port index 1 gives 0x08000200 + 0x40 + 0x20 × 1 = 0x08000260.
constexpr std::uint32_t kFirstPortOffset = 0x40;
constexpr std::uint32_t kPortSpacing = 0x20;

// The four interrupt lines the backplane gives the slot serial ports.
constexpr std::uint32_t kFirstSlotSerialIntr = 0x2C;
// Both ends are included: 0x2C, 0x2D, 0x2E and 0x2F.
constexpr std::uint32_t kLastSlotSerialIntr = 0x2F;

// Both ends are included, so there are four COM numbers.
constexpr int kFirstCom = 5;
constexpr int kLastCom = 8;

constexpr std::u16string_view kBuiltIn = u"Drivers\\BuiltIn\\";
constexpr std::u16string_view kSerialDriver = u"ms2_serial.dll";
constexpr std::u16string_view kComPrefix = u"COM";

// The registry's type codes for REG_SZ and REG_DWORD.
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegDword = 4;

// Returns the first value with that name. Names are compared exactly, so case matters here.
const RegistryValue* Find(const RegistryKey& key, std::u16string_view name)
{
    for (const RegistryValue& value : key.values)
        if (value.name == name)
            return &value;
    return nullptr;
}

std::optional<std::uint32_t> Dword(const RegistryKey& key, std::u16string_view name)
{
    const RegistryValue* value = Find(key, name);
    // A missing value, a value of the wrong type, and a value that is not exactly four bytes all
    // give nullopt alike.
    if (value == nullptr || value->type != kRegDword || value->data.size() != 4)
        return std::nullopt;
    // Little-endian: bytes 2C 00 00 00 give 0x2C. The top byte is cast before its shift so that it
    // is shifted as unsigned.
    return static_cast<std::uint32_t>(value->data[0] | value->data[1] << 8 | value->data[2] << 16 |
                                      static_cast<std::uint32_t>(value->data[3]) << 24);
}

// The text up to its terminator; case is kept.
std::optional<std::u16string> Text(const RegistryKey& key, std::u16string_view name)
{
    const RegistryValue* value = Find(key, name);
    if (value == nullptr || value->type != kRegSz)
        return std::nullopt;
    std::u16string text;
    // Reads UTF-16LE pairs. An odd trailing byte is dropped, and data with no NUL gives every
    // pair.
    for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(value->data[i] | value->data[i + 1] << 8);
        if (c == u'\0')
            break;
        text.push_back(c);
    }
    return text;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    // Folds only ASCII A to Z. Strings of different lengths never match.
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return lower(x) == lower(y);
           });
}

std::string Narrow(std::u16string_view text)
{
    std::string narrow;
    for (char16_t c : text)
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

std::string Hex(std::uint32_t value)
{
    char text[16];
    // Example: 0x2C becomes "0x0000002C".
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

}  // namespace

std::vector<SlotSerialPort> SlotSerialPorts(const Hardware& hardware)
{
    std::vector<SlotSerialPort> ports;
    // Slots 1 to 7 only, so kSlotBases[0] is never read.
    for (int slot = 1; slot <= 7; ++slot) {
        const SlotModule& module = hardware.slots[static_cast<size_t>(slot)];
        if (!module.present)
            continue;
        // A present module whose code matches no kind adds no ports.
        for (const SerialModuleKind& kind : kSerialModules) {
            if (kind.code != module.code)
                continue;
            for (int port = 0; port < kind.ports; ++port)
                ports.push_back({slot, port,
                                 kSlotBases[slot] + kFirstPortOffset + kPortSpacing * static_cast<std::uint32_t>(port),
                                 kind.rs485});
        }
    }
    return ports;
}

ComPortBoot BringUpComPorts(const Hardware& hardware, const RegistryTree& registry)
{
    const std::vector<SlotSerialPort> available = SlotSerialPorts(hardware);
    ComPortBoot boot;
    // Example: "drivers\builtin\Serial5" passes, because the prefix is compared ignoring case;
    // "Drivers\BuiltIn" itself and "Drivers\BuiltIn\A\B" do not.
    for (const RegistryKey& key : registry.keys) {
        // Built-in drivers are the direct subkeys of Drivers\BuiltIn.
        if (key.root != Root::LocalMachine || key.path.size() <= kBuiltIn.size() ||
            !SameIgnoringCase(std::u16string_view(key.path).substr(0, kBuiltIn.size()), kBuiltIn) ||
            key.path.find(u'\\', kBuiltIn.size()) != std::u16string::npos)
            continue;
        const auto dll = Text(key, u"Dll");
        // Keys that load some other DLL are skipped without a refusal line.
        if (!dll || !SameIgnoringCase(*dll, kSerialDriver))
            continue;

        const std::string name = Narrow(key.path);
        const auto refuse = [&](const std::string& why) { boot.refused.push_back(name + ": " + why); };
        const auto prefix = Text(key, u"Prefix");
        const auto index = Dword(key, u"Index");
        const auto ioBase = Dword(key, u"IoBase");
        const auto sysIntr = Dword(key, u"SysIntr");
        // A missing Prefix, a wrong Prefix, or an Index outside 5 to 8 all give the same refusal.
        if (!prefix || !SameIgnoringCase(*prefix, kComPrefix) || !index || *index < kFirstCom || *index > kLastCom) {
            refuse("the slot serial driver serves COM5 to COM8 only (\"Prefix\" \"COM\", \"Index\" 5 to 8)");
            continue;
        }
        if (!ioBase || !sysIntr) {
            refuse("\"IoBase\" and \"SysIntr\" must be numbers (REG_DWORD)");
            continue;
        }
        // The I/O bases from SlotSerialPorts differ for each slot and port, so at most one can
        // match.
        const auto port = std::find_if(available.begin(), available.end(),
                                       [&](const SlotSerialPort& p) { return p.ioBase == *ioBase; });
        if (port == available.end()) {
            refuse("no serial port of a slot module answers at I/O base " + Hex(*ioBase));
            continue;
        }
        if (*sysIntr < kFirstSlotSerialIntr || *sysIntr > kLastSlotSerialIntr) {
            refuse("system interrupt " + Hex(*sysIntr) + " is not one of the slot serial ports' (0x2C to 0x2F)");
            continue;
        }
        const int number = static_cast<int>(*index);
        // Each key is checked against the ports accepted before it. When two keys clash, the one
        // that comes earlier in registry.keys keeps the port.
        const auto taken = std::find_if(boot.ports.begin(), boot.ports.end(), [&](const ComPort& up) {
            return up.number == number || up.where.ioBase == *ioBase || up.sysIntr == *sysIntr;
        });
        if (taken != boot.ports.end()) {
            refuse("COM" + std::to_string(taken->number) + " (" + Narrow(taken->key) +
                   ") already uses its COM number, I/O base or interrupt");
            continue;
        }
        boot.ports.push_back({number, *port, *sysIntr, key.path});
    }
    // Sorted so the output lines run COM5 to COM8, whatever order the registry gave.
    std::sort(boot.ports.begin(), boot.ports.end(),
              [](const ComPort& a, const ComPort& b) { return a.number < b.number; });
    return boot;
}

std::string Describe(const ComPort& p)
{
    // The port is printed counting from 1. Example: "COM5 slot 1 port 1 RS232 I/O base 0x08000140
    // SYSINTR 0x0000002C".
    return "COM" + std::to_string(p.number) + " slot " + std::to_string(p.where.slot) + " port " +
           std::to_string(p.where.port + 1) + (p.where.rs485 ? " RS485" : " RS232") + " I/O base " +
           Hex(p.where.ioBase) + " SYSINTR " + Hex(p.sysIntr);
}

}  // namespace kv7700
