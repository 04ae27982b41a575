#pragma once

#include "ce/Network.h"
#include "framework/Dialog.h"

// What the controller is: slot modules, serial number, versions, MAC
// addresses; all read once, when the page is created.
class PlatformInfoPage : public fw::Dialog {
public:
    PlatformInfoPage();

protected:
    bool OnInitDialog() override;
    const fw::MessageMap& Messages() const override;

private:
    void OnViewRegistry();
    void OnHome();

    void ShowSlotModules() const;
    void ShowSerialNumber() const;
    void ShowMacAddresses() const;
    void ShowVersions() const;
};

// The adapter list lives for the whole run: GetAdaptersInfo fills it, the
// process heap holds it and nothing frees it.
extern IP_ADAPTER_INFO* theAdapterList;
extern ULONG theAdapterListSize;  // bytes GetAdaptersInfo asked for
extern DWORD theEnumResult;       // its first answer at the last initialisation
