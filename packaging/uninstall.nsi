; Uninstall.exe, the program the Apps & features entry runs: it runs the
; uninstaller proper beside it in place (_?=) and waits for it, then removes
; the program files and the entry itself, so that it returns only when the
; uninstall is over, with the uninstall's own exit code, however it is
; started. (An NSIS uninstaller started without _?= copies itself away,
; starts the copy and returns 0 at once.) installer.nsi makes it with !makensis:
;   makensis -DOUTFILE=FILE -DCORE=NAME -DICON=FILE uninstall.nsi
Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SilentInstall silent
OutFile "${OUTFILE}"
Name "Thudmore"
Icon "${ICON}"

!include FileFunc.nsh
!include "entry.nsh"
!include LogicLib.nsh

Var Quiet

; Said in a box, unless the command line asks for quiet (SilentInstall makes
; this program silent itself: the command line says what the user asked for).
!macro Say text
    ${If} $Quiet != yes
        MessageBox MB_OK|MB_ICONSTOP "${text}"
    ${EndIf}
!macroend

Section
    SetRegView 64
    ; The uninstaller reads the last _?=: one given here already is overruled.
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/S" $2
    ${IfNot} ${Errors}
        StrCpy $Quiet yes
    ${EndIf}
    ; Out of the folder, which cannot go while it is the current one.
    SetOutPath "$TEMP"
    ; Without the uninstaller proper, an earlier run removed the plug-ins and
    ; stopped on the files here: this run finishes.
    ${If} ${FileExists} "$EXEDIR\${CORE}"
        ClearErrors
        ExecWait '"$EXEDIR\${CORE}" $0 _?=$EXEDIR' $1
        ${If} ${Errors}
            !insertmacro Say "Cannot start $EXEDIR\${CORE}."
            SetErrorLevel 2
            Return
        ${EndIf}
        ${If} $1 != 0
            SetErrorLevel $1
            Return
        ${EndIf}
    ${EndIf}

    ; The program files, once the uninstaller has ended (Windows may hold its
    ; file a moment longer); one held stops here with the entry kept, to retry.
    ${For} $3 1 30
        Delete "$EXEDIR\${CORE}"
        Delete "$EXEDIR\README.txt"
        ${IfNot} ${FileExists} "$EXEDIR\${CORE}"
        ${AndIfNot} ${FileExists} "$EXEDIR\README.txt"
            ${Break}
        ${EndIf}
        Sleep 100
    ${Next}
    ${If} ${FileExists} "$EXEDIR\${CORE}"
    ${OrIf} ${FileExists} "$EXEDIR\README.txt"
        !insertmacro Say "Cannot remove the files in $EXEDIR: close what has them open, then uninstall Thudmore again."
        SetErrorLevel 2
        Return
    ${EndIf}
    ; This program cannot delete its own file while it runs. Windows lets the
    ; file be moved, Wine only the folder that holds it (by now nothing else):
    ; either goes to a folder of its own under the temporary folder, for
    ; Windows to delete at the next restart.
    System::Call 'kernel32::GetTickCount() i .r4'
    StrCpy $5 "$TEMP\Thudmore-uninstall-$4"
    CreateDirectory "$5"
    System::Call 'kernel32::MoveFileExW(w "$EXEPATH", w "$5\Uninstall.exe", i 0) i .r6'
    ${If} $6 == 0
        RMDir "$5"
        ; The folder only with nothing of the user's in it.
        FindFirst $8 $7 "$EXEDIR\*"
        ${DoUntil} $7 == ""
            ${If} $7 != "."
            ${AndIf} $7 != ".."
            ${AndIf} $7 != "$EXEFILE"
                ${ExitDo}
            ${EndIf}
            FindNext $8 $7
        ${Loop}
        FindClose $8
        ${If} $7 == ""
            System::Call 'kernel32::MoveFileExW(w "$EXEDIR", w r5, i 0) i .r6'
        ${EndIf}
    ${Else}
        RMDir "$EXEDIR"
    ${EndIf}
    ${If} $6 == 0
        !insertmacro Say "Cannot remove $EXEPATH: close what has it open, then uninstall Thudmore again."
        SetErrorLevel 2
        Return
    ${EndIf}
    System::Call 'kernel32::MoveFileExW(w "$5\Uninstall.exe", p 0, i 4)'
    System::Call 'kernel32::MoveFileExW(w r5, p 0, i 4)'
    ; Left with something of the user's in it, the folder stays.
    DeleteRegKey HKLM "${KEY}"
    SetErrorLevel 0
SectionEnd
