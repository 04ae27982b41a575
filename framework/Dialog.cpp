#include "framework/Dialog.h"

#include <commctrl.h>

namespace fw {

namespace {

constexpr WORD kDialogInitResource = 240;  // RT_DLGINIT
constexpr WORD kDlgInitAddString = 0x0403;  // CB_ADDSTRING in the list data

// Messages whose result the dialog procedure returns directly instead of
// through DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message)
{
    switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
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

}  // namespace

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

INT_PTR Dialog::RunModal(HWND parent)
{
    modal_ = true;
    INT_PTR result = DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(templateId_), parent, &Dialog::StaticProc,
                                     reinterpret_cast<LPARAM>(this));
    modal_ = false;
    return result;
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
    if (modal_)
        EndDialog(hwnd_, result);
    else
        DestroyWindow(hwnd_);  // a modeless dialog must be destroyed, not ended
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

void Dialog::StartTimer(UINT_PTR id, UINT periodMs) const { SetTimer(hwnd_, id, periodMs, nullptr); }
void Dialog::StopTimer(UINT_PTR id) const { KillTimer(hwnd_, id); }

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
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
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
            std::string text(reinterpret_cast<const char*>(data + at), length);
            text.resize(strnlen(text.c_str(), text.size()));
            SendDlgItemMessageA(hwnd_, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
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
    }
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
    Reply reply = Dispatch(message, wParam, lParam);
    if (!reply) {
        // Closing keeps the usual dialog meaning: OK and Cancel end the dialog.
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED &&
            (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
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

Reply Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    for (const Route& route : Messages()) {
        if (route.message != message)
            continue;
        if (message == WM_COMMAND &&
            (route.id != LOWORD(wParam) || route.code != HIWORD(wParam)))
            continue;
        if (message == WM_NOTIFY) {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (static_cast<UINT_PTR>(route.id) != header->idFrom || route.code != header->code)
                continue;
        }
        return route.handler(*this, wParam, lParam);
    }
    return Default;
}

}  // namespace fw
