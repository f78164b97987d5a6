; The Apps & features entry, which the installer writes and Uninstall.exe
; removes last. (Included, not passed with -D: makensis on Linux turns the
; backslashes of a command-line define into slashes.)
!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Thudmore"
