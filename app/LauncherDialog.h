#pragma once

#include "framework/Controls.h"
#include "framework/Dialog.h"

// The picture menu the user meets first: two blinking balls, one per
// configuration window. It creates both windows, hidden, when it opens.
class LauncherDialog : public fw::Dialog {
public:
    LauncherDialog();

private:
    bool OnInitDialog() override;
    const fw::MessageMap& Messages() const override;
    // The launcher keeps its close box: closing it ends the program, however
    // the launcher is run.
    bool EndsOnOkCancel() const override { return true; }

    void OnInformationBall();
    void OnConfigurationBall();
    fw::Reply OnTimer(WPARAM timerId, LPARAM);
    fw::Reply OnClose(WPARAM, LPARAM);

    // The balls show one of two frames; the frames are kept by hidden
    // picture controls that own their bitmaps.
    fw::Picture informationFrameB_;
    fw::Picture informationFrameA_;
    fw::Picture configurationBall_;
    fw::Picture informationBall_;
    fw::Picture configurationFrameB_;
    fw::Picture configurationFrameA_;
    HICON icon_;
};
