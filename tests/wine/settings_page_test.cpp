/*
 * Tests the system settings page by sending it window messages and reading back its controls, a
 * private scratch registry and the records kept by faked services. Each test builds a Harness. The
 * Harness clears program-wide display state, fakes every service the page calls through Seams and
 * opens the page in a host window. The fake figures and registry keys are arranged before Open,
 * because the page reads the display mode, memory figures and backup path when it opens. Backup
 * and recovery tests add emulated NOR chips behind the flash bus and folders on drive C, then
 * compare flash regions and files byte for byte. WatchingBoxes takes over the message box service
 * for one test and notes how far other work had got at each box, which is how ordering is checked:
 * a pause before a message, reports before a restart, the hourglass until the summary.
 */
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup/FileStore.h"
#include "flash/FlashBus.h"
#include "flash/FlashMap.h"
#include "framework/Services.h"
#include "pages/settings/SystemSettingsPage.h"
#include "resources/resource.h"
#include "sim/nor/NorFlashEmulator.h"
#include "support/ControlColours.h"
#include "support/Fakes.h"
#include "support/PageHost.h"
#include "support/OnDriveC.h"
#include "support/ScratchRegistry.h"

using testing_support::FakeMemory;
using testing_support::PageHost;
using testing_support::ScratchRegistry;
using testing_support::Seams;

namespace {

// The text of the box shown after an apply that could not reach the dragged division; it is
// compared whole, so it has to match the page's string character for character.
constexpr wchar_t kBoundaryMessage[] =
    L"The boundary has been moved as far as possible. Resetting the device may allow the boundary to be moved "
    L"further";

// A fresh program with the page created under a stand-in window, every seam
// faked and the registry private.
struct Harness {
    // theDisplayMode is program-wide and would otherwise carry over from the previous test or
    // case, so each harness zeroes it; the title is set because application boxes are expected to
    // carry fw::ApplicationTitle().
    Harness()
    {
        theDisplayMode = {};
        fw::SetApplicationTitle(L"Cormadil");
    }

    // The page's own initialisation runs inside this call, so every test sets up registry keys,
    // memory figures and theDisplayMode before it for them to be seen.
    HWND Open() { return host.Open().hwnd(); }
    SystemSettingsPage& Page() const { return *host.page; }

    HWND Item(int id) const { return host.Item(id); }
    std::wstring Text(int id) const { return host.Text(id); }
    // Sends to the page's child control with this id; the LRESULT is what tests compare against
    // slider positions, ranges and combo selections.
    LRESULT Send(int id, UINT message, WPARAM w = 0, LPARAM l = 0) const { return host.Send(id, message, w, l); }
    void Click(int id) const { host.Click(id); }
    // As a slider reports: a thumb let go has moved the slider first.
    void Scroll(int code, int position, int slider = IDC_SETTINGS_MEMORY_SLIDER) const
    {
        // Only a completed drag moves the thumb before notifying; for SB_THUMBTRACK, line or end
        // codes the slider keeps its old position, which is how the clamp test shows that those
        // codes leave the division alone.
        if (code == SB_THUMBPOSITION)
            Send(slider, TBM_SETPOS, FALSE, position);
        // The slider's handle goes in lParam so the page can tell which slider reported;
        // MAKEWPARAM keeps only the low 16 bits of the position, so a position above 65,535
        // arrives cut short in this word.
        SendMessageW(Page().hwnd(), WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(Item(slider)));
    }
    // Imitates the resolution slider's custom-draw prepaint notification; the picture and caption
    // follow the slider only when this arrives.
    void RedrawResolution() const
    {
        NMCUSTOMDRAW draw{};
        draw.hdr.hwndFrom = Item(IDC_SETTINGS_RESOLUTION_SLIDER);
        draw.hdr.idFrom = IDC_SETTINGS_RESOLUTION_SLIDER;
        draw.hdr.code = NM_CUSTOMDRAW;
        draw.dwDrawStage = CDDS_PREPAINT;
        SendMessageW(Page().hwnd(), WM_NOTIFY, IDC_SETTINGS_RESOLUTION_SLIDER, reinterpret_cast<LPARAM>(&draw));
    }
    // True when the page's timer was still running (it is stopped now).
    bool StopTimer() const { return KillTimer(Page().hwnd(), 2) != FALSE; }

    // Members are built in this order and destroyed in reverse, so the page host closes the page
    // before the seams and the scratch registry it uses go away.
    ScratchRegistry registry;
    Seams seams;
    PageHost<SystemSettingsPage> host;
};

// Answers like the seams' boxes and notes, for each box, how much had
// happened by then.
class WatchingBoxes final : public fw::MessageBoxService {
public:
    // Installs itself as the message box service at once; progress is called at every Show, so
    // whatever it captures has to outlive this object.
    WatchingBoxes(Seams& seams, std::function<size_t()> progress) : seams_(seams), progress_(std::move(progress))
    {
        fw::UseMessageBoxes(this);
    }
    // Hands the service back to the seams' own boxes, so boxes shown later in the same test are
    // still recorded.
    ~WatchingBoxes() override { fw::UseMessageBoxes(&seams_.boxes); }

    int Show(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type) override
    {
        // Progress is read before the box is answered, so it tells what happened before the box
        // and not what its answer caused.
        progressAtBox.push_back(progress_());
        // Answers and records still come from the seams' boxes, so tests queue answers and read
        // shown there as usual.
        return seams_.boxes.Show(owner, text, caption, type);
    }

    // One entry per box, in the order shown; a pause counter reading 3 at the only box gives {3}.
    std::vector<size_t> progressAtBox;

private:
    Seams& seams_;
    std::function<size_t()> progress_;
};

// Exact bytes for binary registry values, compared raw against what ScratchRegistry::Read returns.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// UTF-16 little-endian with the terminating zero.
std::string Wide(std::wstring_view text)
{
    // Each wchar_t is taken as one 16-bit unit, low byte first; L"\Temp" (5 units) gives 10 bytes
    // plus 2 of terminator, the 12 that the default-set test expects.
    std::string bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

// Names for failure messages; they are plain ASCII.
std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

// The DWORD's bytes in memory order, as a REG_DWORD value is stored, for comparison with raw
// registry bytes.
std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof(value)); }

// Cuts at the last backslash; a path with none comes back whole, because find_last_of gives npos
// and substr then keeps everything.
std::wstring Folder(std::wstring path) { return path.substr(0, path.find_last_of(L'\\')); }

// The folder of the running test program, where viewer_stub.exe is looked for.
std::wstring TestFolder()
{
    wchar_t self[MAX_PATH]{};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return Folder(self);
}

// Any attribute answer counts, so a folder of that name also passes this check.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Waits for a started program's trace; it runs on its own time.
bool AppearsWithin(const std::wstring& path, DWORD milliseconds)
{
    // Polls every 50 ms, so 5,000 ms makes 100 checks; the check after the loop catches a file
    // that appears during the last sleep.
    for (DWORD waited = 0; waited < milliseconds; waited += 50) {
        if (FileExists(path))
            return true;
        Sleep(50);
    }
    return FileExists(path);
}

// Gives up after 40 tries, about two seconds; a file that does not exist ends the loop at once.
void RemoveFile(const std::wstring& path)
{
    // A program that has just left its trace may still be ending.
    for (int attempt = 0; attempt < 40 && FileExists(path) && !DeleteFileW(path.c_str()); ++attempt)
        Sleep(50);
}

// ---------------------------------------------------------------------------
// Display mode and depth

TEST(SettingsPageDisplay, ShowsAndSyncsTheDisplayMode)
{
    // before is loaded into theDisplayMode ahead of Open to show which fields the page keeps when
    // a value is absent; stored together with storedNames decides what is written to the registry.
    struct Case {
        const char* name;
        DisplayMode before;  // what the program held before the page read
        std::optional<DisplayMode> stored;
        std::vector<const wchar_t*> storedNames;  // which of the four values exist
        const wchar_t* resolution;
        const wchar_t* depth;
        const wchar_t* frequency;
        int slider;
        int depthItem;
        int frequencyItem;
        std::vector<DWORD> pauses;
    };
    // The four value names the page reads under Drivers\Display\MQ200.
    const std::vector<const wchar_t*> all{L"CxScreen", L"CyScreen", L"Bpp", L"Freq"};
    // Resolution slider positions 0 to 3 go with 320 x 240, 640 x 480, 800 x 600 and 1024 x 768,
    // so 800 x 480 lands on 2 and 1024 x 768 on 3; a combo selection is CB_ERR when the value is
    // not one of its items. With no key nothing is read and no pause is made; otherwise three 10
    // ms pauses are recorded.
    const Case cases[] = {
        {"no key", {}, std::nullopt, {}, L"0 x 0", L"0", L"0 Hz", 0, CB_ERR, CB_ERR, {}},
        {"800 x 480 picks the 800 x 600 position",
         {},
         DisplayMode{800, 480, 16, 60},
         all,
         L"800 x 480",
         L"16",
         L"60 Hz",
         2,
         3,
         1,
         {10, 10, 10}},
        {"values outside the lists", {}, DisplayMode{1024, 768, 24, 72}, all, L"1024 x 768", L"24", L"72 Hz", 3,
         CB_ERR, CB_ERR, {10, 10, 10}},
        {"640 x 480", {}, DisplayMode{640, 480, 8, 75}, all, L"640 x 480", L"8", L"75 Hz", 1, 2, 3, {10, 10, 10}},
        {"a missing value keeps the old one",
         {640, 480, 2, 70},
         DisplayMode{0, 600, 0, 0},
         {L"CyScreen"},
         L"640 x 600",
         L"2",
         L"70 Hz",
         1,
         0,
         2,
         {10, 10, 10}},
    };
    // Each case gets a fresh harness, so the fakes and theDisplayMode do not carry over between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Set after the harness constructor has zeroed it and before Open reads it; the
        // missing-value case relies on this to see 640, 2 and 70 kept.
        theDisplayMode = c.before;
        // The key is made only for cases with stored values; the first case leaves it absent
        // altogether.
        if (c.stored) {
            const DisplayMode& d = *c.stored;
            h.registry.CreateKey(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\MQ200");
            const std::pair<const wchar_t*, DWORD> values[] = {
                {L"CxScreen", d.CxScreen}, {L"CyScreen", d.CyScreen}, {L"Bpp", d.Bpp}, {L"Freq", d.Freq}};
            // Values not named in storedNames are left out, so the missing-value case writes only
            // CyScreen = 600, giving 640 x 600 with the other fields kept.
            for (const auto& [name, value] : values)
                if (std::find(c.storedNames.begin(), c.storedNames.end(), std::wstring_view(name)) !=
                    c.storedNames.end())
                    h.registry.SetDword(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\MQ200", name, value);
        }
        h.Open();
        EXPECT_EQ(h.Text(IDC_SETTINGS_CURRENT_RESOLUTION), c.resolution);
        EXPECT_EQ(h.Text(IDC_SETTINGS_CURRENT_DEPTH), c.depth);
        EXPECT_EQ(h.Text(IDC_SETTINGS_CURRENT_FREQUENCY), c.frequency);
        EXPECT_EQ(h.Send(IDC_SETTINGS_RESOLUTION_SLIDER, TBM_GETPOS), c.slider);
        EXPECT_EQ(h.Send(IDC_SETTINGS_DEPTH_LIST, CB_GETCURSEL), c.depthItem);
        EXPECT_EQ(h.Send(IDC_SETTINGS_FREQUENCY_LIST, CB_GETCURSEL), c.frequencyItem);
        // The pauses the page made through the fake clock while reading the mode, compared exactly
        // in both count and length.
        EXPECT_EQ(h.seams.clock.pauses, c.pauses);
        // In none of these cases does reading the display mode show a box.
        EXPECT_TRUE(h.seams.boxes.shown.empty());
    }
}

TEST(SettingsPageDisplay, InitialisationFillsTheHiddenControls)
{
    Harness h;
    h.Open();
    // The resolution slider covers exactly the four positions 0 to 3.
    EXPECT_EQ(h.Send(IDC_SETTINGS_RESOLUTION_SLIDER, TBM_GETRANGEMIN), 0);
    EXPECT_EQ(h.Send(IDC_SETTINGS_RESOLUTION_SLIDER, TBM_GETRANGEMAX), 3);
    // The backup field starts with the default name and no drive letter; the backup tests find the
    // same file as C:\CompactFlash\K5t5t_Backup.bak.
    EXPECT_EQ(h.Text(IDC_SETTINGS_BACKUP_PATH), L"\\CompactFlash\\K5t5t_Backup.bak");
    // Opening starts the page's timer; KillTimer succeeding here shows it was running.
    EXPECT_TRUE(h.StopTimer());
}

TEST(SettingsPageDisplay, ResolutionPictureFollowsTheSliderWhenItDraws)
{
    Harness h;
    h.Open();
    struct Step {
        int position;
        int holder;
        const wchar_t* text;
    };
    // Positions are visited out of order, so each step has to change the picture rather than keep
    // the one from the step before.
    const Step steps[] = {
        {2, IDC_SETTINGS_PICTURE_800X600, L"800 x 600 pixels"},
        {0, IDC_SETTINGS_PICTURE_320X240, L"320 x 240 pixels"},
        {3, IDC_SETTINGS_PICTURE_1024X768, L"1024 x 768 pixels"},
        {1, IDC_SETTINGS_PICTURE_640X480, L"640 x 480 pixels"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.position);
        // TBM_SETPOS sends the page no scroll notification, so the picture can change only at the
        // custom-draw message further down.
        h.Send(IDC_SETTINGS_RESOLUTION_SLIDER, TBM_SETPOS, TRUE, step.position);
        // Nothing follows the slider until it asks for drawing.
        const LRESULT before = h.Send(IDC_SETTINGS_RESOLUTION_PICTURE, STM_GETIMAGE, IMAGE_BITMAP);
        // Guards the step: if the picture already held the holder's bitmap, the equality checked
        // after the redraw would prove nothing.
        EXPECT_NE(before, h.Send(step.holder, STM_GETIMAGE, IMAGE_BITMAP));
        h.RedrawResolution();
        // The picture takes the very bitmap handle that the hidden holder control for that
        // position holds.
        EXPECT_EQ(h.Send(IDC_SETTINGS_RESOLUTION_PICTURE, STM_GETIMAGE, IMAGE_BITMAP),
                  h.Send(step.holder, STM_GETIMAGE, IMAGE_BITMAP));
        EXPECT_EQ(h.Text(IDC_SETTINGS_RESOLUTION_TEXT), step.text);
    }
}

TEST(SettingsPageDisplay, DepthButtonsWriteTwoBytes)
{
    struct Case {
        int button;
        std::string bytes;
    };
    const Case cases[] = {
        {IDC_SETTINGS_DEPTH16, Bytes({0x10, 0x00})},
        {IDC_SETTINGS_DEPTH24, Bytes({0x18, 0x00})},
        {IDC_SETTINGS_DEPTH32, Bytes({0x20, 0x00})},
    };
    Harness h;
    // The Geode key exists beforehand; the next test shows that the buttons do not create it.
    h.registry.CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Geode");
    h.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Pressing twice shows that a repeated press writes the same two-byte REG_BINARY value
        // again rather than changing it.
        for (int press = 0; press < 2; ++press) {
            h.Click(c.button);
            DWORD type = 0;
            std::string bytes;
            ASSERT_TRUE(h.registry.Read(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Geode", L"FrameBufferDepth", type, bytes));
            EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
            EXPECT_EQ(bytes, c.bytes);
        }
    }
    EXPECT_TRUE(h.seams.boxes.shown.empty());
    // A depth change asks for no registry flush.
    EXPECT_TRUE(h.seams.flush.flushed.empty());
}

TEST(SettingsPageDisplay, DepthButtonsWithoutTheGraphicsKeyDoNothing)
{
    Harness h;
    h.Open();
    for (int button : {IDC_SETTINGS_DEPTH16, IDC_SETTINGS_DEPTH24, IDC_SETTINGS_DEPTH32})
        h.Click(button);
    // Without the key nothing is written and the key is not created.
    EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Geode"));
    EXPECT_TRUE(h.seams.boxes.shown.empty());
}

TEST(SettingsPageDisplay, OnlyTheRecoveryButtonIsRed)
{
    Harness h;
    h.Open();
    // Whichever colour request the button makes.
    for (UINT message : {WM_CTLCOLORBTN, WM_CTLCOLORSTATIC}) {
        SCOPED_TRACE(message);
        // The recovery button is given as the one to be red, with the registry defaults button and
        // a depth button passed as the other controls the check is made against.
        testing_support::ExpectOnlyRed(h.Page().hwnd(), message, IDC_SETTINGS_RECOVER_FACTORY,
                                       fw::TextBackground::TextColour,
                                       {IDC_SETTINGS_REGISTRY_DEFAULTS, IDC_SETTINGS_DEPTH24});
    }
}

// ---------------------------------------------------------------------------
// Memory division

TEST(SettingsPageMemory, SetsUpTheSliderAndFigures)
{
    Harness h;
    // 16,384 pages of 4 KiB: 4,096 storage (1,024 in use), 12,288 program
    // (2,048 in use, shown with one page more).
    h.seams.memory.Divide(4096, 4096, 12288, 1024, 2048);
    h.Open();
    // One slider position is 16 pages: 16,384 / 16 = 1,024 positions, counted from 1 and not from
    // 0.
    EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETRANGEMIN), 1);
    EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETRANGEMAX), 1024);
    // A tick every 13 positions from the start of the range.
    EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETTIC, 0), 14);
    EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETTIC, 1), 27);
    // Page size 3: a page-up or page-down press moves the thumb by three positions.
    EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETPAGESIZE), 3);
    // The thumb shows the current storage division: 4,096 pages / 16 = 256.
    EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETPOS), 256);
    // Band: storage in use (1,024 / 16) to program in use plus 48 pages
    // ((16,384 - 2,049 - 48) / 16).
    EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETSELSTART), 64);
    EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETSELEND), 892);
    // Kilobytes are pages times 4: 4,096 x 4 = 16,384 KB of storage, 1,024 x 4 = 4,096 KB of it in
    // use; program memory is 12,288 x 4 = 49,152 KB, with (2,048 + 1) x 4 = 8,196 KB in use.
    EXPECT_EQ(h.Text(IDC_SETTINGS_STORAGE_ALLOCATED), L"16384KB");
    EXPECT_EQ(h.Text(IDC_SETTINGS_STORAGE_IN_USE), L"4096KB");
    EXPECT_EQ(h.Text(IDC_SETTINGS_PROGRAM_ALLOCATED), L"49152KB");
    EXPECT_EQ(h.Text(IDC_SETTINGS_PROGRAM_IN_USE), L"8196KB");
    // The slider starts disabled; the mouse drag test calls EnableMemorySlider before it uses the
    // mouse on it.
    EXPECT_FALSE(IsWindowEnabled(h.Item(IDC_SETTINGS_MEMORY_SLIDER)));
    // The page queries memory status at least once and passes 32 as the structure length every
    // time.
    ASSERT_FALSE(h.seams.memory.statusLengths.empty());
    for (DWORD length : h.seams.memory.statusLengths)
        EXPECT_EQ(length, 32u);
    // Opening only reads the figures; it asks for no division.
    EXPECT_TRUE(h.seams.memory.requests.empty());
}

TEST(SettingsPageMemory, PagesUnderOneKilobyteAreRefused)
{
    // Zero, a middle value and the largest byte count below 1,024.
    for (DWORD pageBytes : {0u, 512u, 1023u}) {
        SCOPED_TRACE(pageBytes);
        Harness h;
        h.seams.memory.Divide(pageBytes, 4096, 12288, 1024, 2048);
        h.Open();
        // No figures instead of the template's, which would pass for
        // measurements; the slider stays untouched.
        for (int text : {IDC_SETTINGS_STORAGE_ALLOCATED, IDC_SETTINGS_STORAGE_IN_USE, IDC_SETTINGS_PROGRAM_ALLOCATED,
                         IDC_SETTINGS_PROGRAM_IN_USE})
            EXPECT_EQ(h.Text(text), L"") << text;
        EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETPOS), 0);

        // A completed drag followed by Confirm Settings still asks for nothing.
        h.Scroll(SB_THUMBPOSITION, 50);
        h.Click(IDC_SETTINGS_CONFIRM);
        EXPECT_EQ(h.Text(IDC_SETTINGS_STORAGE_ALLOCATED), L"");
        EXPECT_TRUE(h.seams.memory.requests.empty());
        EXPECT_TRUE(h.seams.boxes.shown.empty());
        // The timer is not running at this point.
        EXPECT_FALSE(h.StopTimer());
    }
}

// A controller whose slider has more positions than 16 bits hold, signed or
// not, gets its whole range, thumb and band.
TEST(SettingsPageMemory, LargeMemoryKeepsTheWholeSlider)
{
    struct Case {
        const char* name;
        DWORD pageBytes, storage, program, storageUsed, programUsed;
        int positions, position, bandLow, bandHigh;
        const wchar_t* storageText;
        const wchar_t* programText;
    };
    const Case cases[] = {
        // 4 GiB in 64 KiB pages: 65,536 pages.
        {"64 KiB pages", 65536, 16384, 49152, 4096, 8192, 4096, 1024, 256, 3580, L"1048576KB", L"3145728KB"},
        // 4 GiB in 4 KiB pages: 1,048,576 pages, 65,536 positions.
        {"4 KiB pages", 4096, 262144, 786432, 65536, 131072, 65536, 16384, 4096, 57340, L"1048576KB",
         L"3145728KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.seams.memory.Divide(c.pageBytes, c.storage, c.program, c.storageUsed, c.programUsed);
        h.Open();
        EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETRANGEMIN), 1);
        // 64 KiB pages: 65,536 pages give 4,096 positions, thumb 16,384 / 16 = 1,024, band 4,096 /
        // 16 = 256 to (65,536 - 8,193 - 48) / 16 = 3,580, storage 16,384 x 64 = 1,048,576 KB. For
        // 4 KiB pages the 65,536 positions are one more than 16 unsigned bits hold, and the band
        // ends at (1,048,576 - 131,073 - 48) / 16 = 57,340.
        EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETRANGEMAX), c.positions);
        EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETPOS), c.position);
        EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETSELSTART), c.bandLow);
        EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETSELEND), c.bandHigh);
        EXPECT_EQ(h.Text(IDC_SETTINGS_STORAGE_ALLOCATED), c.storageText);
        EXPECT_EQ(h.Text(IDC_SETTINGS_PROGRAM_ALLOCATED), c.programText);
    }
}

// A drag made with the mouse on a slider of 131,072 positions (2 GiB in
// 1 KiB pages): the thumb let go beyond 65,535 lands where it was let go,
// not at the 16 bits the scroll message carries.
TEST(SettingsPageMemory, MouseDragBeyondSixteenBitsLandsWhereTheThumbWasLetGo)
{
    Harness h;
    // Band 4,096 to 122,876 positions; the thumb may go from 4,098 to 122,868.
    h.seams.memory.Divide(1024, 262144, 1835008, 65536, 131072);
    h.Open();
    // The slider starts disabled, and the mouse needs it enabled.
    h.Page().EnableMemorySlider();
    const HWND slider = h.Item(IDC_SETTINGS_MEMORY_SLIDER);
    // 2,097,152 pages / 16 = 131,072 positions, twice what 16 bits hold.
    ASSERT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETRANGEMAX), 131072);

    // The thumb is grabbed at its centre and let go three quarters of the way along the channel;
    // the asserts confirm that this lands beyond 65,535 and below the thumb's upper limit.
    RECT thumb{}, channel{};
    SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    SendMessageW(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    const int y = (thumb.top + thumb.bottom) / 2;
    const int grab = (thumb.left + thumb.right) / 2;
    const int release = channel.left + (channel.right - channel.left) * 3 / 4;
    // Mouse messages go straight to the slider, so it tracks the drag itself and reports to the
    // page with WM_HSCROLL, whose word carries only 16 bits of the position.
    SendMessageW(slider, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(grab, y));
    SendMessageW(slider, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(release, y));
    // Read before the button is released: this is the slider's own position, the one the page has
    // to keep.
    const LRESULT dragged = h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETPOS);
    ASSERT_GT(dragged, 65535) << "the drag did not go past 16 bits";
    ASSERT_LT(dragged, 122868) << "the drag went beyond the band";
    // Releasing the button ends the drag; the page's handling of that notification is what is
    // under test.
    SendMessageW(slider, WM_LBUTTONUP, 0, MAKELPARAM(release, y));

    // The release did not move the thumb, neither to the 16-bit figure in the scroll message nor
    // by clamping.
    EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETPOS), dragged);
    // Each position is 16 pages of 1 KiB, so 16 KB; program memory is the rest of the 2,097,152
    // KB.
    EXPECT_EQ(h.Text(IDC_SETTINGS_STORAGE_ALLOCATED), std::to_wstring(dragged * 16) + L"KB");
    EXPECT_EQ(h.Text(IDC_SETTINGS_PROGRAM_ALLOCATED), std::to_wstring(2097152 - dragged * 16) + L"KB");
    h.Click(IDC_SETTINGS_CONFIRM);
    // A single request, in pages, for exactly the dragged division.
    EXPECT_EQ(h.seams.memory.requests, std::vector<DWORD>{static_cast<DWORD>(dragged * 16)});
}

// Figures that report more free memory than there is have nothing in use:
// the in-use counts do not wrap round to billions of pages.
TEST(SettingsPageMemory, MoreFreeThanThereIsCountsAsNothingInUse)
{
    struct Case {
        const char* name;
        std::function<void(FakeMemory&)> figures;
        const wchar_t* storageInUse;
        const wchar_t* programInUse;
        int bandLow, bandHigh;
    };
    const Case cases[] = {
        // A band from 0 starts at the slider's first position, 1.
        {"store", [](FakeMemory& m) { m.storeFree = 5000 * 4096; }, L"0KB", L"8196KB", 1, 892},
        // Program memory in use is shown with one page more.
        {"program memory", [](FakeMemory& m) { m.availPhys = m.totalPhys + 10 * 4096; }, L"4096KB", L"4KB", 64,
         1020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.seams.memory.Divide(4096, 4096, 12288, 1024, 2048);
        // Overrides one figure from Divide before Open reads them.
        c.figures(h.seams.memory);
        h.Open();
        EXPECT_EQ(h.Text(IDC_SETTINGS_STORAGE_IN_USE), c.storageInUse);
        EXPECT_EQ(h.Text(IDC_SETTINGS_PROGRAM_IN_USE), c.programInUse);
        // "store": 5,000 free pages against 4,096 allocated gives 0 in use, so the band starts at
        // the slider's first position. "program memory": 0 in use plus one page gives 4 KB, and
        // the band ends at (16,384 - 1 - 48) / 16 = 1,020.
        EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETSELSTART), c.bandLow);
        EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETSELEND), c.bandHigh);
    }
}

TEST(SettingsPageMemory, DragIsClampedToTheBand)
{
    struct Figures {
        DWORD pageBytes, storage, program, storageUsed, programUsed;
    };
    // 4 KiB pages: band 64 to 892, the thumb may go from 64 to 890.
    const Figures pages4k{4096, 4096, 12288, 1024, 2048};
    // 1 KiB pages: band 256 to 3,580 ((65,536 - 8,193 - 48) / 16); 32 KB
    // more storage and 128 KB more program memory keep the thumb within
    // 258 to 3,572.
    const Figures pages1k{1024, 16384, 49152, 4096, 8192};
    // expected is the memory slider's position after the scroll; moved says whether Confirm
    // Settings then asks for a division.
    struct Case {
        const char* name;
        Figures figures;
        int code;
        int position;
        int slider;  // the control that reports
        int expected;
        const wchar_t* storage;
        const wchar_t* program;
        bool moved;
    };
    // At 4 KiB pages a position is 64 KB: the 128 KB reserve takes the top from 892 to 890, while
    // 32 KB is half a position and leaves the low end at 64. At 1 KiB pages a position is 16 KB:
    // 256 becomes 258 and 3,580 becomes 3,572.
    const Case cases[] = {
        {"4 KB inside", pages4k, SB_THUMBPOSITION, 500, IDC_SETTINGS_MEMORY_SLIDER, 500, L"32000KB", L"33536KB", true},
        {"4 KB above", pages4k, SB_THUMBPOSITION, 891, IDC_SETTINGS_MEMORY_SLIDER, 890, L"56960KB", L"8576KB", true},
        {"4 KB at the top", pages4k, SB_THUMBPOSITION, 890, IDC_SETTINGS_MEMORY_SLIDER, 890, L"56960KB", L"8576KB",
         true},
        {"4 KB below", pages4k, SB_THUMBPOSITION, 10, IDC_SETTINGS_MEMORY_SLIDER, 64, L"4096KB", L"61440KB", true},
        {"1 KB just below", pages1k, SB_THUMBPOSITION, 257, IDC_SETTINGS_MEMORY_SLIDER, 258, L"4128KB", L"61408KB",
         true},
        {"1 KB above", pages1k, SB_THUMBPOSITION, 4000, IDC_SETTINGS_MEMORY_SLIDER, 3572, L"57152KB", L"8384KB",
         true},
        {"thumb still moving", pages4k, SB_THUMBTRACK, 1000, IDC_SETTINGS_MEMORY_SLIDER, 256, L"16384KB", L"49152KB",
         false},
        {"arrow key", pages4k, SB_LINEDOWN, 0, IDC_SETTINGS_MEMORY_SLIDER, 256, L"16384KB", L"49152KB", false},
        {"end of scroll", pages4k, SB_ENDSCROLL, 0, IDC_SETTINGS_MEMORY_SLIDER, 256, L"16384KB", L"49152KB", false},
        {"the resolution slider", pages4k, SB_THUMBPOSITION, 3, IDC_SETTINGS_RESOLUTION_SLIDER, 256, L"16384KB",
         L"49152KB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const Figures& f = c.figures;
        h.seams.memory.Divide(f.pageBytes, f.storage, f.program, f.storageUsed, f.programUsed);
        h.Open();
        // Only SB_THUMBPOSITION positions the reporting slider first, so for the other codes the
        // memory thumb is still at 256.
        h.Scroll(c.code, c.position, c.slider);
        // "4 KB inside": 500 x 16 = 8,000 pages, x 4 = 32,000 KB of storage and (16,384 - 8,000) x
        // 4 = 33,536 KB of program memory.
        EXPECT_EQ(h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETPOS), c.expected);
        EXPECT_EQ(h.Text(IDC_SETTINGS_STORAGE_ALLOCATED), c.storage);
        EXPECT_EQ(h.Text(IDC_SETTINGS_PROGRAM_ALLOCATED), c.program);
        // Only a completed drag makes Confirm Settings apply.
        h.Click(IDC_SETTINGS_CONFIRM);
        EXPECT_EQ(h.seams.memory.requests.empty(), !c.moved);
    }
}

TEST(SettingsPageMemory, ConfirmWithoutDragOnlyStopsTheTimer)
{
    Harness h;
    // NORVEX exists, so MemDivision could be written; its absence afterwards shows that nothing
    // was applied.
    h.registry.CreateKey(HKEY_LOCAL_MACHINE, L"NORVEX");
    h.Open();
    h.Click(IDC_SETTINGS_CONFIRM);
    // Confirm Settings stopped the timer even without a drag.
    EXPECT_FALSE(h.StopTimer());
    EXPECT_TRUE(h.seams.memory.requests.empty());
    EXPECT_TRUE(h.seams.boxes.shown.empty());
    EXPECT_FALSE(h.registry.ValueExists(HKEY_LOCAL_MACHINE, L"NORVEX", L"MemDivision"));

    // Once dragged, every Confirm Settings applies again.
    h.Scroll(SB_THUMBPOSITION, 500);
    h.Click(IDC_SETTINGS_CONFIRM);
    h.Click(IDC_SETTINGS_CONFIRM);
    // 500 x 16 = 8,000 pages, asked for once per Confirm Settings although nothing changed between
    // the two.
    EXPECT_EQ(h.seams.memory.requests, (std::vector<DWORD>{8000, 8000}));
}

// The memory group as the platform's figures make it: thumb, allocated and
// in-use kilobytes.
struct MemoryShown {
    // position is the memory thumb; the four strings are kilobyte figures with the KB suffix, as
    // the controls show them.
    LRESULT position;
    std::wstring storage, storageInUse, program, programInUse;
    bool operator==(const MemoryShown&) const = default;
};

// gtest finds this PrintTo through argument lookup and uses it to print both sides when an
// EXPECT_EQ on MemoryShown fails.
void PrintTo(const MemoryShown& m, std::ostream* os)
{
    *os << m.position << ", " << Narrow(m.storage) << " (" << Narrow(m.storageInUse) << "), " << Narrow(m.program)
        << " (" << Narrow(m.programInUse) << ")";
}

// Derives from the fake's own figures what the controls should show, by the rules the figures
// tests pin down: thumb at storagePages / 16, kilobytes as pages x pageSize / 1024, storage in use
// as allocated minus free store pages, and program in use as total minus available physical pages
// plus one.
MemoryShown HeldBy(const FakeMemory& m)
{
    const long long kb = m.pageSize / 1024;
    const long long total = static_cast<long long>(m.storagePages) + m.programPages;
    const auto text = [](long long value) { return std::to_wstring(value) + L"KB"; };
    // kb is long long, so every product is computed in 64 bits; free bytes are divided into pages
    // before they are subtracted, as in the page's figures.
    return {static_cast<LRESULT>(m.storagePages / 16), text(m.storagePages * kb), text((m.storagePages - m.storeFree / m.pageSize) * kb),
            text((total - m.storagePages) * kb), text((m.totalPhys / m.pageSize - m.availPhys / m.pageSize + 1) * kb)};
}

// Reads the same five figures back from the controls, for comparison with HeldBy.
MemoryShown ShownBy(const Harness& h)
{
    return {h.Send(IDC_SETTINGS_MEMORY_SLIDER, TBM_GETPOS), h.Text(IDC_SETTINGS_STORAGE_ALLOCATED),
            h.Text(IDC_SETTINGS_STORAGE_IN_USE), h.Text(IDC_SETTINGS_PROGRAM_ALLOCATED),
            h.Text(IDC_SETTINGS_PROGRAM_IN_USE)};
}

// After every apply, whatever the platform accepted or refused, the page
// shows the division the platform holds.
TEST(SettingsPageMemory, ApplySearchesWhenRefusedAndShowsWhatThePlatformHolds)
{
    using Range = std::pair<DWORD, DWORD>;  // storage counts refused, both ends included
    using Refused = std::vector<Range>;
    using Requests = std::vector<DWORD>;
    // A single range covering every count, so every request is refused.
    const Refused everything{{0, MAXDWORD}};
    // Two ranges around one count; allBut(16) refuses 0 to 15 and everything from 17 up.
    const auto allBut = [](DWORD accepted) { return Refused{{0, accepted - 1}, {accepted + 1, MAXDWORD}}; };
    struct Case {
        const char* name;
        std::function<void(FakeMemory&)> figures;
        std::optional<int> earlierDrag;  // an apply that succeeded before this one
        int drag;
        std::function<void(FakeMemory&)> beforeConfirm;  // the platform changes meanwhile
        Refused refused;
        bool norvex;
        std::optional<Requests> requests;  // of this apply; nothing: the whole search, not listed
        DWORD held;                   // storage pages the platform holds afterwards
        std::optional<DWORD> memDivision;
        bool boundaryMessage;
    };
    // 16,384 pages of 4 KiB: band 64 to 892, reserve 32 pages; the search
    // stays within 1,040 to 14,256 pages.
    const auto roomy = [](FakeMemory& m) { m.Divide(4096, 4096, 12288, 1024, 2048); };
    // Storage in use reaches the top of the band: nothing lies between.
    const auto tight = [](FakeMemory& m) { m.Divide(4096, 8000, 8384, 8000, 8335); };
    // Programs leave one position of band (16 pages), less than the 32
    // pages of reserve: the first count would be below zero.
    const auto crowded = [](FakeMemory& m) { m.Divide(4096, 64, 16320, 16, 16310); };
    // No storage in use: the lowest boundary the search finds, 16 pages,
    // lies above less than the reserve.
    const auto empty = [](FakeMemory& m) { m.Divide(4096, 4096, 12288, 0, 2048); };
    // For cases where the platform does not change between the drag and Confirm Settings.
    const auto nothing = [](FakeMemory&) {};
    // Counts down from 14,240 and up from it, in steps of 16.
    std::vector<DWORD> farRight{14240};
    // The list ends once the downward count reaches 8,992, the first below the refused 9,000; only
    // 14,256 is tried upward, because a second upward step would pass the search's top.
    for (DWORD i = 1; 14240 - 16 * i >= 8992; ++i) {
        farRight.push_back(14240 - 16 * i);
        if (14240 + 16 * i <= 14256 && 14240 - 16 * i > 8992)
            farRight.push_back(14240 + 16 * i);
    }
    // After the downward find at 8,992 the page asks for 32 pages less, 8,960, which is accepted
    // and held.
    farRight.push_back(8960);
    // In "down found" the search tries 8,000, then 7,984 and 8,016 going outward by 16, accepts
    // 7,968, then asks for 7,936, which is refused, so 7,968 is held; "up found" makes no such
    // request after 8,016. In these cases MemDivision is written only when the first request is
    // accepted; otherwise the boundary message follows.
    const Case cases[] = {
        {"accepted", roomy, std::nullopt, 500, nothing, {}, true, Requests{8000}, 8000, 8000, false},
        {"accepted without NORVEX", roomy, std::nullopt, 500, nothing, {}, false, Requests{8000}, 8000, std::nullopt, false},
        {"clamped below the reserve",
         roomy,
         std::nullopt,
         890,
         // Programs grew: the band now ends at 767.
         [](FakeMemory& m) { m.availPhys -= 2000 * 4096; },
         {},
         true,
         Requests{767 * 16 - 32},
         767 * 16 - 32,
         767 * 16 - 32,
         false},
        {"up found", roomy, std::nullopt, 500, nothing, allBut(8016), true, Requests{8000, 7984, 8016}, 8016, std::nullopt,
         true},
        {"down found, the reserve below it refused",
         roomy,
         std::nullopt,
         500,
         nothing,
         allBut(7968),
         true,
         Requests{8000, 7984, 8016, 7968, 7968 - 32},
         7968,
         std::nullopt,
         true},
        // The controller's default description refuses 9,000 to 16,384.
        {"dragged far right over a refused range", roomy, std::nullopt, 890, nothing, {{9000, 16384}}, true, farRight,
         8960, std::nullopt, true},
        {"refused outright", roomy, std::nullopt, 500, nothing, everything, true, std::nullopt, 4096, std::nullopt,
         true},
        // Back to the division in force, which the earlier apply stored.
        {"refused after an earlier apply", roomy, 600, 500, nothing, everything, true, std::nullopt, 9600, 9600, true},
        {"nothing to try", tight, std::nullopt, 700, nothing, everything, true, Requests{7968}, 8000, std::nullopt, true},
        // Counts below zero are refused without being asked for.
        {"band below the reserve", crowded, std::nullopt, 3, nothing, {}, true, Requests{}, 64, std::nullopt, true},
        {"reserve deeper than the boundary found", empty, std::nullopt, 2, nothing, allBut(16), true, Requests{32, 16}, 16,
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Progress is the number of clock pauses, so each box records how many pauses had already
        // been made.
        WatchingBoxes boxes(h.seams, [&h] { return h.seams.clock.pauses.size(); });
        c.figures(h.seams.memory);
        if (c.norvex)
            h.registry.CreateKey(HKEY_LOCAL_MACHINE, L"NORVEX");
        h.Open();
        // The earlier apply runs before the refusal rules below are installed, and its requests
        // are then cleared so the case's list holds only its own.
        if (c.earlierDrag) {
            h.Scroll(SB_THUMBPOSITION, *c.earlierDrag);
            h.Click(IDC_SETTINGS_CONFIRM);
            h.seams.memory.requests.clear();
        }
        const Refused refused = c.refused;
        // Answers each request from the case's ranges, both ends included; a count in no range is
        // accepted.
        h.seams.memory.decide = [refused](DWORD pages) {
            for (const Range& range : refused)
                if (range.first <= pages && pages <= range.second)
                    return ce::kDivisionFailed;
            return ce::kDivisionChanged;
        };
        h.Scroll(SB_THUMBPOSITION, c.drag);
        // The page's clamp at Confirm Settings uses figures changed after the drag, as the
        // "clamped below the reserve" case shows: band end 767, request 767 x 16 - 32 = 12,240.
        c.beforeConfirm(h.seams.memory);
        h.Click(IDC_SETTINGS_CONFIRM);

        // Without a list the search's many requests are not compared; only the outcome is.
        if (c.requests) {
            EXPECT_EQ(h.seams.memory.requests, *c.requests);
        }
        EXPECT_EQ(h.seams.memory.storagePages, c.held);
        // Whatever the platform accepted or refused, the controls show the division it holds.
        EXPECT_EQ(ShownBy(h), HeldBy(h.seams.memory));
        DWORD type = 0;
        std::string bytes;
        if (c.memDivision) {
            ASSERT_TRUE(h.registry.Read(HKEY_LOCAL_MACHINE, L"NORVEX", L"MemDivision", type, bytes));
            EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
            EXPECT_EQ(bytes, Dword(*c.memDivision));
        } else {
            EXPECT_FALSE(h.registry.ValueExists(HKEY_LOCAL_MACHINE, L"NORVEX", L"MemDivision"));
        }
        // In no case does the page create NORVEX; the key exists afterwards only where the case
        // made it.
        EXPECT_EQ(h.registry.KeyExists(HKEY_LOCAL_MACHINE, L"NORVEX"), c.norvex);
        if (c.boundaryMessage) {
            ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
            const auto& box = h.seams.boxes.shown[0];
            EXPECT_EQ(box.text, kBoundaryMessage);
            EXPECT_EQ(box.caption, fw::ApplicationTitle());
            EXPECT_EQ(box.owner, fw::MainWindow());
            EXPECT_EQ(box.type, static_cast<UINT>(MB_OK));
            // The pause of one second comes before the message.
            EXPECT_EQ(h.seams.clock.pauses.back(), 1000u);
            // A count equal to the final number of pauses means no pause came after the box.
            EXPECT_EQ(boxes.progressAtBox, std::vector<size_t>{h.seams.clock.pauses.size()});
        } else {
            EXPECT_TRUE(h.seams.boxes.shown.empty());
            // Without a message no one-second pause is made.
            EXPECT_EQ(std::count(h.seams.clock.pauses.begin(), h.seams.clock.pauses.end(), 1000u), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Default registry set, registration script, language

struct DefaultValue {
    // The root, key path, value name, registry type and exact bytes expected after Registry
    // Defaults.
    HKEY root;
    const wchar_t* key;
    const wchar_t* name;
    DWORD type;
    std::string bytes;
};

// The 22 values in the order the next test indexes them: 0 Depend71, 1 Launch71, 2 to 11 Depend80
// to Depend89, 12 Wallpaper, 13 to 17 the five font links, 18 the web server root, 19 the file
// server folder, and 20 and 21 the two Geode values.
std::vector<DefaultValue> DefaultSet()
{
    const std::string after50 = Bytes({0x32, 0x00});
    const std::string after71 = Bytes({0x47, 0x00});
    // One string shared by all five font links.
    const std::string fontLink = Wide(L"\\Windows\\mingliu.ttc,PMingLiU");
    const wchar_t* init = L"Init";
    const wchar_t* link = L"SOFTWARE\\Microsoft\\FontLink\\SystemLink";
    std::vector<DefaultValue> set{
        {HKEY_LOCAL_MACHINE, init, L"Depend71", REG_BINARY, after50},
        {HKEY_LOCAL_MACHINE, init, L"Launch71", REG_SZ, Wide(L"\\System_Disk\\NORVEX\\System\\MAInit.exe")},
    };
    for (const wchar_t* name : {L"Depend80", L"Depend81", L"Depend82", L"Depend83", L"Depend84", L"Depend85",
                                L"Depend86", L"Depend87", L"Depend88", L"Depend89"})
        set.push_back({HKEY_LOCAL_MACHINE, init, name, REG_BINARY, after71});
    set.push_back({HKEY_CURRENT_USER, L"ControlPanel\\Desktop", L"Wallpaper", REG_SZ,
                   Wide(L"\\System_Disk\\NORVEX\\System\\Quilmo-P.jpg")});
    for (const wchar_t* font : {L"Tahoma", L"Courier New", L"Arial", L"Times New Roman", L"Symbol"})
        set.push_back({HKEY_LOCAL_MACHINE, link, font, REG_SZ, fontLink});
    set.push_back({HKEY_LOCAL_MACHINE, L"Comm\\HTTPD\\VROOTS\\/", L"Default", REG_SZ,
                   Wide(L"\\System_Disk\\NORVEX\\WWW")});
    set.push_back({HKEY_LOCAL_MACHINE, L"Comm\\FTPD", L"DefaultDir", REG_SZ, Wide(L"\\Temp")});
    set.push_back({HKEY_LOCAL_MACHINE, L"SOFTWARE\\Geode", L"FrameBufferDepth", REG_BINARY, Bytes({0x10, 0x00})});
    set.push_back({HKEY_LOCAL_MACHINE, L"SOFTWARE\\Geode", L"Resolution", REG_SZ, Wide(L"800 600 60")});
    return set;
}

TEST(SettingsPageDefaults, WritesTheDefaultSetByteForByte)
{
    const std::vector<DefaultValue> set = DefaultSet();
    ASSERT_EQ(set.size(), 22u);
    // The string sizes the set is known by, terminators included.
    EXPECT_EQ(set[1].bytes.size(), 76u);
    EXPECT_EQ(set[12].bytes.size(), 80u);
    EXPECT_EQ(set[13].bytes.size(), 60u);
    EXPECT_EQ(set[18].bytes.size(), 48u);
    EXPECT_EQ(set[19].bytes.size(), 12u);
    EXPECT_EQ(set[21].bytes.size(), 22u);

    Harness h;
    // Every key is made first, because the page writes only into keys that exist, as the next test
    // shows.
    for (const DefaultValue& v : set)
        h.registry.CreateKey(v.root, v.key);
    // Values already there are replaced.
    h.registry.SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Geode", L"FrameBufferDepth", 32);
    h.Open();
    h.Click(IDC_SETTINGS_REGISTRY_DEFAULTS);
    for (const DefaultValue& v : set) {
        SCOPED_TRACE(Narrow(v.name));
        DWORD type = 0;
        std::string bytes;
        ASSERT_TRUE(h.registry.Read(v.root, v.key, v.name, type, bytes));
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(bytes, v.bytes);
    }
    EXPECT_TRUE(h.seams.boxes.shown.empty());
    // Registry Defaults shows no box, asks for no flush and does not restart the controller.
    EXPECT_TRUE(h.seams.flush.flushed.empty());
    EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 0);
}

TEST(SettingsPageDefaults, AMissingKeySkipsOnlyItsValues)
{
    struct Missing {
        HKEY root;
        const wchar_t* key;
    };
    // Each key is missing in turn; it holds one value, twelve and two values in that order.
    const Missing cases[] = {
        {HKEY_CURRENT_USER, L"ControlPanel\\Desktop"},
        {HKEY_LOCAL_MACHINE, L"Init"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Geode"},
    };
    const std::vector<DefaultValue> set = DefaultSet();
    for (const Missing& missing : cases) {
        SCOPED_TRACE(Narrow(missing.key));
        Harness h;
        // A value is skipped when both its root and its key match the missing one.
        auto isMissing = [&](const DefaultValue& v) {
            return v.root == missing.root && std::wstring_view(v.key) == missing.key;
        };
        for (const DefaultValue& v : set)
            if (!isMissing(v))
                h.registry.CreateKey(v.root, v.key);
        h.Open();
        h.Click(IDC_SETTINGS_REGISTRY_DEFAULTS);
        // The page does not create the missing key.
        EXPECT_FALSE(h.registry.KeyExists(missing.root, missing.key));
        for (const DefaultValue& v : set) {
            if (!isMissing(v)) {
                EXPECT_TRUE(h.registry.ValueExists(v.root, v.key, v.name)) << Narrow(v.name);
            }
        }
        EXPECT_TRUE(h.seams.boxes.shown.empty());
    }
}

// A registration script in the test prefix that appends a line to a file
// each time it runs.
class RegistrationScript {
public:
    // Folders are made outer first, since CreateDirectoryW makes one level and just fails on one
    // that exists; an earlier runs.txt is deleted so the count starts at 0.
    RegistrationScript()
    {
        CreateDirectoryW(L"C:\\System_Disk", nullptr);
        CreateDirectoryW(L"C:\\System_Disk\\Quilmo-P", nullptr);
        CreateDirectoryW(L"C:\\System_Disk\\Quilmo-P\\Vantu", nullptr);
        DeleteFileW(kRuns);
        // A one-line batch file: each run appends a line "ran" to runs.txt.
        HANDLE file = CreateFileW(kScript, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        const char text[] = "@echo ran>>C:\\System_Disk\\Quilmo-P\\Vantu\\runs.txt\r\n";
        DWORD written = 0;
        WriteFile(file, text, sizeof(text) - 1, &written, nullptr);
        CloseHandle(file);
    }
    // RemoveFile retries while a run that is just ending may still hold a file; folders go
    // innermost first because RemoveDirectoryW removes only empty ones.
    ~RegistrationScript()
    {
        RemoveFile(kScript);
        RemoveFile(kRuns);
        RemoveDirectoryW(L"C:\\System_Disk\\Quilmo-P\\Vantu");
        RemoveDirectoryW(L"C:\\System_Disk\\Quilmo-P");
        RemoveDirectoryW(L"C:\\System_Disk");
    }

    // Counts lines in runs.txt, and a missing file means 0; sharing read and write lets it open
    // even while a run could still append. At most 255 bytes are read, plenty for the three runs
    // here.
    int Runs() const
    {
        HANDLE file = CreateFileW(kRuns, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 0;
        char text[256]{};
        DWORD read = 0;
        ReadFile(file, text, sizeof(text) - 1, &read, nullptr);
        CloseHandle(file);
        return static_cast<int>(std::count(text, text + read, '\n'));
    }

private:
    // The script the page starts for both Registry Defaults and Register ActiveX, as the shell
    // request test shows.
    static constexpr wchar_t kScript[] = L"C:\\System_Disk\\Quilmo-P\\Vantu\\RegistryOCX.bat";
    static constexpr wchar_t kRuns[] = L"C:\\System_Disk\\Quilmo-P\\Vantu\\runs.txt";
};

TEST(SettingsPageDefaults, RegistrationRunsToTheEndEachTime)
{
    OnDriveC drive;
    RegistrationScript script;
    Harness h;
    h.Open();
    // The command returns only when the script has ended, so its line is
    // there at once.
    h.Click(IDC_SETTINGS_REGISTRY_DEFAULTS);
    // One line after one click, and the next click adds one more.
    EXPECT_EQ(script.Runs(), 1);
    h.Click(IDC_SETTINGS_REGISTRY_DEFAULTS);
    EXPECT_EQ(script.Runs(), 2);
    // Register ActiveX runs the same script.
    h.Click(IDC_SETTINGS_REGISTER_ACTIVEX);
    EXPECT_EQ(script.Runs(), 3);
    EXPECT_TRUE(h.seams.boxes.shown.empty());
}

TEST(SettingsPageDefaults, MissingScriptOrAppletReturnsSilently)
{
    OnDriveC drive;
    Harness h;
    h.Open();
    // With no RegistrationScript set up, the script is not there.
    for (int button : {IDC_SETTINGS_REGISTER_ACTIVEX, IDC_SETTINGS_REGISTRY_DEFAULTS, IDC_SETTINGS_LANGUAGE})
        h.Click(button);
    EXPECT_TRUE(h.seams.boxes.shown.empty());
}

// The shell's request record, whole: the structure's own size, the process
// handle asked for and the shell's own error box declined, no owner, no verb
// (the file's default action), no parameters or folder, shown (5), zeros
// elsewhere.
TEST(SettingsPageDefaults, ShellRequestsOpenTheFileByItsDefaultActionShown)
{
    OnDriveC drive;
    Harness h;
    h.Open();
    // Language first, then Register ActiveX; the shell requests are compared in that order.
    h.Click(IDC_SETTINGS_LANGUAGE);
    h.Click(IDC_SETTINGS_REGISTER_ACTIVEX);
    const std::wstring files[] = {L"\\Windows\\intll.cpl", L"\\System_Disk\\Quilmo-P\\Vantu\\RegistryOCX.bat"};
    ASSERT_EQ(h.seams.shell.requests.size(), std::size(files));
    for (size_t i = 0; i < std::size(files); ++i) {
        const SHELLEXECUTEINFOW& r = h.seams.shell.requests[i].record;
        SCOPED_TRACE(i);
        // The device's record: 60 bytes.
        EXPECT_EQ(r.cbSize, 60u);
        EXPECT_EQ(r.fMask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI));
        EXPECT_EQ(r.hwnd, nullptr);
        EXPECT_EQ(r.lpVerb, nullptr);
        EXPECT_EQ(h.seams.shell.requests[i].file, files[i]);
        EXPECT_EQ(r.lpParameters, nullptr);
        EXPECT_EQ(r.lpDirectory, nullptr);
        EXPECT_EQ(r.nShow, SW_SHOW);
        EXPECT_EQ(r.hInstApp, nullptr);
        EXPECT_EQ(r.lpIDList, nullptr);
        EXPECT_EQ(r.lpClass, nullptr);
        EXPECT_EQ(r.hkeyClass, nullptr);
        EXPECT_EQ(r.dwHotKey, 0u);
        EXPECT_EQ(r.hIcon, nullptr);
        EXPECT_EQ(r.hProcess, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Registry and system backups

constexpr size_t kHiveOffset = REGISTRY_REGION_START - FLASH_BASE;
// Offsets into the emulator's contents, which begin at FLASH_BASE.
constexpr size_t kSystemOffset = SYSTEM_REGION_START - FLASH_BASE;
// The field's default backup file, as it lies on drive C.
constexpr wchar_t kDefaultBackup[] = L"C:\\CompactFlash\\K5t5t_Backup.bak";
constexpr wchar_t kRegistryDump[] = L"C:\\CompactFlash\\NORVEX\\Tools\\BackUp.REG";

// A missing file gives an empty string; the size is trimmed to what was actually read, and only
// GetFileSize's low 32 bits are used, enough for the 33 MB backup.
std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

// Replaces the file; nothing is checked, so a missing folder just leaves no file.
void WriteAll(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The controller's card, \CompactFlash with the registry dump's folder, on
// drive C of the test prefix; gone again afterwards with what was put there.
class CompactFlash {
public:
    // Parents come first, since each CreateDirectoryW makes one level.
    CompactFlash()
    {
        for (const wchar_t* folder : kFolders)
            CreateDirectoryW(folder, nullptr);
    }
    // Only the two known files are deleted, then the folders innermost first; a folder that still
    // holds something else stays.
    ~CompactFlash()
    {
        for (const wchar_t* file : {kDefaultBackup, kRegistryDump})
            DeleteFileW(file);
        for (auto folder = std::rbegin(kFolders); folder != std::rend(kFolders); ++folder)
            RemoveDirectoryW(*folder);
    }

private:
    static constexpr const wchar_t* kFolders[] = {L"C:\\CompactFlash", L"C:\\CompactFlash\\NORVEX",
                                                  L"C:\\CompactFlash\\NORVEX\\Tools"};
};

// Two Intel-style chips filling the window, with a pattern in every byte
// and the page's commands reaching them.
struct BackupScene {
    // Every byte gets a pattern value that changes with its offset, so a region written at the
    // wrong place or a file taken from another region does not match.
    BackupScene()
    {
        auto contents = flash.contents();
        for (size_t i = 0; i < contents.size(); ++i)
            contents[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    }
    // A copy of size bytes starting at offset in the emulated contents.
    std::string Region(size_t offset, size_t size)
    {
        return std::string(reinterpret_cast<const char*>(flash.contents().data()) + offset, size);
    }
    void Fill(size_t offset, size_t size, unsigned char value)
    {
        std::fill_n(flash.contents().begin() + static_cast<std::ptrdiff_t>(offset), size, value);
    }

    // Built in this order, the drive, then the chips, then the bus that sends the page's flash
    // commands to them; the bus is released before the chips go.
    OnDriveC drive;
    norsim::NorFlashEmulator flash{norsim::UniformLayout(*norsim::FindChipModel("28F128J3"), 2)};
    ScopedFlashBus bus{&flash};
};

void ExpectBox(const testing_support::ShownBox& box, const std::wstring& text, UINT type, HWND owner,
               const std::wstring& caption)
{
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.type, type);
    EXPECT_EQ(box.owner, owner);
    EXPECT_EQ(box.caption, caption);
}

// In the application's box: the main window's, with the program's title.
void ExpectAppBox(const testing_support::ShownBox& box, const std::wstring& text, UINT icon)
{
    // Application boxes are MB_OK plus one icon, owned by the main window and titled with the
    // program's title.
    ExpectBox(box, text, MB_OK | icon, fw::MainWindow(), fw::ApplicationTitle());
}

TEST(SettingsPageBackup, RegistryCommandsAskFirst)
{
    // A whole dump is exactly the registry region's size; one byte less makes a short dump.
    constexpr size_t kWholeDump = REGISTRY_REGION_SIZE;
    struct Case {
        const char* name;
        int command;
        int answer;
        size_t dumpSize;  // 0: no dump
        bool eraseFails;
        std::vector<std::pair<std::wstring, UINT>> reports;  // after the prompt
        bool restarts;
        bool dumpWritten;
        bool hiveRestored;
        bool ownDump = false;  // the dump is of the hive as it is
    };
    const std::wstring dumped = L"Registry dump to dumpfile successed.";
    const std::wstring restored = L"Registry restore from dumpfile successed.";
    // Only "restore, Yes" restarts; a dump that is missing or short, a failed erase, and the
    // hive's own dump all end without a restart.
    const Case cases[] = {
        {"dump, No", IDC_SETTINGS_DUMP_REGISTRY, IDNO, 0, false, {}, false, false, false},
        {"dump, Yes", IDC_SETTINGS_DUMP_REGISTRY, IDYES, 0, false, {{dumped, MB_ICONINFORMATION}}, false, true, false},
        {"restore, No", IDC_SETTINGS_RESTORE_REGISTRY, IDNO, kWholeDump, false, {}, false, false, false},
        {"restore, Yes", IDC_SETTINGS_RESTORE_REGISTRY, IDYES, kWholeDump, false, {{restored, MB_ICONINFORMATION}},
         true, false, true},
        // Nothing was written: the controller keeps running with what it has
        // not saved yet.
        {"restore without a dump", IDC_SETTINGS_RESTORE_REGISTRY, IDYES, 0, false,
         {{L"Can't open the dumpfile", MB_ICONSTOP}}, false, false, false},
        {"restore of a short dump", IDC_SETTINGS_RESTORE_REGISTRY, IDYES, kWholeDump - 1, false,
         {{L"Registry read from dumpfile failed.", MB_ICONSTOP}}, false, false, false},
        // A hive written part-way is not booted: the controller keeps the
        // registry it runs on, and the restore can be repeated.
        {"restore whose erase fails", IDC_SETTINGS_RESTORE_REGISTRY, IDYES, kWholeDump, true,
         {{L"Registry clear failed.", MB_ICONSTOP}}, false, false, false},
        // The hive holds the dump already: a restart would only lose what is
        // not saved yet.
        {"restore of the hive's own dump", IDC_SETTINGS_RESTORE_REGISTRY, IDYES, kWholeDump, false,
         {{restored, MB_ICONINFORMATION}}, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        CompactFlash card;
        // Every byte 0x5A, so a restored hive is recognisable as all 0x5A.
        const std::string dump(c.dumpSize, '\x5A');
        // Taken before anything runs, to compare the dump file and an untouched hive against.
        const std::string hiveBefore = scene.Region(kHiveOffset, REGISTRY_REGION_SIZE);
        if (c.dumpSize != 0)
            WriteAll(kRegistryDump, c.ownDump ? hiveBefore : dump);
        if (c.eraseFails)
            scene.flash.failBlockErase(REGISTRY_REGION_START + 0x40000);
        Harness h;
        // Progress is the count of platform calls, so a box recorded at 0 came before any restart.
        WatchingBoxes boxes(h.seams, [&h] { return h.seams.platform.calls.size(); });
        h.Open();
        // Answers the first box, the Yes/No prompt.
        h.seams.boxes.Answer({c.answer});
        h.Click(c.command);

        const auto& shown = h.seams.boxes.shown;
        // Exactly the prompt plus the case's reports.
        ASSERT_EQ(shown.size(), 1 + c.reports.size());
        const bool dumping = c.command == IDC_SETTINGS_DUMP_REGISTRY;
        // The prompt is owned by the page, not by the main window, and is titled Save Registry.
        ExpectBox(shown[0],
                  dumping ? L"Do you want to Dump the Registries?" : L"Do you want to Restore the Registries?",
                  MB_YESNO | MB_ICONQUESTION, h.Page().hwnd(), L"Save Registry");
        for (size_t i = 0; i < c.reports.size(); ++i)
            ExpectAppBox(shown[1 + i], c.reports[i].first, c.reports[i].second);
        // Every report comes before the restart.
        EXPECT_EQ(boxes.progressAtBox, std::vector<size_t>(shown.size(), 0));
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), c.restarts ? 1 : 0);

        const std::string file = ReadAll(kRegistryDump);
        // A dump has to match the hive byte for byte; in every other case the file is left as it
        // was, or stays absent and reads as size 0.
        if (c.dumpWritten)
            EXPECT_TRUE(file == hiveBefore) << "the dump is not the hive";
        else
            EXPECT_EQ(file.size(), c.dumpSize);
        const std::string hiveAfter = scene.Region(kHiveOffset, REGISTRY_REGION_SIZE);
        // Restored means the whole hive now equals the 0x5A dump.
        EXPECT_EQ(hiveAfter == std::string(REGISTRY_REGION_SIZE, '\x5A'), c.hiveRestored);
        // Apart from a failed erase, a case that did not restore leaves the hive as it was; so
        // does the own-dump case, which has nothing new to write.
        if (!c.hiveRestored && !c.eraseFails) {
            EXPECT_TRUE(hiveAfter == hiveBefore) << "the hive changed";
        }
    }
}

// The card's own volume, with its free room as a test says.
class CardWithRoom final : public FileStore {
public:
    // device_ is set by its default initializer before this body runs, so it refers to what
    // TheFileStore gave with nothing installed, and only then does this object install itself.
    explicit CardWithRoom(std::uint64_t free) : free_(free) { UseFileStore(this); }
    // Leaves nothing installed, as Device did before.
    ~CardWithRoom() override { UseFileStore(nullptr); }
    CardWithRoom(const CardWithRoom&) = delete;
    CardWithRoom& operator=(const CardWithRoom&) = delete;

    // Every path gets the same figure, the only answer this class changes; moves, removals and
    // checks go to device_.
    std::optional<std::uint64_t> FreeBytes(const std::string&) override { return free_; }
    bool Move(const std::string& from, const std::string& to) override { return device_.Move(from, to); }
    bool Remove(const std::string& path) override { return device_.Remove(path); }
    bool IsReplaceableFile(const std::string& path) override { return device_.IsReplaceableFile(path); }

private:
    // Clears any installed store first, so TheFileStore is asked with nothing installed.
    static FileStore& Device()
    {
        UseFileStore(nullptr);
        return TheFileStore();
    }
    std::uint64_t free_;
    FileStore& device_ = Device();  // before this one is installed
};

TEST(SettingsPageBackup, BackupAllWritesTheFileInTheField)
{
    struct Case {
        const char* name;
        bool card;
        std::optional<std::uint64_t> free;  // nothing: as the volume says
        std::vector<std::pair<std::wstring, UINT>> boxes;
        bool written;
    };
    // The backup is 33,030,148 bytes and is written while the earlier file is still there, so
    // 33,030,147 free bytes are refused and exactly 33,030,148 are enough.
    const Case cases[] = {
        {"default path", true, std::nullopt, {{L"BackupAll OK !", MB_ICONINFORMATION}}, true},
        {"no card", false, std::nullopt,
         {{L"ERROR: Can't open File.", MB_ICONSTOP}, {L"BackupAll NG !", MB_ICONSTOP}}, false},
        // The new backup is written beside the earlier one.
        {"no room for a second copy", true, 33'030'147,
         {{L"ERROR: Not enough free space for the backup file: it needs 33030148 bytes, 33030147 bytes are free.",
           MB_ICONSTOP},
          {L"BackupAll NG !", MB_ICONSTOP}},
         false},
        {"room for a second copy", true, 33'030'148, {{L"BackupAll OK !", MB_ICONINFORMATION}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        // Without a card no folder exists, so the default path cannot be opened.
        std::optional<CompactFlash> card;
        const std::string earlier = "an earlier backup";
        if (c.card) {
            card.emplace();
            // An earlier backup is in place, so a refused write can be seen to leave it alone.
            WriteAll(kDefaultBackup, earlier);
        }
        std::optional<CardWithRoom> room;
        // Only these cases replace the free figure; the others use the volume's own answer.
        if (c.free)
            room.emplace(*c.free);
        Harness h;
        const HCURSOR hourglass = LoadCursorW(nullptr, IDC_WAIT);
        // Progress is 1 while the hourglass cursor shows, so each box records whether the
        // hourglass was up when it appeared.
        WatchingBoxes boxes(h.seams, [hourglass] { return GetCursor() == hourglass ? size_t{1} : 0; });
        h.Open();
        h.Click(IDC_SETTINGS_BACKUP_ALL);

        ASSERT_EQ(h.seams.boxes.shown.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i)
            ExpectAppBox(h.seams.boxes.shown[i], c.boxes[i].first, c.boxes[i].second);
        // The hourglass shows until the summary has been read, and not after.
        EXPECT_EQ(boxes.progressAtBox, std::vector<size_t>(c.boxes.size(), 1));
        // The cursor is restored once the summary box is closed.
        EXPECT_NE(GetCursor(), hourglass);
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 0);

        const std::string file = ReadAll(kDefaultBackup);
        // Nothing is left beside it, whichever way it went.
        EXPECT_FALSE(FileExists(std::wstring(kDefaultBackup) + L".tmp"));
        EXPECT_FALSE(FileExists(std::wstring(kDefaultBackup) + L".old"));
        if (c.written) {
            // It took the earlier one's place.
            ASSERT_EQ(file.size(), 33'030'148u);
            // The file begins with the whole system region.
            EXPECT_TRUE(file.compare(0, SYSTEM_REGION_SIZE, scene.Region(kSystemOffset, SYSTEM_REGION_SIZE)) == 0)
                << "the backup is not the system region";
        } else {
            // A refused backup leaves the earlier file untouched; with no card there is none, and
            // it reads as empty.
            EXPECT_EQ(file, c.card ? earlier : "");
        }
    }
}

// The device's own answer for the card: the check is made on the card's
// volume, and skipped only where there is no such folder.
TEST(SettingsPageBackup, TheCardsFreeSpaceIsKnown)
{
    OnDriveC drive;
    CompactFlash card;
    // Asked of the device's own FileStore, since no CardWithRoom is installed here.
    EXPECT_TRUE(TheFileStore().FreeBytes("\\CompactFlash\\K5t5t_Backup.bak").has_value());
    EXPECT_FALSE(TheFileStore().FreeBytes("\\NoCard\\K5t5t_Backup.bak").has_value());
}

TEST(SettingsPageBackup, PathsThatDoNotFitAreRefusedBeforeAnythingIsTouched)
{
    const std::wstring outside = L"The path of the backup file has characters outside the 8-bit range.";
    const std::wstring notice = L"Please wait about 3 minutes,the halvor will reboot after finish.";
    // A rooted path of `length` characters in a folder that does not exist.
    auto pathOf = [](size_t length) { return L"\\NoCard\\" + std::wstring(length - 12, L'x') + L".bak"; };
    struct Case {
        const char* name;
        int command;
        std::wstring path;
        std::vector<std::pair<std::wstring, UINT>> boxes;
        bool fieldTakesPath;
    };
    // pathOf(107) is the 8 characters of \NoCard\, 95 x's and .bak. Backup accepts 107 characters
    // and Restore 99; one more is refused, as is any character above 0xFF.
    const Case cases[] = {
        {"backup, 107 characters", IDC_SETTINGS_BACKUP_ALL, pathOf(107),
         {{L"ERROR: Can't open File.", MB_ICONSTOP}, {L"BackupAll NG !", MB_ICONSTOP}}, true},
        {"backup, 108 characters", IDC_SETTINGS_BACKUP_ALL, pathOf(108),
         {{L"The path of the backup file is longer than 107 characters.", MB_ICONSTOP}}, true},
        {"backup, a character above 0xFF", IDC_SETTINGS_BACKUP_ALL, L"\\CompactFlash\\\u0141\u00F3d\u017A.bak",
         {{outside, MB_ICONSTOP}}, true},
        // The notice is closed without OK: nothing more happens.
        {"restore, 99 characters", IDC_SETTINGS_RESTORE_ALL, pathOf(99), {{notice, MB_ICONINFORMATION}}, true},
        {"restore, 100 characters", IDC_SETTINGS_RESTORE_ALL, pathOf(100),
         {{L"The path of the backup file is longer than 99 characters.", MB_ICONSTOP}}, false},
        {"restore, a character above 0xFF", IDC_SETTINGS_RESTORE_ALL, L"C:\\\u0100.bak", {{outside, MB_ICONSTOP}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        Harness h;
        h.Open();
        // Backup takes its path from the field, Restore from the file dialog's answer.
        if (c.command == IDC_SETTINGS_BACKUP_ALL)
            h.Page().SetItemText(IDC_SETTINGS_BACKUP_PATH, c.path);
        else
            h.seams.files.Answer(c.path);
        const std::wstring field = h.Text(IDC_SETTINGS_BACKUP_PATH);
        // Cancels the first box; for Restore that is the notice, so nothing more happens.
        h.seams.boxes.Answer({IDCANCEL});
        h.Click(c.command);

        ASSERT_EQ(h.seams.boxes.shown.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i)
            ExpectAppBox(h.seams.boxes.shown[i], c.boxes[i].first, c.boxes[i].second);
        // The backup field keeps what was put in it in every case; Restore writes a chosen path
        // into the field only when it passes the checks.
        EXPECT_EQ(h.Text(IDC_SETTINGS_BACKUP_PATH), c.fieldTakesPath ? c.path : field);
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 0);
        // The checks come before any flash command.
        EXPECT_EQ(scene.flash.operationCount(), 0u);
    }
}

TEST(SettingsPageBackup, RestoreAllAsksForTheFileRestoresAndRestarts)
{
    const std::wstring notice = L"Please wait about 3 minutes,the halvor will reboot after finish.";
    struct Case {
        const char* name;
        std::optional<std::wstring> chosen;  // nothing: the dialog is cancelled
        bool corrupt;
        std::vector<std::pair<std::wstring, UINT>> boxes;
        bool restarts;
        bool restored;
        bool eraseFails = false;  // a block of the OS image region, after others were written
    };
    // Shown after the erase error when blocks had already been written.
    const std::wstring partly = L"Restore Backup File NG !\nThe flash was partly written, so the controller is not "
                                L"restarted. Repeat Restore All with this file: it completes the restore.";
    // A wrong checksum is reported and the controller still restarts, with the flash left as it
    // was.
    const Case cases[] = {
        {"cancelled", std::nullopt, false, {}, false, false},
        // A restart would boot a flash that holds neither system.
        {"flash failing part-way", kDefaultBackup, false,
         {{notice, MB_ICONINFORMATION}, {L"ERROR: Allsystem clear failed.", MB_ICONSTOP}, {partly, MB_ICONSTOP}}, false,
         false, true},
        {"good file", kDefaultBackup, false,
         {{notice, MB_ICONINFORMATION}, {L"Restore Backup File OK !", MB_ICONINFORMATION}}, true, true},
        {"wrong CheckSUM", kDefaultBackup, true,
         {{notice, MB_ICONINFORMATION}, {L"Restore Backup File NG !", MB_ICONSTOP}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene scene;
        CompactFlash card;
        // The file comes from the page's own Backup All; then the region changes.
        Harness h;
        h.Open();
        // The backup made here is the file restored later, and it is checked against the region
        // saved on the next line.
        h.Click(IDC_SETTINGS_BACKUP_ALL);
        const std::string saved = scene.Region(kSystemOffset, SYSTEM_REGION_SIZE);
        if (c.corrupt) {
            std::string file = ReadAll(kDefaultBackup);
            // Flips the lowest bit of one byte inside the file, enough for its check to fail.
            file[12345] ^= 0x01;
            WriteAll(kDefaultBackup, file);
        }
        // Zeroing the region makes a restore visible: afterwards the region equals saved only if
        // it was written again.
        scene.Fill(kSystemOffset, SYSTEM_REGION_SIZE, 0x00);
        if (c.eraseFails)
            scene.flash.failBlockErase(SYSTEM_REGION_START + 0x800000);
        // Everything below the system region, checked at the end to be untouched.
        const std::string bootBefore = scene.Region(0, kSystemOffset);
        // Boxes from the Backup All above are dropped, so only the restore's are compared.
        h.seams.boxes.shown.clear();
        // A different path in the field, to see whether the chosen file replaces it.
        h.Page().SetItemText(IDC_SETTINGS_BACKUP_PATH, L"\\CompactFlash\\Earlier.bak");
        WatchingBoxes boxes(h.seams, [&h] { return h.seams.platform.calls.size(); });
        if (c.chosen)
            h.seams.files.Answer(*c.chosen);
        h.Click(IDC_SETTINGS_RESTORE_ALL);

        ASSERT_EQ(h.seams.files.requests.size(), 1u);
        // The dialog is asked for .bak files that exist on an existing path, and is owned by the
        // page.
        EXPECT_EQ(h.seams.files.requests[0].filter, L"Backup Files(*.bak)|*.bak");
        EXPECT_EQ(h.seams.files.requests[0].flags, static_cast<DWORD>(OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
        EXPECT_EQ(h.seams.files.requests[0].owner, h.Page().hwnd());
        ASSERT_EQ(h.seams.boxes.shown.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i)
            ExpectAppBox(h.seams.boxes.shown[i], c.boxes[i].first, c.boxes[i].second);
        // Every box comes before any platform call, so before the restart.
        EXPECT_EQ(boxes.progressAtBox, std::vector<size_t>(c.boxes.size(), 0));
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), c.restarts ? 1 : 0);
        // The field takes the chosen path; when the dialog is cancelled it keeps Earlier.bak.
        EXPECT_EQ(h.Text(IDC_SETTINGS_BACKUP_PATH), c.chosen.value_or(L"\\CompactFlash\\Earlier.bak"));

        const std::string region = scene.Region(kSystemOffset, SYSTEM_REGION_SIZE);
        EXPECT_EQ(region == saved, c.restored);
        if (c.eraseFails) {
            // The first 0x100000 bytes were already rewritten before the failing block.
            EXPECT_TRUE(region.compare(0, 0x100000, saved, 0, 0x100000) == 0) << "the first blocks were not written";
        } else if (!c.restored) {
            // A file that fails its check leaves the zeroed region as it was.
            EXPECT_TRUE(std::all_of(region.begin(), region.end(), [](char b) { return b == 0; }))
                << "a file that failed its test changed the flash";
        }
        // In no case is the boot loader below the system region written.
        EXPECT_TRUE(scene.Region(0, kSystemOffset) == bootBefore) << "the boot loader's blocks changed";
    }
}

// ---------------------------------------------------------------------------
// Factory recovery

TEST(SettingsPageRecovery, ErasesTheRegistryHiveAndRestarts)
{
    struct Case {
        const char* name;
        std::vector<int> answers;
        bool eraseFails;
        size_t boxes;
        bool erased;
        bool restarts;
    };
    // Declining either box stops the recovery. A failed erase is reported and the controller
    // restarts all the same.
    const Case cases[] = {
        {"No", {IDNO}, false, 1, false, false},
        {"Yes, then the notice closed otherwise", {IDYES, IDCANCEL}, false, 2, false, false},
        {"Yes and OK", {IDYES, IDOK}, false, 2, true, true},
        {"erase fails", {IDYES, IDOK}, true, 3, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh chips for each case with every byte zeroed, so an erase shows as 0xFF.
        norsim::NorFlashEmulator flash(norsim::UniformLayout(*norsim::FindChipModel("28F128J3"), 2));
        ScopedFlashBus bus(&flash);
        auto contents = flash.contents();
        std::fill(contents.begin(), contents.end(), 0x00);
        if (c.eraseFails)
            flash.failBlockErase(REGISTRY_REGION_START + 0x40000);

        Harness h;
        WatchingBoxes boxes(h.seams, [&h] { return h.seams.platform.calls.size(); });
        h.Open();
        for (int answer : c.answers)
            h.seams.boxes.Answer({answer});
        h.Click(IDC_SETTINGS_RECOVER_FACTORY);

        const auto& shown = h.seams.boxes.shown;
        ASSERT_EQ(shown.size(), c.boxes);
        EXPECT_EQ(shown[0].text, L"It would recover all your settings to factory default settings, are you sure ?");
        EXPECT_EQ(shown[0].caption, L"Factory Registry Settings");
        EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
        if (c.boxes > 1) {
            EXPECT_EQ(shown[1].text, L"It would take few seconds to recover, please wait !");
            EXPECT_EQ(shown[1].caption, L"Factory Registry Settings");
            EXPECT_EQ(shown[1].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
        }
        if (c.boxes > 2) {
            // The error box has its own ERROR caption and a text ending in a newline.
            EXPECT_EQ(shown[2].text, L"ERROR: Registry clear failed.\n");
            EXPECT_EQ(shown[2].caption, L"ERROR");
            EXPECT_EQ(shown[2].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
            // Reported before the restart.
            EXPECT_EQ(boxes.progressAtBox[2], 0u);
        }
        // Every recovery box, the error included, is owned by the page.
        for (const auto& box : shown)
            EXPECT_EQ(box.owner, h.Page().hwnd());
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), c.restarts ? 1 : 0);

        // Once the erase has run, only the hive may differ from zero.
        if (c.restarts || c.erased) {
            // Outside the hive nothing is touched, whatever the erase gave.
            const size_t hive = REGISTRY_REGION_START - FLASH_BASE;
            EXPECT_TRUE(std::all_of(contents.begin(), contents.begin() + hive, [](auto b) { return b == 0x00; }));
            EXPECT_TRUE(std::all_of(contents.begin() + hive + REGISTRY_REGION_SIZE, contents.end(),
                                    [](auto b) { return b == 0x00; }));
            // Erased means the whole hive reads 0xFF; a failed erase leaves part of it otherwise.
            const bool hiveBlank = std::all_of(contents.begin() + hive, contents.begin() + hive + REGISTRY_REGION_SIZE,
                                               [](auto b) { return b == 0xFF; });
            EXPECT_EQ(hiveBlank, c.erased);
        } else {
            // When declined, the flash sees no command at all.
            EXPECT_EQ(flash.operationCount(), 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// Touch calibration

constexpr wchar_t kSerialTouch[] = L"Drivers\\BuiltIn\\Dmc9x00";
// The serial and USB touch driver keys that the calibration commands clear and set.
constexpr wchar_t kUsbTouch[] = L"Drivers\\USB\\ClientDrivers\\PenMount_USB_HID_Class_Driver\\0";

// CalibPoints plus X_0 to X_15 and Y_0 to Y_15: 33 names.
std::vector<std::wstring> CalibrationNames()
{
    std::vector<std::wstring> names{L"CalibPoints"};
    for (int i = 0; i < 16; ++i) {
        names.push_back(L"X_" + std::to_wstring(i));
        names.push_back(L"Y_" + std::to_wstring(i));
    }
    return names;
}

void SeedCalibration(const ScratchRegistry& registry, const wchar_t* key)
{
    // CalibPoints is the string "4", 4 bytes with its terminator; the 32 point values are DWORD
    // 100, and Keep is not a calibration name, to show that other values survive.
    registry.SetValue(HKEY_LOCAL_MACHINE, key, L"CalibPoints", REG_SZ, L"4", 4);
    for (const std::wstring& name : CalibrationNames())
        if (name != L"CalibPoints")
            registry.SetDword(HKEY_LOCAL_MACHINE, key, name, 100);
    registry.SetDword(HKEY_LOCAL_MACHINE, key, L"Keep", 7);
}

// How many of the 33 names exist under key: 33 when seeded, 0 once cleared.
int CalibrationLeft(const ScratchRegistry& registry, const wchar_t* key)
{
    int left = 0;
    for (const std::wstring& name : CalibrationNames())
        left += registry.ValueExists(HKEY_LOCAL_MACHINE, key, name) ? 1 : 0;
    return left;
}

// Only a 4-byte REG_DWORD counts; any other type or size, or no value, gives nullopt.
std::optional<DWORD> DwordOf(const ScratchRegistry& registry, const wchar_t* key, const wchar_t* name)
{
    DWORD type = 0;
    std::string bytes;
    if (!registry.Read(HKEY_LOCAL_MACHINE, key, name, type, bytes) || type != REG_DWORD || bytes.size() != 4)
        return std::nullopt;
    DWORD value = 0;
    memcpy(&value, bytes.data(), 4);
    return value;
}

// The stand-in program of the test folder, copied to where a calibration
// program belongs; it leaves "<path>.ran" when it runs.
class CalibrationProgram {
public:
    // A trace left from an earlier run is removed before copying, so any trace found later comes
    // from this test; FALSE lets the copy overwrite an existing file.
    explicit CalibrationProgram(std::wstring path) : path_(std::move(path))
    {
        RemoveFile(Trace());
        CopyFileW((TestFolder() + L"\\viewer_stub.exe").c_str(), path_.c_str(), FALSE);
    }
    ~CalibrationProgram()
    {
        AppearsWithin(Trace(), 5000);  // let a started copy end first
        RemoveFile(Trace());
        RemoveFile(path_);
    }
    std::wstring Trace() const { return path_ + L".ran"; }

private:
    std::wstring path_;
};

TEST(SettingsPageTouch, CalibrationPreparesTheDriversAndStartsTheProgram)
{
    struct Case {
        int control;
        bool serial;
        bool seeded;
        bool saveFails = false;
    };
    // Both the buttons and their icons start calibration; the unseeded cases show that clearing
    // values that are absent still lets the rest go on.
    const Case cases[] = {
        {IDC_SETTINGS_TOUCH_RS232, true, true},
        {IDC_SETTINGS_TOUCH_RS232_ICON, true, false},
        {IDC_SETTINGS_TOUCH_USB, false, true},
        {IDC_SETTINGS_TOUCH_USB_ICON, false, false},
        // Told, and the running drivers are calibrated all the same.
        {IDC_SETTINGS_TOUCH_RS232, true, false, true},
    };
    OnDriveC drive;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Placed where the page starts it: Calibrate_serial.exe or Calibrate_usb.exe in
        // C:\windows.
        CalibrationProgram program(c.serial ? L"C:\\windows\\Calibrate_serial.exe" : L"C:\\windows\\Calibrate_usb.exe");
        Harness h;
        // Both driver keys exist before opening, so the page writes into keys that are there.
        h.registry.CreateKey(HKEY_LOCAL_MACHINE, kSerialTouch);
        h.registry.CreateKey(HKEY_LOCAL_MACHINE, kUsbTouch);
        if (c.seeded) {
            SeedCalibration(h.registry, kSerialTouch);
            SeedCalibration(h.registry, kUsbTouch);
        }
        // The registry flush fails with ERROR_WRITE_FAULT.
        if (c.saveFails)
            h.seams.flush.result = ERROR_WRITE_FAULT;
        h.Open();
        h.Click(c.control);

        // 33 = CalibPoints plus 16 X and 16 Y values.
        const int seeded = c.seeded ? 33 : 0;
        // The chosen panel clears the other driver's calibration.
        const wchar_t* cleared = c.serial ? kUsbTouch : kSerialTouch;
        const wchar_t* kept = c.serial ? kSerialTouch : kUsbTouch;
        EXPECT_EQ(CalibrationLeft(h.registry, cleared), 0);
        EXPECT_EQ(CalibrationLeft(h.registry, kept), seeded);
        EXPECT_EQ(h.registry.ValueExists(HKEY_LOCAL_MACHINE, cleared, L"Keep"), c.seeded);
        // Serial: the USB driver gets Mode 1, the serial driver Port 2 and no pmode. USB: the
        // serial driver gets pmode 1 and Port 0, and the USB driver no Mode.
        if (c.serial) {
            EXPECT_EQ(DwordOf(h.registry, kUsbTouch, L"Mode"), 1u);
            EXPECT_EQ(DwordOf(h.registry, kSerialTouch, L"Port"), 2u);
            EXPECT_FALSE(h.registry.ValueExists(HKEY_LOCAL_MACHINE, kSerialTouch, L"pmode"));
        } else {
            EXPECT_EQ(DwordOf(h.registry, kSerialTouch, L"pmode"), 1u);
            EXPECT_EQ(DwordOf(h.registry, kSerialTouch, L"Port"), 0u);
            EXPECT_FALSE(h.registry.ValueExists(HKEY_LOCAL_MACHINE, kUsbTouch, L"Mode"));
        }
        // Exactly one flush, of HKEY_LOCAL_MACHINE, made whether or not it then fails.
        EXPECT_EQ(h.seams.flush.flushed, std::vector<HKEY>{HKEY_LOCAL_MACHINE});
        if (c.saveFails) {
            ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
            EXPECT_EQ(h.seams.boxes.shown[0].text, L"The change could not be saved: RegFlushKey failed. It is in "
                                                   L"effect until the controller restarts, and is lost then.");
            EXPECT_EQ(h.seams.boxes.shown[0].owner, h.Page().hwnd());
        } else {
            EXPECT_TRUE(h.seams.boxes.shown.empty());
        }
        // The program runs on its own; up to 10 seconds are allowed for its trace to appear.
        EXPECT_TRUE(AppearsWithin(program.Trace(), 10000)) << "the calibration program did not run";
    }
}

TEST(SettingsPageTouch, MissingProgramIsReportedAfterTheFlush)
{
    OnDriveC drive;
    for (int control : {IDC_SETTINGS_TOUCH_RS232, IDC_SETTINGS_TOUCH_USB}) {
        SCOPED_TRACE(control);
        Harness h;  // no driver keys either: nothing is created, the rest goes on
        // Progress is the flush count, so 1 at the box means the flush came first.
        WatchingBoxes boxes(h.seams, [&h] { return h.seams.flush.flushed.size(); });
        h.Open();
        h.Click(control);
        ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
        const auto& box = h.seams.boxes.shown[0];
        EXPECT_EQ(box.text, L"CreateProcess failed!!Please Check the driver's path");
        EXPECT_EQ(box.caption, L"Save Registry");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
        EXPECT_EQ(box.owner, h.Page().hwnd());
        EXPECT_EQ(boxes.progressAtBox, std::vector<size_t>{1});
        // Without the keys, none is created.
        EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, kSerialTouch));
        EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, kUsbTouch));
    }
}

}  // namespace
