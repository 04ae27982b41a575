// Drives a running cormadil.exe from another process, as a person would:
// by window captions and control ids. Used by run.sh for its screenshots
// and by the end-to-end tests.
//
//   drive wait <caption> [ms]       wait until a visible window has the caption
//   drive gone <caption> [ms]       wait until no window has the caption
//   drive click <caption> <id>      click control <id> of the visible window
//   drive close <caption>           ask the window to close
//   drive text <caption> <id>       print the control's text
//   drive answer <caption> yes|no|ok   answer the message box with that caption,
//                                   printing its text
//   drive settext <caption> <id> <text>   set the control's text
//   drive type <caption> <id> <text>      set an edit box's text as typed there
//   drive toggle <caption> <id>     click a check box (it changes its own state)
//   drive checked <caption> <id>    print 1 when the check box is checked, else 0
//   drive enabled <caption> <id>    print 1 when the control is enabled, else 0
//   drive tabs <caption>            print the labels of the window's tabs, one a line
//   drive tab <caption> <label>     choose the tab with that label, as a tap would
//   drive selected <caption>        print the label of the tab in view
//   drive windowenabled <caption>   print 1 when the window takes input, else 0
//   drive tree <caption> <id>       print the tree's items, two blanks a level
//   drive drag <caption> <id> <pos> move the slider's thumb to pos and let go there
//   drive tap <caption> <id>        tap the control (an edit box takes the focus)
//   drive position <caption> <id>   print a progress bar's position
//   drive watchbar <caption> <id> <box caption>   started while the box
//                                   that begins the work shows: print
//                                   "watching", wait for the box to go (exit
//                                   code 2 when it stays 20 s), then until a
//                                   box with that caption shows again, print
//                                   each new position of the progress bar
//                                   with 1 when the window took input around
//                                   the reading
//   drive select <caption> <id> <text>   select the tree item with that text
//   drive com <port> <text> [ms]    send text on a serial port of the controller
//                                   ("COM5"), then print what comes back within ms
//   drive windows                   print the desktop and every top-level window of the session:
//                                   handle, process, thread, visible, enabled,
//                                   whether its thread answers within a second,
//                                   class and caption (a failed wait's evidence)
//
// A control is looked for on the window, then on the page in view, then on
// the hidden pages: several pages of one window reuse ids.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Search {
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK TakeVisibleCaptioned(HWND h, LPARAM l)
{
    auto* s = reinterpret_cast<Search*>(l);
    wchar_t text[256]{};
    GetWindowTextW(h, text, 256);
    if (IsWindowVisible(h) && wcscmp(text, s->caption) == 0) {
        s->found = h;
        return FALSE;
    }
    return TRUE;
}

// Both configuration windows share a caption: only the visible one counts.
HWND FindVisible(const wchar_t* caption)
{
    Search search{caption, nullptr};
    EnumWindows(TakeVisibleCaptioned, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WaitFor(const wchar_t* caption, bool present, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        if ((FindVisible(caption) != nullptr) == present)
            return true;
        Sleep(50);
    }
    return false;
}

BOOL CALLBACK PrintWindow(HWND h, LPARAM)
{
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(h, &process);
    wchar_t caption[256]{};
    wchar_t className[64]{};
    GetWindowTextW(h, caption, 256);
    GetClassNameW(h, className, 64);
    // A thread stuck in a wait or a loop leaves its windows unanswered:
    // that tells a hung program from one that never made the window.
    DWORD_PTR result = 0;
    const bool answers = SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
    wprintf(L"%p pid %lu tid %lu %ls %ls %ls %ls \"%ls\"\n", static_cast<void*>(h), process, thread,
            IsWindowVisible(h) ? L"visible" : L"hidden", IsWindowEnabled(h) ? L"enabled" : L"disabled",
            answers ? L"answers" : L"silent", className, caption);
    return TRUE;
}

int Usage()
{
    fwprintf(stderr, L"usage: drive windows | drive wait|gone|click|close|text|answer|settext|type|toggle|checked|enabled|windowenabled|tabs|tab|selected|tree|drag|tap|position|select|com "
                     L"<caption> [id|ms|button|label] [text]\n");
    return 2;
}

// Memory in the driven program: tab and tree items are read through
// pointers, which only mean something in the process that owns the control.
class RemoteBuffer {
public:
    RemoteBuffer(HWND control, size_t size) : size_(size)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(control, &process);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
        if (process_ != nullptr)
            at_ = static_cast<BYTE*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    }
    ~RemoteBuffer()
    {
        if (at_ != nullptr)
            VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
        if (process_ != nullptr)
            CloseHandle(process_);
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;

    bool ok() const { return at_ != nullptr; }
    BYTE* at(size_t offset) const { return at_ + offset; }
    bool Write(size_t offset, const void* data, size_t n) const
    {
        return offset + n <= size_ && WriteProcessMemory(process_, at_ + offset, data, n, nullptr);
    }
    bool Read(size_t offset, void* data, size_t n) const
    {
        return offset + n <= size_ && ReadProcessMemory(process_, at_ + offset, data, n, nullptr);
    }

private:
    HANDLE process_ = nullptr;
    BYTE* at_ = nullptr;
    size_t size_;
};

constexpr int kTextChars = 256;

HWND FindChildOfClass(HWND window, const wchar_t* className)
{
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[64]{};
        GetClassNameW(child, name, 64);
        if (_wcsicmp(name, className) == 0)
            return child;
    }
    return nullptr;
}

std::vector<std::wstring> TabLabels(HWND tab)
{
    std::vector<std::wstring> labels;
    RemoteBuffer remote(tab, sizeof(TCITEMW) + kTextChars * sizeof(wchar_t));
    if (!remote.ok())
        return labels;
    const int count = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = reinterpret_cast<wchar_t*>(remote.at(sizeof(TCITEMW)));
        item.cchTextMax = kTextChars;
        wchar_t text[kTextChars]{};
        remote.Write(0, &item, sizeof(item));
        remote.Write(sizeof(TCITEMW), text, sizeof(text));
        SendMessageW(tab, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(remote.at(0)));
        remote.Read(sizeof(TCITEMW), text, sizeof(text));
        text[kTextChars - 1] = 0;
        labels.push_back(text);
    }
    return labels;
}

std::wstring TreeItemText(HWND tree, const RemoteBuffer& remote, HTREEITEM item)
{
    TVITEMW entry{};
    entry.mask = TVIF_TEXT | TVIF_HANDLE;
    entry.hItem = item;
    entry.pszText = reinterpret_cast<wchar_t*>(remote.at(sizeof(TVITEMW)));
    entry.cchTextMax = kTextChars;
    wchar_t text[kTextChars]{};
    remote.Write(0, &entry, sizeof(entry));
    remote.Write(sizeof(TVITEMW), text, sizeof(text));
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.at(0)));
    remote.Read(sizeof(TVITEMW), text, sizeof(text));
    text[kTextChars - 1] = 0;
    return text;
}

HTREEITEM Next(HWND tree, HTREEITEM item, UINT how)
{
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

// Visits every item, depth first; stops when visit says so.
template <class Visit>
bool WalkTree(HWND tree, const RemoteBuffer& remote, HTREEITEM item, int depth, Visit& visit)
{
    for (; item != nullptr; item = Next(tree, item, TVGN_NEXT)) {
        if (!visit(item, TreeItemText(tree, remote, item), depth))
            return false;
        if (!WalkTree(tree, remote, Next(tree, item, TVGN_CHILD), depth + 1, visit))
            return false;
    }
    return true;
}

// Sends text on a serial port and prints what the far end sends back
// within the time given (the whole time is waited for: how much comes back
// is the far end's business).
int TalkOnPort(const wchar_t* port, const wchar_t* text, DWORD ms)
{
    const std::wstring name = std::wstring(L"\\\\.\\") + port;
    HANDLE line = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (line == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"drive: %ls does not open (error %lu)\n", port, GetLastError());
        return 1;
    }
    // Reads return at once with what has arrived.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 1000};
    SetCommTimeouts(line, &timeouts);
    std::string out;
    for (const wchar_t* c = text; *c != 0; ++c)
        out += static_cast<char>(*c & 0xFF);
    DWORD written = 0;
    const bool sent = WriteFile(line, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) && written == out.size();
    std::string in;
    const DWORD start = GetTickCount();
    while (sent && GetTickCount() - start < ms) {
        char buffer[256];
        DWORD got = 0;
        if (!ReadFile(line, buffer, sizeof buffer, &got, nullptr))
            break;
        in.append(buffer, got);
        if (got == 0)
            Sleep(20);
    }
    CloseHandle(line);
    if (!sent) {
        fwprintf(stderr, L"drive: %ls took %lu of %zu bytes\n", port, written, out.size());
        return 1;
    }
    wprintf(L"%hs\n", in.c_str());
    return 0;
}

// The window's own control, else the visible page's, else a hidden page's.
HWND FindControl(HWND window, int id, HWND& owner)
{
    owner = window;
    if (HWND control = GetDlgItem(window, id))
        return control;
    for (bool visible : {true, false}) {
        for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            if ((IsWindowVisible(child) != FALSE) != visible)
                continue;
            if (HWND control = GetDlgItem(child, id)) {
                owner = child;
                return control;
            }
        }
    }
    return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && std::wstring(argv[1]) == L"windows") {
        // The desktop first: a window made on a desktop that no thread
        // serves waits for it.
        PrintWindow(GetDesktopWindow(), 0);
        return EnumWindows(PrintWindow, 0) ? 0 : 1;
    }
    if (argc < 3)
        return Usage();
    const std::wstring verb = argv[1];
    const wchar_t* caption = argv[2];
    const DWORD ms = argc > 3 ? static_cast<DWORD>(_wtoi(argv[3])) : 20000;
    if (verb == L"com")
        return argc < 4 ? Usage() : TalkOnPort(argv[2], argv[3], argc > 4 ? static_cast<DWORD>(_wtoi(argv[4])) : 2000);

    if (verb == L"wait")
        return WaitFor(caption, true, ms) ? 0 : 1;
    if (verb == L"gone")
        return WaitFor(caption, false, ms) ? 0 : 1;

    HWND window = FindVisible(caption);
    if (window == nullptr) {
        fwprintf(stderr, L"drive: no visible window \"%ls\"\n", caption);
        return 1;
    }
    if (verb == L"answer") {
        // A message box: its text is control 0xFFFF, its buttons carry their ids.
        if (argc < 4)
            return Usage();
        const std::wstring button = argv[3];
        const int id = button == L"yes" ? IDYES : button == L"no" ? IDNO : button == L"ok" ? IDOK : 0;
        wchar_t text[1024]{};
        GetDlgItemTextW(window, 0xFFFF, text, 1024);
        wprintf(L"%ls\n", text);
        if (id == 0 || GetDlgItem(window, id) == nullptr) {
            fwprintf(stderr, L"drive: \"%ls\" has no button %ls\n", caption, button.c_str());
            return 1;
        }
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
        return 0;
    }
    if (verb == L"close") {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (verb == L"windowenabled") {
        wprintf(L"%d\n", IsWindowEnabled(window) ? 1 : 0);
        return 0;
    }
    if (verb == L"tabs" || verb == L"tab" || verb == L"selected") {
        HWND tab = FindChildOfClass(window, WC_TABCONTROLW);
        if (tab == nullptr) {
            fwprintf(stderr, L"drive: \"%ls\" has no tabs\n", caption);
            return 1;
        }
        const std::vector<std::wstring> labels = TabLabels(tab);
        if (verb == L"selected") {
            const auto selected = static_cast<size_t>(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
            wprintf(L"%ls\n", selected < labels.size() ? labels[selected].c_str() : L"");
            return 0;
        }
        if (verb == L"tabs") {
            for (const std::wstring& label : labels)
                wprintf(L"%ls\n", label.c_str());
            return 0;
        }
        if (argc < 4)
            return Usage();
        for (size_t i = 0; i < labels.size(); ++i) {
            if (labels[i] == argv[3]) {
                // Unlike TCM_SETCURSEL, this tells the window, as a tap does.
                SendMessageW(tab, TCM_SETCURFOCUS, i, 0);
                return 0;
            }
        }
        fwprintf(stderr, L"drive: \"%ls\" has no tab \"%ls\"\n", caption, argv[3]);
        return 1;
    }
    if (argc < 4)
        return Usage();
    const int id = _wtoi(argv[3]);
    HWND owner = nullptr;
    HWND control = FindControl(window, id, owner);
    if (control == nullptr) {
        fwprintf(stderr, L"drive: \"%ls\" has no control %d\n", caption, id);
        return 1;
    }
    if (verb == L"click") {
        // Posted, so that a message box the click opens does not block us.
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        return 0;
    }
    if (verb == L"toggle") {
        // The button clicks itself: it changes its state, then tells its dialog.
        PostMessageW(control, BM_CLICK, 0, 0);
        return 0;
    }
    if (verb == L"checked") {
        wprintf(L"%d\n", SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
        return 0;
    }
    if (verb == L"enabled") {
        wprintf(L"%d\n", IsWindowEnabled(control) ? 1 : 0);
        return 0;
    }
    if (verb == L"watchbar") {
        // One process watches from before the box is answered to the end of
        // the work, so no start of another process falls between the box
        // going and the first reading, however quickly the work goes. It
        // reads as often as the bar can move; a reading is framed by two
        // looks at the window, so that work which holds the window for its
        // whole run cannot be missed between them.
        if (argc < 5)
            return Usage();
        wprintf(L"watching\n");
        fflush(stdout);
        if (!WaitFor(argv[4], false, 20000))
            return 2;
        int last = -1;
        while (FindVisible(argv[4]) == nullptr && IsWindow(window)) {
            const bool before = IsWindowEnabled(window) != FALSE;
            DWORD_PTR position = 0;
            if (!SendMessageTimeoutW(control, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &position))
                return 1;
            const bool after = IsWindowEnabled(window) != FALSE;
            if (static_cast<int>(position) != last) {
                last = static_cast<int>(position);
                wprintf(L"%d %d\n", last, before && after ? 1 : 0);
                fflush(stdout);
            }
            Sleep(10);
        }
        return 0;
    }
    if (verb == L"position") {
        wprintf(L"%d\n", static_cast<int>(SendMessageW(control, PBM_GETPOS, 0, 0)));
        return 0;
    }
    if (verb == L"text") {
        wchar_t text[512]{};
        SendMessageW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        wprintf(L"%ls\n", text);
        return 0;
    }
    if (verb == L"settext" || verb == L"type") {
        if (argc < 5)
            return Usage();
        SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
        // Text put in by a program leaves an edit box unmodified; typed, it is not.
        if (verb == L"type")
            SendMessageW(control, EM_SETMODIFY, TRUE, 0);
        return 0;
    }
    if (verb == L"drag") {
        if (argc < 5)
            return Usage();
        const int position = _wtoi(argv[4]);
        // TBM_SETPOS tells nobody; the end of a drag reaches the dialog as
        // WM_HSCROLL with the thumb's last position.
        SendMessageW(control, TBM_SETPOS, TRUE, position);
        PostMessageW(owner, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(control));
        return 0;
    }
    if (verb == L"tap") {
        // A tap is a press and a release inside the control; an edit box
        // takes the focus from it and tells its dialog.
        const LPARAM at = MAKELPARAM(2, 2);
        PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(control, WM_LBUTTONUP, 0, at);
        return 0;
    }
    if (verb == L"tree" || verb == L"select") {
        if (verb == L"select" && argc < 5)
            return Usage();
        RemoteBuffer remote(control, sizeof(TVITEMW) + kTextChars * sizeof(wchar_t));
        if (!remote.ok()) {
            fwprintf(stderr, L"drive: cannot read the tree of \"%ls\"\n", caption);
            return 1;
        }
        HTREEITEM found = nullptr;
        auto visit = [&](HTREEITEM item, const std::wstring& text, int depth) {
            if (verb == L"tree") {
                wprintf(L"%*ls%ls\n", depth * 2, L"", text.c_str());
                return true;
            }
            if (text == argv[4])
                found = item;
            return found == nullptr;
        };
        WalkTree(control, remote, Next(control, nullptr, TVGN_ROOT), 0, visit);
        if (verb == L"tree")
            return 0;
        if (found == nullptr) {
            fwprintf(stderr, L"drive: the tree of \"%ls\" has no item \"%ls\"\n", caption, argv[4]);
            return 1;
        }
        SendMessageW(control, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(found));
        return 0;
    }
    return Usage();
}
