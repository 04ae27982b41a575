#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace testing_support {

// A page created as the child of a stand-in host window, the way a
// configuration window hosts its page. Open() after the registry is seeded:
// pages read it when they are created.
template <class Page>
class PageHost {
public:
    PageHost() = default;
    ~PageHost()
    {
        if (host != nullptr)
            DestroyWindow(host);  // takes the page's window with it
    }
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    Page& Open()
    {
        host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 900, 600, nullptr, nullptr, nullptr, nullptr);
        page = std::make_unique<Page>();
        EXPECT_TRUE(page->Create(host));
        return *page;
    }

    HWND Item(int id) const { return GetDlgItem(page->hwnd(), id); }
    std::wstring Text(int id) const { return page->ItemText(id); }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    LRESULT Send(int id, UINT message, WPARAM w = 0, LPARAM l = 0) const
    {
        return SendDlgItemMessageW(page->hwnd(), id, message, w, l);
    }
    // The notification a button sends when pressed.
    void Click(int id) const
    {
        SendMessageW(page->hwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
    }
    // Replaces an edit box's text as a person typing would: the box applies
    // its limit and notes the change.
    void Type(int id, std::wstring_view text) const
    {
        Send(id, EM_SETSEL, 0, -1);
        Send(id, WM_CLEAR);
        for (wchar_t c : text)
            Send(id, WM_CHAR, c, 1);
    }
    // Puts text into a box the way another program could, past its limit.
    void SetText(int id, std::wstring_view text) const { SetWindowTextW(Item(id), std::wstring(text).c_str()); }

    std::unique_ptr<Page> page;
    HWND host = nullptr;
};

}  // namespace testing_support
