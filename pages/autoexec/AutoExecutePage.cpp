#include "pages/autoexec/AutoExecutePage.h"

#include <commdlg.h>

#include <optional>

#include "ce/Registry.h"
#include "framework/Services.h"

namespace {

constexpr wchar_t kStartupKey[] = L"Init";
constexpr wchar_t kCaption[] = L"Auto-Execute";

// Each entry is read and written as 400 bytes: a path of up to 199
// characters, its terminator and zero fill.
constexpr DWORD kValueBytes = 400;
constexpr int kPathLimit = 199;

// Program k (from 1) is the start-up entry Launch79+k.
std::wstring ValueName(std::size_t entry) { return L"Launch" + std::to_wstring(80 + entry); }

std::wstring ProgramName(std::size_t entry) { return L"Program " + std::to_wstring(entry + 1); }

bool FitsTheBox(const std::wstring& path) { return path.size() <= static_cast<std::size_t>(kPathLimit); }

}  // namespace

AutoExecutePage::AutoExecutePage() : fw::Dialog(IDD_AUTO_EXECUTE) {}

bool AutoExecutePage::OnInitDialog()
{
    for (const fw::Edit& box : programBoxes_)
        box.SetLimit(kPathLimit);
    const ce::RegKey key = ce::RegKey::Open(HKEY_LOCAL_MACHINE, kStartupKey);
    if (!key) {
        // Nothing could be read, so nothing may be overwritten unasked.
        unreadable_.fill(true);
        return true;
    }
    for (std::size_t entry = 0; entry < kPrograms; ++entry) {
        const std::wstring name = ValueName(entry);
        const std::optional<std::wstring> path = key.QueryText(name, kValueBytes);
        if (path && FitsTheBox(*path))
            programBoxes_[entry].SetText(*path);
        else
            unreadable_[entry] = key.HasValue(name);  // a missing entry is simply empty
    }
    return true;
}

const fw::MessageMap& AutoExecutePage::Messages() const
{
    using Page = AutoExecutePage;
    static const fw::MessageMap map = [] {
        fw::MessageMap routes;
        for (std::size_t entry = 0; entry < kPrograms; ++entry)
            routes.push_back(fw::OnCommand(IDC_AUTOEXEC_PROGRAM1 + 2 * static_cast<int>(entry), EN_SETFOCUS,
                                           &Page::OnProgramFocus, entry));
        routes.push_back(fw::OnClick(IDC_AUTOEXEC_BROWSE, &Page::OnBrowse));
        routes.push_back(fw::OnClick(IDC_AUTOEXEC_CONFIRM, &Page::OnConfirmSetting));
        return routes;
    }();
    return map;
}

void AutoExecutePage::OnProgramFocus(std::size_t entry)
{
    selectedEntry_ = entry;
    browse_.Enable();
}

// Browse fills the box that had the focus last, once: the next pick needs
// a box to be chosen again.
void AutoExecutePage::OnBrowse()
{
    const std::optional<std::wstring> path =
        fw::OpenFileDialog(hwnd(), L"ALL Files(*.*)|*.*", OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    if (!path)
        return;
    if (!FitsTheBox(*path)) {
        fw::ShowMessage(hwnd(), L"The path of this file is longer than 199 characters. Please choose another file.",
                        kCaption, MB_OK);
        return;
    }
    programBoxes_[selectedEntry_].SetText(*path);
    unreadable_[selectedEntry_] = false;
    browse_.Enable(false);
}

// All ten entries are written on every save, changed or not; an empty box
// stores an empty text rather than deleting the entry.
void AutoExecutePage::OnConfirmSetting()
{
    const ce::RegKey key = ce::RegKey::Open(HKEY_LOCAL_MACHINE, kStartupKey);
    if (!key) {
        fw::ShowMessage(hwnd(), L"RegOpenKeyEx Failed", L"Add Auto-run", MB_OK);
        return;
    }
    for (std::size_t entry = 0; entry < kPrograms; ++entry) {
        const fw::Edit& box = programBoxes_[entry];
        if (unreadable_[entry] && !box.IsModified())
            continue;
        const std::wstring path = box.Text();
        if (!FitsTheBox(path)) {
            fw::ShowMessage(hwnd(),
                            L"The path of " + ProgramName(entry) +
                                L" is longer than 199 characters and was not saved. Please choose a shorter path.",
                            kCaption, MB_OK);
            continue;
        }
        if (key.SetString(ValueName(entry), path, kValueBytes) == ERROR_SUCCESS)
            unreadable_[entry] = false;
        else
            fw::ShowMessage(hwnd(), L"AutoRun RegSetValueEx Failed", kCaption, MB_OK);
    }
}
