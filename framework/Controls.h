#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <string_view>

#include "ce/Owner.h"
#include "framework/Dialog.h"

namespace fw {

// Controls are bound to their dialog by id and looked up when used, so a
// member can be declared before the dialog's window exists. A debug build
// stops at a control that is not there when used (an id its template lacks,
// or a dialog not yet created), which would otherwise take every call
// silently.
class Control {
public:
    Control(const Dialog& owner, int id) : owner_(&owner), id_(id) {}

    HWND hwnd() const;
    int id() const { return id_; }
    void Show() const { ShowWindow(hwnd(), SW_SHOW); }
    void Hide() const { ShowWindow(hwnd(), SW_HIDE); }
    bool IsVisible() const { return IsWindowVisible(hwnd()) != FALSE; }
    void Enable(bool enabled = true) const { EnableWindow(hwnd(), enabled ? TRUE : FALSE); }
    void SetText(std::wstring_view text) const { owner_->SetItemText(id_, text); }
    std::wstring Text() const { return owner_->ItemText(id_); }
    void Invalidate(bool erase = true) const { InvalidateRect(hwnd(), nullptr, erase ? TRUE : FALSE); }

protected:
    LRESULT Send(UINT message, WPARAM w = 0, LPARAM l = 0) const { return SendMessageW(hwnd(), message, w, l); }

private:
    const Dialog* owner_;
    int id_;
};

class Button : public Control {
public:
    using Control::Control;
};

class CheckBox : public Control {
public:
    using Control::Control;
    bool IsChecked() const { return Send(BM_GETCHECK) == BST_CHECKED; }
    void SetChecked(bool checked) const { Send(BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED); }
};

class Edit : public Control {
public:
    using Control::Control;
    void SetPasswordChar(wchar_t c) const { Send(EM_SETPASSWORDCHAR, c); }
    void SetLimit(int characters) const { Send(EM_SETLIMITTEXT, static_cast<WPARAM>(characters)); }
    // Whether the user has changed the text since the program last set it.
    bool IsModified() const { return Send(EM_GETMODIFY) != 0; }
};

class StaticText : public Control {
public:
    using Control::Control;
};

// A picture control showing a bitmap. The bitmap its template names is
// loaded by the control, and the control deletes none of its bitmaps.
class Picture : public Control {
public:
    using Control::Control;
    HBITMAP Bitmap() const { return reinterpret_cast<HBITMAP>(Send(STM_GETIMAGE, IMAGE_BITMAP)); }
    // Shows a bitmap that stays owned by whoever loaded it (another picture,
    // usually). The control's own bitmap, handed back when it is first
    // replaced, is never shown again: this object keeps it and deletes it.
    void SetBitmap(HBITMAP bitmap);

private:
    ce::Bitmap own_;
    HWND ownFrom_ = nullptr;  // the control window `own_` came from
};

class Tab : public Control {
public:
    using Control::Control;
    int InsertTextItem(int index, std::wstring_view text) const;
    RECT ItemRect(int index) const;
    RECT ClientRect() const;
    int Selection() const { return static_cast<int>(Send(TCM_GETCURSEL)); }
};

// Positions are full ints: TBM_SETRANGE and TBM_SETSEL would pack them into
// 16 bits each, which a slider of more than 32,767 positions outgrows.
class Trackbar : public Control {
public:
    using Control::Control;
    void SetRange(int low, int high, bool redraw) const
    {
        Send(TBM_SETRANGEMIN, FALSE, low);
        Send(TBM_SETRANGEMAX, redraw, high);
    }
    void SetTickFrequency(int frequency) const { Send(TBM_SETTICFREQ, static_cast<WPARAM>(frequency)); }
    void SetPageSize(int size) const { Send(TBM_SETPAGESIZE, 0, size); }
    void SetPosition(int position, bool redraw = true) const { Send(TBM_SETPOS, redraw, position); }
    int Position() const { return static_cast<int>(Send(TBM_GETPOS)); }
    void SetSelection(int start, int end, bool redraw) const
    {
        Send(TBM_SETSELSTART, FALSE, start);
        Send(TBM_SETSELEND, redraw, end);
    }
};

class ProgressBar : public Control {
public:
    using Control::Control;
    void SetRange(int low, int high) const { Send(PBM_SETRANGE32, low, high); }
    void SetStep(int step) const { Send(PBM_SETSTEP, static_cast<WPARAM>(step)); }
    void SetPosition(int position) const { Send(PBM_SETPOS, static_cast<WPARAM>(position)); }
    int Position() const { return static_cast<int>(Send(PBM_GETPOS)); }
};

class ComboBox : public Control {
public:
    using Control::Control;
    void Select(int index) const { Send(CB_SETCURSEL, static_cast<WPARAM>(index)); }
};

class TreeView : public Control {
public:
    using Control::Control;
    void DeleteAll() const { Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)); }
    void SetImageList(HIMAGELIST list) const { Send(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list)); }
    // `data` is the item's own value, for the program to find again.
    HTREEITEM Insert(HTREEITEM parent, std::wstring_view text, int image, int selectedImage, LPARAM data = 0) const;
    HTREEITEM Selected() const { return Item(TVGN_CARET, nullptr); }
    HTREEITEM Parent(HTREEITEM item) const { return Item(TVGN_PARENT, item); }
    void Select(HTREEITEM item) const { Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)); }
    LPARAM ItemData(HTREEITEM item) const;

private:
    HTREEITEM Item(UINT relation, HTREEITEM from) const
    {
        return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(from)));
    }
};

}  // namespace fw
