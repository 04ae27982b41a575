#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fw {

class Dialog;

// What a message handler answers: a value, or nothing to let the dialog
// manager's default processing run.
using Reply = std::optional<INT_PTR>;
inline constexpr Reply Default = std::nullopt;

struct Route;
using MessageMap = std::vector<Route>;

// One line of a message map: which messages (and, for WM_COMMAND and
// WM_NOTIFY, which controls and notification) go to which handler. A line
// may instead take in another class's map where it stands, as a base class
// offers the routes that all its windows share. The lines are tried in
// order; a handler that answers Default leaves the message to the lines
// below it.
struct Route {
    UINT message = 0;
    UINT lastMessage = 0;  // a range: every message from `message` to this one
    std::vector<int> ids;  // WM_COMMAND and WM_NOTIFY: the controls; none: any control
    UINT code = 0;         // WM_COMMAND and WM_NOTIFY: the notification code
    std::function<Reply(Dialog&, UINT, WPARAM, LPARAM)> handler;
    const MessageMap& (*chained)() = nullptr;
};

// A click on a button, or on a picture that reports clicks (STN_CLICKED and
// BN_CLICKED share the value 0).
template <class T>
Route OnClick(int id, void (T::*handler)())
{
    return {WM_COMMAND, WM_COMMAND, {id}, BN_CLICKED, [handler](Dialog& d, UINT, WPARAM, LPARAM) -> Reply {
                (static_cast<T&>(d).*handler)();
                return 0;
            }};
}

// One route for a row of like buttons: the handler is told which was
// clicked.
template <class T>
Route OnClicks(std::initializer_list<int> ids, void (T::*handler)(int))
{
    return {WM_COMMAND, WM_COMMAND, ids, BN_CLICKED, [handler](Dialog& d, UINT, WPARAM w, LPARAM) -> Reply {
                (static_cast<T&>(d).*handler)(LOWORD(w));
                return 0;
            }};
}

template <class T>
Route OnCommand(int id, UINT code, void (T::*handler)())
{
    return {WM_COMMAND, WM_COMMAND, {id}, code, [handler](Dialog& d, UINT, WPARAM, LPARAM) -> Reply {
                (static_cast<T&>(d).*handler)();
                return 0;
            }};
}

// One handler for a row of like controls: each route hands it the argument
// that names its control (an index into the row, say).
template <class T, class Arg>
Route OnCommand(int id, UINT code, void (T::*handler)(Arg), std::type_identity_t<Arg> argument)
{
    return {WM_COMMAND, WM_COMMAND, {id}, code, [handler, argument](Dialog& d, UINT, WPARAM, LPARAM) -> Reply {
                (static_cast<T&>(d).*handler)(argument);
                return 0;
            }};
}

// A WM_NOTIFY from control `id`; the handler's value becomes the
// notification's result.
template <class T>
Route OnNotify(int id, UINT code, LRESULT (T::*handler)(NMHDR&))
{
    return {WM_NOTIFY, WM_NOTIFY, {id}, code, [handler](Dialog& d, UINT, WPARAM, LPARAM l) -> Reply {
                return (static_cast<T&>(d).*handler)(*reinterpret_cast<NMHDR*>(l));
            }};
}

// The notification `code` from whichever control sends it.
template <class T>
Route OnNotifyCode(UINT code, LRESULT (T::*handler)(NMHDR&))
{
    return {WM_NOTIFY, WM_NOTIFY, {}, code, [handler](Dialog& d, UINT, WPARAM, LPARAM l) -> Reply {
                return (static_cast<T&>(d).*handler)(*reinterpret_cast<NMHDR*>(l));
            }};
}

template <class T>
Route OnMessage(UINT message, Reply (T::*handler)(WPARAM, LPARAM))
{
    return {message, message, {}, 0, [handler](Dialog& d, UINT, WPARAM w, LPARAM l) -> Reply {
                return (static_cast<T&>(d).*handler)(w, l);
            }};
}

// Every message from `first` to `last`; the handler is told which came.
template <class T>
Route OnMessages(UINT first, UINT last, Reply (T::*handler)(UINT, WPARAM, LPARAM))
{
    return {first, last, {}, 0, [handler](Dialog& d, UINT message, WPARAM w, LPARAM l) -> Reply {
                return (static_cast<T&>(d).*handler)(message, w, l);
            }};
}

// The routes of `map` (a base class's, usually), tried where this line
// stands.
inline Route Chain(const MessageMap& (*map)())
{
    Route route;
    route.chained = map;
    return route;
}

// The control colour requests, WM_CTLCOLORMSGBOX to WM_CTLCOLORSTATIC.
inline constexpr UINT kFirstControlColour = WM_CTLCOLORMSGBOX;
inline constexpr UINT kLastControlColour = WM_CTLCOLORSTATIC;
static_assert(kLastControlColour - kFirstControlColour == 6, "seven control colour requests in a row");

inline constexpr COLORREF kRed = RGB(255, 0, 0);

// What a coloured control's text is drawn on.
enum class TextBackground {
    Unchanged,    // the dialog's default background colour
    Transparent,  // whatever lies behind the control
    TextColour,   // the text's own colour
};

// A route that draws control `id`'s text in `colour`, on `background`, for
// every control colour request; every other control keeps the dialog's
// default colours, and every control the default brush.
Route ColourControl(int id, COLORREF colour, TextBackground background);

// A dialog made from a template in the program's resources. The object
// outlives its window: the window is created by RunModal or Create and ends
// with End (or with its parent).
class Dialog {
public:
    explicit Dialog(UINT templateId);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog until End; its result, or -1 when the template could
    // not be made. Top-level modeless dialogs keep their keyboard meanwhile.
    INT_PTR RunModal(HWND parent = nullptr);
    // Modeless: as a top-level window when parent is null, else as its child.
    bool Create(HWND parent = nullptr);
    void End(INT_PTR result);

    HWND hwnd() const { return hwnd_; }
    UINT templateId() const { return templateId_; }

    void Show() const;
    void Hide() const;
    // Hides the window this dialog is a child of: a page's Home leaves its
    // host window without knowing which window that is.
    void HideHost() const;
    bool IsVisible() const;
    void CenterOnDesktop() const;
    // Places the window (in its parent's client coordinates) at the top of
    // its siblings and shows it.
    void PlaceOnTop(int x, int y, int width, int height) const;
    void SetCaption(std::wstring_view text) const;
    void RepaintNow() const;

    HWND Item(int id) const;
    void SetItemText(int id, std::wstring_view text) const;
    std::wstring ItemText(int id) const;

    void StartTimer(UINT_PTR id, UINT periodMs) const;
    void StopTimer(UINT_PTR id) const;

protected:
    // Runs inside WM_INITDIALOG after the template's list data has been
    // applied; true lets the dialog manager set the initial focus.
    virtual bool OnInitDialog() { return true; }
    virtual const MessageMap& Messages() const;
    // Whether OK and Cancel that no route takes (Enter, Esc, a close box,
    // Alt+F4) end the dialog. A modal dialog ends on them as usual; a
    // modeless one, a configuration window or a page, lives until its owner
    // ends it, so for it they do nothing.
    virtual bool EndsOnOkCancel() const { return modal_; }

private:
    static INT_PTR CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
    INT_PTR Proc(UINT message, WPARAM wParam, LPARAM lParam);
    Reply Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    bool ForwardToPage(WPARAM wParam, LPARAM lParam) const;
    void ApplyListData() const;

    UINT templateId_;
    HWND hwnd_ = nullptr;
    bool modal_ = false;
    bool ended_ = false;
    INT_PTR result_ = -1;
};

HINSTANCE ResourceModule();

// Gives a message taken from the queue to the dialog manager's keyboard
// handling (Tab, arrows, Space, Esc, Enter, mnemonics) of the top-level
// dialog it is meant for, pages included. True when it has been handled
// there; otherwise the loop translates and dispatches it as usual. Every
// message loop of the program goes through here.
bool TranslateDialogMessage(MSG& message);

// The top-level dialogs open now, modal or modeless, in the order they were
// made.
const std::vector<HWND>& OpenTopLevelDialogs();

}  // namespace fw
