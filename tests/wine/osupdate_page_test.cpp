/*
 * Tests drive the OS image update page through its Browse and Write buttons over an emulated NOR
 * flash, with faked file dialogs, message boxes, clock and platform calls. Each test builds a
 * Harness, which fills the flash with a known pattern and snapshots it before the page opens.
 * While the page pumps messages, the Harness records each new status line and bar position and can
 * run a test's own hook. Images are built with osimage::MakeImage in a per-process temp folder,
 * sometimes cut short or patched at fixed header offsets. Tests then compare the flash with its
 * snapshot or with blank, count bus operations and erases, and check boxes, buttons and restart
 * calls.
 */
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flash/CfiCommands.h"
#include "flash/FlashBus.h"
#include "flash/FlashMap.h"
#include "framework/Services.h"
#include "osimage/ImageWriter.h"
#include "pages/osupdate/OSImageUpdatePage.h"
#include "resources/resource.h"
#include "sim/nor/NorFlashEmulator.h"
#include "support/ControlColours.h"
#include "support/Fakes.h"
#include "support/PageHost.h"

using testing_support::Seams;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The image start written into every test header; a record at address A lands at
// SYSTEM_REGION_START + (A - kImageStart), so 0x80001000 lands at 0xBCA80000 and 0x80051000 at
// 0xBCAD0000.
constexpr std::uint32_t kImageStart = 0x80001000;
constexpr wchar_t kNotAnImage[] = L"This is not a bin image,Please select another file.";
constexpr wchar_t kEraseNotClean[] =
    L"Erase Flash didn't correct!!Please repeat your step again,and contact with NORVEX's service if this message "
    L"appear again.";
constexpr wchar_t kWriteDone[] = L"Now Write Flash Memory --> 100% done";
// Box type the page uses for its error boxes, compared against each box the fake records.
constexpr UINT kStop = MB_OK | MB_ICONSTOP;

// Turns a wide string into something gtest can print. Characters below 0x80 pass through and all
// others become '?', so a path like one with é prints as "?t?.bin".
std::string Narrow(std::wstring_view text)
{
    std::string out;
    for (wchar_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// A folder of this process's image files, removed with them at the end.
class ImageFolder {
public:
    // The process id in the folder name keeps test processes that run side by side from sharing or
    // deleting each other's files. The trailing backslash lets Add and TempFolder append a file
    // name directly.
    ImageFolder()
    {
        wchar_t temp[MAX_PATH]{};
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"osupdate" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    // Deletes each file handed out by Add before removing the folder, because RemoveDirectoryW
    // fails on a folder that is not empty.
    ~ImageFolder()
    {
        for (const std::wstring& file : files_)
            DeleteFileW(file.c_str());
        RemoveDirectoryW(path_.c_str());
    }
    const std::wstring& path() const { return path_; }
    // Only records the full path; the file itself is created by the caller. Adding the same name
    // twice keeps both entries, and deleting an already deleted file is harmless.
    std::wstring Add(const std::wstring& name)
    {
        files_.push_back(path_ + name);
        return files_.back();
    }

private:
    std::wstring path_;
    std::vector<std::wstring> files_;
};

// A function-local static is built on first use and destroyed at process exit, so every image
// written by any test is removed then.
ImageFolder& Images()
{
    static ImageFolder folder;
    return folder;
}

std::wstring TempFolder() { return Images().path(); }

// CREATE_ALWAYS truncates an existing file. The broken-image test relies on this to replace the
// contents of a path the page has already accepted.
std::wstring WriteFile(const std::wstring& name, const Bytes& bytes)
{
    const std::wstring path = Images().Add(name);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

// The i >> 8 term breaks the repeat that i * 7 alone would give every 256 bytes. For example, i =
// 256 adds 1792 (a multiple of 256) plus 1, so byte 256 is seed + 1 rather than seed, and a block
// copied to the wrong offset shows up.
Bytes Pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// Copies the four bytes in the machine's byte order, which is little-endian on Windows, matching
// how the header and record fields are laid out.
void PutNumber(Bytes& image, std::size_t at, std::uint32_t value) { std::memcpy(image.data() + at, &value, 4); }

// The image the tests start from: the three bytes 01 02 FF at the image
// start, and 256 bytes at 0x80051000.
std::vector<osimage::RecordData> GoodRecords()
{
    return {{kImageStart, {0x01, 0x02, 0xFF}}, {0x80051000, Pattern(256, 0x40)}};
}

// Where its fields lie in the file.
constexpr std::size_t kImageLengthField = 11;
// The header ends here. The checks below put the signature in bytes 0 to 6, the image start in 7
// to 10 and the image length in 11 to 14.
constexpr std::size_t kRecord1 = 15;
// Each record has 12 bytes of address, length and checksum (4 each) before its data, so record 2
// starts after record 1's 12 + 3 bytes.
constexpr std::size_t kRecord2 = kRecord1 + 12 + 3;
// The end record follows record 2's 12-byte header and its 256 data bytes.
constexpr std::size_t kEndRecord = kRecord2 + 12 + 256;

// The page created under a stand-in host, every seam faked, over a flash
// of emulated chips that holds an old system: a boot loader, an OS and a
// registry, none of it blank.
struct Harness {
    // The flash and bus are set up in the initializer list. Member order puts seams before flash
    // and bus, and those before host, so the fakes and the bus exist before the page is created,
    // and the page is destroyed before them.
    explicit Harness(const char* layout = "2x28F128J3")
        : flash(*norsim::ParseFlashLayout(layout)), bus(&flash)
    {
        // Sets the caption that boxes from the application, as opposed to the page's "ERROR"
        // boxes, are expected to carry.
        fw::SetApplicationTitle(L"Cormadil");
        auto contents = flash.contents();
        const Bytes tile = Pattern(4093, 0x5A);  // a length prime to every block size
        // The last copy is cut short with min, so the tile fills the flash exactly even when its
        // size is not a multiple of 4093.
        for (std::size_t at = 0; at < contents.size(); at += tile.size())
            std::memcpy(contents.data() + at, tile.data(), std::min(tile.size(), contents.size() - at));
        // The snapshot that Untouched compares with. It is taken after the fill and before the
        // page opens, so anything the page changes shows up as a difference.
        before.assign(contents.begin(), contents.end());
        page = &host.Open();
        // Everything the page puts on the screen while it pumps, once per change.
        seams.clock.onPause = [this] {
            const std::wstring text = Status();
            const int bar = Bar();
            // A screen is added only when the text or the bar differs from the last one, so pauses
            // with no visible change are not recorded.
            if (screens.empty() || screens.back().status != text || screens.back().bar != bar)
                screens.push_back({text, bar});
            // The test's hook runs on every pause, after the screen is recorded, so it can act in
            // the middle of a write.
            if (whilePumping)
                whilePumping();
        };
    }

    HWND Item(int id) const { return host.Item(id); }
    bool Enabled(int id) const { return host.Enabled(id); }
    int Bar() const { return static_cast<int>(host.Send(IDC_OSUPDATE_PROGRESS, PBM_GETPOS)); }
    std::wstring Status() const { return host.Text(IDC_OSUPDATE_STATUS); }
    void Click(int id) const { host.Click(id); }
    // Queues the dialog's answer before clicking; std::nullopt behaves as a cancelled dialog.
    void Browse(std::optional<std::wstring> answer)
    {
        seams.files.Answer(std::move(answer));
        Click(IDC_OSUPDATE_BROWSE);
    }
    // Chooses the image and writes it.
    void Write(const std::wstring& path)
    {
        Browse(path);
        // Write must be enabled after a good browse. The assert stops the helper without clicking,
        // and the caller's test carries on with its own checks.
        ASSERT_TRUE(Enabled(IDC_OSUPDATE_WRITE));
        Click(IDC_OSUPDATE_WRITE);
    }

    Bytes Read(std::uint32_t address, std::size_t size)
    {
        // Both ends go through flash.at, so the range must lie within one mapping of the emulated
        // flash.
        return Bytes(flash.at(address), flash.at(address) + size);
    }
    bool Untouched(std::uint32_t from, std::uint32_t to)
    {
        // Offsets into before are measured from FLASH_BASE because the snapshot starts at the
        // flash base.
        return std::memcmp(flash.at(from), before.data() + (from - FLASH_BASE), to - from) == 0;
    }
    bool Blank(std::uint32_t from, std::uint32_t to)
    {
        static const Bytes blank(0x10000, 0xFF);
        // Compares in 64 KiB chunks, the last one cut to the remaining length. For 0xBCAE0000 to
        // 0xBCAE0040 that is a single 64-byte comparison.
        for (std::uint32_t at = from; at < to; at += static_cast<std::uint32_t>(blank.size()))
            if (std::memcmp(flash.at(at), blank.data(), std::min<std::size_t>(blank.size(), to - at)) != 0)
                return false;
        return true;
    }

    struct Screen {
        std::wstring status;
        int bar;
    };

    Seams seams;
    norsim::NorFlashEmulator flash;
    ScopedFlashBus bus;
    Bytes before;
    testing_support::PageHost<OSImageUpdatePage> host;
    OSImageUpdatePage* page = nullptr;
    std::vector<Screen> screens;
    std::function<void()> whilePumping;
};

// Keeps only lines with the prefix and drops a line equal to the one just kept, since screens that
// differ only in the bar repeat the same text.
std::vector<std::wstring> StatusLines(const std::vector<Harness::Screen>& screens, std::wstring_view prefix)
{
    std::vector<std::wstring> lines;
    for (const auto& screen : screens)
        if (screen.status.starts_with(prefix) && (lines.empty() || lines.back() != screen.status))
            lines.push_back(screen.status);
    return lines;
}

// ---------------------------------------------------------------------------
// Browse

TEST(OsUpdateBrowse, ChecksTheSignatureAndThePath)
{
    const std::wstring good = WriteFile(L"good.bin", osimage::MakeImage(kImageStart, GoodRecords()));
    const std::wstring other = WriteFile(L"other.bin", {'B', '0', '0', '0', 'F', 'F', '\r', 0, 0, 0});
    const std::wstring shorter = WriteFile(L"short.bin", {'B', '0', '0', '0'});
    // Paths that just fit the 100-byte buffer, and that miss by one.
    const std::wstring fits = TempFolder() + std::wstring(99 - TempFolder().size() - 4, L'a') + L".bin";
    const std::wstring tooLong = TempFolder() + std::wstring(100 - TempFolder().size() - 4, L'a') + L".bin";
    // Two Cyrillic letters, which fall outside 8-bit characters; this path is also never created.
    const std::wstring wide = TempFolder() + L"\u041E\u0421.bin";
    const std::wstring latin = WriteFile(L"\u00E9t\u00E9.bin", osimage::MakeImage(kImageStart, GoodRecords()));

    struct Case {
        const char* name;
        std::optional<std::wstring> answer;
        bool enabledBefore;
        bool enabledAfter;
        std::wstring box;  // empty: none
    };
    const Case cases[] = {
        {"the signature", good, false, true, L""},
        {"other first bytes", other, true, false, kNotAnImage},
        {"shorter than the signature", shorter, true, false, kNotAnImage},
        {"cancelled, Write disabled", std::nullopt, false, false, L""},
        {"cancelled, Write enabled", std::nullopt, true, true, L""},
        {"a file that cannot be opened", fits, false, true, L""},
        {"a path of 100 characters", tooLong, true, false,
         L"The path of the chosen file is too long: it may have at most 99 characters. Please select a file with a "
         L"shorter path."},
        {"characters beyond 8 bits", wide, true, false,
         L"The path of the chosen file has characters that cannot be used here. Please select a file whose path has "
         L"only Western European characters."},
        {"8-bit characters", latin, false, true, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // For cases that need Write enabled first, a good image is browsed, so the case can show
        // whether its answer turns Write off or leaves it on.
        if (c.enabledBefore)
            h.Browse(good);
        ASSERT_EQ(h.Enabled(IDC_OSUPDATE_WRITE), c.enabledBefore);
        const std::wstring pathBefore = h.page->ItemText(IDC_OSUPDATE_PATH);
        // Cleared so that only boxes from the browse under test are counted.
        h.seams.boxes.shown.clear();

        h.Browse(c.answer);
        // A cancelled dialog leaves the path shown before; any other answer is shown as given,
        // even when it is refused.
        EXPECT_EQ(h.page->ItemText(IDC_OSUPDATE_PATH), c.answer.value_or(pathBefore));
        EXPECT_EQ(h.Enabled(IDC_OSUPDATE_WRITE), c.enabledAfter);
        EXPECT_TRUE(h.Enabled(IDC_OSUPDATE_BROWSE));
        if (c.box.empty()) {
            EXPECT_TRUE(h.seams.boxes.shown.empty());
        } else {
            ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
            EXPECT_EQ(h.seams.boxes.shown[0].text, c.box);
            EXPECT_EQ(h.seams.boxes.shown[0].caption, L"ERROR");
            EXPECT_EQ(h.seams.boxes.shown[0].type, kStop);
            EXPECT_EQ(h.seams.boxes.shown[0].owner, h.page->hwnd());
        }
        // Every case checks the last dialog request for its owner, filter and flags.
        const auto& request = h.seams.files.requests.back();
        EXPECT_EQ(request.owner, nullptr);
        EXPECT_EQ(request.filter, L"OSimage Files(*.bin)|*.bin");
        EXPECT_EQ(request.flags, static_cast<DWORD>(OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
        // Browsing only reads the chosen file; no case issues any flash bus operation.
        EXPECT_EQ(h.flash.operationCount(), 0u);
    }
}

TEST(OsUpdatePage, OnlyTheStatusLineIsRedOnItsBackground)
{
    Harness h;
    testing_support::ExpectOnlyRed(h.page->hwnd(), WM_CTLCOLORSTATIC, IDC_OSUPDATE_STATUS,
                                   fw::TextBackground::Transparent, {IDC_OSUPDATE_PATH});
}

// ---------------------------------------------------------------------------
// Images refused before anything is erased

TEST(OsUpdateWrite, BrokenImagesLeaveTheFlashUntouched)
{
    const Bytes good = osimage::MakeImage(kImageStart, GoodRecords());
    const auto cut = [&good](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
    // Replaces four bytes at a field offset. At offset 0, adding one to the first four bytes read
    // as a little-endian number changes the leading signature byte.
    const auto with = [&good](std::size_t at, std::uint32_t value) {
        Bytes image = good;
        PutNumber(image, at, value);
        return image;
    };
    // Appends a third record after the good two, so its message names record 3.
    const auto adding = [](osimage::RecordData record) {
        auto records = GoodRecords();
        records.push_back(std::move(record));
        return osimage::MakeImage(kImageStart, records);
    };

    struct Case {
        const char* name;
        std::optional<Bytes> image;  // none: the file is gone by the time Write is pressed
        const wchar_t* fault;
    };
    const Case cases[] = {
        {"wrong signature", with(0, 0x30303042 + 1), L"The file does not begin with the signature B000FF"},
        {"inside the image start", cut(9), L"The file ends inside the header's image start."},
        {"inside the image length", cut(14), L"The file ends inside the header's image length."},
        {"image length 0", with(kImageLengthField, 0), L"The header gives an image length of 0."},
        {"inside a record address", cut(kRecord2 + 3), L"The file ends inside the address of record 2."},
        {"inside a record length", cut(kRecord1 + 5),
         L"The file ends inside the length of record 1 (address 0x80001000)."},
        {"inside a record checksum", cut(kRecord2 + 11),
         L"The file ends inside the checksum of record 2 (address 0x80051000)."},
        {"inside record data", cut(kRecord2 + 12 + 255),
         L"The file ends inside the data of record 2 (address 0x80051000)."},
        {"01 02 FF with checksum 0x103", with(kRecord1 + 8, 0x103),
         L"The data of record 1 (address 0x80001000) adds up to 0x00000102, not to its checksum 0x00000103."},
        {"bad checksum in the last record", with(kRecord2 + 8, 0),
         L"The data of record 2 (address 0x80051000) adds up to"},
        {"no end record", cut(kEndRecord), L"The file ends after record 2 without the end record (address 0)."},
        {"only the end record", osimage::MakeImage(kImageStart, {}, 3), L"No record of the image holds any data."},
        {"records of length 0 only",
         osimage::MakeImage(kImageStart, std::vector<osimage::RecordData>{{kImageStart, {}}, {0x80051000, {}}}, 3),
         L"No record of the image holds any data."},
        {"a record in the boot area", adding({kImageStart - 0x80000, {1, 2, 3, 4}}),
         L"The 4 bytes of record 3 (address 0x7FF81000) would land at 0xBCA00000, outside the OS image region "
         L"(0xBCA80000 to 0xBE93FFFF)."},
        {"a record into the registry region", adding({kImageStart + OS_REGION_SIZE - 2, {1, 2, 3}}),
         L"The 3 bytes of record 3 (address 0x81EC0FFE) would land at 0xBE93FFFE, outside the OS image region"},
        {"an address far below the image start", adding({0x1000, {1}}),
         L"The 1 bytes of record 3 (address 0x00001000) would land at 0x3CA80000, outside the OS image region"},
        {"overlapping records", adding({kImageStart + 2, {9, 9}}),
         L"The 2 bytes of record 3 (address 0x80001002), at 0xBCA80002, overlap an earlier record."},
        {"the file gone", std::nullopt, L"The file cannot be opened."},
    };
    // The same file name is reused in every case, so each case overwrites the image the case
    // before it left there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const std::wstring path = WriteFile(L"broken.bin", good);
        // A good image is browsed first so Write is enabled. Its contents are then replaced or
        // deleted, so the fault is found only when Write is pressed.
        h.Browse(path);
        ASSERT_TRUE(h.Enabled(IDC_OSUPDATE_WRITE));
        if (c.image)
            WriteFile(L"broken.bin", *c.image);
        else
            DeleteFileW(path.c_str());
        h.Click(IDC_OSUPDATE_WRITE);

        ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
        const auto& box = h.seams.boxes.shown[0];
        EXPECT_TRUE(box.text.starts_with(L"This image cannot be written to flash. ")) << Narrow(box.text);
        EXPECT_NE(box.text.find(c.fault), std::wstring::npos) << Narrow(box.text);
        EXPECT_TRUE(box.text.ends_with(L"\nNothing has been erased. Please select another file."));
        EXPECT_EQ(box.caption, L"ERROR");
        EXPECT_EQ(box.type, kStop);
        EXPECT_EQ(h.flash.operationCount(), 0u);
        // The whole flash, boot area included, must match the snapshot: refusing an image may not
        // erase anything.
        EXPECT_TRUE(h.Untouched(FLASH_BASE, FLASH_BASE + static_cast<std::uint32_t>(h.before.size())));
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 0);
        EXPECT_TRUE(h.Enabled(IDC_OSUPDATE_BROWSE));
        EXPECT_FALSE(h.Enabled(IDC_OSUPDATE_WRITE));
        EXPECT_EQ(h.Status(), L"");
    }
}

// ---------------------------------------------------------------------------
// Images written

TEST(OsUpdateWrite, GoodImageIsWrittenWhereItsStartSaysAndTheControllerRestarts)
{
    // The line and the bar move over the blocks of the region, whatever the
    // header says the image's length is.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> imageLength;
    };
    // 3 bytes in record 1 plus 0x30000 in record 2. The header lengths tested are this default,
    // twice it, and 1.
    const std::uint32_t total = 3 + 0x30000;
    const Case cases[] = {{"image length of the records", std::nullopt},
                          {"image length beyond the records", total * 2},
                          {"image length of one byte", 1}};
    const Bytes big = Pattern(0x30000, 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const std::vector<osimage::RecordData> records{{kImageStart, {0x01, 0x02, 0xFF}}, {0x80051000, big}};
        // (A name in 8-bit characters: the path goes to the file routines byte for byte.)
        const std::wstring path =
            WriteFile(L"\u00E9t\u00E9-good.bin", osimage::MakeImage(kImageStart, records, c.imageLength));
        // Nobody can change the file while it is being written.
        std::vector<DWORD> openForWriting;
        // Tries on every pause to open the image for writing while sharing read and write. Each
        // attempt must fail with a sharing violation, so the page keeps the file open without
        // write sharing for the whole write.
        h.whilePumping = [&] {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            openForWriting.push_back(file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        };
        h.Write(path);

        EXPECT_TRUE(h.seams.boxes.shown.empty());
        EXPECT_EQ(h.Read(0xBCA80000, 3), (Bytes{0x01, 0x02, 0xFF}));
        EXPECT_EQ(h.Read(0xBCAD0000, big.size()), big);
        // The gap between the two records, 0xBCA80003 up to 0xBCAD0000, must read blank: the
        // region is erased, not merged with the old contents.
        EXPECT_TRUE(h.Blank(0xBCA80003, 0xBCAD0000));
        // Blank from the end of record 2 to the end of the system region, which also covers the
        // registry region at its top.
        EXPECT_TRUE(h.Blank(0xBCAD0000 + static_cast<std::uint32_t>(big.size()), SYSTEM_REGION_START + SYSTEM_REGION_SIZE));
        // Everything below the system region keeps the old pattern.
        EXPECT_TRUE(h.Untouched(FLASH_BASE, SYSTEM_REGION_START));
        const std::vector<std::wstring> writeLines = StatusLines(h.screens, L"Now Write");
        ASSERT_GT(writeLines.size(), 2u);
        EXPECT_EQ(writeLines.front(), L"Now Write Flash Memory --> 0% done");
        EXPECT_EQ(writeLines.back(), kWriteDone);
        EXPECT_EQ(StatusLines(h.screens, L"Now Erase").back(), L"Now Erase Flash Memory --> 100% done");
        // With a header length of 1 and 0x30003 bytes of records, a percentage taken from the
        // header length would go far past 100. Every line and bar position must stay within 100.
        for (const auto& screen : h.screens) {
            const std::size_t arrow = screen.status.find(L"--> ");
            if (arrow != std::wstring::npos) {
                EXPECT_LE(std::stoi(screen.status.substr(arrow + 4)), 100) << Narrow(screen.status);
            }
            EXPECT_LE(screen.bar, 100);
        }
        EXPECT_EQ(h.Status(), kWriteDone);
        EXPECT_EQ(h.Bar(), 100);
        // The restart is the only platform call, and after it both buttons stay disabled.
        EXPECT_EQ(h.seams.platform.calls, std::vector<std::string>{"Reset_Halvor"});
        EXPECT_FALSE(h.Enabled(IDC_OSUPDATE_BROWSE));
        EXPECT_FALSE(h.Enabled(IDC_OSUPDATE_WRITE));
        ASSERT_FALSE(openForWriting.empty());
        EXPECT_TRUE(std::all_of(openForWriting.begin(), openForWriting.end(),
                                [](DWORD e) { return e == ERROR_SHARING_VIOLATION; }));
    }
}

// Blocks that hold what the image defines are left alone. When the whole OS
// image region holds it, nothing is written, the registry hive (the
// controller's settings) is kept and the controller is not restarted: a box
// says so. When one block differs, that block and the hive are all that change.
TEST(OsUpdateWrite, OnlyBlocksThatDifferFromTheImageAreWritten)
{
    // Two interleaved chips of 128 KiB blocks give one 256 KiB block across the bus.
    constexpr std::uint32_t kBlock = 256 * 1024; // 2 x 128 KiB
    constexpr std::uint32_t kDiffering = SYSTEM_REGION_START + 16 * kBlock;
    struct Case {
        const char* name;
        bool oneBlockDiffers;
    };
    for (const Case& c : {Case{"the controller holds this image", false}, Case{"one block differs", true}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The OS image region as the image defines it; the hive holds settings.
        std::fill(h.flash.at(SYSTEM_REGION_START), h.flash.at(REGISTRY_REGION_START), std::uint8_t{0xFF});
        for (const auto& record : GoodRecords())
            std::copy(record.data.begin(), record.data.end(), h.flash.at(SYSTEM_REGION_START + (record.address - kImageStart)));
        if (c.oneBlockDiffers)
            *h.flash.at(kDiffering + 0x1234) = 0x00;
        // The snapshot and the erase record are reset after the manual edits, so the checks count
        // only what the page does.
        h.before.assign(h.flash.contents().begin(), h.flash.contents().end());
        h.flash.clearBlockErases();
        h.Write(WriteFile(L"good.bin", osimage::MakeImage(kImageStart, GoodRecords())));

        EXPECT_EQ(StatusLines(h.screens, L"Now Write").back(), kWriteDone);
        EXPECT_EQ(h.Bar(), 100);
        if (!c.oneBlockDiffers) {
            ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
            const auto& box = h.seams.boxes.shown[0];
            EXPECT_EQ(box.text, L"The controller already holds this OS image. Nothing was written, the settings are "
                                L"kept, and the controller is not restarted.");
            EXPECT_EQ(box.caption, L"Cormadil");  // the application's box
            EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
            EXPECT_TRUE(h.Untouched(FLASH_BASE, SYSTEM_REGION_START + SYSTEM_REGION_SIZE));
            EXPECT_EQ(h.flash.blockEraseCount(), 0u);
            EXPECT_TRUE(StatusLines(h.screens, L"Now Erase").empty());
            EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 0);
            EXPECT_TRUE(h.Enabled(IDC_OSUPDATE_BROWSE));
            EXPECT_TRUE(h.Enabled(IDC_OSUPDATE_WRITE));
            continue;
        }
        EXPECT_TRUE(h.seams.boxes.shown.empty());
        const std::vector<std::uint32_t> erased(h.flash.blockErases().begin(), h.flash.blockErases().end());
        // Order matters: the three registry blocks are erased first, then the single block that
        // differs.
        EXPECT_EQ(erased, (std::vector<std::uint32_t>{REGISTRY_REGION_START, REGISTRY_REGION_START + kBlock,
                                                      REGISTRY_REGION_START + 2 * kBlock, kDiffering}));
        // The zeroed byte is back to 0xFF because the image defines that spot as blank.
        EXPECT_EQ(*h.flash.at(kDiffering + 0x1234), 0xFF);
        EXPECT_TRUE(h.Untouched(FLASH_BASE, kDiffering));
        EXPECT_TRUE(h.Untouched(kDiffering + kBlock, REGISTRY_REGION_START));
        EXPECT_TRUE(h.Blank(REGISTRY_REGION_START, SYSTEM_REGION_START + SYSTEM_REGION_SIZE));
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 1);
    }
}

// The write pumps messages: commands that reach the page meanwhile (posted
// by another program, or queued before the buttons were disabled) neither
// start a second write nor open the file dialog.
TEST(OsUpdateWrite, CommandsThatArriveWhileWritingAreIgnored)
{
    Harness h;
    int pumps = 0;
    // Only the first pause sends the commands, so they arrive once, in the middle of the write.
    // SendMessageW delivers each one to the page before the pause returns.
    h.whilePumping = [&h, &pumps] {
        if (pumps++ != 0)
            return;
        for (int id : {IDC_OSUPDATE_WRITE, IDC_OSUPDATE_BROWSE})
            SendMessageW(h.page->hwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(h.Item(id)));
    };
    h.flash.startLog(1 << 20);
    h.Write(WriteFile(L"good.bin", osimage::MakeImage(kImageStart, GoodRecords())));
    h.flash.stopLog();

    ASSERT_GT(pumps, 0);
    // The only dialog request is the Browse inside Write; the Browse command sent during the write
    // opened none.
    EXPECT_EQ(h.seams.files.requests.size(), 1u);
    EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 1);
    EXPECT_TRUE(h.seams.boxes.shown.empty());
    // One erase of each block of the region: a second write would erase again.
    const auto erases = std::count_if(h.flash.log().begin(), h.flash.log().end(), [](const auto& op) {
        return op.kind == norsim::BusOperation::Kind::Write && op.address == SYSTEM_REGION_START &&
               op.value == (cfi::intel::kBlockErase | std::uint32_t{cfi::intel::kBlockErase} << 16);
    });
    EXPECT_EQ(erases, 1);
    EXPECT_EQ(h.Read(0xBCA80000, 3), (Bytes{0x01, 0x02, 0xFF}));
}

// A block that the flash refuses six times stops the write: no restart into
// half an OS, and the user can start again at once.
TEST(OsUpdateWrite, FailedProgrammingStopsAndCanBeRepeated)
{
    const std::vector<osimage::RecordData> records{
        {kImageStart, Pattern(64, 1)}, {0x80051000, Pattern(64, 2)}, {0x80061000, Pattern(64, 3)}};
    // Record 2's address 0x80051000 maps here. This address lies in the block at 0xBCAC0000,
    // because 0x50000 rounded down to 256 KiB blocks is 0x40000.
    const std::uint32_t failing = 0xBCAD0000;

    struct Case {
        const char* name;
        norsim::FaultRepeat repeat;
        bool completes;
    };
    for (const Case& c : {Case{"fails once", norsim::FaultRepeat::Once, true},
                          Case{"fails every time", norsim::FaultRepeat::Always, false}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.flash.failUnitProgram(failing, c.repeat);
        // The bus cycles of the record loop only, from its first progress line.
        h.whilePumping = [&h] {
            if (h.flash.log().empty() && h.Status().starts_with(L"Now Write"))
                h.flash.startLog(1 << 16);
        };
        h.Write(WriteFile(L"good.bin", osimage::MakeImage(kImageStart, records)));
        h.flash.stopLog();
        // Each attempt opens with one program command at the record's address
        // (write to buffer, or a unit program), on both interleaved chips.
        const auto onBothChips = [](std::uint8_t command) { return command | std::uint32_t{command} << 16; };
        const auto attempts = std::count_if(h.flash.log().begin(), h.flash.log().end(), [&](const auto& op) {
            return op.kind == norsim::BusOperation::Kind::Write && op.address == failing &&
                   (op.value == onBothChips(cfi::intel::kWriteToBuffer) || op.value == onBothChips(cfi::intel::kProgram));
        });
        // A log that overflowed could drop attempts and make the counts below meaningless.
        ASSERT_FALSE(h.flash.logOverflowed());
        EXPECT_EQ(h.Read(0xBCA80000, 64), records[0].data);

        if (c.completes) {
            // One refused attempt plus one that succeeds.
            EXPECT_EQ(attempts, 2);
            EXPECT_TRUE(h.seams.boxes.shown.empty());
            EXPECT_EQ(h.Read(failing, 64), records[1].data);
            EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 1);
            continue;
        }
        // Six attempts for a unit that always refuses; the page then gives up on the block.
        EXPECT_EQ(attempts, 6);
        EXPECT_EQ(h.Status(), L"ERROR: Flash failed");
        ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
        EXPECT_EQ(h.seams.boxes.shown[0].text,
                  L"The OS image update failed. The flash block at 0xBCAC0000 could not be written.\n"
                  L"The controller has no complete OS now: repeat the update before you switch it off.");
        EXPECT_EQ(h.seams.boxes.shown[0].caption, L"ERROR");
        EXPECT_EQ(h.seams.boxes.shown[0].type, kStop);
        // Record 3 maps to 0xBCAE0000 and stays blank, so the write stopped at the failing record.
        EXPECT_TRUE(h.Blank(0xBCAE0000, 0xBCAE0000 + 64));  // the record after it is not written
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 0);
        EXPECT_TRUE(h.Enabled(IDC_OSUPDATE_BROWSE));
        EXPECT_TRUE(h.Enabled(IDC_OSUPDATE_WRITE));

        // Again, once the flash takes it.
        h.flash.clearFaults();
        // After the faults are cleared, a second Write without browsing again writes all three
        // records with no new box, and the controller restarts.
        h.Click(IDC_OSUPDATE_WRITE);
        EXPECT_EQ(h.seams.boxes.shown.size(), 1u);
        for (const auto& record : records)
            EXPECT_EQ(h.Read(0xBCA80000 + (record.address - kImageStart), 64), record.data);
        EXPECT_EQ(h.Status(), kWriteDone);
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 1);
    }
}

// An erase that does not take stops the update at its block, and no flash
// stops it before anything changes: the erase check's message, no restart,
// and the user may try again.
TEST(OsUpdateWrite, EraseThatDidNotTakeWritesNothing)
{
    struct Case {
        const char* name;
        bool noFlash;
        std::vector<std::wstring> boxes;
    };
    const Case cases[] = {
        {"a block fails to erase", false, {kEraseNotClean}},
        {"no flash answers", true, {L"ERROR: OALFlashErase failed get flash memory info", kEraseNotClean}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.flash.failBlockErase(0xBD000000);
        // Declared inside the loop body after h, so when none is set, the page sees no flash until
        // the case ends. none is destroyed before h's own bus.
        std::optional<ScopedFlashBus> none;
        if (c.noFlash)
            none.emplace(nullptr);
        h.Write(WriteFile(L"good.bin", osimage::MakeImage(kImageStart, GoodRecords())));

        std::vector<std::wstring> texts;
        for (const auto& box : h.seams.boxes.shown)
            texts.push_back(box.text);
        EXPECT_EQ(texts, c.boxes);
        const auto& last = h.seams.boxes.shown.back();
        EXPECT_EQ(last.caption, L"Cormadil");  // the application's box
        EXPECT_EQ(last.type, kStop);
        // Blocks from the failed one (0xBD000000) plus one 256 KiB block up to the registry keep
        // their old contents, so nothing after the failure was erased.
        EXPECT_TRUE(h.Untouched(0xBD000000 + 0x40000, REGISTRY_REGION_START));  // blocks of 2 x 128 KiB
        if (c.noFlash) {
            // With no flash at all, nothing up to the end of the system region changed.
            EXPECT_TRUE(h.Untouched(FLASH_BASE, SYSTEM_REGION_START + SYSTEM_REGION_SIZE));
        }
        EXPECT_EQ(h.seams.platform.Count("Reset_Halvor"), 0);
        EXPECT_TRUE(h.Enabled(IDC_OSUPDATE_BROWSE));
        EXPECT_TRUE(h.Enabled(IDC_OSUPDATE_WRITE));
    }
}

}  // namespace
