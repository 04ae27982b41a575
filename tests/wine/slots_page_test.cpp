/*
 * Tests the slot-modules page end to end against a private registry, with the platform library,
 * registry flush and message boxes replaced by recording fakes. Each test builds a Harness, sets
 * the module code and name each slot reports, opens the page, and then drives it by selecting tree
 * items and clicking Scan, Change To New Module or Del. It then compares the page's labels, the
 * tree's text lines, the global theSlotState, the recorded calls and boxes, and the registry
 * values byte for byte with what the helpers below build. Because theSlotState outlives a page,
 * the Harness resets it before each test.
 */
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/Services.h"
#include "pages/slots/SlotModules.h"
#include "pages/slots/SlotModulesPage.h"
#include "resources/resource.h"
#include "support/ControlColours.h"
#include "support/Fakes.h"
#include "support/PageHost.h"
#include "support/ScratchRegistry.h"
#include "support/TreeLines.h"

using testing_support::PageHost;
using testing_support::ScratchRegistry;
using testing_support::Seams;

namespace {

// Expected as the caption of the registry-failure boxes, so it must match what the constructor
// passes to fw::SetApplicationTitle.
constexpr wchar_t kAppTitle[] = L"Cormadil";

// A fresh program with the page created under a stand-in host, every seam
// faked and the registry private. Slots hold what `modules` gives by slot
// number; the others read like empty slots ("6600").
struct Harness {
    explicit Harness(std::map<int, std::pair<int, std::string>> modules = {})
    {
        // theSlotState is global and keeps names across scans, so it is cleared here or one test's
        // stored names would leak into the next.
        theSlotState = {};
        fw::SetApplicationTitle(kAppTitle);
        for (int slot = 1; slot <= platform::kSlotCount; ++slot)
            seams.platform.modules[slot] = {0, "6600"};
        for (const auto& [slot, module] : modules)
            seams.platform.modules[slot] = {module.first, module.second};
    }

    void Open() { host.Open(); }
    HWND Page() const { return host.page->hwnd(); }
    HWND Item(int id) const { return host.Item(id); }
    std::wstring Text(int id) const { return host.Text(id); }
    void Click(int id) const { host.Click(id); }
    fw::TreeView Tree() const { return fw::TreeView(*host.page, IDC_SLOTS_TREE); }

    void Select(const std::wstring& text) const
    {
        HTREEITEM item = testing_support::FindTreeItem(Item(IDC_SLOTS_TREE), text);
        // ASSERT_NE in a void helper only returns from Select, not from the calling test, which
        // then goes on with the old selection.
        ASSERT_NE(item, nullptr) << "no item " << std::string(text.begin(), text.end());
        Tree().Select(item);
    }
    std::vector<std::wstring> Lines() const { return testing_support::TreeLines(Item(IDC_SLOTS_TREE)); }

    // Members are built in declaration order, so the private registry and the fakes exist before
    // the page host and outlive it when the Harness is destroyed.
    ScratchRegistry registry;
    Seams seams;
    PageHost<SlotModulesPage> host;
};

// A port's item and its two detail lines.
std::vector<std::wstring> PortLines(int com, DWORD ioBase, int indent = 2)
{
    // Each indent step is one space; the port item sits at `indent` and its two detail lines two
    // spaces deeper.
    const std::wstring pad(static_cast<size_t>(indent), L' ');
    wchar_t base[32], intr[32];
    swprintf(base, 32, L"I/O Base:%lx (16 16)", ioBase);
    // The interrupt is the COM number plus 0x27: COM5 gives "SYSINTR:2c" and COM7 gives
    // "SYSINTR:2e".
    swprintf(intr, 32, L"SYSINTR:%x (16 16)", com + 0x27);
    return {pad + L"Com " + std::to_wstring(com) + L": (19 19)", pad + L"  " + base, pad + L"  " + intr};
}

std::vector<std::wstring> Join(std::initializer_list<std::vector<std::wstring>> parts)
{
    std::vector<std::wstring> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Keys under HKEY_LOCAL_MACHINE, one per COM number: COM5 gives Drivers\BuiltIn\Serial5.
std::wstring DriverKey(int com) { return L"Drivers\\BuiltIn\\Serial" + std::to_wstring(com); }
std::wstring UnimodemKey(int com) { return DriverKey(com) + L"\\Unimodem"; }

// Copies the DWORD's bytes in memory order, which on Windows is little-endian, the same layout as
// REG_DWORD data read back by Values.
std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof(value)); }

// UTF-16 little-endian, zero-filled to `bytes`.
std::string Wide(std::wstring_view text, size_t bytes)
{
    std::string data;
    for (wchar_t c : text) {
        // Low byte first, so L"C" becomes the bytes 0x43, 0x00.
        data.push_back(static_cast<char>(c & 0xFF));
        data.push_back(static_cast<char>(c >> 8));
    }
    // Pads with zeros, or cuts text longer than bytes/2 characters: Wide(L"COM", 8) is six bytes
    // of text plus one zero wide character.
    data.resize(bytes, '\0');
    return data;
}
// Exactly one terminating zero wide character: a 10-character string gives 22 bytes.
std::string Terminated(std::wstring_view text) { return Wide(text, (text.size() + 1) * 2); }

// Every value of a key, by name: its type and bytes.
std::map<std::wstring, std::pair<DWORD, std::string>> Values(const std::wstring& path)
{
    std::map<std::wstring, std::pair<DWORD, std::string>> values;
    HKEY key = nullptr;
    // A missing key yields an empty map, so comparing it with expected values fails as a test
    // failure instead of stopping the run.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Both lengths are in/out and overwritten by each call, so they are reset on every pass. A
        // name over 256 characters or data over 1024 bytes makes the call fail, and that ends the
        // loop like running out of values.
        DWORD nameLength = 256, type = 0, size = 1024;
        std::string data(size, '\0');
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS)
            break;
        // Trims the buffer to the bytes actually returned, so equality checks the exact stored
        // length, padding included.
        data.resize(size);
        values[std::wstring(name, nameLength)] = {type, data};
    }
    RegCloseKey(key);
    return values;
}

// What COMn's driver key must hold for port `ioBase`.
std::map<std::wstring, std::pair<DWORD, std::string>> DriverValues(int com, DWORD ioBase, const wchar_t* line)
{
    // The line is "RS232" or "RS485". For COM5 on RS485 the name is 17 characters, 34 bytes, which
    // Wide pads with six zeros to 40.
    const std::wstring name = L"NORVEX-COM" + std::to_wstring(com) + L"-" + line;
    // The types matter as well as the bytes: Values reports each value's registry type and the map
    // equality compares both.
    return {
        {L"FriendlyName", {REG_SZ, Wide(name, 40)}},
        {L"IClass", {REG_SZ, Wide(L"CC5195AC-BA49-48a0-BE17-DF6D1B0173DD", 100)}},
        {L"DeviceArrayIndex", {REG_DWORD, Dword(0)}},
        {L"IoLen", {REG_DWORD, Dword(0x10)}},
        {L"IoBase", {REG_DWORD, Dword(ioBase)}},
        {L"SysIntr", {REG_DWORD, Dword(static_cast<DWORD>(com) + 0x27)}},
        {L"Irq", {REG_DWORD, Dword(0)}},
        {L"Index", {REG_DWORD, Dword(static_cast<DWORD>(com))}},
        {L"Order", {REG_DWORD, Dword(0)}},
        {L"Dll", {REG_SZ, Wide(L"ms2_serial.dll", 30)}},
        {L"Prefix", {REG_SZ, Wide(L"COM", 8)}},
    };
}

std::map<std::wstring, std::pair<DWORD, std::string>> UnimodemValues(int com)
{
    // Compared as raw bytes only; the test gives these 25 bytes no meaning.
    const unsigned char config[25] = {0x10, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00,
                                      0x4B, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    return {
        {L"DevConfig", {REG_BINARY, std::string(reinterpret_cast<const char*>(config), sizeof(config))}},
        {L"FriendlyName", {REG_SZ, Terminated(L"Serial Cable on COM" + std::to_wstring(com))}},
        {L"DeviceType", {REG_DWORD, Dword(0)}},
        {L"Tsp", {REG_SZ, Wide(L"Unimodem.dll", 26)}},
    };
}

// ---------------------------------------------------------------------------
// Images

// By image index, the bitmap the list must hold there.
constexpr UINT kExpectedBitmaps[20] = {283, 302, 282, 301, 285, 304, 284, 303, 279, 298,
                                       277, 297, 281, 300, 280, 299, 242, 295, 296, 269};

// 32 x 32 pixels of a drawing on a magenta ground, as 32-bit words.
template <class Draw>
std::vector<DWORD> Pixels(Draw draw)
{
    BITMAPINFO info{};
    // A negative height makes the DIB top-down, so row 0 is the top line. 32 bits per pixel gives
    // one DWORD per pixel for the copy below.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP target = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, target);
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    RECT all{0, 0, 32, 32};
    FillRect(dc, &all, magenta);
    draw(dc);
    // GDI may batch drawing, so the flush makes sure the DIB bits hold the finished picture before
    // they are read.
    GdiFlush();
    // Copied out before the section is deleted, since `bits` is freed with it.
    std::vector<DWORD> pixels(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + 32 * 32);
    for (DWORD& p : pixels)
        p &= 0xFFFFFF;
    SelectObject(dc, old);
    DeleteObject(magenta);
    DeleteObject(target);
    DeleteDC(dc);
    return pixels;
}

TEST(SlotsPageImages, TheListHoldsTheTwentyBitmapsInOrderWithWhiteLeftOut)
{
    Harness h;
    h.Open();
    const auto list = reinterpret_cast<HIMAGELIST>(
        SendMessageW(h.Item(IDC_SLOTS_TREE), TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(ImageList_GetImageCount(list), 20);
    int width = 0, height = 0;
    ImageList_GetIconSize(list, &width, &height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);

    // Each expected image is the resource bitmap drawn onto magenta with its white turned magenta,
    // which is what the list drawing onto a magenta ground must give if white is the transparent
    // colour.
    constexpr DWORD kMagenta = 0xFF00FF, kWhite = 0xFFFFFF;
    for (int index = 0; index < 20; ++index) {
        SCOPED_TRACE(index);
        std::vector<DWORD> expected = Pixels([&](HDC dc) {
            // A new bitmap is loaded per index from the resource module and deleted after the
            // copy, so each expected image is built independently.
            HBITMAP bitmap = LoadBitmapW(fw::ResourceModule(), MAKEINTRESOURCEW(kExpectedBitmaps[index]));
            HDC source = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(source, bitmap);
            BitBlt(dc, 0, 0, 32, 32, source, 0, 0, SRCCOPY);
            SelectObject(source, old);
            DeleteDC(source);
            DeleteObject(bitmap);
        });
        // Without any white the replacement would prove nothing about transparency, so a bitmap
        // without white stops this index.
        ASSERT_NE(std::count(expected.begin(), expected.end(), kWhite), 0) << "the bitmap has no white ground";
        std::replace(expected.begin(), expected.end(), kWhite, kMagenta);
        EXPECT_EQ(Pixels([&](HDC dc) { ImageList_Draw(list, index, dc, 0, 0, ILD_NORMAL); }), expected);
    }
}

// ---------------------------------------------------------------------------
// Slot scan

TEST(SlotsPageScan, LabelsTitlesAndTwoLibraryCallsPerSlot)
{
    // Code -1 and a ten-character name check that the page takes at most seven characters of the
    // name: the label reads "I - abcdefg".
    Harness h({{1, {20, "6620"}}, {3, {114, "6714"}}, {7, {-1, "abcdefghij"}}});
    h.Open();

    // Slots reading "6600" stay blank, and their tree lines are left out.
    const std::wstring labels[] = {L"I - 6620", L"", L"I - 6714", L"", L"", L"", L"I - abcdefg"};
    for (int slot = 1; slot <= 7; ++slot)
        EXPECT_EQ(h.Text(IDC_SLOTS_LABEL1 + slot - 1), labels[slot - 1]) << "slot " << slot;
    EXPECT_EQ(h.Lines(), (std::vector<std::wstring>{L"Slot_1: I-6620 (17 18)", L"Slot_3: I-6714 (6 7)",
                                                      L"Slot_7: I-abcdefg (17 18)"}));
    // Fourteen calls, two for each of the seven slots, and no other library function is called
    // during the first scan.
    EXPECT_EQ(h.seams.platform.calls, std::vector<std::string>(14, "GetNameOfModule"));
    EXPECT_EQ(theSlotState.moduleCode[3], 114);
    // Only slot 3 (code 114) counts as a four-port module; codes 20 and -1 count as neither kind.
    EXPECT_EQ(theSlotState.fourPortCount, 1);
    EXPECT_EQ(theSlotState.twoPortCount, 0);
    EXPECT_EQ(h.Text(IDC_SLOTS_INFORMATION), L"");
    EXPECT_FALSE(IsWindowVisible(h.Item(IDC_SLOTS_SCAN)));
    EXPECT_FALSE(IsWindowVisible(h.Item(IDC_SLOTS_DELETE)));
}

// A serially addressed module does not give its model: a later scan keeps
// the name an earlier one stored, and the code it reads now.
TEST(SlotsPageScan, ASerialSlotKeepsTheNameOfAnEarlierScan)
{
    Harness h({{2, {114, "6714"}}});
    h.Open();
    // The second scan now reads code 0 and the empty name. The label follows the new read, the
    // tree keeps the stored "I-6714", and the four-port count drops to 0 because it is taken from
    // the code.
    h.seams.platform.modules[2] = {0, "6600"};
    h.Click(IDC_SLOTS_SCAN);
    EXPECT_EQ(h.Text(IDC_SLOTS_LABEL2), L"");
    EXPECT_EQ(h.Lines(), std::vector<std::wstring>{L"Slot_2: I-6714 (17 18)"});
    EXPECT_EQ(theSlotState.fourPortCount, 0);
}

TEST(SlotsPageScan, MoreSerialModulesThanFourPortsWarnAndDisableTheChange)
{
    struct Case {
        std::map<int, std::pair<int, std::string>> modules;
        bool fits;
    };
    // The comments count each module in pairs of ports: one unit for 6712 or 6742, two for 6714 or
    // 6744. A total of 2 units, four ports, fits, while 3 or more does not.
    const Case cases[] = {
        {{{1, {112, "6712"}}, {2, {142, "6742"}}}, true},                       // 1 + 1
        {{{5, {144, "6744"}}}, true},                                           // 2
        {{{1, {114, "6714"}}, {4, {112, "6712"}}}, false},                      // 2 + 1
        {{{1, {112, "6712"}}, {2, {112, "6712"}}, {3, {142, "6742"}}}, false},  // 1 + 1 + 1
        {{{1, {114, "6714"}}, {2, {144, "6744"}}}, false},                      // 2 + 2
    };
    for (const Case& c : cases) {
        Harness h(c.modules);
        h.Open();
        // Prints the tree with any failure so the failing case can be identified.
        SCOPED_TRACE(testing::PrintToString(h.Lines()));
        EXPECT_EQ(h.Text(IDC_SLOTS_INFORMATION), c.fits ? L"" : L"K-5t5t ONLY support FOUR communication ports NOW!!");
        // Change To New Module is disabled exactly when the warning is shown.
        EXPECT_EQ(IsWindowEnabled(h.Item(IDC_SLOTS_CHANGE)) != FALSE, c.fits);
    }
}

TEST(SlotsPageScan, OnlyTheInformationLineIsRed)
{
    Harness h;
    h.Open();
    testing_support::ExpectOnlyRed(h.Page(), WM_CTLCOLORSTATIC, IDC_SLOTS_INFORMATION,
                                   fw::TextBackground::Unchanged, {IDC_SLOTS_LABEL1});
}

// ---------------------------------------------------------------------------
// The tree and the registration

TEST(SlotsPageTree, AFourPortModuleShowsItsPortsOnlyWhenRegistered)
{
    Harness h({{2, {114, "6714"}}});
    h.Open();
    EXPECT_EQ(h.Lines(), std::vector<std::wstring>{L"Slot_2: I-6714 (6 7)"});

    // Writing slot 2's first port base into COM5's driver key is what makes the page count the
    // module as registered.
    h.registry.SetDword(HKEY_LOCAL_MACHINE, DriverKey(5), L"IoBase", 0x08000240);
    h.Click(IDC_SLOTS_SCAN);
    // The four ports follow on as COM5 to COM8, each 0x20 above the one before: 0x8000240, 0x260,
    // 0x280, 0x2a0.
    EXPECT_EQ(h.Lines(), Join({{L"Slot_2: I-6714 (4 5)"}, PortLines(5, 0x8000240), PortLines(6, 0x8000260),
                               PortLines(7, 0x8000280), PortLines(8, 0x80002a0)}));
    EXPECT_EQ(theSlotState.registeredIoBase[0], 0x08000240u);

    // Another type than a number is no registration.
    h.registry.SetValue(HKEY_LOCAL_MACHINE, DriverKey(5), L"IoBase", REG_BINARY, "\x40\x02\x00\x08", 4);
    h.Click(IDC_SLOTS_SCAN);
    EXPECT_EQ(h.Lines(), std::vector<std::wstring>{L"Slot_2: I-6714 (6 7)"});
}

// Change To New Module writes the keys, saves the registry and restarts;
// the next scan shows the registration in the tree.
TEST(SlotsPageTree, ChangeRegistersSavesRestartsAndTheTreeShowsIt)
{
    struct Case {
        const char* name;
        std::map<int, std::pair<int, std::string>> modules;
        const wchar_t* select;
        std::vector<std::wstring> tree;
        // COM number: I/O base and line; no entry: no keys.
        std::map<int, std::pair<DWORD, const wchar_t*>> ports;
        // A registration in force before, by COM number and I/O base.
        std::optional<std::pair<int, DWORD>> registered = std::nullopt;
    };
    // Each case lists the tree expected after a fresh scan, and the COM keys that must hold which
    // base and line after Change.
    const Case cases[] = {
        {"4-port RS485 in slot 5",
         {{5, {144, "6744"}}},
         L"Slot_5: I-6744",
         Join({{L"Slot_5: I-6744 (12 13)"}, PortLines(5, 0x8000940), PortLines(6, 0x8000960),
               PortLines(7, 0x8000980), PortLines(8, 0x80009a0)}),
         {{5, {0x08000940, L"RS485"}},
          {6, {0x08000960, L"RS485"}},
          {7, {0x08000980, L"RS485"}},
          {8, {0x080009A0, L"RS485"}}}},
        {"a pair chosen by its higher module's port detail line",
         {{1, {142, "6742"}}, {6, {112, "6712"}}, {3, {20, "6620"}}},
         L"SYSINTR:2e",
         Join({{L"Slot_1: I-6742 (8 9)"}, PortLines(5, 0x8000140), PortLines(6, 0x8000160),
               {L"Slot_3: I-6620 (17 18)", L"Slot_6: I-6712 (0 1)"}, PortLines(7, 0x8000a40),
               PortLines(8, 0x8000a60)}),
         {{5, {0x08000140, L"RS485"}},
          {6, {0x08000160, L"RS485"}},
          {7, {0x08000A40, L"RS232"}},
          {8, {0x08000A60, L"RS232"}}},
         std::pair<int, DWORD>{7, 0x08000A40}},
        {"a single 2-port module",
         {{4, {112, "6712"}}},
         L"Slot_4: I-6712",
         Join({{L"Slot_4: I-6712 (0 1)"}, PortLines(5, 0x8000840), PortLines(6, 0x8000860)}),
         {{5, {0x08000840, L"RS232"}}, {6, {0x08000860, L"RS232"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.modules);
        // What an earlier registration of another module left behind.
        for (int com = 5; com <= 8; ++com) {
            h.registry.SetDword(HKEY_LOCAL_MACHINE, DriverKey(com), L"IoBase", 0x08000B40);
            h.registry.SetDword(HKEY_LOCAL_MACHINE, UnimodemKey(com), L"DeviceType", 0);
        }
        if (c.registered)
            h.registry.SetDword(HKEY_LOCAL_MACHINE, DriverKey(c.registered->first), L"IoBase", c.registered->second);
        h.Open();
        h.Select(c.select);
        // Cleared so the scan calls made by Open do not count; only the restart may follow the
        // change.
        h.seams.platform.calls.clear();
        h.Click(IDC_SLOTS_CHANGE);

        // One flush of HKEY_LOCAL_MACHINE comes before the single restart call, so the
        // registration outlives it.
        EXPECT_EQ(h.seams.flush.flushed, std::vector<HKEY>{HKEY_LOCAL_MACHINE});
        EXPECT_EQ(h.seams.platform.calls, std::vector<std::string>{"Reset_Halvor"});
        EXPECT_TRUE(h.seams.boxes.shown.empty());
        for (int com = 5; com <= 8; ++com) {
            SCOPED_TRACE(com);
            const auto port = c.ports.find(com);
            // A COM number without an entry, such as 7 and 8 in the single 2-port case, must have
            // no driver key at all after the change.
            if (port == c.ports.end()) {
                EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, DriverKey(com)));
                continue;
            }
            EXPECT_EQ(Values(DriverKey(com)), DriverValues(com, port->second.first, port->second.second));
            EXPECT_EQ(Values(UnimodemKey(com)), UnimodemValues(com));
        }
        // A new scan reads the registration back from the registry, so the tree shows the ports
        // just written.
        h.Click(IDC_SLOTS_SCAN);
        EXPECT_EQ(h.Lines(), c.tree);
    }
}

TEST(SlotsPageTree, ChangeWithoutASlotToActOnDoesNothing)
{
    // The slot is the item's own, not read back from its text: an item that
    // only reads like a slot's names none.
    for (const wchar_t* select :
         {static_cast<const wchar_t*>(nullptr), L"Slot_x: no digit", L"Slot_2: I-6714, an item of no slot"}) {
        SCOPED_TRACE(select ? "an item of no slot" : "nothing selected");
        Harness h({{2, {114, "6714"}}});
        h.Open();
        if (select) {
            fw::TreeView tree = h.Tree();
            tree.Select(tree.Insert(TVI_ROOT, select, 0, 0));
        }
        h.seams.platform.calls.clear();
        h.Click(IDC_SLOTS_CHANGE);
        EXPECT_TRUE(h.seams.boxes.shown.empty());
        EXPECT_TRUE(h.seams.flush.flushed.empty());
        // Not even the restart is called, and no key is written, flushed or reported.
        EXPECT_TRUE(h.seams.platform.calls.empty());
        EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, DriverKey(5)));
    }
}

TEST(SlotsPageTree, AModuleWithoutSerialPortsIsRefused)
{
    // Code 20 has no serial ports, so Change refuses it with a stop box owned by the page.
    Harness h({{3, {20, "6620"}}});
    h.Open();
    h.Select(L"Slot_3: I-6620");
    h.seams.platform.calls.clear();
    h.Click(IDC_SLOTS_CHANGE);
    ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
    const testing_support::ShownBox& box = h.seams.boxes.shown[0];
    EXPECT_EQ(box.text, L"This module is not the com port module!!");
    EXPECT_EQ(box.caption, L"Alarm");
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
    EXPECT_EQ(box.owner, h.Page());
    EXPECT_TRUE(h.seams.flush.flushed.empty());
    // The refusal comes before any write, flush or restart.
    EXPECT_TRUE(h.seams.platform.calls.empty());
    EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, DriverKey(5)));
}

// A key that cannot be created is reported, and the others are still tried.
TEST(SlotsPageTree, KeysThatCannotBeCreatedAreReportedOneByOne)
{
    Harness h({{2, {114, "6714"}}});
    // A volatile parent takes only volatile children: the driver keys, made
    // to last, cannot be created under it.
    HKEY parent = nullptr;
    // Made volatile in the scratch registry before the page opens, so each create beneath it that
    // is meant to last fails.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &parent, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(parent);
    h.Open();
    h.Select(L"Slot_2: I-6714");
    h.Click(IDC_SLOTS_CHANGE);
    // Eight boxes: each of the four ports fails once for its driver key and once for its Unimodem
    // subkey, and none of the failures stops the loop.
    ASSERT_EQ(h.seams.boxes.shown.size(), 8u);  // driver key and Unimodem subkey of four ports
    for (const testing_support::ShownBox& box : h.seams.boxes.shown) {
        EXPECT_EQ(box.text, L"RegCreateKeyEx Failed");
        EXPECT_EQ(box.caption, kAppTitle);
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OK));
    }
    // The restart still happens once even though every key failed.
    EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 1);
}

// A registration or removal that cannot be saved is not restarted away: the
// change stays in the running registry and the user is told.
TEST(SlotsPageTree, AChangeThatCannotBeSavedDoesNotRestart)
{
    for (const bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "Del" : "Change To New Module");
        Harness h({{2, {114, "6714"}}});
        h.Open();
        h.Select(L"Slot_2: I-6714");
        // Del needs a registration to remove, so the removal case first registers with a flush
        // that succeeds; only the second click meets the failing flush.
        if (removing)
            h.Click(IDC_SLOTS_CHANGE);
        h.seams.platform.calls.clear();
        h.seams.flush.result = ERROR_WRITE_FAULT;
        // ERROR_WRITE_FAULT from the flush must suppress the restart and produce the single
        // explanatory box.
        h.Click(removing ? IDC_SLOTS_DELETE : IDC_SLOTS_CHANGE);

        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 0);
        ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
        const testing_support::ShownBox& box = h.seams.boxes.shown[0];
        EXPECT_EQ(box.text, L"The change could not be saved: RegFlushKey failed, so the controller has not been "
                            L"restarted. The change is in effect until the controller restarts, and is lost then.");
        EXPECT_EQ(box.caption, L"Save Registry");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
        EXPECT_EQ(box.owner, h.Page());
        // The unsaved change is still in the running registry: after Change the COM5 key exists,
        // and after Del it is gone.
        EXPECT_EQ(h.registry.KeyExists(HKEY_LOCAL_MACHINE, DriverKey(5)), !removing);
    }
}

// ---------------------------------------------------------------------------
// Del

TEST(SlotsPageDelete, RemovesEveryKeySavesAndRestarts)
{
    Harness h({{2, {114, "6714"}}});
    h.Open();
    h.Select(L"Slot_2: I-6714");
    // Registers slot 2 as COM5 to COM8 first, then clears the flush and call records so only Del's
    // own effects are checked.
    h.Click(IDC_SLOTS_CHANGE);
    h.seams.flush.flushed.clear();
    h.seams.platform.calls.clear();
    // A driver key without "Irq": that one deletion fails, the rest go on.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, DriverKey(6).c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // The missing value makes exactly one step of the removal fail for COM6, which must report it
    // once and still remove every port key.
    RegDeleteValueW(key, L"Irq");
    RegCloseKey(key);

    h.Click(IDC_SLOTS_DELETE);
    ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
    EXPECT_EQ(h.seams.boxes.shown[0].text, L"AutoRun RegSetValueEx Failed");
    EXPECT_EQ(h.seams.boxes.shown[0].caption, kAppTitle);
    EXPECT_EQ(h.seams.boxes.shown[0].type, static_cast<UINT>(MB_OK));
    for (int com = 5; com <= 8; ++com)
        EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, DriverKey(com))) << com;
    // Only the per-port keys are removed; their Drivers\BuiltIn parent stays.
    EXPECT_TRUE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn"));
    // Saved before the restart, or the removal would be undone by it.
    EXPECT_EQ(h.seams.flush.flushed, std::vector<HKEY>{HKEY_LOCAL_MACHINE});
    EXPECT_EQ(h.seams.platform.calls, std::vector<std::string>{"Reset_Halvor"});
}

TEST(SlotsPageDelete, NothingToRemoveShowsNothingAndStillRestarts)
{
    // Every slot reads empty and no keys exist, so Del has nothing to remove.
    Harness h;
    h.Open();
    h.seams.platform.calls.clear();
    h.Click(IDC_SLOTS_DELETE);
    EXPECT_TRUE(h.seams.boxes.shown.empty());
    // Del restarts even with nothing removed, and shows no box for the missing keys.
    EXPECT_EQ(h.seams.platform.calls, std::vector<std::string>{"Reset_Halvor"});
}

}  // namespace
