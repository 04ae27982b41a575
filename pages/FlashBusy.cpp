/*
 * Tells the user, in a stop box, that another program is writing the flash.
 */
#include "pages/FlashBusy.h"

#include "framework/Services.h"

void ShowFlashBusy()
{
    fw::ShowAppMessage(L"Another program is writing the flash. Try again when it has finished.", MB_OK | MB_ICONSTOP);
}
