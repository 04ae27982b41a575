/*
 * Checks a dialog's colour handler by sending it the colour message for one control after another
 * on a single memory DC. After each message it reads back the brush the handler returned and the
 * text colour, background colour and background mode the handler left on the DC. Ask resets the DC
 * before every message, so nothing set for one control carries into the next.
 */
#include "support/ControlColours.h"

#include <gtest/gtest.h>

namespace testing_support {

namespace {

// Colours no handler would choose, so any change shows.
constexpr COLORREF kStartText = RGB(1, 2, 3);
constexpr COLORREF kStartBackground = RGB(4, 5, 6);

struct Drawn {
    LRESULT brush;
    COLORREF text;
    COLORREF background;
    int mode;
};

Drawn Ask(HDC dc, HWND dialog, UINT message, int id)
{
    // Each ask starts from the same odd colours and an opaque mode, so any value read back that
    // differs was set by the handler for this control.
    SetTextColor(dc, kStartText);
    SetBkColor(dc, kStartBackground);
    SetBkMode(dc, OPAQUE);
    const LRESULT brush =
        SendMessageW(dialog, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    return {brush, GetTextColor(dc), GetBkColor(dc), GetBkMode(dc)};
}

}  // namespace

void ExpectOnlyRed(HWND dialog, UINT message, int coloured, fw::TextBackground background,
                   std::initializer_list<int> others)
{
    ASSERT_NE(GetDlgItem(dialog, coloured), nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    const Drawn red = Ask(dc, dialog, message, coloured);
    EXPECT_NE(red.brush, 0);
    EXPECT_EQ(red.text, fw::kRed);
    // Transparent mode is expected exactly when the caller asked for a transparent background; any
    // other choice must leave the mode opaque.
    EXPECT_EQ(red.mode == TRANSPARENT, background == fw::TextBackground::Transparent);
    EXPECT_EQ(red.background == fw::kRed, background == fw::TextBackground::TextColour);
    for (int id : others) {
        SCOPED_TRACE(id);
        ASSERT_NE(GetDlgItem(dialog, id), nullptr);
        const Drawn plain = Ask(dc, dialog, message, id);
        EXPECT_NE(plain.text, fw::kRed);
        EXPECT_NE(plain.background, fw::kRed);
        EXPECT_EQ(plain.mode, OPAQUE);
        EXPECT_EQ(plain.brush, red.brush);
        // Where the background is left alone, it is the one the others get.
        if (background == fw::TextBackground::Unchanged) {
            EXPECT_EQ(red.background, plain.background);
        }
    }
    DeleteDC(dc);
}

}  // namespace testing_support
