#include "pages/network/NetworkServicesPage.h"

#include <algorithm>
#include <cwchar>
#include <tuple>

#include "ce/Clock.h"
#include "ce/FileSystem.h"
#include "ce/Registry.h"
#include "ce/Text.h"
#include "framework/Services.h"
#include "pages/RegistrySave.h"
#include "pages/network/ServerPassword.h"

namespace {

// The servers' own keys: the authentication values are spelt "comm", the
// directories "Comm" (the registry ignores the case).
constexpr wchar_t kFtpAuthenticationKey[] = L"comm\\FTPD";
constexpr wchar_t kTelnetAuthenticationKey[] = L"comm\\TELNETD";
constexpr wchar_t kPasswordKey[] = L"NORVEX";

// A directory lives in a buffer of 100 characters and is always written as
// all of it, 200 bytes; the terminator takes one character.
constexpr DWORD kDirectoryBytes = 200;
constexpr int kDirectoryLimit = 99;
// A password is copied into a buffer of 10 characters before it is
// scrambled; the one it is read back into holds 200.
constexpr int kPasswordLimit = 9;
constexpr DWORD kReadBackLimit = 199;

constexpr wchar_t kDisabled[] = L"Disable";

struct DirectorySetting {
    const wchar_t* key;
    const wchar_t* value;
    int box;
    int label;
    const wchar_t* server;  // names the server in the label and the messages
};

constexpr DirectorySetting kFtpDirectory{L"Comm\\FTPD", L"DefaultDir", IDC_NET_FTP_DIR, IDC_NET_FTP_DIR_LABEL, L"FTP"};
constexpr DirectorySetting kHttpDirectory{L"Comm\\HTTPD\\VROOTS\\/", L"Default", IDC_NET_HTTP_DIR,
                                          IDC_NET_HTTP_DIR_LABEL, L"HTTP"};

ce::RegKey OpenKey(const wchar_t* path) { return ce::RegKey::Open(HKEY_LOCAL_MACHINE, path); }

// A number that cannot be read counts as 0: no authentication, no stored
// password.
DWORD ReadNumber(const wchar_t* key, const wchar_t* name)
{
    const ce::RegKey opened = OpenKey(key);
    return opened ? opened.QueryDword(name).value_or(0) : 0;
}

// The check box shows its new state whatever the registry answered.
void WriteNumber(const wchar_t* key, const wchar_t* name, DWORD value)
{
    if (const ce::RegKey opened = OpenKey(key))
        std::ignore = opened.SetDword(name, value);
}

// A directory that is missing, is not text, or does not fit the box reads
// as empty: the box never shows part of a value.
std::wstring ReadDirectory(const DirectorySetting& setting)
{
    const ce::RegKey key = OpenKey(setting.key);
    if (!key)
        return {};
    ce::Pause(10);
    const std::optional<std::wstring> directory = key.QueryText(setting.value, kDirectoryBytes);
    ce::Pause(10);
    if (!directory || directory->size() > static_cast<size_t>(kDirectoryLimit))
        return {};
    return *directory;
}

void ShowDirectory(const fw::Dialog& page, const DirectorySetting& setting)
{
    const std::wstring directory = ReadDirectory(setting);
    page.SetItemText(setting.box, directory);
    page.SetItemText(setting.label,
                     std::wstring(L"Change ") + setting.server + L" default directory " + directory + L" to :");
    page.RepaintNow();
}

void ReportSaveFailure(const fw::Dialog& page, const std::wstring& text)
{
    fw::ShowMessage(page.hwnd(), text, L"Save Registry", MB_OK | MB_ICONEXCLAMATION);
}

// Only a directory that exists is stored; whatever happens, the box then
// shows what the registry holds.
void StoreDirectory(const fw::Dialog& page, const DirectorySetting& setting)
{
    const std::wstring directory = page.ItemText(setting.box);
    DWORD error = 0;
    if (directory.size() > static_cast<size_t>(kDirectoryLimit)) {
        ReportSaveFailure(page, std::wstring(L"The ") + setting.server +
                                    L" default directory is longer than 99 characters and was not stored.");
    } else if (!ce::FindPath(directory, &error)) {
        fw::ShowMessage(page.hwnd(),
                        ce::Format(L"Directory not exist, please create it first. ErrCode : %ld",
                                   static_cast<long>(error)),
                        L"Directory Not exist", MB_OK | MB_ICONEXCLAMATION);
    } else if (const ce::RegKey key = OpenKey(setting.key)) {
        if (key.SetString(setting.value, directory, kDirectoryBytes) != ERROR_SUCCESS)
            ReportSaveFailure(page, std::wstring(setting.server) + L" RegSetValueEx Failed");
    } else {
        ReportSaveFailure(page, std::wstring(setting.server) + L" RegOpenKeyEx Failed");
    }
    ShowDirectory(page, setting);
}

}  // namespace

NetworkServicesPage::NetworkServicesPage() : fw::Dialog(IDD_NETWORK_SERVICES) {}

bool NetworkServicesPage::OnInitDialog()
{
    passwordBox_.SetLimit(kPasswordLimit);
    confirmBox_.SetLimit(kPasswordLimit);
    fw::Edit(*this, kFtpDirectory.box).SetLimit(kDirectoryLimit);
    fw::Edit(*this, kHttpDirectory.box).SetLimit(kDirectoryLimit);

    ShowDirectory(*this, kFtpDirectory);
    ShowDirectory(*this, kHttpDirectory);
    ftpServer_.SetChecked(ReadNumber(kFtpAuthenticationKey, L"UseAuthentication") == 1);
    telnetServer_.SetChecked(ReadNumber(kTelnetAuthenticationKey, L"UseAuthentication") == 1);
    if (ftpServer_.IsChecked() || telnetServer_.IsChecked()) {
        // The password itself is never shown, only how long it is.
        const DWORD length = std::min(ReadNumber(kPasswordKey, L"Pa2"), kReadBackLimit);
        FillPasswordBoxes(std::wstring(length, L'*'), true);
    } else {
        // Readable, so that it does not look like a password. Nothing masks
        // the boxes again while the page lives.
        passwordBox_.SetPasswordChar(0);
        confirmBox_.SetPasswordChar(0);
        FillPasswordBoxes(kDisabled, false);
    }
    return true;
}

const fw::MessageMap& NetworkServicesPage::Messages() const
{
    using Page = NetworkServicesPage;
    static const fw::MessageMap map{
        fw::OnClick(IDC_NET_CONFIRM_SETTINGS, &Page::OnConfirmSettings),
        fw::OnClick(IDC_NET_STORE_FTP_DIR, &Page::OnStoreFtpDirectory),
        fw::OnClick(IDC_NET_STORE_PASSWORD, &Page::OnStorePassword),
        fw::OnClick(IDC_NET_GET_PASSWORD, &Page::OnGetPassword),
        fw::OnClick(IDC_NET_HOME, &Page::OnHome),
        fw::OnClick(IDC_NET_HOME_ICON, &Page::OnHome),
        fw::OnClick(IDC_NET_FTP, &Page::OnFtpServer),
        fw::OnClick(IDC_NET_TELNET, &Page::OnTelnetServer),
    };
    return map;
}

// Each step runs whatever the one before it reported.
void NetworkServicesPage::OnConfirmSettings()
{
    // Every value before the one flush: the registry reaches the flash only
    // there, and a value written after it would be lost at the next restart.
    StoreDirectory(*this, kHttpDirectory);
    StoreDirectory(*this, kFtpDirectory);
    if (ftpServer_.IsChecked() || telnetServer_.IsChecked())
        OnStorePassword();
}

void NetworkServicesPage::OnStoreFtpDirectory() { StoreDirectory(*this, kFtpDirectory); }

// The servers read the password when the controller starts, so the
// registry is saved on every way out, even when nothing was stored.
void NetworkServicesPage::OnStorePassword()
{
    passwordText_ = passwordBox_.Text();
    confirmText_ = confirmBox_.Text();
    StorePassword();
    // What failed to be saved is said; nothing else depends on it here.
    std::ignore = SaveRegistry(hwnd());
}

// Get Password reads no more than Pa1 holds, however large Pa2 is.
void NetworkServicesPage::OnGetPassword()
{
    const ce::RegKey key = OpenKey(kPasswordKey);
    if (!key)
        return;
    const DWORD length = std::min(key.QueryDword(L"Pa2").value_or(0), kReadBackLimit);
    readBackPassword_ = UnscramblePassword(key.QueryBytes(L"Pa1").value_or(std::vector<BYTE>{}), length);
}

void NetworkServicesPage::OnHome() { HideHost(); }

void NetworkServicesPage::OnFtpServer()
{
    const bool on = ftpServer_.IsChecked();
    // Anonymous access is exactly the opposite of authentication.
    WriteNumber(kFtpAuthenticationKey, L"UseAuthentication", on ? 1 : 0);
    WriteNumber(kFtpAuthenticationKey, L"AllowAnonymous", on ? 0 : 1);
    WriteNumber(kFtpAuthenticationKey, L"AllowAnonymousVroots", on ? 0 : 1);
    WriteNumber(kFtpAuthenticationKey, L"AllowAnonymousUpload", on ? 0 : 1);
    AuthenticationChanged(on, telnetServer_);
}

void NetworkServicesPage::OnTelnetServer()
{
    const bool on = telnetServer_.IsChecked();
    WriteNumber(kTelnetAuthenticationKey, L"UseAuthentication", on ? 1 : 0);
    AuthenticationChanged(on, ftpServer_);
}

// While either server asks for the password the boxes take a new one. The
// boxes it empties are not a new password: until someone types into them,
// the stored one stays.
void NetworkServicesPage::AuthenticationChanged(bool nowChecked, const fw::CheckBox& otherServer)
{
    if (nowChecked || otherServer.IsChecked())
        FillPasswordBoxes(L"", true);
    else
        FillPasswordBoxes(kDisabled, false);
}

// Text put in by the page leaves the boxes unmodified: only what a person
// types there is a password to store.
void NetworkServicesPage::FillPasswordBoxes(std::wstring_view text, bool enabled)
{
    passwordBox_.SetText(text);
    confirmBox_.SetText(text);
    passwordBox_.Enable(enabled);
    confirmBox_.Enable(enabled);
}

void NetworkServicesPage::StorePassword()
{
    // Boxes that nobody has typed into stand for the stored password, which
    // therefore stays as it is.
    if (!passwordBox_.IsModified() && !confirmBox_.IsModified())
        return;
    if (passwordText_ != confirmText_) {
        fw::ShowMessage(hwnd(), L"Password do not match,Please retype identical passwords in both boxes", L"ERROR",
                        MB_OK | MB_ICONSTOP);
        return;
    }
    if (passwordText_.size() > static_cast<size_t>(kPasswordLimit)) {
        fw::ShowMessage(hwnd(), L"The password is longer than 9 characters and was not stored.", L"ERROR",
                        MB_OK | MB_ICONSTOP);
        return;
    }
    const ce::RegKey key = OpenKey(kPasswordKey);
    if (!key)
        return;
    const std::vector<BYTE> scrambled = ScramblePassword(passwordText_);
    // The servers would report a failed write no better than the page can:
    // nothing is said, as for a key that cannot be opened. The length
    // follows only a stored text: beside the old text it would make another
    // password of it.
    if (key.Set(L"Pa1", REG_BINARY, scrambled.data(), static_cast<DWORD>(scrambled.size())) == ERROR_SUCCESS)
        std::ignore = key.SetDword(L"Pa2", static_cast<DWORD>(passwordText_.size()));
}
