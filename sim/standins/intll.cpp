// The controller's regional settings applet: one control-panel applet whose
// dialog picks the user's locale and shows how that locale writes today's
// date. The choice is kept as the locale id in hexadecimal, as the
// international settings of Windows keep it.
#include <windows.h>
#include <cpl.h>

#include <cwchar>
#include <type_traits>
#include <iterator>
#include <string>

#include "intll.h"

namespace {

// Set once in DllMain on process attach; DialogBoxParamW uses it to find the IDD_REGIONAL template
// in this DLL's resources.
HINSTANCE module = nullptr;

constexpr wchar_t kInternationalKey[] = L"ControlPanel\\International";
constexpr wchar_t kLocaleValue[] = L"Locale";

struct Locale {
    LCID id;
    const wchar_t* name;
};

// The first entry is the fallback whenever no locale is stored or none is selected in the combo
// box.
constexpr Locale kLocales[] = {
    {0x0409, L"English (United States)"}, {0x0407, L"German (Germany)"}, {0x040C, L"French (France)"},
    {0x0411, L"Japanese (Japan)"},        {0x0404, L"Chinese (Taiwan)"},
};

// Owns a registry handle that RegCreateKeyExW fills through out(), and closes it when it goes out
// of scope, so each early return in StoreLocale releases the key.
class Key {
public:
    ~Key()
    {
        if (key_)
            RegCloseKey(key_);
    }
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

LCID StoredLocale()
{
    wchar_t text[16]{};
    // One wchar_t short of the buffer, so the zeroed last element always remains a terminator.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    // A missing value, or one too long for the buffer, falls back to the first locale rather than
    // failing.
    if (RegGetValueW(HKEY_CURRENT_USER, kInternationalKey, kLocaleValue, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
        return kLocales[0].id;
    // Read back as hexadecimal, the way StoreLocale writes it: "00000407" gives 0x0407. Text that
    // is not hex gives 0, which matches no entry.
    return static_cast<LCID>(std::wcstoul(text, nullptr, 16));
}

bool StoreLocale(LCID locale)
{
    Key key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kInternationalKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.out(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    wchar_t text[16];
    // Pads to eight digits: 0x0409 becomes "00000409", nine wchar_t with the terminator.
    swprintf(text, std::size(text), L"%08X", static_cast<unsigned>(locale));
    // The size counts the terminator: (8 + 1) * 2 = 18 bytes for a REG_SZ.
    const DWORD size = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
    if (RegSetValueExW(key.get(), kLocaleValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size) != ERROR_SUCCESS)
        return false;
    // A failed flush counts as a failed save, so the dialog stays open.
    return RegFlushKey(key.get()) == ERROR_SUCCESS;
}

LCID SelectedLocale(HWND dialog)
{
    const LRESULT index = SendDlgItemMessageW(dialog, IDC_LOCALE, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return kLocales[0].id;
    // The item data is the LCID that FillLocales attached to this entry.
    return static_cast<LCID>(SendDlgItemMessageW(dialog, IDC_LOCALE, CB_GETITEMDATA, index, 0));
}

void ShowShortDate(HWND dialog)
{
    wchar_t text[80]{};
    // Passing a null date formats today's date. If formatting fails, the field is cleared rather
    // than left showing the previous locale's date.
    if (GetDateFormatW(SelectedLocale(dialog), DATE_SHORTDATE, nullptr, nullptr, text, std::size(text)) == 0)
        text[0] = L'\0';
    SetDlgItemTextW(dialog, IDC_SHORT_DATE, text);
}

void FillLocales(HWND dialog)
{
    // If the stored id matches no entry, the combo box's first item stays selected.
    const LCID current = StoredLocale();
    LRESULT chosen = 0;
    for (const Locale& locale : kLocales) {
        const LRESULT index =
            SendDlgItemMessageW(dialog, IDC_LOCALE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(locale.name));
        // The index returned by CB_ADDSTRING is used, so each id stays with its own name wherever
        // the combo box placed it.
        SendDlgItemMessageW(dialog, IDC_LOCALE, CB_SETITEMDATA, index, locale.id);
        if (locale.id == current)
            chosen = index;
    }
    SendDlgItemMessageW(dialog, IDC_LOCALE, CB_SETCURSEL, chosen, 0);
}

INT_PTR CALLBACK RegionalProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        // The list must be filled first, because ShowShortDate reads its selection.
        FillLocales(dialog);
        ShowShortDate(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_LOCALE:
            if (HIWORD(wParam) == CBN_SELCHANGE)
                ShowShortDate(dialog);
            return TRUE;
        case IDOK:
            // On failure the dialog stays open, so the user can try again or cancel.
            if (!StoreLocale(SelectedLocale(dialog))) {
                MessageBoxW(dialog, L"The regional settings could not be saved.", L"Regional Settings",
                            MB_OK | MB_ICONSTOP);
                return TRUE;
            }
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        // Commands not handled here return FALSE and fall through to the dialog manager's default
        // handling.
        break;
    }
    return FALSE;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

// Exported as plain CPlApplet by intll.def.
extern "C" LONG APIENTRY CPlApplet(HWND owner, UINT message, LPARAM, LPARAM info)
{
    switch (message) {
    case CPL_INIT:
        return TRUE;
    case CPL_GETCOUNT:
        return 1;
    case CPL_INQUIRE: {
        // Names and icon come with CPL_NEWINQUIRE.
        auto* inquiry = reinterpret_cast<CPLINFO*>(info);
        inquiry->idIcon = CPL_DYNAMIC_RES;
        inquiry->idName = CPL_DYNAMIC_RES;
        inquiry->idInfo = CPL_DYNAMIC_RES;
        inquiry->lData = 0;
        return 0;
    }
    case CPL_NEWINQUIRE: {
        auto* inquiry = reinterpret_cast<NEWCPLINFOW*>(info);
        *inquiry = NEWCPLINFOW{};
        inquiry->dwSize = sizeof(NEWCPLINFOW);
        inquiry->hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        wcscpy(inquiry->szName, L"Regional Settings");
        wcscpy(inquiry->szInfo, L"Locale and date format");
        return 0;
    }
    case CPL_DBLCLK:
        // Modal: returns only when RegionalProc calls EndDialog.
        DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_REGIONAL), owner, RegionalProc, 0);
        return 0;
    case CPL_STOP:
    case CPL_EXIT:
        return 0;
    }
    return 0;
}

// The entry has the type the control panel calls it through.
static_assert(std::is_same_v<decltype(&CPlApplet), APPLET_PROC>);
