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
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
    const wchar_t* caption;
    HWND found;
};

// Both configuration windows share a caption: only the visible one counts.
HWND FindVisible(const wchar_t* caption)
{
    Search search{caption, nullptr};
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            wchar_t text[256]{};
            GetWindowTextW(h, text, 256);
            if (IsWindowVisible(h) && wcscmp(text, s->caption) == 0) {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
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

int Usage()
{
    fwprintf(stderr, L"usage: drive wait|gone|click|close|text|answer <caption> [id|ms|button]\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return Usage();
    const std::wstring verb = argv[1];
    const wchar_t* caption = argv[2];
    const DWORD ms = argc > 3 ? static_cast<DWORD>(_wtoi(argv[3])) : 20000;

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
    if (argc < 4)
        return Usage();
    const int id = _wtoi(argv[3]);
    // A control may sit on the window or on the page it hosts.
    HWND control = GetDlgItem(window, id);
    HWND owner = window;
    if (control == nullptr) {
        for (HWND child = GetWindow(window, GW_CHILD); child && !control; child = GetWindow(child, GW_HWNDNEXT)) {
            if ((control = GetDlgItem(child, id)) != nullptr)
                owner = child;
        }
    }
    if (control == nullptr) {
        fwprintf(stderr, L"drive: \"%ls\" has no control %d\n", caption, id);
        return 1;
    }
    if (verb == L"click") {
        // Posted, so that a message box the click opens does not block us.
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        return 0;
    }
    if (verb == L"text") {
        wchar_t text[512]{};
        SendMessageW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        wprintf(L"%ls\n", text);
        return 0;
    }
    return Usage();
}
