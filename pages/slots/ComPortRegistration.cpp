#include "pages/slots/ComPortRegistration.h"

#include <cwchar>
#include <iterator>
#include <tuple>

#include "ce/Registry.h"
#include "ce/Text.h"
#include "framework/Services.h"
#include "pages/slots/SlotModules.h"
#include "platform/PlatformLibrary.h"

const wchar_t* const theSerialValueNames[kSerialValueCount] = {
    L"Prefix",           // driver key
    L"Dll",
    L"Order",
    L"Index",
    L"Irq",
    L"SysIntr",
    L"IoBase",
    L"IoLen",
    L"DeviceArrayIndex",
    L"IClass",
    L"FriendlyName",
    L"Tsp",              // Unimodem subkey
    L"DeviceType",
    L"FriendlyName",
    L"DevConfig",
};

namespace {

// Byte sizes of the texts as the serial driver expects them: the text,
// its terminator and zero fill.
constexpr DWORD kFriendlyNameBytes = 40;
constexpr DWORD kIClassBytes = 100;
constexpr DWORD kDllBytes = 30;
constexpr DWORD kPrefixBytes = 8;
constexpr DWORD kTspBytes = 26;

constexpr wchar_t kSerialClass[] = L"CC5195AC-BA49-48a0-BE17-DF6D1B0173DD";
constexpr wchar_t kSerialDriver[] = L"ms2_serial.dll";
constexpr wchar_t kDevicePrefix[] = L"COM";
constexpr wchar_t kModemProvider[] = L"Unimodem.dll";
// The line settings the cable starts with: 19200 baud, 8 data bits, no
// parity, one stop bit.
constexpr BYTE kDevConfig[25] = {0x10, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00,
                                 0x4B, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr wchar_t kCreateFailed[] = L"RegCreateKeyEx Failed";
constexpr wchar_t kOpenFailed[] = L"RegOpenKeyEx Failed";
constexpr wchar_t kDeleteValueFailed[] = L"AutoRun RegSetValueEx Failed";

std::wstring UnimodemKey(int com) { return ce::Format(L"Drivers\\BuiltIn\\Serial%d\\Unimodem", com); }

void ShowRegistryFailure(const wchar_t* text) { fw::ShowAppMessage(text, MB_OK); }

// Creates the key, then opens it afresh with full access; either failure
// is shown and leaves an owner that is not open.
ce::RegKey CreateAndOpen(const std::wstring& path)
{
    if (!ce::RegKey::Create(HKEY_LOCAL_MACHINE, path)) {
        ShowRegistryFailure(kCreateFailed);
        return {};
    }
    ce::RegKey key = ce::RegKey::Open(HKEY_LOCAL_MACHINE, path);
    if (!key)
        ShowRegistryFailure(kOpenFailed);
    return key;
}

// One port of the module in `slot` as COMn. Value writes are not checked:
// a value that cannot be written leaves the others to be written.
void WritePort(int com, int slot, int port, const SerialModuleKind& kind)
{
    if (const ce::RegKey driver = CreateAndOpen(DriverKey(com))) {
        const wchar_t* name = kind.rs485 ? L"NORVEX-COM%d-RS485" : L"NORVEX-COM%d-RS232";
        std::ignore = driver.SetString(theSerialValueNames[kFriendlyNameValue], ce::Format(name, com), kFriendlyNameBytes);
        std::ignore = driver.SetString(theSerialValueNames[kIClassValue], kSerialClass, kIClassBytes);
        std::ignore = driver.SetDword(theSerialValueNames[kDeviceArrayIndexValue], 0);
        std::ignore = driver.SetDword(theSerialValueNames[kIoLenValue], kPortIoLength);
        std::ignore = driver.SetDword(theSerialValueNames[kIoBaseValue], PortIoBase(slot, port));
        std::ignore = driver.SetDword(theSerialValueNames[kSysIntrValue], ComSysIntr(com));
        std::ignore = driver.SetDword(theSerialValueNames[kIrqValue], 0);
        std::ignore = driver.SetDword(theSerialValueNames[kIndexValue], static_cast<DWORD>(com));
        std::ignore = driver.SetDword(theSerialValueNames[kOrderValue], 0);
        std::ignore = driver.SetString(theSerialValueNames[kDllValue], kSerialDriver, kDllBytes);
        std::ignore = driver.SetString(theSerialValueNames[kPrefixValue], kDevicePrefix, kPrefixBytes);
    }
    if (const ce::RegKey modem = CreateAndOpen(UnimodemKey(com))) {
        const std::wstring cable = ce::Format(L"Serial Cable on COM%d", com);
        std::ignore = modem.Set(theSerialValueNames[kDevConfigValue], REG_BINARY, kDevConfig, sizeof(kDevConfig));
        std::ignore = modem.SetString(theSerialValueNames[kUnimodemFriendlyNameValue], cable,
                        static_cast<DWORD>((cable.size() + 1) * sizeof(wchar_t)));
        std::ignore = modem.SetDword(theSerialValueNames[kDeviceTypeValue], 0);
        std::ignore = modem.SetString(theSerialValueNames[kTspValue], kModemProvider, kTspBytes);
    }
}

// A port that no module feeds keeps no registration: an old one would
// bring up a port at another module's address.
void ForgetPort(int com)
{
    ce::DeleteKey(HKEY_LOCAL_MACHINE, UnimodemKey(com));
    ce::DeleteKey(HKEY_LOCAL_MACHINE, DriverKey(com));
}

}  // namespace

std::wstring DriverKey(int com) { return ce::Format(L"Drivers\\BuiltIn\\Serial%d", com); }

void RegisterComPorts(int slot)
{
    if (!IsSlot(slot) || !IsSerialModule(theSlotState.moduleCode[slot]))
        return;
    int source = slot;
    for (int com = kFirstSlotCom; com < kFirstSlotCom + kSlotComCount; ++com) {
        const int index = com - kFirstSlotCom;
        // A 2-port module feeds COM5 and COM6; COM7 and COM8 come from the
        // higher slot of a pair, and there is none for a single module.
        if (index >= 2 && IsTwoPortModule(theSlotState.moduleCode[source])) {
            if (!IsSlot(theSlotState.higherPairSlot) ||
                !IsTwoPortModule(theSlotState.moduleCode[theSlotState.higherPairSlot])) {
                ForgetPort(com);
                continue;
            }
            source = theSlotState.higherPairSlot;
        }
        const SerialModuleKind& kind = *FindSerialModule(theSlotState.moduleCode[source]);
        WritePort(com, source, index % kind.ports, kind);
    }
}

void RemoveComPorts()
{
    for (int com = kFirstSlotCom; com < kFirstSlotCom + kSlotComCount; ++com) {
        ce::DeleteKey(HKEY_LOCAL_MACHINE, UnimodemKey(com));  // a missing subkey is no fault
        if (const ce::RegKey driver = ce::RegKey::Open(HKEY_LOCAL_MACHINE, DriverKey(com))) {
            for (int value = kPrefixValue; value <= kFriendlyNameValue; ++value)
                if (driver.DeleteValue(theSerialValueNames[value]) != ERROR_SUCCESS)
                    ShowRegistryFailure(kDeleteValueFailed);
        }
        ce::DeleteKey(HKEY_LOCAL_MACHINE, DriverKey(com));
    }
}
