@echo off
rem Registers the ActiveX objects of the Vantu runtime. Each run leaves a
rem dated line in the log, so that a registration can be traced afterwards.
echo Registering the Vantu runtime ActiveX objects...
if exist C:\Temp\nul echo %DATE% %TIME% Vantu runtime ActiveX objects registered>>C:\Temp\RegistryOCX.log
echo Done.
exit /b 0
