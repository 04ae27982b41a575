#pragma once

#include <windows.h>

#include <initializer_list>

#include "framework/Dialog.h"

namespace testing_support {

// Asks `dialog` for the colours of one control, as the control does before
// it paints, and checks that only `coloured` is drawn red, on `background`:
// every control in `others` keeps the dialog's default colours, and all of
// them get the dialog's default brush.
void ExpectOnlyRed(HWND dialog, UINT message, int coloured, fw::TextBackground background,
                   std::initializer_list<int> others);

}  // namespace testing_support
