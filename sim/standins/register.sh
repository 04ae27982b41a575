# Sourced by the controller's set-up, with WINEPREFIX naming the controller's
# prefix: registers what the stand-ins need from the prefix.
#
# The program opens intll.cpl by its default action (no verb). Wine registers
# only a "cplopen" verb for .cpl files, so a file opened without a verb would
# find no association; an "open" verb is the default action. Wine reads the
# classes from the machine's registry only (HKCU\Software\Classes is not
# consulted), so they go there.
wine reg add 'HKLM\Software\Classes\cplfile\shell\open' /ve /d 'Open' /f >/dev/null
wine reg add 'HKLM\Software\Classes\cplfile\shell\open\command' /ve \
  /d '"C:\windows\system32\rundll32.exe" shell32.dll,Control_RunDLL "%1",%*' /f >/dev/null
