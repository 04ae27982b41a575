#pragma once

// Resource ids of the regional settings applet.
#define IDD_REGIONAL 100
#define IDC_LOCALE 1001
#define IDC_SHORT_DATE 1002

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
