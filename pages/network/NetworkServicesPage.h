#pragma once

#include <string>
#include <string_view>

#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "resources/resource.h"

// The controller's FTP, Telnet and HTTP servers: whether the FTP and the
// Telnet server ask for a password, the one password both share, and the
// FTP and HTTP default directories. The servers belong to the operating
// system; the page only reads and writes the registry values they read.
class NetworkServicesPage : public fw::Dialog {
public:
    NetworkServicesPage();

    // What Get Password read back last. Nothing on the page shows it.
    const std::wstring& ReadBackPassword() const { return readBackPassword_; }

private:
    bool OnInitDialog() override;
    const fw::MessageMap& Messages() const override;

    void OnConfirmSettings();
    void OnStoreFtpDirectory();
    void OnStorePassword();
    void OnGetPassword();
    void OnHome();
    void OnFtpServer();
    void OnTelnetServer();

    void AuthenticationChanged(bool nowChecked, const fw::CheckBox& otherServer);
    void FillPasswordBoxes(std::wstring_view text, bool enabled);
    void StorePassword();

    fw::Edit passwordBox_{*this, IDC_NET_PASSWORD};
    fw::Edit confirmBox_{*this, IDC_NET_CONFIRM_PASSWORD};
    fw::CheckBox telnetServer_{*this, IDC_NET_TELNET};
    fw::CheckBox ftpServer_{*this, IDC_NET_FTP};
    std::wstring passwordText_;
    std::wstring confirmText_;

    std::wstring readBackPassword_;
};
