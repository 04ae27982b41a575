/*
 * Checks how the controller simulation matches serial-driver registry keys against the serial
 * ports of the slot modules in a hardware description. Slots builds that description, Registration
 * builds the driver key and its subkey for one COM number and I/O base, and Tree appends such keys
 * to the factory registry. BringUpComPorts returns the ports it brought up and, separately, one
 * refusal message per key it turned down, and the tests check both. Up turns each brought-up port
 * into its Describe line, so a whole boot can be compared as a list of strings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/controller/ComPorts.h"
#include "sim/controller/FactoryRegistry.h"
#include "sim/controller/Hardware.h"

namespace {

using kv7700::DwordValue;
using kv7700::RegistryKey;
using kv7700::RegistryTree;
using kv7700::Root;
using kv7700::StringValue;

// Builds a hardware description. Each named slot gets true, the given code, the code plus 6600 as
// text, and an empty string. Slots that are not named keep what a default Hardware holds.
kv7700::Hardware Slots(std::initializer_list<std::pair<int, int>> codes)
{
    kv7700::Hardware hw;
    for (const auto& [slot, code] : codes)
        hw.slots[static_cast<size_t>(slot)] = {true, code, std::to_string(6600 + code), ""};
    return hw;
}

// A driver key as the program registers a port, and its Unimodem subkey.
std::vector<RegistryKey> Registration(int com, std::uint32_t ioBase)
{
    // The COM number is appended as one digit character, so COM5 gives Serial5. This covers COM
    // numbers 0 to 9.
    const std::u16string key = u"Drivers\\BuiltIn\\Serial" + std::u16string(1, static_cast<char16_t>(u'0' + com));
    // The tests below replace values[2] (IoBase) and values[5] (Dll) by position, so this order
    // matters. SysIntr is the COM number plus 0x27, so COM5 gets 0x2C, which matches the Describe
    // lines below.
    return {{Root::LocalMachine,
             key,
             {StringValue(u"FriendlyName", u"NORVEX-COM5-RS232"), DwordValue(u"IoLen", 0x10),
              DwordValue(u"IoBase", ioBase), DwordValue(u"SysIntr", static_cast<std::uint32_t>(com) + 0x27),
              DwordValue(u"Index", static_cast<std::uint32_t>(com)), StringValue(u"Dll", u"ms2_serial.dll"),
              StringValue(u"Prefix", u"COM")}},
            {Root::LocalMachine, key + u"\\Unimodem", {StringValue(u"Tsp", u"Unimodem.dll")}}};
}

// Appends each registration's keys after the factory keys, in the order given, so an earlier
// registration sits earlier in the tree.
RegistryTree Tree(std::initializer_list<std::vector<RegistryKey>> registrations)
{
    RegistryTree tree = kv7700::FactoryRegistry();  // other built-in drivers, which the serial driver ignores
    for (const auto& keys : registrations)
        tree.keys.insert(tree.keys.end(), keys.begin(), keys.end());
    return tree;
}

// Keeps the order BringUpComPorts returned, so comparing the lists also checks that order.
std::vector<std::string> Up(const kv7700::ComPortBoot& boot)
{
    std::vector<std::string> lines;
    for (const kv7700::ComPort& port : boot.ports)
        lines.push_back(kv7700::Describe(port));
    return lines;
}

TEST(ComPorts, SerialModulesOfTheDescriptionHaveTheirPortsInTheSlotWindows)
{
    // Four slot modules; the expected bases come in slot order and lie 0x20 apart within a module.
    // The first port, from the code-142 module in slot 1, is RS485 and the third is not.
    const auto ports = kv7700::SlotSerialPorts(Slots({{1, 142}, {4, 114}, {5, 20}, {7, 112}}));
    std::vector<std::uint32_t> bases;
    for (const auto& p : ports)
        bases.push_back(p.ioBase);
    EXPECT_EQ(bases, (std::vector<std::uint32_t>{0x08000140, 0x08000160, 0x08000840, 0x08000860, 0x08000880,
                                                 0x080008A0, 0x08000B40, 0x08000B60}));
    EXPECT_TRUE(ports[0].rs485);
    EXPECT_FALSE(ports[2].rs485);
}

TEST(ComPorts, ARegistrationOfAPairBringsUpFourPorts)
{
    // Keys for COM5 to COM8 match both ports of the modules in slots 1 and 6. Each SYSINTR is the
    // key's own value, 0x27 plus the COM number.
    const auto boot = kv7700::BringUpComPorts(
        Slots({{1, 142}, {6, 112}}),
        Tree({Registration(5, 0x08000140), Registration(6, 0x08000160), Registration(7, 0x08000A40),
              Registration(8, 0x08000A60)}));
    EXPECT_EQ(Up(boot), (std::vector<std::string>{
                            "COM5 slot 1 port 1 RS485 I/O base 0x08000140 SYSINTR 0x0000002C",
                            "COM6 slot 1 port 2 RS485 I/O base 0x08000160 SYSINTR 0x0000002D",
                            "COM7 slot 6 port 1 RS232 I/O base 0x08000A40 SYSINTR 0x0000002E",
                            "COM8 slot 6 port 2 RS232 I/O base 0x08000A60 SYSINTR 0x0000002F",
                        }));
    // An empty refusal list means all four keys were accepted.
    EXPECT_TRUE(boot.refused.empty());
}

// A registration the hardware does not match brings up no port, as a
// driver that finds no hardware; the reason names the key.
TEST(ComPorts, RegistrationsWithoutMatchingHardwareBringUpNothing)
{
    // Each case changes one value of a COM5 key that, unchanged, matches the first port of a
    // single module in slot 2 at 0x08000240.
    struct Case {
        const char* name;
        std::function<void(RegistryKey&)> change;
        const char* reason;  // nothing refused when null
    };
    // Returns a changer that replaces every value with this name by a DWORD and leaves the other
    // values in place.
    const auto set = [](std::u16string name, std::uint32_t value) {
        return [=](RegistryKey& key) {
            for (auto& v : key.values)
                if (v.name == name)
                    v = DwordValue(name, value);
        };
    };
    // Each reason is a fragment searched for inside the refusal message, not the whole message. A
    // null reason means the key is skipped silently.
    const Case cases[] = {
        {"no module at the I/O base", set(u"IoBase", 0x08000940), "no serial port of a slot module answers at I/O base 0x08000940"},
        {"beyond the module's two ports", set(u"IoBase", 0x08000280), "at I/O base 0x08000280"},
        {"an interrupt of other hardware", set(u"SysIntr", 0x10), "system interrupt 0x00000010 is not"},
        {"a COM number the driver does not serve", set(u"Index", 1), "COM5 to COM8 only"},
        {"the I/O base as text", [](RegistryKey& key) { key.values[2] = StringValue(u"IoBase", u"0x08000240"); },
         "must be numbers"},
        {"another driver", [](RegistryKey& key) { key.values[5] = StringValue(u"Dll", u"serial.dll"); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh keys for each case, so one case's change does not carry into the next. keys[0] is
        // the driver key and keys[1] its subkey.
        std::vector<RegistryKey> keys = Registration(5, 0x08000240);
        c.change(keys[0]);
        const auto boot = kv7700::BringUpComPorts(Slots({{2, 112}}), Tree({keys}));
        EXPECT_TRUE(boot.ports.empty());
        if (c.reason == nullptr) {
            EXPECT_TRUE(boot.refused.empty());
            continue;
        }
        ASSERT_EQ(boot.refused.size(), 1u);
        // Every refusal must carry the key's path followed by a colon and a space.
        EXPECT_NE(boot.refused[0].find("Drivers\\BuiltIn\\Serial5: "), std::string::npos) << boot.refused[0];
        EXPECT_NE(boot.refused[0].find(c.reason), std::string::npos) << boot.refused[0];
    }
}

TEST(ComPorts, APortAlreadyUpIsNotBroughtUpTwice)
{
    std::vector<RegistryKey> again = Registration(6, 0x08000240);  // the same port as COM6
    // Both keys point at slot 2's first port. COM5 comes first in the tree and gets the port; the
    // COM6 key is refused with a message naming COM5.
    const auto boot = kv7700::BringUpComPorts(Slots({{2, 112}}), Tree({Registration(5, 0x08000240), again}));
    ASSERT_EQ(boot.ports.size(), 1u);
    EXPECT_EQ(boot.ports[0].number, 5);
    ASSERT_EQ(boot.refused.size(), 1u);
    EXPECT_NE(boot.refused[0].find("COM5"), std::string::npos);
}

}  // namespace
