// Reads every dialog template back from this executable's resources and
// compares it with the layout tables of the program's dialogs, written out
// here by hand from the design, not from the .rc file. A slip in copying a
// number, a text or a style into the .rc shows up as a difference.
//
// Control ids, bitmap numbers and dialog units are literal numbers on
// purpose: the test must not share resource.h with the code it checks.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwctype>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

HMODULE Module() { return GetModuleHandleW(nullptr); }

// Used both for failure messages and for comparing texts through EXPECT_EQ: a newline becomes the
// two characters backslash and n, and every character above 0x7F becomes '?', so comparisons made
// through it treat all such characters alike.
std::string Narrow(const std::wstring& w)
{
    std::string out;
    for (wchar_t c : w) {
        if (c == L'\n')
            out += "\\n";
        else
            out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

// ---------------------------------------------------------------------------
// What the resources hold.

struct Control {
    // The style bits as stored; the extended style is read and dropped by the parser.
    DWORD style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;
    std::wstring cls;   // lower case; ordinal classes by their names
    std::wstring text;
    int ordinal = -1;   // the text is a resource ordinal (a picture's bitmap)
};

// A parsed dialog header with its controls in template order; later tests index these controls
// side by side with the child windows the dialog manager creates.
struct Template {
    DWORD style = 0;
    std::wstring caption, font;
    int pointSize = 0;
    // The size in dialog units, compared as is with the case tables.
    int cx = 0, cy = 0;
    std::vector<Control> controls;
};

// Walks a template's bytes; offsets are from the start of the resource,
// which is where the template's DWORD alignment is measured from.
class Reader {
public:
    // The reader keeps only a pointer into the locked resource bytes and an offset into them;
    // nothing is copied.
    Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}

    // Once a read fails this stays false, since nothing sets it back, so a caller can parse a
    // whole run of fields and check once at the end.
    bool ok() const { return ok_; }

    WORD Word() { return Take<WORD>(); }
    DWORD Dword() { return Take<DWORD>(); }
    short Short() { return Take<short>(); }
    BYTE Byte() { return Take<BYTE>(); }

    // Reads UTF-16 units up to the zero terminator, which is consumed but not kept; a failed read
    // ends the loop with whatever was gathered.
    std::wstring String()
    {
        std::wstring s;
        for (WORD c = Word(); ok_ && c != 0; c = Word())
            s += static_cast<wchar_t>(c);
        return s;
    }

    // A name or an ordinal (0xFFFF followed by the number); 0 is "none".
    void NameOrOrdinal(std::wstring& name, int& ordinal)
    {
        const WORD first = Word();
        if (first == 0xFFFF) {
            ordinal = Word();
            return;
        }
        // A zero word leaves both outputs untouched, which is why callers preset the ordinal to -1
        // to mean none.
        if (first == 0)
            return;
        // Otherwise the word already read is the name's first character.
        name += static_cast<wchar_t>(first);
        name += String();
    }

    // Moves the offset without reading and flags a failure when it passes the end.
    void Skip(size_t n) { at_ += n; ok_ = ok_ && at_ <= size_; }
    // Rounds the offset up to a multiple of four, e.g. 37 becomes 40 and 40 stays 40; the bound is
    // not checked here but by the next read.
    void AlignDword() { at_ = (at_ + 3) & ~size_t{3}; }

private:
    // A read that would pass the end returns a value-initialised T, sets the failure flag and
    // leaves the offset unchanged; memcpy is used because the fields need not be aligned for T.
    template <typename T> T Take()
    {
        T v{};
        if (at_ + sizeof(T) > size_) {
            ok_ = false;
            return v;
        }
        std::memcpy(&v, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return v;
    }

    const BYTE* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

// The six predefined class ordinals become their names so they compare like named classes; any
// other name is lower-cased, e.g. "SysTreeView32" becomes "systreeview32", matching the lower-case
// classes of the Kind table.
std::wstring ClassName(const std::wstring& name, int ordinal)
{
    switch (ordinal) {
    case 0x80: return L"button";
    case 0x81: return L"edit";
    case 0x82: return L"static";
    case 0x83: return L"listbox";
    case 0x84: return L"scrollbar";
    case 0x85: return L"combobox";
    default: break;
    }
    std::wstring lower = name;
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    return lower;
}

// Looks up a resource of the given type and integer id in this executable and hands out its bytes
// and their count; false when it is absent or cannot be locked.
bool FindData(LPCWSTR type, int id, const BYTE*& data, DWORD& size)
{
    HRSRC found = FindResourceW(Module(), MAKEINTRESOURCEW(id), type);
    if (found == nullptr)
        return false;
    data = static_cast<const BYTE*>(LockResource(LoadResource(Module(), found)));
    size = SizeofResource(Module(), found);
    return data != nullptr;
}

// Parses a DLGTEMPLATE or a DLGTEMPLATEEX.
bool ReadTemplate(int id, Template& t)
{
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!FindData(RT_DIALOG, id, data, size))
        return false;
    Reader r(data, size);
    // An extended template starts with the WORD version 1 and the WORD signature 0xFFFF, stored
    // little-endian as the bytes 1, 0, 0xFF, 0xFF; anything else is parsed as a plain DLGTEMPLATE.
    const bool ex = size >= 4 && data[0] == 1 && data[1] == 0 && data[2] == 0xFF && data[3] == 0xFF;
    int count = 0;
    if (ex) {
        r.Skip(4 + 4);  // version, signature, help id
        r.Dword();      // extended style
        t.style = r.Dword();
    } else {
        t.style = r.Dword();
        // In the plain form the extended style follows the style and is read only to move past it.
        r.Dword();
    }
    count = r.Word();
    // The dialog's x and y are read and dropped; only its size is compared.
    r.Short();
    r.Short();
    t.cx = r.Short();
    t.cy = r.Short();
    std::wstring menu, windowClass;
    int menuOrdinal = -1, classOrdinal = -1;
    r.NameOrOrdinal(menu, menuOrdinal);
    r.NameOrOrdinal(windowClass, classOrdinal);
    t.caption = r.String();
    // The font block is present only when DS_SETFONT is set, which DS_SHELLFONT includes; the
    // extended form puts weight, italic and character set between the point size and the face
    // name.
    if (t.style & (DS_SETFONT | DS_SHELLFONT)) {
        t.pointSize = r.Word();
        if (ex) {
            r.Word();  // weight
            r.Byte();  // italic
            r.Byte();  // character set
        }
        t.font = r.String();
    }
    // A failed read ends the loop early, so a truncated template yields fewer controls than its
    // header counts and the final check fails.
    for (int i = 0; i < count && r.ok(); ++i) {
        Control c;
        // Every control item starts on a DWORD boundary, measured from the start of the resource.
        r.AlignDword();
        if (ex) {
            r.Dword();  // help id
            r.Dword();  // extended style
            c.style = r.Dword();
        } else {
            c.style = r.Dword();
            r.Dword();
        }
        c.x = r.Short();
        c.y = r.Short();
        c.cx = r.Short();
        c.cy = r.Short();
        // A plain template holds the id as a WORD, and going through short turns 0xFFFF into -1,
        // the value the tables use for controls without an id; an extended template's DWORD
        // 0xFFFFFFFF becomes -1 as an int too.
        c.id = ex ? static_cast<int>(r.Dword()) : static_cast<short>(r.Word());
        std::wstring cls;
        int clsOrdinal = -1;
        r.NameOrOrdinal(cls, clsOrdinal);
        c.cls = ClassName(cls, clsOrdinal);
        r.NameOrOrdinal(c.text, c.ordinal);
        // The WORD before the creation data counts its bytes; the data itself is skipped unread.
        r.Skip(r.Word());  // creation data
        t.controls.push_back(c);
    }
    // Success needs every read in bounds and exactly as many controls as the header announced.
    return r.ok() && static_cast<int>(t.controls.size()) == count;
}

// ---------------------------------------------------------------------------
// What the layout tables say.

struct Kind {
    const wchar_t* cls;
    const char* what;
    bool (*fits)(DWORD style);
};

bool IsText(DWORD s)
{
    // SS_TYPEMASK keeps bitmaps, icons, frames and owner-drawn statics out: only the four plain
    // text types pass.
    const DWORD type = s & SS_TYPEMASK;
    return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_LEFTNOWORDWRAP;
}

const Kind kPush{L"button", "push button", [](DWORD s) {
    // BS_PUSHBUTTON is type 0, so a default push button (type 1) fits neither this kind nor the
    // multi-line one; BS_MULTILINE alone separates the two.
    return (s & BS_TYPEMASK) == BS_PUSHBUTTON && !(s & BS_MULTILINE) && (s & WS_TABSTOP);
}};
const Kind kMultiPush{L"button", "multi-line push button", [](DWORD s) {
    return (s & BS_TYPEMASK) == BS_PUSHBUTTON && (s & BS_MULTILINE) && (s & WS_TABSTOP);
}};
const Kind kCheck{L"button", "auto check box", [](DWORD s) {
    return (s & BS_TYPEMASK) == BS_AUTOCHECKBOX && (s & WS_TABSTOP);
}};
const Kind kGroup{L"button", "group box", [](DWORD s) { return (s & BS_TYPEMASK) == BS_GROUPBOX; }};
// A text carrying SS_NOTIFY does not fit; the sunken kind puts no such condition.
const Kind kText{L"static", "text", [](DWORD s) { return IsText(s) && !(s & SS_NOTIFY); }};
const Kind kTextRightVCentre{L"static", "right-aligned, vertically centred text", [](DWORD s) {
    return (s & SS_TYPEMASK) == SS_RIGHT && (s & SS_CENTERIMAGE);
}};
const Kind kTextCentred{L"static", "text centred both ways", [](DWORD s) {
    return (s & SS_TYPEMASK) == SS_CENTER && (s & SS_CENTERIMAGE);
}};
const Kind kTextSunken{L"static", "sunken text", [](DWORD s) { return IsText(s) && (s & SS_SUNKEN); }};
const Kind kPicture{L"static", "picture", [](DWORD s) {
    return (s & SS_TYPEMASK) == SS_BITMAP && !(s & SS_NOTIFY);
}};
const Kind kClickPicture{L"static", "picture that reports clicks", [](DWORD s) {
    return (s & SS_TYPEMASK) == SS_BITMAP && (s & SS_NOTIFY);
}};
const Kind kEdit{L"edit", "bordered single-line edit that scrolls", [](DWORD s) {
    return (s & ES_AUTOHSCROLL) && (s & WS_BORDER) && (s & WS_TABSTOP) &&
           !(s & (ES_MULTILINE | ES_READONLY | ES_PASSWORD));
}};
const Kind kReadOnlyEdit{L"edit", "read-only edit that scrolls", [](DWORD s) {
    return (s & ES_AUTOHSCROLL) && (s & ES_READONLY) && !(s & (ES_MULTILINE | ES_PASSWORD));
}};
const Kind kPasswordEdit{L"edit", "right-aligned bordered password edit", [](DWORD s) {
    return (s & ES_PASSWORD) && (s & ES_RIGHT) && (s & ES_AUTOHSCROLL) && (s & WS_BORDER) && (s & WS_TABSTOP) &&
           !(s & (ES_MULTILINE | ES_READONLY));
}};
const Kind kDropList{L"combobox", "drop-down list", [](DWORD s) {
    // The low two bits hold the combo box type, so of the three types only CBS_DROPDOWNLIST
    // passes.
    return (s & 3) == CBS_DROPDOWNLIST && (s & WS_TABSTOP);
}};
const Kind kSlider{L"msctls_trackbar32", "horizontal slider, ticks, selection band", [](DWORD s) {
    // Horizontal means TBS_VERT is clear and ticks below the bar mean TBS_TOP is clear; the
    // ticks-on-top kind differs only in requiring TBS_TOP.
    return !(s & TBS_VERT) && (s & TBS_AUTOTICKS) && (s & TBS_ENABLESELRANGE) && !(s & TBS_TOP) &&
           !(s & TBS_NOTICKS) && (s & WS_TABSTOP);
}};
const Kind kSliderTicksOnTop{L"msctls_trackbar32", "horizontal slider, ticks on top, selection band", [](DWORD s) {
    return !(s & TBS_VERT) && (s & TBS_AUTOTICKS) && (s & TBS_ENABLESELRANGE) && (s & TBS_TOP) &&
           !(s & TBS_NOTICKS) && (s & WS_TABSTOP);
}};
const Kind kProgress{L"msctls_progress32", "smooth progress bar", [](DWORD s) {
    return (s & PBS_SMOOTH) && !(s & PBS_VERTICAL);
}};
const Kind kTree{L"systreeview32", "bordered tree with buttons and lines", [](DWORD s) {
    return (s & TVS_HASBUTTONS) && (s & TVS_HASLINES) && (s & TVS_LINESATROOT) && (s & WS_BORDER);
}};
// Any style passes, so a tab control is checked only by class, id, place and visibility.
const Kind kTab{L"systabcontrol32", "tab control", [](DWORD) { return true; }};

// A coordinate read from a 16-bit field can never equal INT_MIN, so this marker is never mistaken
// for a real value.
constexpr int F = INT_MIN;  // no place given: the .rc chooses it

struct Rect {
    int x, y, cx, cy;
};

// Shown needs WS_VISIBLE set and WS_DISABLED clear, Hidden needs both clear, Disabled needs both
// set.
enum State { Shown, Hidden, Disabled /* shown but disabled */ };

// A row of a layout table; an id of -1 makes matching fall back to class and content, since many
// controls share that id.
struct Expected {
    int id;
    const Kind* kind;
    const wchar_t* text;  // nullptr for a picture
    int bitmap;
    Rect rc;
    State state;
};

// Ctl rows leave the bitmap at 0 and Pic rows leave the text null; the null text is what switches
// matching and checking to the bitmap ordinal.
Expected Ctl(int id, const Kind& kind, const wchar_t* text, Rect rc, State state = Shown)
{
    return {id, &kind, text, 0, rc, state};
}

Expected Pic(int id, const Kind& kind, int bitmap, Rect rc, State state = Shown)
{
    return {id, &kind, nullptr, bitmap, rc, state};
}

// One dialog to check: its resource id and caption, its font size and size in dialog units, the
// style bits that must be set and those that must be clear, and its controls.
struct TemplateCase {
    const char* name;
    int id;
    const wchar_t* caption;
    int pointSize;
    int cx, cy;
    DWORD styleSet, styleClear;
    bool orderFixed;                        // the controls must appear in table order
    std::vector<std::pair<int, int>> above; // (icon, button): the icon comes first
    std::vector<Expected> controls;
};

// Google Test finds this overload to name a parameter in failure output, e.g. "Launcher (102)",
// instead of dumping its bytes.
void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name << " (" << c.id << ")"; }

// Top-level dialogs must not be child windows, visible from creation or carry a system menu; pages
// are children and must carry no frame, caption, popup style or visibility of their own.
constexpr DWORD kTopLevelClear = WS_VISIBLE | WS_SYSMENU | WS_CHILD;
constexpr DWORD kPageClear = WS_CAPTION | WS_BORDER | WS_THICKFRAME | WS_SYSMENU | WS_POPUP | WS_VISIBLE;

std::vector<Expected> LauncherControls()
{
    // The launcher case sets orderFixed, so these rows are also the template's order; the four
    // hidden pictures share one corner.
    return {
        Pic(1076, kClickPicture, 189, {98, 115, 32, 30}),
        Pic(1075, kClickPicture, 191, {94, 35, 32, 30}),
        Pic(-1, kPicture, 195, {52, 0, 136, 24}),
        Pic(-1, kPicture, 188, {37, 16, 171, 158}),
        Pic(-1, kPicture, 194, {45, 164, 143, 24}),
        Pic(1077, kPicture, 189, {1, 157, 15, 13}, Hidden),
        Pic(1078, kPicture, 190, {1, 157, 32, 30}, Hidden),
        Pic(1079, kPicture, 191, {1, 157, 32, 30}, Hidden),
        Pic(1080, kPicture, 192, {1, 157, 32, 30}, Hidden),
    };
}

std::vector<Expected> GeneralSettingControls()
{
    return {
        Pic(1090, kClickPicture, 214, {238, 252, 18, 16}, Hidden),
        Ctl(1088, kPush, L"        Confirm Registry", {220, 249, 90, 24}, Hidden),
        Pic(1082, kClickPicture, 196, {331, 251, 18, 16}),
        Ctl(1087, kPush, L"     Home", {328, 248, 61, 24}),
        Pic(-1, kPicture, 213, {2, 245, 403, 31}),
        Ctl(-1, kGroup, L"", {0, 239, 392, 41}),
        Ctl(1001, kTab, L"", {0, 0, 394, 239}),
    };
}

std::vector<Expected> AutoExecuteControls()
{
    // Row k puts its label at y 19 + 18(k - 1) and edit 1015 + 2k at y 16 + 18(k - 1): k = 1 gives
    // edit 1017 at y 16, k = 10 gives edit 1035 at y 178 with a label 42 wide for the longer
    // "Program 10:".
    std::vector<Expected> c{Ctl(1081, kPush, L"Confirm Setting", {314, 196, 63, 14})};
    static const wchar_t* const labels[] = {L"Program 1:", L"Program 2:", L"Program 3:", L"Program 4:",
                                            L"Program 5:", L"Program 6:", L"Program 7:", L"Program 8:",
                                            L"Program 9:", L"Program 10:"};
    for (int k = 1; k <= 10; ++k) {
        c.push_back(Ctl(-1, kText, labels[k - 1], {117, 19 + 18 * (k - 1), k == 10 ? 42 : 38, 8}));
        c.push_back(Ctl(1015 + 2 * k, kEdit, L"", {164, 16 + 18 * (k - 1), 213, 14}));
    }
    c.push_back(Ctl(1036, kPush, L"Browse", {259, 196, 50, 14}, Disabled));
    c.push_back(Pic(-1, kPicture, 164, {11, 33, 73, 64}));
    c.push_back(Ctl(-1, kText,
                    L"At most 10 programs can be specified to execute automatically when system starup. "
                    L"And there is none dependency between each program.\n\n"
                    L"Select the location which you want  and push down the browse.",
                    {10, 109, 84, 82}));
    c.push_back(Ctl(-1, kGroup, L"", {99, 8, 285, 208}));
    return c;
}

std::vector<Expected> PlatformInfoControls()
{
    std::vector<Expected> c;
    static const wchar_t* const slots[] = {L"Slot 1 :", L"Slot 2 :", L"Slot 3 :", L"Slot 4 :",
                                           L"Slot 5 :", L"Slot 6 :", L"Slot 7 :"};
    // Only the labels' x is fixed; the value for slot n has id 1005 + n at y 19 + 17(n - 1), so
    // slot 7 is id 1012 at y 121.
    for (int n = 1; n <= 7; ++n) {
        c.push_back(Ctl(-1, kText, slots[n - 1], {15, F, F, F}));
        c.push_back(Ctl(1005 + n, kText, L"", {47, 19 + 17 * (n - 1), 50, 12}));
    }
    c.push_back(Ctl(-1, kGroup, L"Modules", {7, 5, 106, 137}));
    const struct {
        const wchar_t* label;
        int id, y;
    } other[] = {{L"Serial Number :", 1018, 19},      {L"Flash Memory Size :", 1021, 35},
                 {L"OS Version :", 1022, 52},         {L"Platform SDK Version :", 1024, 69},
                 {L"Mac Address  1:", 1019, 86},      {L"Mac Address  2:", 1025, 102}};
    for (const auto& o : other) {
        c.push_back(Ctl(-1, kText, o.label, {130, F, F, F}));
        c.push_back(Ctl(o.id, kText, L"", {207, o.y, 124, 12}));
    }
    c.push_back(Ctl(-1, kGroup, L"Other Data", {122, 5, 217, 137}));
    c.push_back(Ctl(-1, kGroup, L"", {7, 142, 333, 37}));
    c.push_back(Ctl(-1, kText, L"Any setting changed could be pre-viewed.", {F, F, F, F}));
    c.push_back(Ctl(1013, kPush, L"View Registry", {271, 153, 57, 20}));
    c.push_back(Ctl(1004, kPush, L"        Home", {282, 216, 62, 24}));
    // The case's above pair (1082, 1004) requires this picture to come before the Home button in
    // the template.
    c.push_back(Pic(1082, kClickPicture, 196, {286, 219, 16, 16}));
    return c;
}

std::vector<Expected> OsImageUpdateControls()
{
    return {
        Ctl(-1, kText, L"Specify the new OS image file for version update.", {92, 27, 169, 10}),
        Ctl(1044, kReadOnlyEdit, L"", {92, 54, 227, 14}),
        Ctl(1045, kPush, L"Browse", {322, 53, 50, 14}),
        Ctl(1048, kPush, L"Write to Flash Now", {149, 81, 115, 26}, Disabled),
        Ctl(1046, kProgress, L"", {92, 121, 244, 17}),
        Ctl(1047, kText, L"", {92, 163, 244, 17}),
        Pic(-1, kPicture, 163, {6, 48, 73, 64}),
        Ctl(-1, kGroup, L"", {85, 11, 302, 179}),
    };
}

std::vector<Expected> SystemSettingsControls()
{
    // The five resolution pictures share one rectangle and are all hidden.
    const Rect resolutionPicture{7, 3, 82, 65};
    // Texts given this rectangle are placed by the .rc; the layout tests further down and the
    // text-fit test check them instead.
    const Rect free{F, F, F, F};
    return {
        Ctl(1098, kMultiPush, L"16 Bpp(default and for remote display)", {260, 194, 84, 25}),
        Ctl(1123, kMultiPush, L"24 Bpp", {346, 194, 39, 12}),
        Ctl(1124, kMultiPush, L"32 Bpp", {346, 207, 39, 12}),
        Ctl(1068, kSliderTicksOnTop, L"", {192, 64, 161, 22}, Disabled),
        Ctl(1069, kText, L"1,000KB", {202, 88, 35, 8}),
        Ctl(1070, kText, L"640KB", {209, 98, 21, 8}),
        Ctl(1072, kText, L"1,000KB", {350, 88, 35, 8}),
        Ctl(1073, kText, L"640KB", {357, 98, 21, 8}),
        Ctl(1097, kMultiPush, L"Change ", {203, 195, 39, 21}),
        Ctl(1074, kMultiPush, L"Set the System Registry to default for KV7700", {4, 188, 124, 35}),
        Ctl(1056, kSlider, L"", {10, 83, 78, 19}, Hidden),
        Pic(1054, kPicture, 142, resolutionPicture, Hidden),
        Pic(1057, kPicture, 142, resolutionPicture, Hidden),
        Pic(1058, kPicture, 143, resolutionPicture, Hidden),
        Pic(1055, kPicture, 140, resolutionPicture, Hidden),
        Pic(1059, kPicture, 141, resolutionPicture, Hidden),
        Ctl(1060, kTextRightVCentre, L"Pixels", {27, 101, 57, 9}, Hidden),
        Ctl(1042, kDropList, L"", {96, 70, 50, 55}, Hidden),
        Ctl(1043, kDropList, L"", {96, 98, 50, 55}, Hidden),
        Ctl(1041, kDropList, L"", {419, 20, 28, 55}, Hidden),
        Ctl(1038, kTextSunken, L"", {423, 81, 24, 12}, Hidden),
        Ctl(1039, kTextSunken, L"", {428, 20, 19, 12}, Hidden),
        Ctl(1040, kTextSunken, L"", {418, 12, 29, 12}, Hidden),
        Ctl(1116, kPush, L"      RS232", {99, 16, 53, 20}, Hidden),
        Ctl(1117, kPush, L"      USB", {99, 37, 53, 20}, Hidden),
        Pic(1118, kClickPicture, 312, {103, 18, 14, 12}, Hidden),
        Pic(1119, kClickPicture, 313, {102, 40, 20, 20}, Hidden),
        Ctl(1091, kMultiPush, L"Dump Registry", {303, 147, 76, 17}, Hidden),
        Ctl(1092, kMultiPush, L"Restore Registry", {303, 165, 76, 17}, Hidden),
        Ctl(1093, kReadOnlyEdit, L"", {18, 149, 204, 12}, Hidden),
        Ctl(1094, kPush, L"Backup All", {230, 149, 50, 14}, Hidden),
        Ctl(1095, kPush, L"Restore All ", {230, 166, 50, 14}, Hidden),
        Ctl(1096, kMultiPush, L"Register ActiveX", {72, 198, 52, 19}, Hidden),
        Ctl(1071, kMultiPush, L"Recover to Factory Settings", {366, 152, 72, 26}, Hidden),
        Ctl(1089, kMultiPush, L"Confirm Settings", {387, 192, 46, 28}, Hidden),

        Ctl(-1, kGroup, L"Memory regulation", {160, 6, 230, 106}),
        Ctl(-1, kGroup, L"Display Frame Buffer Depth", {256, 185, 134, 37}),
        Ctl(-1, kGroup, L"Language", {132, 185, 119, 37}),
        Ctl(-1, kGroup, L"Set Touch Panel", {91, 6, 67, 54}, Hidden),
        Ctl(-1, kGroup, L"Resolution", {7, 75, 83, 37}, Hidden),
        Ctl(-1, kGroup, L"Bpp", {91, 60, 67, 26}, Hidden),
        Ctl(-1, kGroup, L"Freqency", {92, 89, 67, 26}, Hidden),
        Ctl(-1, kGroup, L"Dump/Restore Registry", {291, 117, 99, 68}, Hidden),
        Ctl(-1, kGroup, L"Backup/Restore All", {7, 117, 281, 68}, Hidden),
        Ctl(-1, kGroup, L"ActiveX ", {7, 188, 121, 35}, Hidden),

        Ctl(-1, kText,
            L"Move slider to the left for more memory to run programs.Move slider to the right for more "
            L"storage room.Only unused RAM can be adjusted.",
            free),
        Ctl(-1, kText, L"Storage Memory", free),
        Ctl(-1, kText, L"Program Memory", free),
        Ctl(-1, kText, L"Allocated", free),
        Ctl(-1, kText, L"In Use", free),
        Ctl(-1, kText, L"Allocated", free),
        Ctl(-1, kText, L"In Use", free),
        Ctl(-1, kText, L"Regional   and Language Settings", free),
        Pic(-1, kPicture, 233, {166, 12, F, F}),
        Ctl(-1, kText, L"Resolution :", free, Hidden),
        Ctl(-1, kText, L"Bpp :", free, Hidden),
        Ctl(-1, kText, L"Frequency :", free, Hidden),
        Ctl(-1, kText, L"To dump or Restore only for Registry.", free, Hidden),
        Ctl(-1, kText, L"Backup Registry ,OS and the other settings  to a file.  The default path is as follow :",
            free, Hidden),
        Ctl(-1, kText, L"Click the  button to restore all of settings from the selected file.", free, Hidden),
        Ctl(-1, kText, L"To Register the Vantu's ActiveX object.", free, Hidden),
    };
}

std::vector<Expected> NetworkServicesControls()
{
    return {
        Ctl(1063, kCheck, L"FTP Server", {107, 34, 53, 10}),
        Ctl(1064, kCheck, L"Telnet Server", {107, 54, 61, 10}),
        Ctl(1065, kPasswordEdit, L"", {293, 32, 73, 14}, Disabled),
        Ctl(1066, kPasswordEdit, L"", {293, 51, 73, 14}, Disabled),
        Ctl(-1, kText, L"            Password :", {220, 36, 65, 8}),
        Ctl(-1, kText, L"Confirm Password :", {220, 53, 65, 8}),
        Ctl(-1, kGroup, L"Password for Telnet/FTP Service", {95, 13, 283, 67}),
        Ctl(1050, kText, L"Change FTP default directory to :", {13, 96, 276, 8}),
        Ctl(1051, kEdit, L"", {13, 113, 365, 14}),
        Ctl(1049, kText, L"Change HTTP default directory to :", {13, 136, 276, 8}),
        Ctl(1052, kEdit, L"", {13, 149, 365, 14}),
        Ctl(1061, kMultiPush, L"Confirm Settings", {340, 194, 46, 28}),
        Ctl(1053, kPush, L"Confirm Setting", {186, 181, 63, 14}, Hidden),
        Ctl(1074, kPush, L"Confirm Setting", {124, 197, 63, 14}, Hidden),
        Ctl(1067, kPush, L"Get Password", {306, 87, 71, 14}, Hidden),
        Ctl(1062, kPush, L"     Home", {245, 192, 61, 24}, Hidden),
        Pic(1086, kClickPicture, 196, {212, 192, 18, 16}, Hidden),
        Pic(-1, kPicture, 231, {13, 15, 73, 64}),
    };
}

std::vector<Expected> SlotModulesControls()
{
    std::vector<Expected> c;
    static const wchar_t* const captions[] = {L"Slot1 :", L"Slot2 :", L"Slot3 :", L"Slot4 :",
                                              L"Slot5 :", L"Slot6 :", L"Slot7 :"};
    static const wchar_t* const labels[] = {L"Slot1", L"Slot2", L"Slot3", L"Slot4", L"Slot5", L"Slot6", L"Slot7"};
    for (int k = 1; k <= 7; ++k) {
        // Row k puts its caption at y 21 + 22(k - 1) and the centred label 1105 + k at y 19 + 22(k
        // - 1); id 1105 itself is the Slot Scan button, so the labels run from 1106 to 1112.
        c.push_back(Ctl(-1, kText, captions[k - 1], {17, 21 + 22 * (k - 1), 23, 8}));
        c.push_back(Ctl(1105 + k, kTextCentred, labels[k - 1], {46, 19 + 22 * (k - 1), 58, 12}));
    }
    c.push_back(Ctl(-1, kGroup, L"Module Name", {10, 4, 111, 170}));
    c.push_back(Ctl(1113, kTree, L"", {132, 15, 245, 168}));
    c.push_back(Ctl(-1, kGroup, L"Resource", {127, 4, 256, 182}));
    // Narrow shows the embedded newline as backslash and n in any message.
    c.push_back(Ctl(1114, kMultiPush, L"Change To  \nNew Module", {23, 189, 73, 19}));
    c.push_back(Ctl(1120, kPush, L"Del", {101, 189, 15, 19}, Hidden));
    c.push_back(Ctl(-1, kGroup, L"Registry", {10, 175, 111, 40}));
    c.push_back(Ctl(1105, kPush, L"Slot Scan", {323, 161, 50, 14}, Hidden));
    c.push_back(Ctl(1075, kText, L"Static", {131, 198, 246, 13}));
    c.push_back(Ctl(-1, kGroup, L"Information", {127, 188, 256, 27}));
    return c;
}

// Our own page: every place is ours, so the texts are left free and the
// fit test measures them.
std::vector<Expected> MaintenanceControls()
{
    // Only the buttons, edit, status text, progress bar and group boxes have fixed places; the
    // descriptions are measured by the fit test.
    const Rect free{F, F, F, F};
    return {
        Ctl(1131, kMultiPush, L"Dump Registry", {15, 36, 80, 17}),
        Ctl(1132, kMultiPush, L"Restore Registry", {104, 36, 80, 17}),
        Ctl(1133, kMultiPush, L"Confirm Registry", {15, 74, 80, 17}),
        Ctl(1134, kMultiPush, L"Recover to Factory Settings", {208, 36, 110, 17}),
        Ctl(1135, kMultiPush, L"Register ActiveX", {208, 74, 80, 17}),
        Ctl(1136, kReadOnlyEdit, L"", {15, 125, 150, 14}),
        Ctl(1144, kPush, L"Compare with Backup", {170, 125, 92, 14}),
        Ctl(1137, kPush, L"Backup All", {267, 125, 54, 14}),
        Ctl(1138, kPush, L"Restore All", {326, 125, 54, 14}),
        Ctl(1142, kText, L"", {15, 145, 200, 10}),
        Ctl(1143, kProgress, L"", {220, 145, 160, 10}),
        Ctl(1139, kPush, L"RS232", {15, 196, 80, 17}),
        Ctl(1140, kPush, L"USB", {104, 196, 80, 17}),
        Ctl(1141, kMultiPush, L"Apply Memory Division", {208, 196, 110, 17}),
        Ctl(-1, kText, L"Dump the registry to \\CompactFlash\\NORVEX\\Tools\\BackUp.REG, or restore it from there and restart.",
            free),
        Ctl(-1, kText, L"Save the registry into non-volatile memory, then offer a restart.", free),
        Ctl(-1, kText, L"Erase the saved registry and restart with the factory settings.", free),
        Ctl(-1, kText, L"Register the Vantu runtime's ActiveX objects.", free),
        Ctl(-1, kText,
            L"Back up the registry, the OS and the other settings to the file below, or restore them from a file and "
            L"restart.",
            free),
        Ctl(-1, kText, L"Start the calibration of the serial or the USB touch panel.", free),
        Ctl(-1, kText, L"Apply the division set with the slider on the General Setting tab.", free),
        Ctl(-1, kGroup, L"Registry", {7, 4, 185, 92}),
        Ctl(-1, kGroup, L"Factory Settings", {200, 4, 187, 92}),
        Ctl(-1, kGroup, L"Backup/Restore All", {7, 96, 380, 64}),
        Ctl(-1, kGroup, L"Calibrate Touch", {7, 166, 185, 54}),
        Ctl(-1, kGroup, L"Memory Division", {200, 166, 187, 54}),
    };
}

const std::vector<TemplateCase>& Cases()
{
    // Built once on first use and kept for the program's life; ValuesIn takes its values from here
    // when the suite is instantiated. Only the first three cases fix the template order, and the
    // system configuration case holds just one tab control.
    static const std::vector<TemplateCase> cases{
        {"Launcher", 102, L"Cormadil for KV7700", 8, 214, 188, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
         WS_CHILD, true, {}, LauncherControls()},
        {"GeneralSetting", 129, L"", 10, 418, 283, WS_POPUP | WS_CAPTION | DS_MODALFRAME, kTopLevelClear, true, {},
         GeneralSettingControls()},
        {"SystemConfiguration", 130, L"Dialog", 10, 353, 257, WS_POPUP | WS_CAPTION | DS_MODALFRAME,
         kTopLevelClear, true, {}, {Ctl(1000, kTab, L"", {0, 0, 352, 256})}},
        {"AutoExecute", 131, L"", 10, 394, 228, WS_CHILD, kPageClear, false, {}, AutoExecuteControls()},
        {"PlatformInfo", 132, L"", 10, 350, 254, WS_CHILD, kPageClear, false, {{1082, 1004}},
         PlatformInfoControls()},
        {"OsImageUpdate", 133, L"", 10, 394, 225, WS_CHILD, kPageClear, false, {}, OsImageUpdateControls()},
        {"SystemSettings", 134, L"", 10, 450, 228, WS_CHILD, kPageClear, false, {{1118, 1116}, {1119, 1117}},
         SystemSettingsControls()},
        {"NetworkServices", 145, L"", 10, 394, 225, WS_CHILD | WS_CLIPSIBLINGS, kPageClear, false, {},
         NetworkServicesControls()},
        {"SlotModules", 237, L"", 10, 395, 225, WS_CHILD, kPageClear, false, {}, SlotModulesControls()},
        {"Maintenance", 150, L"", 10, 394, 225, WS_CHILD, kPageClear, false, {}, MaintenanceControls()},
    };
    return cases;
}

// ---------------------------------------------------------------------------
// Matching expected controls with the template's.

std::string Describe(const Expected& e)
{
    // E.g. a picture row 1077 with bitmap 189 gives "control 1077 (picture bitmap 189)"; a text
    // row adds its text in quotes instead.
    std::string s = "control " + std::to_string(e.id) + " (" + e.kind->what;
    if (e.text != nullptr)
        s += " \"" + Narrow(e.text) + "\"";
    else
        s += " bitmap " + std::to_string(e.bitmap);
    return s + ")";
}

bool SameContent(const Expected& e, const Control& c)
{
    if (c.cls != e.kind->cls || c.id != e.id)
        return false;
    // A text row needs a string text (ordinal -1) equal to its own, a picture row the bitmap
    // ordinal.
    return e.text != nullptr ? (c.ordinal == -1 && c.text == e.text) : c.ordinal == e.bitmap;
}

// The template index of each expected control: by id, or, for controls
// without one, by class and text (the n-th such entry matches the n-th).
std::vector<int> Match(const std::vector<Expected>& expected, const Template& t)
{
    std::vector<int> found(expected.size(), -1);
    std::set<int> used;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        std::vector<int> candidates;
        for (size_t j = 0; j < t.controls.size(); ++j) {
            const Control& c = t.controls[j];
            // With an id any control bearing it is a candidate whatever its class, so a wrong
            // class is reported by CheckControl rather than as missing; without an id the content
            // decides.
            if (e.id != -1 ? c.id == e.id : SameContent(e, c))
                candidates.push_back(static_cast<int>(j));
        }
        // A duplicated id is reported once and the row stays unmatched, so none of its checks run.
        if (e.id != -1 && candidates.size() > 1) {
            ADD_FAILURE() << "id " << e.id << " appears " << candidates.size() << " times";
            continue;
        }
        // The first candidate no earlier row took wins: the system settings table lists two
        // "Allocated" texts, and the first row gets the first one in template order, the second
        // the next.
        for (int j : candidates) {
            if (!used.count(j)) {
                found[i] = j;
                used.insert(j);
                break;
            }
        }
        if (found[i] == -1)
            ADD_FAILURE() << Describe(e) << " is missing";
    }
    return found;
}

void CheckControl(const Expected& e, const Control& c, const Template& t)
{
    SCOPED_TRACE(Describe(e));
    EXPECT_EQ(Narrow(c.cls), Narrow(e.kind->cls)) << "class";
    // The style is dumped in hex so the failing bits can be read off.
    EXPECT_TRUE(e.kind->fits(c.style)) << "style " << std::hex << c.style << " is not a " << e.kind->what;
    EXPECT_EQ((c.style & WS_VISIBLE) != 0, e.state != Hidden) << "visibility";
    EXPECT_EQ((c.style & WS_DISABLED) != 0, e.state == Disabled) << "enabled state";
    // Every control must be a child of its dialog.
    EXPECT_TRUE(c.style & WS_CHILD);
    if (e.text != nullptr) {
        EXPECT_EQ(c.ordinal, -1) << "text is an ordinal";
        EXPECT_EQ(Narrow(c.text), Narrow(e.text)) << "text";
    } else {
        EXPECT_EQ(c.ordinal, e.bitmap) << "bitmap (as an ordinal)";
    }
    const int want[] = {e.rc.x, e.rc.y, e.rc.cx, e.rc.cy};
    const int got[] = {c.x, c.y, c.cx, c.cy};
    const char* names[] = {"x", "y", "width", "height"};
    // Coordinates marked F are skipped here but still face the bounds check below.
    for (int k = 0; k < 4; ++k) {
        if (want[k] != F) {
            EXPECT_EQ(got[k], want[k]) << names[k];
        }
    }
    // A place of our own choosing must at least lie inside the dialog.
    EXPECT_TRUE(c.x >= 0 && c.y >= 0 && c.cx > 0 && c.cy > 0 && c.x + c.cx <= t.cx && c.y + c.cy <= t.cy)
        << "rectangle " << c.x << "," << c.y << "," << c.cx << "," << c.cy << " outside the dialog";
}

class TemplateTest : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateTest, MatchesItsLayoutTable)
{
    const TemplateCase& tc = GetParam();
    Template t;
    // The assertion ends the test here, as nothing below can be checked without a template.
    ASSERT_TRUE(ReadTemplate(tc.id, t)) << "dialog template " << tc.id << " missing or malformed";

    EXPECT_EQ(Narrow(t.caption), Narrow(tc.caption));
    // Every template asks for the font "System".
    EXPECT_EQ(Narrow(t.font), "System");
    EXPECT_EQ(t.pointSize, tc.pointSize);
    EXPECT_EQ(t.cx, tc.cx);
    EXPECT_EQ(t.cy, tc.cy);
    // Every bit of styleSet must be present and none of styleClear.
    EXPECT_EQ(t.style & tc.styleSet, tc.styleSet) << "window style " << std::hex << t.style;
    EXPECT_EQ(t.style & tc.styleClear, 0u) << "window style " << std::hex << t.style;

    // A count mismatch is reported but matching goes on, so the extra or missing controls are
    // still named one by one.
    EXPECT_EQ(t.controls.size(), tc.controls.size()) << "number of controls";
    const std::vector<int> found = Match(tc.controls, t);
    for (size_t i = 0; i < tc.controls.size(); ++i)
        if (found[i] != -1)
            CheckControl(tc.controls[i], t.controls[found[i]], t);

    // With a fixed order, row i must have matched template control i.
    if (tc.orderFixed) {
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(found[i], static_cast<int>(i)) << Describe(tc.controls[i]) << " out of template order";
    }
    // If an id occurs more than once its last position counts, and an absent id leaves -1.
    for (auto [icon, button] : tc.above) {
        int iconAt = -1, buttonAt = -1;
        for (size_t j = 0; j < t.controls.size(); ++j) {
            if (t.controls[j].id == icon)
                iconAt = static_cast<int>(j);
            if (t.controls[j].id == button)
                buttonAt = static_cast<int>(j);
        }
        EXPECT_LT(iconAt, buttonAt) << "icon " << icon << " must precede button " << button << " to lie above it";
    }
}

// Each case's name becomes the test name's suffix, e.g.
// Dialogs/TemplateTest.MatchesItsLayoutTable/Launcher.
INSTANTIATE_TEST_SUITE_P(Dialogs, TemplateTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The places the system settings page's layout leaves to us: each fixed text
// sits where its description puts it.

struct Box {
    int x, y, cx, cy;
    // Right and bottom lie just past the box: x 10 and width 5 give right 15.
    int right() const { return x + cx; }
    int bottom() const { return y + cy; }
};

Box BoxOf(const Control& c) { return {c.x, c.y, c.cx, c.cy}; }

bool Inside(const Box& inner, const Box& outer)
{
    // Edges may touch: a box filling its group exactly still counts as inside.
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

bool Overlap(const Box& a, const Box& b)
{
    // Strict comparisons, so two boxes sharing only an edge do not overlap.
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// On the same line and next to each other, on either side, a few units apart.
bool Beside(const Box& label, const Box& value)
{
    const bool sameLine = label.y < value.bottom() && value.y < label.bottom();
    // The gap is measured from whichever side the label is on: a label from 10 to 40 and a value
    // starting at 44 give 4 and pass, at 45 they fail; overlapping boxes give a negative gap but
    // fail the overlap check.
    const int gap = label.right() <= value.x ? value.x - label.right() : label.x - value.right();
    return sameLine && !Overlap(label, value) && gap <= 4;
}

class SystemSettingsLayout : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on an empty
    // template.
    void SetUp() override { ASSERT_TRUE(ReadTemplate(134, t_)); }

    // Returns the first control with the id; when there is none it records a failure and returns
    // an all-zero box, which the caller's checks then judge.
    Box ById(int id) const
    {
        for (const auto& c : t_.controls)
            if (c.id == id)
                return BoxOf(c);
        ADD_FAILURE() << "no control " << id;
        return {};
    }

    Box ByText(const wchar_t* text, int nth = 0) const
    {
        // Only controls without an id and with a string text count, group boxes included; the
        // decrement sits last in the condition, so only matching texts use up nth, and nth 1
        // returns the second match.
        for (const auto& c : t_.controls)
            if (c.id == -1 && c.ordinal == -1 && c.text == text && nth-- == 0)
                return BoxOf(c);
        ADD_FAILURE() << "no text \"" << Narrow(text) << "\"";
        return {};
    }

    Template t_;
};

// The page's description counts its controls; the table above was written
// control by control, so the two must agree.
TEST_F(SystemSettingsLayout, HasTheSixtyOneControlsItsDescriptionCounts)
{
    // The layout table of this page also has 61 rows, which MatchesItsLayoutTable compares with
    // the template.
    EXPECT_EQ(t_.controls.size(), 61u);
}

TEST_F(SystemSettingsLayout, FixedTextsSitWhereTheirDescriptionPutsThem)
{
    const Box slider = ById(1068);
    const Box storage = ByText(L"Storage Memory");
    const Box program = ByText(L"Program Memory");
    // The two labels must lie wholly to the left and the right of the slider and share part of its
    // height.
    EXPECT_LE(storage.right(), slider.x) << "\"Storage Memory\" left of the slider";
    EXPECT_GE(program.x, slider.right()) << "\"Program Memory\" right of the slider";
    for (const Box& b : {storage, program})
        EXPECT_TRUE(b.y < slider.bottom() && slider.y < b.bottom()) << "beside the slider, not above or below";

    const struct {
        const wchar_t* text;
        int nth, value;
    } pairs[] = {{L"Allocated", 0, 1069}, {L"In Use", 0, 1070}, {L"Allocated", 1, 1072}, {L"In Use", 1, 1073},
                 {L"Resolution :", 0, 1038}, {L"Bpp :", 0, 1039}, {L"Frequency :", 0, 1040}};
    // Each label must sit beside its value control, on the same line and no more than four dialog
    // units away.
    for (const auto& p : pairs)
        EXPECT_TRUE(Beside(ByText(p.text, p.nth), ById(p.value)))
            << "\"" << Narrow(p.text) << "\" #" << p.nth << " beside " << p.value;

    const struct {
        const wchar_t* text;
        const wchar_t* group;
    } held[] = {
        {L"Move slider to the left for more memory to run programs.Move slider to the right for more storage "
         L"room.Only unused RAM can be adjusted.",
         L"Memory regulation"},
        {L"Storage Memory", L"Memory regulation"},
        {L"Program Memory", L"Memory regulation"},
        {L"Allocated", L"Memory regulation"},
        {L"In Use", L"Memory regulation"},
        {L"Regional   and Language Settings", L"Language"},
        {L"To dump or Restore only for Registry.", L"Dump/Restore Registry"},
        {L"Backup Registry ,OS and the other settings  to a file.  The default path is as follow :",
         L"Backup/Restore All"},
        {L"Click the  button to restore all of settings from the selected file.", L"Backup/Restore All"},
        {L"To Register the Vantu's ActiveX object.", L"ActiveX "},
    };
    // Each fixed text must lie wholly inside its group box, which ByText finds by its caption.
    for (const auto& h : held)
        EXPECT_TRUE(Inside(ByText(h.text), ByText(h.group)))
            << "\"" << Narrow(h.text) << "\" inside \"" << Narrow(h.group) << "\"";
    // The Change button sits inside the Language group.
    EXPECT_TRUE(Inside(ById(1097), ByText(L"Language")));
}

TEST_F(SystemSettingsLayout, ShownControlsDoNotCoverEachOther)
{
    std::vector<const Control*> shown;
    // Group boxes are left out, since they frame other controls by design; hidden controls are
    // left out as well.
    for (const auto& c : t_.controls)
        if ((c.style & WS_VISIBLE) && !(c.cls == L"button" && (c.style & BS_TYPEMASK) == BS_GROUPBOX))
            shown.push_back(&c);
    // Each pair is checked once, j starting past i.
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(Overlap(BoxOf(*shown[i]), BoxOf(*shown[j])))
                << "\"" << Narrow(shown[i]->text) << "\" (" << shown[i]->id << ") and \"" << Narrow(shown[j]->text)
                << "\" (" << shown[j]->id << ")";
}

// ---------------------------------------------------------------------------
// The Maintenance page sits in the same window as pages that reuse ids of
// each other; its own ids must mean only its buttons, and its layout is ours.

BOOL CALLBACK TakeTemplate(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found)
{
    // Only templates named by integers are read; a named one, or one that fails to parse, is left
    // out of the map, and returning TRUE keeps the enumeration going.
    if (IS_INTRESOURCE(name)) {
        const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
        Template t;
        if (ReadTemplate(id, t))
            (*reinterpret_cast<std::map<int, Template>*>(found))[id] = t;
    }
    return TRUE;
}

std::map<int, Template> AllTemplates()
{
    std::map<int, Template> all;
    // The map's address travels through the LONG_PTR parameter to the callback.
    EnumResourceNamesW(Module(), RT_DIALOG, TakeTemplate, reinterpret_cast<LONG_PTR>(&all));
    return all;
}

TEST(MaintenanceLayout, ItsIdsAreItsOwn)
{
    const std::map<int, Template> all = AllTemplates();
    ASSERT_TRUE(all.count(150));
    // At least as many templates as the case table lists.
    ASSERT_GE(all.size(), 10u);
    // Each id the Maintenance page gives a control, -1 aside, must appear in no other template.
    for (const Control& mine : all.at(150).controls) {
        if (mine.id == -1)
            continue;
        for (const auto& [id, other] : all) {
            if (id == 150)
                continue;
            for (const Control& c : other.controls)
                EXPECT_NE(c.id, mine.id) << "template " << id << " also uses " << mine.id;
        }
    }
}

TEST(MaintenanceLayout, ControlsSitInTheirGroupsWithoutCoveringEachOther)
{
    Template t;
    ASSERT_TRUE(ReadTemplate(150, t));
    std::vector<Box> groups, others;
    for (const auto& c : t.controls)
        (c.cls == L"button" && (c.style & BS_TYPEMASK) == BS_GROUPBOX ? groups : others).push_back(BoxOf(c));
    for (size_t i = 0; i < others.size(); ++i) {
        // Each non-group control must lie in exactly one group, so a control in none, or in two
        // nested or overlapping groups, fails.
        int holders = 0;
        for (const Box& g : groups)
            holders += Inside(others[i], g) ? 1 : 0;
        EXPECT_EQ(holders, 1) << "control #" << i << " lies in " << holders << " groups";
        for (size_t j = i + 1; j < others.size(); ++j)
            EXPECT_FALSE(Overlap(others[i], others[j])) << "controls #" << i << " and #" << j;
    }
    // Groups must not overlap one another either.
    for (size_t i = 0; i < groups.size(); ++i)
        for (size_t j = i + 1; j < groups.size(); ++j)
            EXPECT_FALSE(Overlap(groups[i], groups[j])) << "groups #" << i << " and #" << j;
}

// ---------------------------------------------------------------------------
// The templates as the real dialog manager builds them.

INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Creates a dialog from a template for one test and destroys it, and its parent, when the test
// ends.
class Created {
public:
    explicit Created(int id)
    {
        // The parent is a popup without WS_VISIBLE, so nothing shows; it is created for every
        // dialog but used only by child templates.
        parent_ = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, Module(), nullptr);
        Template t;
        // A child template needs a parent window; a top-level one, or a template that fails to
        // parse, is created without one.
        const bool child = ReadTemplate(id, t) && (t.style & WS_CHILD);
        dialog_ = CreateDialogParamW(Module(), MAKEINTRESOURCEW(id), child ? parent_ : nullptr, QuietProc, 0);
    }
    ~Created()
    {
        // The dialog goes first, then its parent; a failed creation leaves the dialog null and
        // only the parent is destroyed.
        if (dialog_ != nullptr)
            DestroyWindow(dialog_);
        DestroyWindow(parent_);
    }
    Created(const Created&) = delete;
    Created& operator=(const Created&) = delete;

    HWND get() const { return dialog_; }

private:
    HWND parent_ = nullptr;
    HWND dialog_ = nullptr;
};

TEST_P(TemplateTest, BuildsEveryControlAndShowsEveryPicture)
{
    const TemplateCase& tc = GetParam();
    Template t;
    ASSERT_TRUE(ReadTemplate(tc.id, t));
    Created dialog(tc.id);
    ASSERT_NE(dialog.get(), nullptr) << "CreateDialogParam failed: " << GetLastError();

    std::vector<HWND> children;
    // The children are gathered in z-order from GW_CHILD on, and child i is compared with template
    // control i.
    for (HWND h = GetWindow(dialog.get(), GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
        children.push_back(h);
    ASSERT_EQ(children.size(), t.controls.size());
    for (size_t i = 0; i < children.size(); ++i) {
        // Only static controls of the bitmap type are checked; STM_GETIMAGE returns 0 when the
        // dialog manager could not load the bitmap the ordinal names.
        if ((t.controls[i].style & SS_TYPEMASK) != SS_BITMAP || t.controls[i].cls != L"static")
            continue;
        EXPECT_NE(SendMessageW(children[i], STM_GETIMAGE, IMAGE_BITMAP, 0), 0)
            << "picture " << t.controls[i].id << " shows no bitmap " << t.controls[i].ordinal;
    }
}

// The templates ask for the font "System", which Wine has only as a bitmap
// font of other sizes; it draws their texts in Liberation Sans instead
// (Debian's fonts-liberation, installed by tools/install-deps). The texts
// were laid out and are measured in that font: in another one they measure a
// pixel more or less, which says nothing about the layout.
constexpr wchar_t kMeasuringFace[] = L"Liberation Sans";

// Texts placed by us must fit their boxes in the dialog's font, or a person
// sees them cut off.
TEST_P(TemplateTest, TextsWeLaidOutFitTheirBoxes)
{
    const TemplateCase& tc = GetParam();
    Template t;
    ASSERT_TRUE(ReadTemplate(tc.id, t));
    Created dialog(tc.id);
    ASSERT_NE(dialog.get(), nullptr);
    HDC dc = GetDC(dialog.get());
    // The dialog's own font is selected, so GetTextFaceW reports the face actually used for the
    // template's "System" and the texts are measured in it.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog.get(), WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    // The device context is released before FAIL, which returns from the test at once.
    if (std::wstring(face) != kMeasuringFace) {
        SelectObject(dc, old);
        ReleaseDC(dialog.get(), dc);
        FAIL() << "the texts are measured in " << Narrow(kMeasuringFace) << ", but the dialog font \""
               << Narrow(t.font) << "\" is drawn in \"" << Narrow(face) << "\" here: install the font "
               << "(Debian package fonts-liberation; tools/install-deps installs it)";
    }
    const std::vector<int> found = Match(tc.controls, t);
    for (size_t i = 0; i < tc.controls.size(); ++i) {
        const Expected& e = tc.controls[i];
        // Only static texts whose width or height the table leaves free are measured: a row at
        // {15, F, F, F} is, one at {117, 19, 38, 8} is not.
        if (found[i] == -1 || e.text == nullptr || e.kind->cls != std::wstring(L"static") ||
            (e.rc.cx != F && e.rc.cy != F))
            continue;
        const Control& c = t.controls[found[i]];
        RECT box{0, 0, c.cx, c.cy};
        // MapDialogRect turns the box's dialog units into pixels with the dialog's font.
        MapDialogRect(dialog.get(), &box);
        UINT format = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS;
        // Texts centred vertically are drawn on one line, so they are measured unwrapped; the
        // others wrap at the box width.
        format |= (c.style & SS_CENTERIMAGE) ? DT_SINGLELINE : DT_WORDBREAK;
        // With DT_CALCRECT the width stays at the box's unless a single word is wider, and the
        // bottom grows to the height the drawn text needs.
        RECT need{0, 0, box.right, 0};
        DrawTextW(dc, c.text.c_str(), -1, &need, format);
        EXPECT_TRUE(need.right <= box.right && need.bottom <= box.bottom)
            << "\"" << Narrow(c.text) << "\" needs " << need.right << " x " << need.bottom << " pixels, has "
            << box.right << " x " << box.bottom;
    }
    SelectObject(dc, old);
    ReleaseDC(dialog.get(), dc);
}

// ---------------------------------------------------------------------------
// Bitmaps, icon and list data.

struct BitmapCase {
    int id;
    int width, height;  // 0: any size
    int bitsPerPixel;   // 0: any depth
};

TEST(Bitmaps, LoadWithTheirSizes)
{
    std::vector<BitmapCase> cases{
        {188, 256, 256, 0}, {189, 48, 48, 32}, {190, 48, 48, 32}, {191, 48, 48, 32}, {192, 48, 48, 32},
        {194, 215, 39, 0},  {195, 204, 39, 0}, {196, 32, 32, 0},  {213, 682, 60, 0}, {214, 32, 32, 0},
        {140, 143, 129, 24}, {141, 143, 129, 24}, {142, 143, 129, 24}, {143, 143, 129, 24},
        {233, 90, 90, 0},   {312, 24, 24, 0},  {313, 24, 24, 0},
        {163, 0, 0, 0},     {164, 0, 0, 0},    {231, 0, 0, 0},
    };
    // The slot page's image list takes 32 x 32 images.
    for (int id : {242, 269, 277, 279, 280, 281, 282, 283, 284, 285, 295, 296, 297, 298, 299, 300, 301, 302, 303, 304})
        cases.push_back({id, 32, 32, 0});

    for (const auto& b : cases) {
        SCOPED_TRACE("bitmap " + std::to_string(b.id));
        // LR_CREATEDIBSECTION keeps the stored depth, so GetObjectW reports the file's bits per
        // pixel and not the display's.
        HANDLE h = LoadImageW(Module(), MAKEINTRESOURCEW(b.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
        ASSERT_NE(h, nullptr) << "does not load";
        DIBSECTION dib{};
        // GetObjectW fills the whole DIBSECTION only for a DIB section, so a smaller count fails
        // here.
        ASSERT_EQ(GetObjectW(h, sizeof dib, &dib), static_cast<int>(sizeof dib));
        if (b.width != 0) {
            EXPECT_EQ(dib.dsBm.bmWidth, b.width);
            EXPECT_EQ(dib.dsBm.bmHeight, b.height);
        }
        if (b.bitsPerPixel != 0) {
            EXPECT_EQ(dib.dsBm.bmBitsPixel, b.bitsPerPixel);
        }
        DeleteObject(h);
    }
}

// The image list adds the tree pictures with white as the transparent
// colour: their background must be pure white, or it shows as a box.
TEST(Bitmaps, TreeImagesStandOnPureWhite)
{
    for (int id : {242, 269, 277, 279, 280, 281, 282, 283, 284, 285, 295, 296, 297, 298, 299, 300, 301, 302, 303, 304}) {
        HBITMAP bitmap = LoadBitmapW(Module(), MAKEINTRESOURCEW(id));
        ASSERT_NE(bitmap, nullptr) << id;
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        // The four corners of a 32 x 32 image, read through a memory device context holding the
        // bitmap.
        for (POINT p : {POINT{0, 0}, POINT{31, 0}, POINT{0, 31}, POINT{31, 31}})
            EXPECT_EQ(GetPixel(dc, p.x, p.y), RGB(255, 255, 255)) << "bitmap " << id << " at " << p.x << "," << p.y;
        // The bitmap is selected out before the device context and the bitmap are deleted.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}

TEST(Icon, HoldsALargeAndASmallImage)
{
    const BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(FindData(RT_GROUP_ICON, 128, data, size));
    // The group header is six bytes, with the image count as a WORD at offset 4, followed by one
    // 14-byte entry per image.
    ASSERT_GE(size, 6u);
    WORD count = 0;
    std::memcpy(&count, data + 4, 2);
    // E.g. two images need at least 6 + 28 = 34 bytes.
    ASSERT_GE(size, 6u + 14u * count);
    std::set<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        const BYTE* entry = data + 6 + 14 * i;
        EXPECT_EQ(entry[0], entry[1]) << "square";
        // The first two bytes of an entry are width and height; 0 stands for 256.
        sizes.insert(entry[0] == 0 ? 256 : entry[0]);
    }
    EXPECT_TRUE(sizes.count(32)) << "no 32 x 32 image";
    EXPECT_TRUE(sizes.count(16)) << "no 16 x 16 image";
    for (int px : {32, 16}) {
        // Each size is also loaded as an image, not just listed.
        HANDLE icon = LoadImageW(Module(), MAKEINTRESOURCEW(128), IMAGE_ICON, px, px, 0);
        EXPECT_NE(icon, nullptr) << px;
        if (icon != nullptr)
            DestroyIcon(static_cast<HICON>(icon));
    }
}

// The system settings page's lists: per item a WORD id, the WORD 0x0403, a
// DWORD length with the terminator, the 8-bit text; a WORD 0 ends the data.
TEST(ListData, SystemSettingsListsHoldTheirItemsInOrder)
{
    const BYTE* data = nullptr;
    DWORD size = 0;
    // The data has the integer type 240 and the same number, 134, as the system settings template.
    ASSERT_TRUE(FindData(MAKEINTRESOURCEW(240), 134, data, size));
    std::map<int, std::vector<std::string>> lists;
    DWORD at = 0;
    bool ended = false;
    while (at + 2 <= size) {
        WORD id = 0, message = 0;
        DWORD length = 0;
        std::memcpy(&id, data + at, 2);
        at += 2;
        // A zero id ends the data; a loop that runs out of bytes first leaves the end flag clear
        // and fails below.
        if (id == 0) {
            ended = true;
            break;
        }
        // The message word and the length must fit before they are read, and the text after them.
        ASSERT_LE(at + 6, size);
        std::memcpy(&message, data + at, 2);
        std::memcpy(&length, data + at + 2, 4);
        at += 6;
        EXPECT_EQ(message, 0x0403) << "item of " << id;
        ASSERT_LE(at + length, size);
        ASSERT_GE(length, 1u);
        // E.g. an item "2" has length 2: the character and its zero.
        EXPECT_EQ(data[at + length - 1], 0) << "the length counts the terminator";
        // The text is kept without its terminator, under its list's id in order of appearance.
        lists[id].emplace_back(reinterpret_cast<const char*>(data + at), length - 1);
        at += length;
    }
    EXPECT_TRUE(ended) << "no terminating zero id";
    // The three lists belong to the page's drop lists 1042, 1043 and 1041; the map comparison
    // ignores which list came first but not the order of items within one.
    const std::map<int, std::vector<std::string>> want{
        {1042, {"2", "4", "8", "1"}},
        {1043, {"5", "6", "7", "7"}},
        {1041, {"3", "6", "8", "1"}},
    };
    EXPECT_EQ(lists, want);
}

}  // namespace
