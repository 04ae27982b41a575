// Runs inside a simulated controller's prefix, one step at a time between
// restarts (tests/e2e/slots.sh boots the controller between them): the slot
// modules page registers a serial module for real, the registry is saved
// into flash, the controller restarts, and its serial driver brings up the
// ports behind COM5 to COM8.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ce/Registry.h"
#include "ce/SerialPort.h"
#include "framework/Services.h"
#include "pages/slots/SlotModulesPage.h"
#include "platform/PlatformLibrary.h"
#include "resources/resource.h"
#include "support/Fakes.h"
#include "support/TreeLines.h"

namespace {

// The default description: a 2-port RS232 module in slot 1 and a 2-port
// RS485 module in slot 3 (a pair), other modules in slots 4 and 5.
const std::vector<std::wstring> kUnregisteredTree{
    L"Slot_1: I-6712 (2 3)", L"Slot_3: I-6742 (10 11)", L"Slot_4: I-6620 (17 18)", L"Slot_5: I-6631 (17 18)"};

// The page on the controller as the program would create it: the real
// platform library, registry, flush and restart. A message box would wait
// for a person: any box fails the test instead.
class SlotsOnController : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("KV7700_HOME"), nullptr) << "run through tests/e2e/slots.sh";
        ASSERT_TRUE(platform::LoadPlatformLibrary());
        fw::SetApplicationTitle(L"Cormadil");
        fw::UseMessageBoxes(&boxes_);
        parent_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 900, 600, nullptr, nullptr, nullptr, nullptr);
        page_ = std::make_unique<SlotModulesPage>();
        ASSERT_TRUE(page_->Create(parent_));
    }
    void TearDown() override
    {
        page_.reset();
        DestroyWindow(parent_);
        fw::UseMessageBoxes(nullptr);
        for (const auto& box : boxes_.shown)
            ADD_FAILURE() << "a message box: " << std::string(box.text.begin(), box.text.end());
    }

    HWND tree() const { return page_->Item(IDC_SLOTS_TREE); }
    std::vector<std::wstring> Tree() const { return testing_support::TreeLines(tree()); }
    void Click(int id) const
    {
        SendMessageW(page_->hwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(page_->Item(id)));
    }

private:
    testing_support::FakeMessageBoxes boxes_;
    HWND parent_ = nullptr;
    std::unique_ptr<SlotModulesPage> page_;
};

// Ends the process with the controller's restart code: the script checks it.
TEST_F(SlotsOnController, ChangeToNewModuleRegistersThePairAndRestarts)
{
    ASSERT_EQ(Tree(), kUnregisteredTree);
    HTREEITEM higher = testing_support::FindTreeItem(tree(), L"Slot_3: I-6742");
    ASSERT_NE(higher, nullptr);
    SendMessageW(tree(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(higher));
    Click(IDC_SLOTS_CHANGE);
    ADD_FAILURE() << "the controller did not restart";
}

std::string ReadWithin(ce::SerialPort& port, size_t count, DWORD milliseconds)
{
    std::string got;
    for (DWORD waited = 0; got.size() < count && waited < milliseconds; waited += 50) {
        char buffer[64] = {};
        DWORD read = 0;
        if (port.Read(buffer, sizeof(buffer), read))
            got.append(buffer, read);
        if (got.size() < count)
            Sleep(50);
    }
    return got;
}

// After the restart. The script has written "far end says hi" into COM5's
// far end, and reads what the test writes.
TEST_F(SlotsOnController, AfterTheRestartTheTreeShowsThePortsAndCom5CarriesBytes)
{
    EXPECT_EQ(Tree(), (std::vector<std::wstring>{
                          L"Slot_1: I-6712 (0 1)",
                          L"  Com 5: (19 19)",
                          L"    I/O Base:8000140 (16 16)",
                          L"    SYSINTR:2c (16 16)",
                          L"  Com 6: (19 19)",
                          L"    I/O Base:8000160 (16 16)",
                          L"    SYSINTR:2d (16 16)",
                          L"Slot_3: I-6742 (8 9)",
                          L"  Com 7: (19 19)",
                          L"    I/O Base:8000340 (16 16)",
                          L"    SYSINTR:2e (16 16)",
                          L"  Com 8: (19 19)",
                          L"    I/O Base:8000360 (16 16)",
                          L"    SYSINTR:2f (16 16)",
                          L"Slot_4: I-6620 (17 18)",
                          L"Slot_5: I-6631 (17 18)",
                      }));
    for (const wchar_t* name : {L"COM6:", L"COM7:", L"COM8:"})
        EXPECT_NE(ce::OpenSerialPort(name), nullptr) << "COM" << static_cast<char>(name[3]);

    std::unique_ptr<ce::SerialPort> com5 = ce::OpenSerialPort(L"COM5:");
    ASSERT_NE(com5, nullptr);
    DCB line{};
    ASSERT_TRUE(com5->GetCommState(line));
    line.BaudRate = CBR_19200;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    ASSERT_TRUE(com5->SetCommState(line));
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 10, 1000};
    ASSERT_TRUE(com5->SetCommTimeouts(timeouts));

    EXPECT_EQ(ReadWithin(*com5, 15, 5000), "far end says hi");
    const std::string hello = "COM5 says hello";
    DWORD written = 0;
    EXPECT_TRUE(com5->Write(hello.data(), static_cast<DWORD>(hello.size()), written));
    EXPECT_EQ(written, hello.size());
}

TEST_F(SlotsOnController, DelRemovesTheRegistrationAndRestarts)
{
    Click(IDC_SLOTS_DELETE);
    ADD_FAILURE() << "the controller did not restart";
}

TEST_F(SlotsOnController, AfterTheRemovalThereIsNoCom5ToCom8)
{
    EXPECT_EQ(Tree(), kUnregisteredTree);
    for (int com = 5; com <= 8; ++com) {
        EXPECT_FALSE(ce::RegKey::Open(HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn\\Serial" + std::to_wstring(com)))
            << com;
        EXPECT_EQ(ce::OpenSerialPort(L"COM" + std::to_wstring(com) + L":"), nullptr) << com;
    }
}

}  // namespace
