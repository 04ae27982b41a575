#include "framework/Dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "framework/ExclusiveWork.h"
#include "framework/Services.h"

namespace fw {

namespace {

constexpr WORD kDialogInitResource = 240;  // RT_DLGINIT
constexpr WORD kDlgInitAddString = 0x0403;  // CB_ADDSTRING in the list data

// Messages whose result the dialog procedure returns directly instead of
// through DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message)
{
    if (message >= kFirstControlColour && message <= kLastControlColour)
        return true;
    switch (message) {
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
        return true;
    default:
        return false;
    }
}

// The top-level dialogs that are open now, modal or modeless: the ones whose
// keyboard the message loops serve. Pages are reached through their window.
std::vector<HWND>& TopLevelDialogs()
{
    static std::vector<HWND> dialogs;
    return dialogs;
}

bool IsTopLevel(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) == 0; }

}  // namespace

bool TranslateDialogMessage(MSG& message)
{
    // IsDialogMessage declines at once a message that is not for the dialog
    // or one of its descendants, so asking each open dialog in turn finds
    // the one the message belongs to. For a control in a page the window's
    // dialog manager moves the focus across the page's controls too, since
    // pages are made as controls of their window.
    // By index: a message handled there may open or close a dialog.
    const std::vector<HWND>& dialogs = TopLevelDialogs();
    for (size_t i = 0; i < dialogs.size(); ++i)
        if (IsDialogMessageW(dialogs[i], &message))
            return true;
    return false;
}

const std::vector<HWND>& OpenTopLevelDialogs() { return TopLevelDialogs(); }

HINSTANCE ResourceModule()
{
    return GetModuleHandleW(nullptr);
}

Dialog::Dialog(UINT templateId) : templateId_(templateId) {}

Dialog::~Dialog()
{
    if (hwnd_ != nullptr) {
        SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        DestroyWindow(hwnd_);
    }
}

// The modal loop is our own rather than DialogBox's: that loop gives the
// dialog manager's keyboard handling to the modal dialog alone, and the
// configuration windows that the launcher shows while it runs modally are
// modeless. Desktop Windows could reach into DialogBox's loop with a message
// filter hook, but Windows CE has no such hook; so, as the device's own
// dialog framework does for its modal dialogs, the dialog is made modeless
// and run here, with every message offered to every open top-level dialog
// first. For its owner it behaves as DialogBox does: disabled while the
// dialog runs, enabled again before the dialog goes.
INT_PTR Dialog::RunModal(HWND parent)
{
    modal_ = true;
    ended_ = false;
    result_ = -1;
    if (CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(templateId_), parent, &Dialog::StaticProc,
                           reinterpret_cast<LPARAM>(this)) == nullptr) {
        modal_ = false;
        return -1;
    }
    const bool disableOwner = parent != nullptr && IsWindowEnabled(parent);
    if (disableOwner)
        EnableWindow(parent, FALSE);
    if (!IsWindowVisible(hwnd_))
        ShowWindow(hwnd_, SW_SHOWNORMAL);

    MSG message;
    while (!ended_ && hwnd_ != nullptr) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The quit belongs to whatever loop runs outside this one.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got == -1)
            break;
        if (!TranslateDialogMessage(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    if (disableOwner)
        EnableWindow(parent, TRUE);
    if (hwnd_ != nullptr)
        DestroyWindow(hwnd_);
    modal_ = false;
    return result_;
}

bool Dialog::Create(HWND parent)
{
    modal_ = false;
    return CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(templateId_), parent, &Dialog::StaticProc,
                              reinterpret_cast<LPARAM>(this)) != nullptr;
}

void Dialog::End(INT_PTR result)
{
    if (hwnd_ == nullptr)
        return;
    if (modal_) {
        // The loop in RunModal ends the dialog once the handler that asked
        // has returned; the empty message wakes it should nothing else come.
        result_ = result;
        ended_ = true;
        PostMessageW(hwnd_, WM_NULL, 0, 0);
    } else {
        DestroyWindow(hwnd_);
    }
}

void Dialog::Show() const { ShowWindow(hwnd_, SW_SHOW); }
void Dialog::Hide() const { ShowWindow(hwnd_, SW_HIDE); }
void Dialog::HideHost() const { ShowWindow(GetParent(hwnd_), SW_HIDE); }
bool Dialog::IsVisible() const { return hwnd_ != nullptr && IsWindowVisible(hwnd_); }

void Dialog::CenterOnDesktop() const
{
    RECT desk{}, self{};
    GetWindowRect(GetDesktopWindow(), &desk);
    GetWindowRect(hwnd_, &self);
    const int w = self.right - self.left, h = self.bottom - self.top;
    const int x = desk.left + ((desk.right - desk.left) - w) / 2;
    const int y = desk.top + ((desk.bottom - desk.top) - h) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Dialog::PlaceOnTop(int x, int y, int width, int height) const
{
    SetWindowPos(hwnd_, HWND_TOP, x, y, width, height, SWP_SHOWWINDOW);
}

void Dialog::SetCaption(std::wstring_view text) const { SetWindowTextW(hwnd_, std::wstring(text).c_str()); }

void Dialog::RepaintNow() const
{
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

HWND Dialog::Item(int id) const { return GetDlgItem(hwnd_, id); }

void Dialog::SetItemText(int id, std::wstring_view text) const
{
    SetDlgItemTextW(hwnd_, id, std::wstring(text).c_str());
}

std::wstring Dialog::ItemText(int id) const
{
    HWND item = Item(id);
    const int length = GetWindowTextLengthW(item);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(item, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied));
    return text;
}

void Dialog::StartTimer(UINT_PTR id, UINT periodMs) const { fw::StartTimer(hwnd_, id, periodMs); }
void Dialog::StopTimer(UINT_PTR id) const { fw::StopTimer(hwnd_, id); }

const MessageMap& Dialog::Messages() const
{
    static const MessageMap none;
    return none;
}

// Combo box items live in the template's list data (resource type 240,
// named like the template): per entry a control id, the message to send,
// the byte length and the 8-bit text; a zero id ends the list.
void Dialog::ApplyListData() const
{
    HMODULE module = ResourceModule();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(templateId_), MAKEINTRESOURCEW(kDialogInitResource));
    if (found == nullptr)
        return;
    // LoadResource gives the resource's address itself: Windows CE has no
    // LockResource, and on desktop Windows that call only hands the same
    // value back.
    const auto* data = reinterpret_cast<const BYTE*>(LoadResource(module, found));
    const DWORD size = SizeofResource(module, found);
    if (data == nullptr)
        return;
    DWORD at = 0;
    while (at + 8 <= size) {
        WORD id = 0, message = 0;
        DWORD length = 0;
        memcpy(&id, data + at, 2);
        if (id == 0)
            break;
        memcpy(&message, data + at + 2, 2);
        memcpy(&length, data + at + 4, 4);
        at += 8;
        if (length > size - at)
            break;
        if (message == kDlgInitAddString) {
            // The items are 8-bit text; the controls take wide text.
            const auto* text = reinterpret_cast<const char*>(data + at);
            const int bytes = static_cast<int>(strnlen(text, length));
            std::wstring item(static_cast<size_t>(bytes), L'\0');
            item.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, text, bytes, item.data(), bytes)));
            SendDlgItemMessageW(hwnd_, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
        }
        at += length;
    }
}

INT_PTR CALLBACK Dialog::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
        if (IsTopLevel(hwnd))
            TopLevelDialogs().push_back(hwnd);
    }
    if (message == WM_NCDESTROY)
        std::erase(TopLevelDialogs(), hwnd);
    auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr)
        return FALSE;
    const INT_PTR result = self->Proc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->hwnd_ = nullptr;
    }
    return result;
}

INT_PTR Dialog::Proc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ApplyListData();
        return OnInitDialog() ? TRUE : FALSE;
    }
    if (INT_PTR dropped = 0; DroppedDuringExclusiveWork(message, lParam, dropped)) {
        SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, dropped);
        return TRUE;
    }
    if (message == WM_COMMAND && ForwardToPage(wParam, lParam))
        return TRUE;
    Reply reply = Dispatch(message, wParam, lParam);
    if (!reply) {
        // The dialog manager turns a close box or Alt+F4 into Cancel, and
        // Esc and Enter into Cancel and OK.
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED &&
            (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            if (EndsOnOkCancel())
                End(LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    }
    if (ReturnsDirectly(message))
        return *reply;
    SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, *reply);
    return TRUE;
}

// The dialog manager sends the command of a key to the outermost dialog:
// Enter on a focused button of a page arrives here, at the page's window,
// with the button's id. The button belongs to the page, so the command goes
// there, as a click on the button would.
bool Dialog::ForwardToPage(WPARAM wParam, LPARAM lParam) const
{
    HWND control = reinterpret_cast<HWND>(lParam);
    if (control == nullptr)
        return false;
    HWND owner = GetParent(control);
    if (owner == hwnd_ || owner == nullptr || !IsChild(hwnd_, owner))
        return false;
    SendMessageW(owner, WM_COMMAND, wParam, lParam);
    return true;
}

namespace {

bool Takes(const Route& route, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message < route.message || message > route.lastMessage)
        return false;
    if (message != WM_COMMAND && message != WM_NOTIFY)
        return true;
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    const UINT_PTR id = message == WM_COMMAND ? LOWORD(wParam) : header->idFrom;
    const UINT code = message == WM_COMMAND ? HIWORD(wParam) : header->code;
    return code == route.code &&
           (route.ids.empty() || std::ranges::find(route.ids, static_cast<int>(id)) != route.ids.end());
}

// Chained maps are searched where they stand. A handler that answers
// Default leaves the message to the routes below it, so several routes may
// each take their part of one message (the colours of different controls).
Reply DispatchThrough(const MessageMap& map, Dialog& dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    for (const Route& route : map) {
        Reply reply = route.chained != nullptr ? DispatchThrough(route.chained(), dialog, message, wParam, lParam)
                      : Takes(route, message, wParam, lParam) ? route.handler(dialog, message, wParam, lParam)
                                                              : Default;
        if (reply)
            return reply;
    }
    return Default;
}

}  // namespace

Reply Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DispatchThrough(Messages(), *this, message, wParam, lParam);
}

Route ColourControl(int id, COLORREF colour, TextBackground background)
{
    return {kFirstControlColour, kLastControlColour, {}, 0,
            [id, colour, background](Dialog& d, UINT message, WPARAM dc, LPARAM control) -> Reply {
                if (GetDlgCtrlID(reinterpret_cast<HWND>(control)) != id)
                    return Default;
                // The default brush, with the default colours set, before
                // this control's own are put over them.
                const LRESULT brush = DefWindowProcW(d.hwnd(), message, dc, control);
                const auto context = reinterpret_cast<HDC>(dc);
                SetTextColor(context, colour);
                if (background == TextBackground::Transparent)
                    SetBkMode(context, TRANSPARENT);
                else if (background == TextBackground::TextColour)
                    SetBkColor(context, colour);
                return brush;
            }};
}

}  // namespace fw
