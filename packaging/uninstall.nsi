; Uninstall.exe, the program the Apps & features entry runs: it runs the
; uninstaller proper beside it in place (_?=) and waits for it, so that its
; exit code is the uninstall's own, however it is started. (An NSIS
; uninstaller started without _?= copies itself away, starts the copy and
; returns 0 at once.) installer.nsi makes it with !makensis:
;   makensis -DOUTFILE=FILE -DCORE=NAME uninstall.nsi
Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SilentInstall silent
OutFile "${OUTFILE}"
Name "Thudmore"
Icon "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"

!include FileFunc.nsh
!include LogicLib.nsh

Section
    ; The uninstaller reads the last _?=: one given here already is overruled.
    ${GetParameters} $0
    ClearErrors
    ExecWait '"$EXEDIR\${CORE}" $0 _?=$EXEDIR' $1
    ${If} ${Errors}
        ; SilentInstall makes this program silent itself: ask the command line.
        ClearErrors
        ${GetOptions} $0 "/S" $2
        ${If} ${Errors}
            MessageBox MB_OK|MB_ICONSTOP "Cannot start $EXEDIR\${CORE}."
        ${EndIf}
        SetErrorLevel 2
        Return
    ${EndIf}
    SetErrorLevel $1
SectionEnd
