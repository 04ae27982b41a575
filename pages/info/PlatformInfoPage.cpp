#include "pages/info/PlatformInfoPage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "ce/Clock.h"
#include "ce/Process.h"
#include "ce/SerialPort.h"
#include "ce/Text.h"
#include "framework/Services.h"
#include "platform/PlatformLibrary.h"
#include "resources/resource.h"

IP_ADAPTER_INFO* theAdapterList = nullptr;
ULONG theAdapterListSize = 0;
DWORD theEnumResult = 0;

namespace {

constexpr DWORD kSlotPauseMs = 10;

// A module of the 52R series does not tell the platform library its model:
// the module itself is asked.
constexpr wchar_t kBackplanePort[] = L"COM1:";
// Read-name for module address 00.
constexpr char kReadNameCommand[] = {'$', '0', '0', 'M', '\r'};
constexpr DWORD kAnswerPauseMs = 100;

// The reply: '!', two address characters, five model characters and a
// carriage return, read into nine blanks followed by zeros.
constexpr size_t kReplySize = 12;
constexpr DWORD kReplyBytes = 9;
constexpr size_t kModelOffsetInReply = 3;
// The name: five blanks and a terminator, the blanks standing for "no answer".
constexpr size_t kNameSize = 8;
constexpr size_t kNameLength = 5;
constexpr char kNoName[] = "     ";

constexpr wchar_t kRegistryViewer[] = L"\\System_Disk\\tools\\RegistryViewer\\RegView.exe";
constexpr wchar_t kFlashSize[] = L"4096M bytes";
constexpr size_t kVersionLength = 80;

// Gives the backplane line the module's settings, clears it and asks for the
// name. Any step the port refuses ends the talk; the reply keeps its blanks
// then.
void AskModule(ce::SerialPort& port, char (&reply)[kReplySize])
{
    DCB line{};
    port.GetCommState(line);
    line.BaudRate = CBR_115200;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fParity = FALSE;
    line.fNull = FALSE;
    if (!port.SetCommState(line))
        return;

    // A read returns at once with whatever has arrived; a write may take
    // 10 ms per byte and a second more.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 10;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!port.SetCommTimeouts(timeouts))
        return;
    // Bytes already waiting are not this module's answer: a module asked
    // before that answered after its read, or answered more than nine
    // bytes, left them, and they would show in this slot. A line that
    // cannot be cleared gives no answer that can be trusted.
    if (!port.Purge(PURGE_RXCLEAR))
        return;

    DWORD written = 0;
    port.Write(kReadNameCommand, sizeof(kReadNameCommand), written);
    ce::Pause(kAnswerPauseMs);
    // Never more than nine bytes, however many wait: the reply's terminator
    // after them stays in place.
    DWORD read = 0;
    port.Read(reply, kReplyBytes, read);
}

// Asks the module in `slot` for its model over the backplane port. The
// answer is five blanks when nothing usable came back.
void ReadModuleName(BYTE slot, char (&answer)[kNameSize])
{
    std::unique_ptr<ce::SerialPort> port = ce::OpenSerialPort(kBackplanePort);
    // Routed to the slot before the port's state matters: the routing is
    // the platform library's and needs no open port.
    platform::Platform().ChangeSlotTo52R(slot);

    char reply[kReplySize] = {};
    std::memset(reply, ' ', kReplyBytes);
    char name[kNameSize] = {};
    std::memcpy(name, kNoName, kNameLength);

    if (port)
        AskModule(*port, reply);

    if (reply[0] == '!') {
        // The model runs from position 3 to one before the reply text's last
        // character. A zero byte from the module ends the text early; a text
        // of four characters or less holds no model at all, and nothing
        // longer than the name's five places is taken.
        const size_t length = strnlen(reply, kReplySize);
        if (length > kModelOffsetInReply + 1) {
            const size_t count = std::min(length - 1 - kModelOffsetInReply, kNameLength);
            std::memcpy(name, reply + kModelOffsetInReply, count);
        }
    }
    std::memcpy(answer, name, kNameSize);
}

std::wstring ModelText(int code)
{
    // Wide arithmetic: a code near the int limit still prints its sum.
    return ce::Format(L"I-%lld", static_cast<long long>(code) + platform::kModelCodeOffset);
}

// The module's own answer; nothing for a module that gave none.
std::wstring AnsweredModelText(const char (&answer)[kNameSize])
{
    if (std::strcmp(answer, kNoName) == 0)
        return {};
    return L"I-" + ce::Widen(std::string_view(answer, strnlen(answer, kNameSize)));
}

std::wstring HardwareAddressText(const IP_ADAPTER_INFO& adapter)
{
    // The record states its own address length; its array holds at most
    // eight bytes, and only those are taken.
    BYTE address[16] = {};
    const UINT length = std::min<UINT>(adapter.AddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
    std::memcpy(address, adapter.Address, length);
    return ce::Format(L"%2.2X : %2.2X : %2.2X : %2.2X : %2.2X : %2.2X", address[0], address[1], address[2],
                      address[3], address[4], address[5]);
}

}  // namespace

PlatformInfoPage::PlatformInfoPage() : fw::Dialog(IDD_PLATFORM_INFO) {}

bool PlatformInfoPage::OnInitDialog()
{
    ShowSlotModules();
    ShowSerialNumber();
    ShowMacAddresses();
    SetItemText(IDC_INFO_FLASH_SIZE, kFlashSize);
    ShowVersions();
    return true;
}

const fw::MessageMap& PlatformInfoPage::Messages() const
{
    static const fw::MessageMap map{
        fw::OnClick(IDC_INFO_VIEW_REGISTRY, &PlatformInfoPage::OnViewRegistry),
        fw::OnClick(IDC_INFO_HOME, &PlatformInfoPage::OnHome),
        fw::OnClick(IDC_INFO_HOME_ICON, &PlatformInfoPage::OnHome),
    };
    return map;
}

void PlatformInfoPage::OnViewRegistry()
{
    if (!ce::StartProgram(kRegistryViewer))
        fw::ShowMessage(hwnd(), L"CreateProcess failed", L"View Registry", MB_OK);
}

void PlatformInfoPage::OnHome() { HideHost(); }

void PlatformInfoPage::ShowSlotModules() const
{
    if (platform::Platform().Get_Slot_No() == 0)
        return;
    for (int slot = 1; slot <= platform::kSlotCount; ++slot) {
        const platform::SlotModule module = platform::ReadSlotModule(slot);
        std::wstring text = ModelText(module.code);
        if (module.IsSerialModule()) {
            char answer[kNameSize] = {};
            ReadModuleName(static_cast<BYTE>(slot), answer);
            text = AnsweredModelText(answer);
        }
        SetItemText(IDC_INFO_SLOT1 + slot - 1, text);
        ce::Pause(kSlotPauseMs);
    }
}

void PlatformInfoPage::ShowSerialNumber() const
{
    BYTE serial[16] = {};
    platform::Platform().GetSystemSerialNumber(serial);
    SetItemText(IDC_INFO_SERIAL, ce::Format(L"%02X %02X %02X %02X %02X %02X %02X %02X", serial[0], serial[1],
                                            serial[2], serial[3], serial[4], serial[5], serial[6], serial[7]));
}

// Only the MAC fields depend on the adapters: when the list cannot be had
// (no adapter, a driver that did not start) they stay empty and the page
// goes on with the rest.
void PlatformInfoPage::ShowMacAddresses() const
{
    theEnumResult = ce::GetAdaptersInfo(theAdapterList, &theAdapterListSize);
    DWORD listed = theEnumResult;
    if (theEnumResult == ERROR_BUFFER_OVERFLOW) {
        theAdapterList = static_cast<IP_ADAPTER_INFO*>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, theAdapterListSize));
        listed = ce::GetAdaptersInfo(theAdapterList, &theAdapterListSize);
    } else if (theEnumResult != ERROR_SUCCESS) {
        std::fprintf(stderr, "EnumAdapters error. Code: %d\n", static_cast<int>(theEnumResult));
        return;
    }
    if (theAdapterList == nullptr) {
        std::fprintf(stderr, "Can't allocate memory on heap (%d bytes): EnumAdapters\n",
                     static_cast<int>(theAdapterListSize));
        return;
    }
    // A list that the second call did not fill is zeros, not addresses.
    if (listed != ERROR_SUCCESS) {
        std::fprintf(stderr, "EnumAdapters error. Code: %d\n", static_cast<int>(listed));
        return;
    }
    SetItemText(IDC_INFO_MAC1, HardwareAddressText(*theAdapterList));
    if (theAdapterList->Next != nullptr)
        SetItemText(IDC_INFO_MAC2, HardwareAddressText(*theAdapterList->Next));
}

void PlatformInfoPage::ShowVersions() const
{
    // One buffer for both texts, shown as the library leaves it, but never
    // read past its 80 characters.
    wchar_t version[kVersionLength] = {};
    platform::Platform().GetOSversion(version);
    SetItemText(IDC_INFO_OS_VERSION, std::wstring_view(version, wcsnlen(version, kVersionLength)));
    platform::Platform().GetSDKversion(version);
    SetItemText(IDC_INFO_SDK_VERSION, std::wstring_view(version, wcsnlen(version, kVersionLength)));
}
